// The summary (wasted space, error lines), the start record of /J, how the
// files are found, and the fatal reports that end a run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/app/expect.h"

using namespace kx;
using kfix::Bytes;
using kfix::ptr;

namespace {

// Wasted space is what is neither header nor sound memo, rounded up to blocks by
// a division that truncates toward zero.
TEST(AppSummary, WastedSpace) {
    // One table and memo file pair per case. The pointers become the table's records, so their
    // number is also the expected memo count.
    struct Case {
        const char* what;
        uint8_t kind;
        uint16_t bs;
        void (*layout)(kfix::MemoFile&);
        std::vector<long> pointers;
        // Blocks taken by the memos, counted once per pointer. A dBASE IV or FoxPro memo carries 8
        // header bytes, so 1000 bytes of text make 1008 and take 2 blocks of 512.
        long used;
        // Bytes first, then blocks. The two are stated separately because they need not agree when
        // the result is negative: -1024 bytes goes with -1 block.
        Waste expected;
    };
    // The first case has 5120 bytes, less a 512-byte header and 6 * 512 for memos, which leaves
    // 1536, or 3 blocks. The short file gives 1436 - 512 - 1024 = -100, which rounds up to 0. The
    // doubled pointer gives 1536 - 512 - 2048 = -1024, and adding 511 before the truncating
    // division makes -513 / 512 = -1, not -2. With FoxPro blocks of 100 bytes the header takes
    // 600, so 1000 - 600 - 200 leaves 200.
    const std::vector<Case> cases{
        {"dBASE IV, 10 blocks, memos use 6", 0x8B, 512,
         [](kfix::MemoFile& m) {
             m.dbase4_header(1, 1000).dbase4_header(3, 1500).dbase4(6, "six").blocks(10);
         },
         {1, 3, 6}, 6, {1536, 3}},
        {"FoxPro, 4096 bytes, block size 64, memos use 40", 0xF5, 64,
         [](kfix::MemoFile& m) { m.fox_header(8, 1, 40 * 64 - 8).blocks(64); }, {8}, 40, {1024, 16}},
        {"file ending 100 bytes short of its last memo's block: counted in whole blocks", 0x8B, 512,
         [](kfix::MemoFile& m) { m.dbase4_header(1, 1000).size(1436); }, {1}, 2, {0, 0}},
        {"two pointers at one memo count its blocks twice", 0x8B, 512,
         [](kfix::MemoFile& m) { m.dbase4_header(1, 1000).blocks(3); }, {1, 1}, 4, {-1024, -1}},
        {"FoxPro, block size 100: header 600", 0xF5, 100,
         [](kfix::MemoFile& m) { m.fox_header(6, 1, 150).blocks(10); }, {6}, 2, {200, 2}},
        {"dBASE IV, block size 64", 0x8B, 64,
         [](kfix::MemoFile& m) { m.dbase4(1, std::string(100, 'w')).blocks(10); }, {1}, 2, {448, 7}},
        {"nothing sound", 0x8B, 512, [](kfix::MemoFile& m) { m.blocks(3); }, {}, 0, {1024, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kfix::Sandbox box;
        Scenario s;
        s.table = kfix::Table{c.kind, {{"NOTES", 'M', 10}}, {}};
        for (long p : c.pointers) s.table.records.push_back({ptr(p)});
        // The stored next free block 65535 ends the free chain at once, so the chain walk reads no
        // block and the progress output stays the plain one. The assignment replaces the whole
        // memo file, so the layout has to come after it, and install after both.
        s.memo = kfix::MemoFile{c.kind, c.bs, 65535};
        c.layout(s.memo);
        s.install(box);
        const kfix::RunResult r = box.run({"T.DBF"});
        EXPECT_EQ(r.status, 0);
        // The report is compared as a whole, so an unexpected error line fails the case as surely
        // as a wrong number does.
        EXPECT_EQ(r.out, s.preamble() + summary(static_cast<long>(c.pointers.size()), c.used, c.expected));
        EXPECT_EQ(r.err, plain_err(s));
        // The helper behind the expected summaries is held to the same literals, so that the
        // program and the helper cannot agree on a wrong result unnoticed.
        const Waste w = waste(static_cast<long>(s.memo.bytes().size()), c.used, c.bs, s.header_size(c.kind, c.bs));
        EXPECT_EQ(w.bytes, c.expected.bytes);
        EXPECT_EQ(w.blocks, c.expected.blocks);
    }
}

// Three errors in one record and one repair (the record written once).
TEST(AppSummary, ErrorLinesWithBell) {
    kfix::Sandbox box;
    Scenario s;
    // Blocks 50 and 60 lie beyond the limit of 3 and "x" is no block number, so all three are lost
    // without a memo block being read. That is why each expected line has kUnread, and why the
    // malformed pointer is shown as block 0.
    s.table = kfix::Table{0x8B, {{"M1", 'M', 10}, {"M2", 'M', 10}, {"M3", 'M', 10}}, {{ptr(50), "x", ptr(60)}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 3};
    s.memo.blocks(3);
    s.install(box);
    const kfix::RunResult r = box.run({"T.DBF", "/F"});
    // Errors found in the data leave the status at 0; the tests of fatal reports expect 2.
    EXPECT_EQ(r.status, 0);
    // No memo is sound, so the waste is the whole file less its header: 3 * 512 - 512 = 1024
    // bytes. The bell follows the error count. Three errors stand against one repair because
    // repairs are counted by record written, not by field.
    const std::string tail = "\n\n\t     # of memos: 0\n\t    blocks used: 0\n\t   wasted space: 1024 byte(s) (2 block(s))\n"
                             "\t NOTE: Block info above may be wrong if errors exist\n"
                             "\t   total errors: 3 \a\n\t    total fixed: 1\n";
    EXPECT_EQ(r.out, s.preamble() + dbf_header_fixed() + memo_header_fixed() +
                         line(1, "M1", 50, 512, kUnread, Lost) + line(1, "M2", 0, 512, kUnread, Lost) +
                         line(1, "M3", 60, 512, kUnread, Lost) + dbf_fixed() + tail);
    EXPECT_EQ(r.err, plain_err(s));
    // The three memo fields are adjacent and 10 wide, so one run of 30 blanks from the first
    // field's offset covers them. Every other byte of the table, its header included, must be as
    // it was.
    EXPECT_EQ(kfix::diff(kfix::patched(s.table.bytes(), s.table.offset(0, 0), std::string(30, ' ')),
                         box.read("T.DBF")), "");
}

// /J starts the scan at a record; records before it are not read, and only a
// scan of every record prints the wasted space.
TEST(AppSummary, StartRecord) {
    struct Case {
        const char* sw;
        size_t first;      // index of the first record scanned
        // Sound memos among the records scanned. Each fits in one block, so the same number serves
        // as the count of blocks used.
        long memos;
        std::string lines;
    };
    // Records 1 and 3 point at sound memos, and record 2 points at block 40, beyond the limit of
    // 4. Values below 1 start at the first record; a value past the last record scans nothing and
    // still ends normally.
    const std::vector<Case> cases{
        // Record 1's memo, when read, leaves its header for record 2's line.
        {"/J0", 0, 2, line(2, "NOTES", 40, 512, iv(3), Lost)},
        {"/J1", 0, 2, line(2, "NOTES", 40, 512, iv(3), Lost)},
        {"/J2", 1, 1, line(2, "NOTES", 40, 512, kUnread, Lost)},
        {"/J3", 2, 1, ""},
        {"/J5", 3, 0, ""},
        {"/J-4", 0, 2, line(2, "NOTES", 40, 512, iv(3), Lost)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sw);
        kfix::Sandbox box;
        Scenario s;
        s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(1)}, {ptr(40)}, {ptr(2)}}};
        // The next free block equals the limit, so the chain walk reads nothing. Only record 1's
        // memo can then leave a header behind, which is what separates the /J0 line from the /J2
        // line.
        s.memo = kfix::MemoFile{kfix::kDbase4, 512, 4};
        s.memo.dbase4(1, "one").dbase4(2, "two").blocks(4);
        s.install(box);
        const kfix::RunResult r = box.run({"T.DBF", c.sw});
        EXPECT_EQ(r.status, 0);
        const long errors = c.lines.empty() ? 0 : 1;
        // The blocks used by skipped records are unknown, so a partial scan has no waste to
        // expect; /J2, /J3 and /J5 take the empty value.
        const std::optional<Waste> w = c.first == 0 ? std::optional<Waste>(s.wasted(c.memos)) : std::nullopt;
        EXPECT_EQ(r.out, s.preamble() + c.lines + summary(c.memos, c.memos, w, errors, 0));
        EXPECT_EQ(r.err, plain_err(s, c.first));
    }
}

// A table named without extension gets ".DBF"; its memo file is found beside it
// under the same base name, ignoring case, and the names printed are the ones
// built; the work files go to the working directory.
TEST(AppFiles, NamesAndDirectories) {
    {
        SCOPED_TRACE("no extension, other case");
        kfix::Sandbox box;
        Scenario s;
        s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(1)}}};
        s.memo = kfix::MemoFile{kfix::kDbase4, 512, 2};
        s.memo.dbase4(1, "one").blocks(2);
        s.install(box);
        const kfix::RunResult r = box.run({"t"});
        EXPECT_EQ(r.status, 0);
        // The copy serves only to build the expected names: the files on disk remain T.DBF and
        // T.DBT, while the output must carry the base name as typed.
        Scenario named = s;
        named.base = "t";
        EXPECT_EQ(r.out, named.preamble() + summary(1, 1, s.wasted(1)));
        EXPECT_EQ(r.err, plain_err(s));
    }
    {
        SCOPED_TRACE("table in a subdirectory");
        kfix::Sandbox box;
        // The directory must exist before install, which writes the table and memo file under the
        // base "sub/T".
        ASSERT_EQ(::mkdir(box.path("sub").c_str(), 0755), 0);
        Scenario s;
        s.base = "sub/T";
        s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(1)}}};
        s.memo = kfix::MemoFile{kfix::kDbase4, 512, 2};
        s.memo.dbase4(1, "one").blocks(2);
        s.install(box);
        // With _BLOCKS set, the work files that /X makes are kept after the run, so the listing
        // can show where they were made.
        const kfix::RunResult r = box.run(kfix::Invocation({"sub/T.DBF", "/X"}).with_env("_BLOCKS", "1"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.preamble() + summary(1, 1, s.wasted(1)));
        EXPECT_EQ(box.list(), (std::vector<std::string>{"_BLOCKS.DBF", "_BLOCKS.NDX", "sub"}));
    }
}

// Every record is scanned, deleted ones included.  A record count beyond the
// records in the file ends the run at the first record that cannot be read.
TEST(AppFatal, RecordThatCannotBeRead) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(1)}, {ptr(9)}}};
    s.table.deleted = {1};
    // The header claims five records while the file holds two, so the scan gets through both and
    // fails on the third.
    s.table.stored_count = 5;
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 2};
    s.memo.dbase4(1, "one").blocks(2);
    s.install(box);
    const kfix::RunResult r = box.run({"T.DBF"});
    EXPECT_EQ(r.status, 2);
    const std::string pre = s.preamble();
    // The preamble is built from the two records present, so the line with the count is swapped
    // for the one with the stored 5. Should the line's wording change in only one place, find
    // gives npos and replace throws.
    const std::string records_line = fmt("\t   # of records: %lu\n", 2ul);
    std::string expected = pre;
    expected.replace(expected.find(records_line), records_line.size(), fmt("\t   # of records: %lu\n", 5ul));
    // The lost pointer of record 2 is still reported, with the header left by record 1's memo, but
    // no summary follows.
    EXPECT_EQ(r.out, expected + line(2, "NOTES", 9, 512, iv(3), Lost));
    // The message comes straight after the last step: there is no step for record 3 and no wipe
    // line for the scan.
    EXPECT_EQ(r.err, thread_head() + thread_wipe() + read_head() + read_step(1, "NOTES") + read_step(2, "NOTES") +
                         "Error in reading from file: T.DBF record");
}

// Fatal reports: the message, ": ", the file name, one space and the context on
// standard error, no line end, status 2; what was printed before stays.
TEST(AppFatal, Reports) {
    const kfix::Table memo_table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(1)}}};
    // The record length 11 is the deletion mark plus a 10-wide field, and the header length 65 is
    // 32 + 32 + 1. The table without memo fields has two fields, hence 1 + 8 + 3 = 12 and 32 + 64
    // + 1 = 97.
    const std::string table_part = banner() + dbf_info("T.DBF", static_cast<long>(memo_table.bytes().size()), 11, 65,
                                                       1, 1);
    struct Case {
        const char* what;
        kfix::Table table;
        std::optional<Bytes> memo;   // none: no memo file
        // Used only when memo holds a value, even an empty one: an empty file is created, whereas
        // no value leaves the file out.
        const char* memo_name;
        std::vector<std::string> args;
        std::string out, err;
    };
    // The size is set in bytes because a count of zero-size blocks would amount to nothing. At 512
    // bytes the header can be read, unlike in the 10-byte case, so the run gets as far as
    // allocating the memo block.
    kfix::MemoFile zero_size{kfix::kDbase4, 0, 1};
    zero_size.size(512);
    kfix::MemoFile fox_zero{kfix::kFox, 0, 1};
    fox_zero.size(1024);
    const kfix::Table fox_table{0xF5, {{"NOTES", 'M', 10}}, {{ptr(1)}}};
    const kfix::Table no_memo{0x03, {{"NAME", 'C', 8}, {"AGE", 'N', 3}}, {{"Anna", "42"}}};
    // The expected output shows how far each run came: a rejected argument or a missing table
    // stops it after the banner, a table without memo fields after the table's data, and a memo
    // file failure after the memo field count.
    const std::vector<Case> cases{
        {"missing memo file", memo_table, std::nullopt, "T.DBT", {"T.DBF"}, table_part + memo_fields(1),
         "Error in opening file: T.DBT "},
        {"missing FoxPro memo file", fox_table, std::nullopt, "T.FPT", {"T.DBF"},
         banner() + dbf_info("T.DBF", static_cast<long>(fox_table.bytes().size()), 11, 65, 1, 1) + memo_fields(1),
         "Error in opening file: T.FPT "},
        {"no memo fields", no_memo, std::nullopt, "T.DBT", {"T.DBF"},
         banner() + dbf_info("T.DBF", static_cast<long>(no_memo.bytes().size()), 12, 97, 1, 2),
         "Error in parameter passed:  no memo fields in file"},
        {"memo header of 10 bytes", memo_table, Bytes(10, 0), "T.DBT", {"T.DBF"}, table_part + memo_fields(1),
         "Error in reading from file: T.DBT dbt setup"},
        {"empty memo file", memo_table, Bytes{}, "T.DBT", {"T.DBF"}, table_part + memo_fields(1),
         "Error in reading from file: T.DBT dbt setup"},
        {"block size 0", memo_table, zero_size.bytes(), "T.DBT", {"T.DBF"}, table_part + memo_fields(1),
         "Error in memory allocation of: T.DBT memo block"},
        {"FoxPro block size 0", fox_table, fox_zero.bytes(), "T.FPT", {"T.DBF"},
         banner() + dbf_info("T.DBF", static_cast<long>(fox_table.bytes().size()), 11, 65, 1, 1) + memo_fields(1),
         "Error in memory allocation of: T.FPT memo block"},
        {"missing table", memo_table, std::nullopt, "T.DBT", {"NONE.DBF"}, banner(),
         "Error in opening file: NONE.DBF "},
        {"rejected argument", memo_table, std::nullopt, "T.DBT", {"T.DBF", "/F", "-T"}, banner(),
         "Error in parameter passed:  -T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kfix::Sandbox box;
        // The table is written in every case, also where the run names another one, so the closing
        // comparison has a file to read.
        box.write("T.DBF", c.table.bytes());
        if (c.memo) box.write(c.memo_name, *c.memo);
        const kfix::RunResult r = box.run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(kfix::diff(c.table.bytes(), box.read("T.DBF")), "");
    }
}

// A block size of 0 in the header is no failure when /R gives one; /R applies
// to dBASE III files too.
TEST(AppRun, ReadBlockSizeOverride) {
    {
        kfix::Sandbox box;
        Scenario s;
        s.table = kfix::Table{0x83, {{"NOTES", 'M', 10}}, {{ptr(1)}}};
        s.memo = kfix::MemoFile{kfix::kDbase3, 512, 65535};
        // With blocks of 1024 bytes, pointer 1 leads to byte 1024. The 7 characters fill bytes
        // 1024 to 1030 and the terminator follows at 1031, which gives the length 7 in the
        // expected line. Blocks of 512 would lead to byte 512, where no text was put.
        s.memo.raw(1024, "at 1024").raw(1031, Bytes{0x1A, 0x1A}).blocks(4);
        s.install(box);
        // /I lists the sound memo too, so the block size in use shows up in a report line as well
        // as in the totals.
        const kfix::RunResult r = box.run({"T.DBF", "/R1024", "/I"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.preamble({.block_size = 1024}) + line(1, "NOTES", 1, 1024, iii(7, 1024), None) +
                             summary(1, 1, s.wasted(1, {.block_size = 1024})));
        EXPECT_EQ(r.err, plain_err(s));
    }
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(1)}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 2};
    // Only the stored block size is overwritten with 0; the memo is still placed with the 512
    // given to the constructor. Without /R, a stored size of 0 ends in the allocation failure
    // tested above.
    s.memo.raw(20, kfix::le32(0)).dbase4(1, "one").blocks(2);
    s.install(box);
    const kfix::RunResult r = box.run({"T.DBF", "/R512", "/I"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.preamble({.block_size = 512}) + line(1, "NOTES", 1, 512, iv(3), None) +
                         summary(1, 1, s.wasted(1, {.block_size = 512})));
    EXPECT_EQ(r.err, plain_err(s));
}

// Opening for update fails on a memo file that cannot be written: the report
// names it, the table header is not rewritten.
TEST(AppFatal, MemoFileThatIsADirectory) {
    {
        kfix::Sandbox box;
        const kfix::Table t{0x8B, {{"NOTES", 'M', 10}}, {{ptr(1)}}};
        box.write("T.DBF", t.bytes());
        // A directory cannot be opened for writing even by root, so this case needs no permission
        // check, unlike the read-only files below.
        ASSERT_EQ(::mkdir(box.path("T.DBT").c_str(), 0755), 0);
        const kfix::RunResult r = box.run({"T.DBF", "/T"});
        EXPECT_EQ(r.status, 2);
        // The output stops at the memo field count, with no line about a repaired header, since
        // the memo file is opened before any repair starts.
        EXPECT_EQ(r.out, banner() + dbf_info("T.DBF", static_cast<long>(t.bytes().size()), 11, 65, 1, 1) +
                             memo_fields(1));
        EXPECT_EQ(r.err, "Error in opening file: T.DBT ");
    }
}

// With /F both files have to be writable, and the one that is not decides where the run ends: the
// table right after the banner, the memo file before any pointer is blanked.
TEST(AppFatal, ReadOnlyFilesWithRepairs) {
    // Root passes over the permission bits, so the opens below would succeed and the expected
    // failures would not come.
    if (::geteuid() == 0) GTEST_SKIP() << "read-only files are writable for root";
    {
        SCOPED_TRACE("read-only memo file");
        kfix::Sandbox box;
        Scenario s;
        // Block 9 is beyond the two blocks of the file, so there is a pointer to repair; the
        // unchanged table at the end therefore shows that the run stopped before the scan.
        s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(9)}}};
        s.memo = kfix::MemoFile{kfix::kDbase4, 512, 2};
        s.memo.blocks(2);
        s.install(box);
        // The mode is changed only after install, which has to write the file first.
        ASSERT_EQ(::chmod(box.path("T.DBT").c_str(), 0444), 0);
        const kfix::RunResult r = box.run({"T.DBF", "/F"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Error in opening file: T.DBT ");
        EXPECT_EQ(kfix::diff(s.table.bytes(), box.read("T.DBF")), "");
    }
    {
        SCOPED_TRACE("read-only table");
        kfix::Sandbox box;
        Scenario s;
        s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(9)}}};
        s.memo = kfix::MemoFile{kfix::kDbase4, 512, 2};
        s.memo.blocks(2);
        s.install(box);
        ASSERT_EQ(::chmod(box.path("T.DBF").c_str(), 0444), 0);
        const kfix::RunResult r = box.run({"T.DBF", "/F"});
        EXPECT_EQ(r.status, 2);
        // The table's data is missing here, because the table is opened for update before anything
        // about it is printed.
        EXPECT_EQ(r.out, banner());
        EXPECT_EQ(r.err, "Error in opening file: T.DBF ");
    }
}

}  // namespace
