// The memo file object: header read and rewrite, sizes by kind, open failures,
// the description lines, creation.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"
#include "memo/memo.h"
#include "support/err.h"
#include "support/fname.h"
#include "support/fs.h"

namespace {

// The tests cover the memo file object from opening or creating it to printing its description, by
// writing known bytes to a temporary directory and comparing the object's values, the error state,
// the printed text or the file afterwards. Most go through OpenMemo, whose open records whether
// there is a slot to close. Tests that close the file themselves clear that flag, and those that
// create a file set it, since creation does not pass through OpenMemo::open. Faults are injected
// in narrow scopes, so that the number of the failing call is counted from the operation under
// test.
TEST(MemoOpen, HeaderValuesAndSizesByKind) {
    struct Case {
        const char* what;
        MemoKind kind;
        Bytes header;
        size_t file_size;
        // A value other than 0 replaces the block size of the file, and for dBASE III the fixed
        // 512. It also changes the header size and the number of blocks, as those are worked out
        // from it.
        uint16_t read_block_size;   // given to memo_open (0: none)
        int32_t next_free;
        uint16_t block_size, header_size;
        int32_t total_blocks;
    };
    // A FoxPro header takes 512 bytes rounded up to whole blocks: 600 for blocks of 100, 1024 for
    // blocks of 1024. For the other kinds it is one block. The total counts a block that merely
    // starts inside the file, so 842 bytes in blocks of 64 make 14, the last one holding 10 bytes.
    const Case cases[] = {
        {"FoxPro 00 00 00 2A 00 00 00 40", MemoKind::Fox, hex("00 00 00 2A 00 00 00 40") + Bytes(24, 0), 4096, 0, 42,
         64, 512, 64},
        {"FoxPro block size 100: header rounded up to 600", MemoKind::Fox, fox_header(7, 100), 650, 0, 7, 100, 600, 7},
        {"FoxPro block size 1024", MemoKind::Fox, fox_header(3, 1024), 2048, 0, 3, 1024, 1024, 2},
        {"FoxPro uses the low 16 bits of its block size", MemoKind::Fox, fox_header(1, 0x00030040), 512, 0, 1, 64, 512, 8},
        {"FoxPro file ending inside its last block", MemoKind::Fox, fox_header(14, 64), 842, 0, 14, 64, 512, 14},
        {"dBASE IV 00 02 00 00 at 20", MemoKind::Dbase4, dbase_header(5, 512), 2560, 0, 5, 512, 512, 5},
        {"dBASE IV of 1000 bytes: a block starting inside counts", MemoKind::Dbase4, dbase_header(1, 512), 1000, 0, 1,
         512, 512, 2},
        {"dBASE III of 1000 bytes", MemoKind::Dbase3, dbase_header(2, 0), 1000, 0, 2, 512, 512, 2},
        {"dBASE III ignores 1024 at offset 20", MemoKind::Dbase3, dbase_header(2, 1024), 1024, 0, 2, 512, 512, 2},
        {"dBASE III with a read block size of 1024", MemoKind::Dbase3, dbase_header(2, 1024), 1500, 1024, 2, 1024, 1024,
         2},
        {"a read block size replaces the dBASE IV one", MemoKind::Dbase4, dbase_header(2, 512), 1500, 256, 2, 256, 256, 6},
        {"any other kind reads like dBASE IV", MemoKind{0x03}, dbase_header(9, 64), 640, 0, 9, 64, 64, 10},
        {"negative next free block", MemoKind::Dbase4, dbase_header(-1, 512), 512, 0, -1, 512, 512, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("t.dbt");
        write_file(path, ktest::MemoFile::image(1, c.header).at_least(c.file_size).bytes());
        OpenMemo om;
        ASSERT_EQ(om.open(path, c.kind, OpenFor::Reading, c.read_block_size), 0) << static_cast<int>(err_code());
        EXPECT_EQ(memo_next_free(om.m), c.next_free);
        EXPECT_EQ(memo_block_size(om.m), c.block_size);
        EXPECT_EQ(memo_header_size(om.m), c.header_size);
        EXPECT_EQ(memo_file_size(om.m), static_cast<int32_t>(c.file_size));
        EXPECT_EQ(memo_total_blocks(om.m), c.total_blocks);
        // The buffer holds one block, not the header: 64 bytes for the first FoxPro case although
        // its header size is 512.
        EXPECT_EQ(om.m->piece.size(), c.block_size);
    }
}

TEST(MemoOpen, DefaultExtensionByKind) {
    struct Case {
        const char* given;
        MemoKind kind;
        const char* opened;
    };
    // The extension is added to a name that has none. SALES.MEM keeps its own although the kind is
    // FoxPro, and a kind other than the three known ones gets the dBASE extension.
    const Case cases[] = {
        {"SALES", MemoKind::Fox, "SALES.FPT"},
        {"SALES", MemoKind::Dbase4, "SALES.DBT"},
        {"SALES", MemoKind::Dbase3, "SALES.DBT"},
        {"SALES", MemoKind{0x30}, "SALES.DBT"},
        {"SALES.MEM", MemoKind::Fox, "SALES.MEM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.given) + " kind " + std::to_string(static_cast<int>(c.kind)));
        TempDir dir;
        Bytes header = fox_header(1, 512);   // block size at 4 (FoxPro) and at 20
        // One header serves both layouts: 512 is at 4 with the most significant byte first and at
        // 20 as 00 02 with the least significant first, so the open finds a valid block size
        // whichever kind is asked for.
        header[20] = 0x00, header[21] = 0x02;
        write_file(dir.file(c.opened), header + Bytes(480, 0));
        OpenMemo om;
        const std::string name = dir.file(c.given);
        ASSERT_EQ(om.open(name, c.kind), 0);
        EXPECT_EQ(std::string(memo_name(om.m)), dir.file(c.opened));
        EXPECT_STREQ(memo_extension(om.m), c.kind == MemoKind::Fox ? ".FPT" : ".DBT");
    }
}

TEST(MemoOpen, TheCheckersCallingOrderWithItsOwnName) {
    TempDir dir;
    write_file(dir.file("SALES.DBT"), dbase_header(1, 512) + Bytes(480, 0));
    OpenMemo om;
    // The memo object first gets the table's name and loses its extension, and then its own name
    // field is the path to open. The open must therefore cope with a path that belongs to the
    // object it is filling.
    memo_set_name(om.m, dir.file("SALES.DBF").c_str());
    strip_extension(om.m->name);
    ASSERT_EQ(om.open(om.m->name, MemoKind::Dbase3, OpenFor::Reading, 1024), 0);
    EXPECT_EQ(std::string(memo_name(om.m)), dir.file("SALES.DBT"));
    // The dBASE III default would be 512; the size passed in wins.
    EXPECT_EQ(memo_block_size(om.m), 1024);
}

TEST(MemoOpen, NamesAreKeptWhole) {
    TempDir dir;
    // With the directory and extension the name goes well beyond 120 characters, so a name cut to
    // a short fixed length would fail to open or compare unequal.
    const std::string longname = dir.file(std::string(120, 'n'));
    write_file(longname + ".DBT", dbase_header(1, 512) + Bytes(480, 0));
    OpenMemo om;
    ASSERT_EQ(om.open(longname, MemoKind::Dbase4), 0);
    EXPECT_EQ(std::string(memo_name(om.m)), longname + ".DBT");
}

TEST(MemoOpen, Failures) {
    struct Case {
        const char* what;
        Bytes file;           // empty vector with missing = true: no file
        bool missing;
        FsOp fault_op;
        int fault_nth;        // 0: no fault
        ErrCode code;
        const char* context;  // nullptr: none
    };
    const Bytes good = dbase_header(1, 512) + Bytes(480, 0);
    // Reading the header needs 24 bytes, up to the end of the block size field at 20, so 23 bytes
    // fail as a read error. The block size uses the low 16 bits of its field, which makes 0x10000
    // count as 0 and be refused. Seek 3 is the one that goes to the header, counted from the start
    // of the open.
    const Case cases[] = {
        {"missing file", {}, true, FsOp::Open, 0, ErrCode::Open, nullptr},
        {"header of 23 bytes", Bytes(23, 1), false, FsOp::Open, 0, ErrCode::Read, "dbt setup"},
        {"empty file", {}, false, FsOp::Open, 0, ErrCode::Read, "dbt setup"},
        {"block size 0", dbase_header(1, 0), false, FsOp::Open, 0, ErrCode::ParamValue, "block size 0"},
        {"block size 0x10000 reads as 0", dbase_header(1, 0x10000), false, FsOp::Open, 0, ErrCode::ParamValue,
         "block size 0"},
        {"size cannot be taken", good, false, FsOp::Size, 1, ErrCode::FileSize, nullptr},
        {"seek to the header fails", good, false, FsOp::Seek, 3, ErrCode::Seek, "dbt setup"},
        {"header read fails", good, false, FsOp::Read, 1, ErrCode::Read, "dbt setup"},
        {"no memory for the piece buffer", good, false, FsOp::Alloc, 1, ErrCode::Alloc, "memo block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("T.DBT");
        if (!c.missing) write_file(path, c.file);
        OpenMemo om;
        int rc;
        {
            // The object was allocated when om was declared, before this scope, so allocation 1
            // inside it is the piece buffer. That is why the expected context is the memo block
            // and not the object itself.
            const ktest::FaultScope fault(c.fault_op, c.fault_nth);
            rc = om.open(dir.file("T"), MemoKind::Dbase4);
        }
        EXPECT_NE(rc, 0);
        EXPECT_EQ(err_code(), c.code);
        if (c.context == nullptr) {
            // A failure without a context must report null, not text left by an earlier error.
            EXPECT_EQ(err_context(), nullptr);
        } else {
            EXPECT_STREQ(err_context(), c.context);
        }
        // Building a std::string from a null pointer is undefined, so the test has to stop here if
        // no subject was set.
        ASSERT_NE(err_subject(), nullptr);
        // The path given was T without an extension. The error names the file actually tried,
        // T.DBT, even if it does not exist.
        EXPECT_EQ(std::string(err_subject()), path);
    }
}

// At this point no file name is known, so the failure sets code and context but leaves the
// caller's subject alone.
TEST(MemoAlloc, NoMemoryIsCode110Dbt) {
    err_set_subject("before");
    const ktest::FaultScope fault(FsOp::Alloc, 1);
    EXPECT_EQ(memo_alloc(), nullptr);
    EXPECT_EQ(err_code(), ErrCode::Alloc);
    EXPECT_STREQ(err_context(), "dbt");
    EXPECT_STREQ(err_subject(), "before");
}

// Null and an object that was never opened must both be accepted, because the destructor of
// OpenMemo frees whatever it has, including after a failed open.
TEST(MemoFree, AcceptsPartsNeverAllocated) {
    memo_free(nullptr);
    memo_free(memo_alloc());
}

// The rewrite replaces the next free block and the block size field only.
TEST(MemoWriteSetup, KeepsEveryOtherByteOfTheFirst32) {
    struct Case {
        const char* what;
        MemoKind kind;
        Bytes header;       // first 32 bytes as on disk
        int32_t next_free;  // set before the rewrite
        Bytes expected;     // first 32 bytes after it
    };
    Bytes marks(32);
    // Byte i holds 0xA0 + i, so the 32 values are all different and a byte that is changed or
    // shifted can be told by its value.
    for (size_t i = 0; i < marks.size(); ++i) marks[i] = static_cast<uint8_t>(0xA0 + i);
    Bytes d4 = dbase_header(3, 512);
    d4[8] = 'S';
    d4[18] = 0x02;
    d4[19] = 0x01;
    Bytes d4_after = d4;
    d4_after[0] = 0x07;
    Bytes marks_d = marks;
    // Next free block 9 and block size 512, both least significant byte first. This is also the
    // dBASE III result: that kind ignores the marks at 20 when it opens, uses 512 and writes it
    // there.
    marks_d[0] = 0x09, marks_d[1] = 0, marks_d[2] = 0, marks_d[3] = 0;
    marks_d[20] = 0x00, marks_d[21] = 0x02, marks_d[22] = 0, marks_d[23] = 0;
    Bytes marks_f = marks;
    marks_f[0] = 0, marks_f[1] = 0, marks_f[2] = 0, marks_f[3] = 0x09;
    marks_f[4] = 0, marks_f[5] = 0, marks_f[6] = 0x00, marks_f[7] = 0x40;
    // The FoxPro source needs a real block size at 4 to 7, because the marks A6 A7 there would be
    // read as the block size. The test wants 64 both before and after.
    Bytes marks_f_src = marks;
    marks_f_src[4] = 0, marks_f_src[5] = 0, marks_f_src[6] = 0x00, marks_f_src[7] = 0x40;
    const Case cases[] = {
        {"dBASE IV keeps 02 01 at 18-19 and its name", MemoKind::Dbase4, d4, 7, d4_after},
        {"dBASE IV keeps other writers' marks", MemoKind::Dbase4,
         [&] { Bytes b = marks; b[20] = 0, b[21] = 2, b[22] = 0, b[23] = 0; return b; }(), 9, marks_d},
        {"dBASE III writes its block size at 20", MemoKind::Dbase3, marks, 9, marks_d},
        {"FoxPro: most significant byte first at 0 and 4", MemoKind::Fox, marks_f_src, 9, marks_f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("a_rather_long_linux_file_name.dbt");
        // 600 bytes after the header carry the file past its first block, so a rewrite that padded
        // or cut the file to a block would show.
        const Bytes rest = repeat(0x5A, 600);
        write_file(path, c.header + rest);
        OpenMemo om;
        ASSERT_EQ(om.open(path, c.kind, OpenFor::Update), 0);
        memo_set_next_free(om.m, c.next_free);
        ASSERT_EQ(memo_write_setup(om.m), 0);
        ASSERT_EQ(memo_close(om.m), 0);
        // Closed by hand above so that the file can be read back; without this line the slot would
        // be closed again at scope end.
        om.opened = false;
        EXPECT_EQ(read_file(path), c.expected + rest);
        EXPECT_EQ(std::string(memo_name(om.m)), path);   // the stored name keeps its case
    }
}

TEST(MemoWriteSetup, ShortWriteIsCode14AndLeavesTheSubject) {
    TempDir dir;
    const std::string path = dir.file("t.dbt");
    write_file(path, dbase_header(1, 512) + Bytes(480, 0));
    OpenMemo om;
    ASSERT_EQ(om.open(path, MemoKind::Dbase4, OpenFor::Update), 0);
    // Set after the open, to show that a failed header rewrite leaves the subject to its caller,
    // unlike a failed open, which names its file.
    err_set_subject("other file");
    {
        const ktest::FaultScope fault(FsOp::Write, 1);
        EXPECT_EQ(memo_write_setup(om.m), 14);
    }
    EXPECT_EQ(err_code(), ErrCode::Write);
    EXPECT_STREQ(err_context(), "dbt setup");
    EXPECT_STREQ(err_subject(), "other file");
    {
        const ktest::FaultScope fault(FsOp::Seek, 1);
        EXPECT_EQ(memo_write_setup(om.m), 16);
    }
    EXPECT_STREQ(err_context(), "dbt setup");
}

TEST(MemoTableName, CutsExtensionAndDirectory) {
    struct Case {
        const char* name;
        const char* cut;
        size_t base;
    };
    const Case cases[] = {
        {"C:\\DATA\\SALES.DBT", "C:\\DATA\\SALES", 8},
        {"/tmp/x/sales.dbt", "/tmp/x/sales", 7},
        {"C:\\A/B\\C.DBT", "C:\\A/B\\C", 7},
        {"SALES.DBT", "SALES", 0},
        {"SALES", "SALES", 0},
        {"a.b.c", "a.b", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is cut in place, so the test works on a copy and checks both the string and the
        // returned index.
        std::string s = c.name;
        EXPECT_EQ(memo_table_name(s), c.base);
        EXPECT_EQ(s, c.cut);
    }
}

TEST(MemoPrintInfo, BriefAndFull) {
    TempDir dir;
    const std::string path = dir.file("S.FPT");
    write_file(path, ktest::MemoFile::image(64, fox_header(42, 64)).at_least(842).bytes());
    OpenMemo om;
    ASSERT_EQ(om.open(path, MemoKind::Fox), 0);
    const std::string head = "\t       DBT name: " + path +
                             "\n"
                             "\t       DBT type: FOXPRO\n"
                             "\t     block size: 64 bytes\n"
                             "\t    header size: 512 bytes\n";
    // The brief form is exactly the start of the full one, which adds the size, the next free
    // block and the block count.
    EXPECT_EQ(ktest::capture_stdout([&] { memo_print_info(om.m, kSlotStdout, MemoInfo::Brief); }), head);
    {
        // The number is printed as signed, so a damaged header shows as -5 and not as a huge
        // positive value.
        memo_set_next_free(om.m, -5);
        EXPECT_EQ(ktest::capture_stdout([&] { memo_print_info(om.m, kSlotStdout, MemoInfo::Full); }), head +
                                  "\t       DBT size: 842 bytes\n"
                                  "\tnext free block: -5\n"
                                  "\t   total blocks: 14\n");
    }
    const std::pair<MemoKind, const char*> words[] = {
        {MemoKind::Dbase3, "dBASE III"}, {MemoKind::Dbase4, "dBASE IV"}, {MemoKind::Fox, "FOXPRO"}, {MemoKind{0x30}, "?"}};
    for (const auto& [kind, word] : words) {
        // Changing the kind of the open object is enough here, as just the type line is looked for
        // in the output. A kind outside the known three prints a question mark.
        om.m->kind = kind;
        const std::string out = ktest::capture_stdout([&] { memo_print_info(om.m, kSlotStdout, MemoInfo::Brief); });
        EXPECT_NE(out.find(std::string("\t       DBT type: ") + word + "\n"), std::string::npos) << word;
    }
}

// The memo file of table t.dbf is built as t.FPT: the file t.fpt is it, and a
// stale T.FPT beside it is named in the description as not used.
TEST(MemoPrintInfo, NamesTheFileOpenedAndTheOthersOfThatName) {
    TempDir dir;
    // Next free block 9 here against 30 in T.FPT tells from the header which of the two files was
    // opened. The three names differ in case alone, so the test needs a file system that keeps
    // them apart.
    const Bytes own = ktest::MemoFile::image(64, fox_header(9, 64)).at_least(576).bytes();
    write_file(dir.file("t.fpt"), own);
    write_file(dir.file("T.FPT"), ktest::MemoFile::image(64, fox_header(30, 64)).at_least(2000).bytes());
    write_file(dir.file("T.fPt"), own);
    OpenMemo om;
    ASSERT_EQ(om.open(dir.file("t"), MemoKind::Fox), 0);
    EXPECT_EQ(std::string(memo_name(om.m)), dir.file("t.fpt"));
    EXPECT_EQ(memo_next_free(om.m), 9);
    // The unused files are listed between the name and the type, T.FPT before T.fPt, and the
    // opened file is not repeated among them.
    EXPECT_EQ(ktest::capture_stdout([&] { memo_print_info(om.m, kSlotStdout, MemoInfo::Brief); }),
              "\t       DBT name: " + dir.file("t.fpt") + "\n" +
              "\t     other file: " + dir.file("T.FPT") + " (not used)\n" +
              "\t     other file: " + dir.file("T.fPt") + " (not used)\n" +
              "\t       DBT type: FOXPRO\n"
              "\t     block size: 64 bytes\n"
              "\t    header size: 512 bytes\n");
}

TEST(MemoCreate, FreshHeaderOneBlockLongThenOpen) {
    struct Case {
        const char* base;
        MemoKind kind;
        uint16_t block_size;
        // The base name in capitals without directory or extension, cut to 11 characters:
        // averyverylongname becomes AVERYVERYLO.
        const char* name_field;   // what stands at offset 8 before the NUL
    };
    const Case cases[] = {
        {"sales", MemoKind::Dbase4, 512, "SALES"},
        {"averyverylongname", MemoKind::Dbase4, 64, "AVERYVERYLO"},
        {"notes", MemoKind::Fox, 64, "NOTES"},
        {"n3", MemoKind::Dbase3, 512, "N3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        TempDir dir;
        OpenMemo om;
        ASSERT_EQ(memo_create(om.m, dir.file(c.base).c_str(), c.kind, c.block_size, IfExists::Refuse), 0);
        // memo_create was called directly, so the flag must be set by hand or the destructor would
        // leave the slot open if a check below ends the test early.
        om.opened = true;
        const std::string path = dir.file(c.base) + (c.kind == MemoKind::Fox ? ".FPT" : ".DBT");
        EXPECT_EQ(std::string(memo_name(om.m)), path);
        EXPECT_EQ(memo_next_free(om.m), 1);
        EXPECT_EQ(memo_block_size(om.m), c.block_size);
        EXPECT_EQ(memo_file_size(om.m), c.block_size);
        EXPECT_EQ(memo_total_blocks(om.m), 1);
        ASSERT_EQ(memo_close(om.m), 0);
        om.opened = false;

        // The expected file is built byte by byte, not read through the engine, so an error shared
        // by writing and reading cannot hide. It is one block of zeros with a few fields filled
        // in.
        Bytes expected(c.block_size, 0);
        if (c.kind == MemoKind::Fox) {
            expected[3] = 1;
            // The FoxPro block size is a 32-bit field at 4 with the most significant byte first; a
            // 16-bit size fills bytes 6 and 7 and the two before stay zero.
            expected[6] = static_cast<uint8_t>(c.block_size >> 8);
            expected[7] = static_cast<uint8_t>(c.block_size);
        } else {
            expected[0] = 1;
            expected[20] = static_cast<uint8_t>(c.block_size);
            expected[21] = static_cast<uint8_t>(c.block_size >> 8);
        }
        // The terminating NUL is not copied; the zeros already in the vector provide it, also
        // after the longest name.
        std::memcpy(expected.data() + 8, c.name_field, std::strlen(c.name_field));
        // The last byte of the new block is a space, at offset 63 for a block size of 64, and this
        // also gives the file its full length of one block.
        expected[c.block_size - 1] = ' ';
        EXPECT_EQ(read_file(path), expected);
    }
}

TEST(MemoCreate, RefusesAnExistingFileWhenAsked) {
    TempDir dir;
    const std::string path = dir.file("X.DBT");
    write_file(path, text_bytes("keep me"));
    OpenMemo om;
    // The refusal must come before anything is written: the seven bytes are still there
    // afterwards, and the error names the path with its extension.
    EXPECT_EQ(memo_create(om.m, dir.file("X").c_str(), MemoKind::Dbase4, 512, IfExists::Refuse), 21);
    EXPECT_EQ(err_code(), ErrCode::Exists);
    EXPECT_STREQ(err_context(), "create");
    EXPECT_EQ(std::string(err_subject()), path);
    EXPECT_EQ(read_file(path), text_bytes("keep me"));

    // The same object is used again after the refusal, so a failed create has to leave it fit for
    // another try. The size of 512 below shows the old content was replaced.
    ASSERT_EQ(memo_create(om.m, dir.file("X").c_str(), MemoKind::Dbase4, 512, IfExists::Replace), 0);
    om.opened = true;
    EXPECT_EQ(memo_file_size(om.m), 512);

    OpenMemo other;
    {
        const ktest::FaultScope fault(FsOp::Open, 1);
        EXPECT_EQ(memo_create(other.m, dir.file("Y").c_str(), MemoKind::Dbase4, 512, IfExists::Replace), 10);
    }
    // The refusal earlier in this test set the context "create"; a failed open of the new file
    // must clear it.
    EXPECT_EQ(err_context(), nullptr);
}

// A file cut at every length opens or fails with a code, and every block of it
// reads or fails with a code: never a crash.
TEST(MemoOpen, TruncatedAtEveryLength) {
    // One block of each sort: a dBASE IV header with data, ended text, a free block and text
    // without an end. Cutting the file at every length then ends it inside a header, inside text
    // and between blocks.
    const ktest::MemoFile full = ktest::MemoFile::image(64, dbase_header(5, 64))
                               .raw_block(1, hex("FF FF 08 00 0B 00 00 00") + text_bytes("N/A") + hex("1A 1A"))
                               .raw_block(2, text_bytes("dBASE III text") + hex("1A 1A"))
                               .raw_block(3, hex("05 00 00 00 08 00 00 00"))
                               .raw_block(4, text_bytes("no end"));
    TempDir dir;
    for (MemoKind kind : {MemoKind::Dbase3, MemoKind::Dbase4, MemoKind::Fox}) {
        for (size_t n = 0; n <= full.bytes().size(); ++n) {
            SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " length " + std::to_string(n));
            const std::string path = dir.file("t.dbt");
            write_file(path, Bytes(full.bytes().begin(), full.bytes().begin() + static_cast<std::ptrdiff_t>(n)));
            OpenMemo om;
            MemoBlockHeader hb;
            // The block size is passed because the header is a dBASE one: read as FoxPro its size
            // field at 4 is zero, which would be refused, and dBASE III would use 512.
            const int rc = om.open(path, kind, OpenFor::Reading, 64);
            // Fewer than 24 bytes cannot hold the header fields up to the block size at 20 to 23,
            // so the open has to fail for all three kinds.
            if (n < 24) {
                EXPECT_NE(rc, 0);
                continue;
            }
            ASSERT_EQ(rc, 0);
            // Blocks 5 and 6 lie beyond the last one written, so reads past the end are tried at
            // every length too.
            for (int32_t b = 0; b <= 6; ++b) {
                const int r = memo_read_block(om.m, b, &hb);
                const MemoBlockHeader* h = (&hb);
                if (r != 0) {
                    EXPECT_NE(err_code(), ErrCode::None);
                } else if (mblk_kind(h) == MemoKind::Dbase3) {
                    // A text length comes from bytes actually scanned and so cannot pass the end:
                    // with the file cut at 140, block 2 starts at 128 and has 12 bytes. The other
                    // kinds are not checked, as their length is a stored number that may exceed a
                    // cut file.
                    EXPECT_LE(int64_t{b} * 64 + mblk_length(h), static_cast<int64_t>(n));
                }
            }
        }
    }
}

}  // namespace
