// The test library's encoders and the golden case reader, against bytes
// spelled out from the file formats: a fault here would shift every fixture.
#include <gtest/gtest.h>

#include "tests/support/golden.h"
#include "tests/support/testlib.h"

namespace {

using ktest::Bytes;
using ktest::hex;

TEST(Testlib, TableBytesFollowTheHeaderLayout) {
    ktest::Table t{0x8B, {{"NOTES", 'M', 4}}, {{"  12"}}};
    t.deleted = {0};
    const Bytes b = t.bytes();
    // The sum is the 32-byte header, one 32-byte field descriptor, the 0D that ends the
    // descriptors, a record of one flag byte and four characters, and the closing 1A: 71 bytes.
    ASSERT_EQ(b.size(), 32u + 32 + 1 + 5 + 1);
    // Numbers are little-endian: one record at byte 4, the header length 0x41 = 32 + 32 + 1 at
    // byte 8 and the record length 5 = 1 + 4 at byte 10.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 12), hex("8B 5A 08 06 01 00 00 00 41 00 05 00"));
    // The name is padded with zeros to 11 bytes, so the type letter M (4D) falls on byte 43.
    EXPECT_EQ(Bytes(b.begin() + 32, b.begin() + 44), hex("4E 4F 54 45 53 00 00 00 00 00 00 4D"));
    EXPECT_EQ(b[48], 4);
    // The entry 0 in `deleted` turns the flag byte of record 0 into 2A.
    EXPECT_EQ(Bytes(b.begin() + 64, b.end()), hex("0D 2A 20 20 31 32 1A"));
    // Field 0 starts one byte into the record, after the flag: 65 + 1 = 66.
    EXPECT_EQ(t.offset(0, 0), 66u);
}

TEST(Testlib, MemoHeadersInTheKindsByteOrder) {
    const Bytes iv = ktest::MemoFile(ktest::kDbase4, 512, 258).dbase4(1, "ab").bytes();
    Bytes want(512, 0);
    want = ktest::patched(want, 0, hex("02 01 00 00"));
    want = ktest::patched(want, 20, hex("00 02 00 00"));
    // 258 is 0x0102, so the low byte 02 comes first. The block's length 0A counts its own 8 header
    // bytes and the 2 of text, and nothing pads the block to 512.
    EXPECT_EQ(iv, ktest::cat(want, hex("FF FF 08 00 0A 00 00 00 61 62")));
    const ktest::MemoFile fox(ktest::kFox, 64, 9);
    EXPECT_EQ(fox.bytes().size(), 512u);
    // Here the numbers are big-endian: next block 9, block size 0x40 = 64. The header still takes
    // 512 bytes although blocks are 64.
    EXPECT_EQ(Bytes(fox.bytes().begin(), fox.bytes().begin() + 8), hex("00 00 00 09 00 00 00 40"));
    ktest::MemoFile iii(ktest::kDbase3, 512, 3);
    // The text goes to the end of the file, which is block 1 after a one-block header; the 3 given
    // as the next block does not decide it.
    EXPECT_EQ(iii.append("x"), 1u);
    EXPECT_EQ(iii.bytes().size(), 1024u);
    EXPECT_EQ(Bytes(iii.bytes().begin() + 512, iii.bytes().begin() + 515), hex("78 1A 1A"));
    // This kind keeps no block size at byte 20, unlike the first header above.
    EXPECT_EQ(Bytes(iii.bytes().begin() + 20, iii.bytes().begin() + 24), hex("00 00 00 00"));
}

TEST(Testlib, DescriptionMakesTheSameBytesAsTheEncoders) {
    std::string error;
    const auto files = ktest::describe(
        "table T.DBF 0x83   # comment\n"
        "  field NOTES M 10\n"
        "  pointers NOTES 1 - 12\n"
        "memo T.DBT 0x83 512 3\n"
        "  dbase3 1 \"a\\tb\"\n"
        "  hex 1030 1A\n"
        "file X \"q\\x00\"*2\n",
        &error);
    ASSERT_EQ(error, "");
    // Three pointers make three records; the - gives the blank one.
    ktest::Table t{0x83, {{"NOTES", 'M', 10}}, {{ktest::ptr(1)}, {""}, {ktest::ptr(12)}}};
    EXPECT_EQ(files.at("T.DBF"), t.bytes());
    EXPECT_EQ(files.at("T.DBT"), ktest::MemoFile(ktest::kDbase3, 512, 3).dbase3(1, "a\tb").raw(1030, hex("1A")).bytes());
    // The *2 repeats the whole quoted piece, its zero byte included.
    EXPECT_EQ(files.at("X"), hex("71 00 71 00"));
}

TEST(Testlib, MalformedDescriptionsAreReportedByLine) {
    for (const char* text : {"table T.DBF\n", "record \"a\"\n", "table T 3\n  field A MM 1\n", "file X \"open\n",
                             "memo M 0x83 512 1\n  blocks x\n"}) {
        SCOPED_TRACE(text);
        std::string error;
        // A description that fails gives back no files, not even those begun before the bad line.
        EXPECT_TRUE(ktest::describe(text, &error).empty());
        EXPECT_NE(error.find("line "), std::string::npos);
    }
    std::string error;
    (void)ktest::golden_read("table T.DBF 3\n", &error);
    // The table line is well formed; what is wanting belongs to no line, so the message names
    // none.
    EXPECT_EQ(error, "no run line");
}

TEST(Testlib, FilesAfterShowOnlyTheRowsThatChanged) {
    Bytes before(40, 'a');
    Bytes after = ktest::patched(before, 17, "b");
    after.push_back('c');
    const std::string text = ktest::golden_files_text({{"A", before}, {"B", {1}}, {"R", {}}},
                                                      {{"A", after}, {"B", {1}}, {"N", Bytes(40, 0)}}, {"D"});
    // Byte 17 lies in row 0x10 and the appended byte in row 0x20, so row 0 of A is left out. The
    // second row of N repeats the first and folds into *, and 0x28 closes the dump at 40 bytes.
    EXPECT_EQ(text,
              "A changed, 40 bytes before, 41 after\n"
              "- 00000010  61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61  |aaaaaaaaaaaaaaaa|\n"
              "+ 00000010  61 62 61 61 61 61 61 61 61 61 61 61 61 61 61 61  |abaaaaaaaaaaaaaa|\n"
              "- 00000020  61 61 61 61 61 61 61 61                          |aaaaaaaa|\n"
              "+ 00000020  61 61 61 61 61 61 61 61 63                       |aaaaaaaac|\n"
              "B unchanged, 1 bytes\n"
              "D/ directory\n"
              "N new, 40 bytes\n"
              "  00000000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|\n"
              "  *\n"
              "  00000020  00 00 00 00 00 00 00 00                          |........|\n"
              "  00000028\n"
              "R removed\n");
    // A line feed is put after each carriage return, and one already there is kept, so \r\n
    // becomes \r\n\n.
    EXPECT_EQ(ktest::golden_encode_stream("a\rb\r\n"), "a\r\nb\r\n\n");
}

TEST(Testlib, QuotedPiecesAndPatches) {
    std::string error;
    const auto files = ktest::describe(
        "file A \"ab\"*3\"c\"\"\\x00\"*2\n"
        "file B\n"
        "  raw 4 \"xy\"\n"
        "  size 8\n"
        "table T 0x8B\n"
        "  field N C 2\n"
        "  record \"q\"\n"
        "  raw 28 \"\\x03\"\n"
        "  size 40\n",
        &error);
    ASSERT_EQ(error, "");
    // The length 9 is spelled out because the literal would otherwise end at its first zero byte.
    EXPECT_EQ(ktest::text_of(files.at("A")), std::string("abababc\0\0", 9));
    EXPECT_EQ(files.at("B"), hex("00 00 00 00 78 79 00 00"));
    ktest::Table t{0x8B, {{"N", 'C', 2}}, {{"q"}}};
    // The raw line patches the finished table, and size then cuts it from 69 bytes to 40.
    Bytes want = ktest::patched(t.bytes(), 28, hex("03"));
    want.resize(40, 0);
    EXPECT_EQ(files.at("T"), want);
}

// What the case writer makes of files describes them back to the same bytes:
// tables and memo files in their own terms, anything else raw.
TEST(Testlib, FilesDescribedBackToTheirBytes) {
    ktest::Table t{0x8B, {{"NAME", 'C', 6}, {"NOTES", 'M', 10}}, {{"Anna", ktest::ptr(1)}, {"Bert", "  \"#x"}}};
    t.deleted = {1};
    t.reserved[16] = 0x03;
    ktest::MemoFile iv(ktest::kDbase4, 512, 3);
    iv.dbase4(1, std::string(300, 'y') + "end").free_block(2, 7).blocks(3);
    ktest::MemoFile fox(ktest::kFox, 64, 10);
    // Block 8 of 64 bytes is byte 512, the first after the header. Block 9 claims 5000 bytes in a
    // file of 600, so it can be described by its header alone.
    fox.fox(8, 1, "fox").fox_header(9, 0, 5000).size(600);
    const Bytes tb = t.bytes();
    // The header of this table takes 32 + 64 + 1 = 97 bytes, so the cut at 70 falls inside the
    // second field descriptor.
    const std::map<std::string, Bytes> files = {
        {"T.DBF", tb}, {"T.DBT", iv.bytes()}, {"F.FPT", fox.bytes()},
        {"CUT.DBF", Bytes(tb.begin(), tb.begin() + 70)}, {"odd name", hex("00 01 02 00 00")}};
    const std::string text = ktest::golden_describe_files(files);
    std::string error;
    EXPECT_EQ(ktest::describe(text, &error), files) << text;
    EXPECT_EQ(error, "");
    EXPECT_NE(text.find("table T.DBF 0x8B\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  dbase4 1 \"y\"*300\"end\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  fox-header 9 0 5000\n"), std::string::npos) << text;
}

TEST(Testlib, ReportTakesTheMessageFromTheProgramsTable) {
    EXPECT_EQ(ktest::report(ErrCode::Open, "T.DBT "), std::string(err_message(ErrCode::Open)) + ": T.DBT ");
}

}  // namespace
