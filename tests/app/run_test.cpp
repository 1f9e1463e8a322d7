// Whole-program runs of the checker on small tables and memo files: a clean
// run, and the forms a memo pointer can take.
#include <gtest/gtest.h>

#include "tests/app/expect.h"

using namespace kx;
using kfix::Bytes;
using kfix::ptr;

namespace {

// One character field and one memo field; a dBASE IV memo file of 14 blocks
// with memos at blocks 1 and 12.
Scenario two_memo_file(std::vector<std::vector<std::string>> records) {
    Scenario s;
    s.table = kfix::Table{0x8B, {{"NAME", 'C', 6}, {"NOTES", 'M', 10}}, std::move(records)};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 14};
    s.memo.dbase4(1, "hello").dbase4(12, "twelve").blocks(14);
    return s;
}

TEST(AppRun, CleanRunPrintsDescriptionsAndSummary) {
    kfix::Sandbox box;
    ASSERT_TRUE(box.ok());
    Scenario s = two_memo_file({{"Anna", ptr(1)}, {"Bert", ptr(12)}, {"Cleo", ""}});
    s.install(box);
    const Bytes table_before = box.read("T.DBF"), memo_before = box.read("T.DBT");

    const kfix::RunResult r = box.run({"T.DBF"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.preamble() + summary(2, 2, s.wasted(2)));
    EXPECT_EQ(r.err, plain_err(s));
    EXPECT_EQ(kfix::diff(table_before, box.read("T.DBF")), "");
    EXPECT_EQ(kfix::diff(memo_before, box.read("T.DBT")), "");
    EXPECT_EQ(box.list(), (std::vector<std::string>{"T.DBF", "T.DBT"}));
}

// Every form of memo pointer, judged in a normal run, with /I, in speed mode
// and with /F.  The memo file has 14 blocks (the limit), memos at blocks 1 and 12.
struct PointerCase {
    const char* what;
    std::string value;   // the field's 10 bytes
    enum { NoMemo, Sound, Lost } expect;
    long block;          // the block shown on the report line
    long length;         // sound: the memo's length
};

std::string nul_padded(std::string s, size_t n) {
    s.resize(n, '\0');
    return s;
}

const std::vector<PointerCase>& pointer_cases() {
    static const std::vector<PointerCase> cases{
        {"ten blanks", std::string(10, ' '), PointerCase::NoMemo, 0, 0},
        {"ten zeros", "0000000000", PointerCase::NoMemo, 0, 0},
        {"all NUL", std::string(10, '\0'), PointerCase::NoMemo, 0, 0},
        {"blanks then letters", "  AB      ", PointerCase::Lost, 0, 0},
        {"blanks then letters to the end", "      ABCD", PointerCase::Lost, 0, 0},
        {"signed zero", "  -0      ", PointerCase::NoMemo, 0, 0},
        {"right-aligned", "        12", PointerCase::Sound, 12, 6},
        {"left-aligned", "12        ", PointerCase::Sound, 12, 6},
        {"digits then NULs", nul_padded("12", 10), PointerCase::Sound, 12, 6},
        {"plus sign", "       +12", PointerCase::Sound, 12, 6},
        {"leading tab", "\t12       ", PointerCase::Sound, 12, 6},
        {"a blank between digits", "1 2       ", PointerCase::Lost, 0, 0},
        {"leading zeros", "0000000012", PointerCase::Sound, 12, 6},
        {"blanks then a lone sign", "   -      ", PointerCase::Lost, 0, 0},
        {"a sign and blanks", "+         ", PointerCase::Lost, 0, 0},
        {"a text of tabs", std::string(10, '\t'), PointerCase::Lost, 0, 0},
        {"a lone sign first", "-         ", PointerCase::Lost, 0, 0},
        {"digits then letters", "12AB      ", PointerCase::Lost, 0, 0},
        {"letters", "AB        ", PointerCase::Lost, 0, 0},
        {"digits then a tab", "12\t       ", PointerCase::Lost, 0, 0},
        {"equal to the limit", "        14", PointerCase::Lost, 14, 0},
        {"beyond the limit", "        99", PointerCase::Lost, 99, 0},
        {"over-long digits saturate", "9999999999", PointerCase::Lost, 2147483647, 0},
        {"negative, unreadable", "       -12", PointerCase::Lost, -12, 0},
    };
    return cases;
}

TEST(AppPointer, EachFormJudged) {
    for (const PointerCase& c : pointer_cases()) {
        SCOPED_TRACE(c.what);
        kfix::Sandbox box;
        Scenario s = two_memo_file({{"Anna", c.value}});
        s.install(box);
        const kfix::RunResult r = box.run({"T.DBF"});
        std::string expected = s.preamble();
        if (c.expect == PointerCase::Lost)
            expected += line(1, "NOTES", c.block, 512, kUnread, Lost) + summary(0, 0, s.wasted(0), 1, 0);
        else if (c.expect == PointerCase::Sound)
            expected += summary(1, 1, s.wasted(1));
        else
            expected += summary(0, 0, s.wasted(0));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, plain_err(s));
    }
}

TEST(AppPointer, InfoAllShowsSoundMemos) {
    for (const PointerCase& c : pointer_cases()) {
        if (c.expect != PointerCase::Sound) continue;
        SCOPED_TRACE(c.what);
        kfix::Sandbox box;
        Scenario s = two_memo_file({{"Anna", c.value}});
        s.install(box);
        const kfix::RunResult r = box.run({"T.DBF", "/I"});
        EXPECT_EQ(r.out, s.preamble() + line(1, "NOTES", c.block, 512, iv(c.length), None) + summary(1, 1, s.wasted(1)));
        EXPECT_EQ(r.err, plain_err(s));
    }
}

// Speed mode reads no block: a negative pointer passes as sound, and the Type,
// Length and Blks columns show "?" while no header has been read.
TEST(AppPointer, SpeedModeJudgesByRangeOnly) {
    for (const PointerCase& c : pointer_cases()) {
        SCOPED_TRACE(c.what);
        kfix::Sandbox box;
        Scenario s = two_memo_file({{"Anna", c.value}});
        s.install(box);
        const kfix::RunResult r = box.run({"T.DBF", "/S", "/I"});
        const bool lost = c.expect == PointerCase::Lost && c.block >= 0;
        std::string expected = s.preamble();
        if (lost)
            expected += line(1, "NOTES", c.block, 512, kUnread, Lost) + summary(0, std::nullopt, std::nullopt, 1, 0);
        else if (c.expect == PointerCase::NoMemo)
            expected += summary(0, std::nullopt, std::nullopt);
        else
            expected += summary(1, std::nullopt, std::nullopt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, plain_err(s));
    }
}

// /F blanks a lost pointer and rewrites the record; nothing else in the table
// changes (its header is rewritten with the values it had).
TEST(AppPointer, FixBlanksLostPointers) {
    for (const PointerCase& c : pointer_cases()) {
        if (c.expect != PointerCase::Lost) continue;
        SCOPED_TRACE(c.what);
        kfix::Sandbox box;
        Scenario s = two_memo_file({{"Anna", c.value}, {"Bert", ptr(1)}});
        s.install(box);
        const Bytes table_before = box.read("T.DBF"), memo_before = box.read("T.DBT");
        const kfix::RunResult r = box.run({"T.DBF", "/F"});
        // The second record's sound memo leaves its header in the shared object.
        EXPECT_EQ(r.out, s.preamble() + dbf_header_fixed() + memo_header_fixed() +
                             line(1, "NOTES", c.block, 512, kUnread, Lost) + dbf_fixed() +
                             summary(1, 1, s.wasted(1), 1, 1));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, plain_err(s));
        EXPECT_EQ(kfix::diff(kfix::patched(table_before, s.table.offset(0, 1), std::string(10, ' ')),
                             box.read("T.DBF")), "");
        EXPECT_EQ(kfix::diff(memo_before, box.read("T.DBT")), "");
    }
}

// Speed mode keeps the repair switches: a lost pointer is blanked.
TEST(AppPointer, SpeedModeStillRepairs) {
    kfix::Sandbox box;
    Scenario s = two_memo_file({{"Anna", ptr(30)}, {"Bert", ptr(12)}});
    s.install(box);
    const Bytes table_before = box.read("T.DBF");
    const kfix::RunResult r = box.run({"T.DBF", "/B", "/S"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.preamble() + dbf_header_fixed() + memo_header_fixed() + line(1, "NOTES", 30, 512, kUnread, Lost) +
                         dbf_fixed() + summary(1, std::nullopt, std::nullopt, 1, 1));
    EXPECT_EQ(r.err, plain_err(s));
    EXPECT_EQ(kfix::diff(kfix::patched(table_before, s.table.offset(0, 1), std::string(10, ' ')), box.read("T.DBF")),
              "");
}

// A memo field narrower than 10 bytes: the pointer is read over the field's
// own length only, and /F blanks exactly that many bytes.  The field after it
// starts with text that would spoil a 10-byte read.
TEST(AppPointer, NarrowMemoFieldReadAndBlankedWithinItsLength) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x8B, {{"ID", 'C', 2}, {"M4", 'M', 4}, {"TAG", 'C', 6}},
                          {{"01", "  12", "XYZ123"},
                           {"02", "  1A", "XYZ123"},
                           {"03", nul_padded("12", 4), "ABCDEF"},
                           {"04", "   3", "ZZZZZZ"}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 14};
    s.memo.dbase4(12, "twelve").blocks(14);
    s.install(box);
    const Bytes table_before = box.read("T.DBF");

    const kfix::RunResult r = box.run({"T.DBF", "/I", "/F"});
    EXPECT_EQ(r.status, 0);
    // A malformed pointer sets the shared header's length to 0 (1 block); block
    // 3 holds zeros, a dBASE IV free block of length -8.
    EXPECT_EQ(r.out, s.preamble() + dbf_header_fixed() + memo_header_fixed() +
                         line(1, "M4", 12, 512, iv(6), None) +
                         line(2, "M4", 0, 512, Hdr{0x8B, 0, 1}, Lost) + dbf_fixed() +
                         line(3, "M4", 12, 512, iv(6), None) +
                         line(4, "M4", 3, 512, Hdr{0x8B, -8, 0}, Deleted) + dbf_fixed() +
                         summary(2, 2, s.wasted(2), 2, 2));
    EXPECT_EQ(r.err, plain_err(s));
    Bytes expected = kfix::patched(table_before, s.table.offset(1, 1), "    ");
    expected = kfix::patched(expected, s.table.offset(3, 1), "    ");
    EXPECT_EQ(kfix::diff(expected, box.read("T.DBF")), "");
}

// A memo field wider than 10 bytes: its first 10 bytes are the pointer, and /F
// blanks the whole field.
TEST(AppPointer, WideMemoFieldBlankedWhole) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x8B, {{"M12", 'M', 12}, {"TAG", 'C', 3}}, {{"1", "abc"}, {"12AB", "def"}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 14};
    s.memo.dbase4(1, "hello").blocks(14);
    s.install(box);
    const Bytes table_before = box.read("T.DBF");
    const kfix::RunResult r = box.run({"T.DBF", "/F", "/I"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.preamble() + dbf_header_fixed() + memo_header_fixed() + line(1, "M12", 1, 512, iv(5), None) +
                         line(2, "M12", 0, 512, iv(0), Lost) + dbf_fixed() + summary(1, 1, s.wasted(1), 1, 1));
    EXPECT_EQ(r.err, plain_err(s));
    EXPECT_EQ(kfix::diff(kfix::patched(table_before, s.table.offset(1, 0), std::string(12, ' ')), box.read("T.DBF")),
              "");
}

// A forced kind chooses the memo file and its layout: /7 opens the .FPT file
// beside a dBASE III table, /3 reads a .DBT with 512-byte blocks whatever its
// header says.
TEST(AppRun, ForcedMemoKinds) {
    {
        SCOPED_TRACE("/7");
        kfix::Sandbox box;
        Scenario s;
        s.table = kfix::Table{0x83, {{"NOTES", 'M', 10}}, {{ptr(8)}}};
        s.memo = kfix::MemoFile{kfix::kFox, 64, 9};
        s.memo.fox(8, 1, "fox memo").blocks(9);
        box.write("T.DBF", s.table.bytes());
        box.write("T.FPT", s.memo.bytes());
        const kfix::RunResult r = box.run({"T.DBF", "/7", "/I"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.preamble({.kind = 0xF5}) + line(1, "NOTES", 8, 64, fox(8, 64), None) +
                             summary(1, 1, s.wasted(1, {.kind = 0xF5})));
        EXPECT_EQ(r.err, plain_err(s));
    }
    {
        SCOPED_TRACE("/3");
        kfix::Sandbox box;
        Scenario s;
        s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(2)}}};
        s.memo = kfix::MemoFile{kfix::kDbase4, 1024, 3};
        s.memo.raw(1024, "third block of 512").raw(1042, Bytes{0x1A, 0x1A}).size(1536);
        s.install(box);
        const kfix::RunResult r = box.run({"T.DBF", "/3", "/I"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.preamble({.kind = 0x83}) + line(1, "NOTES", 2, 512, iii(18), None) +
                             summary(1, 1, s.wasted(1, {.kind = 0x83})));
        EXPECT_EQ(r.err, plain_err(s));
    }
}

// The record count is shown unsigned; a count of -1 scans no record.
TEST(AppRun, RecordCountMinusOne) {
    kfix::Sandbox box;
    Scenario s = two_memo_file({{"Anna", ptr(1)}});
    s.table.stored_count = 0xFFFFFFFFu;
    s.install(box);
    const kfix::RunResult r = box.run({"T.DBF"});
    EXPECT_EQ(r.status, 0);
    std::string expected = s.preamble();
    const std::string records_line = fmt("\t   # of records: %lu\n", 1ul);
    expected.replace(expected.find(records_line), records_line.size(), "\t   # of records: 4294967295\n");
    EXPECT_EQ(r.out, expected + summary(0, 0, s.wasted(0)));
    EXPECT_EQ(r.err, thread_head() + thread_wipe() + read_head() + read_wipe());
}

// The block limit: a pointer equal to it is lost; a memo whose last block is the
// last one below it is sound, one block more is too big.  The header's next free
// block is 65535, so the free chain ends at once whatever the limit.
TEST(AppLimit, PointersAndMemoEndsAgainstTheLimit) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        long limit;
        std::string lines;
        long memos, used, errors;
    };
    const std::vector<Case> cases{
        {"limit of the file, 4 blocks", {}, 4,
         line(3, "NOTES", 3, 512, iv(1000), TooBig) + line(4, "NOTES", 4, 512, iv(1000), Lost), 2, 3, 2},
        {"/L3", {"/L3"}, 3,
         line(2, "NOTES", 2, 512, iv(1000), TooBig) + line(3, "NOTES", 3, 512, iv(1000), Lost) +
             line(4, "NOTES", 4, 512, iv(1000), Lost),
         1, 1, 3},
        // Beyond the file: block 3 is sound, block 4 cannot be read.
        {"/L10", {"/L10"}, 10, line(4, "NOTES", 4, 512, iv(1000), Lost), 3, 5, 1},
        {"/L0 is the default", {"/L0"}, 4,
         line(3, "NOTES", 3, 512, iv(1000), TooBig) + line(4, "NOTES", 4, 512, iv(1000), Lost), 2, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kfix::Sandbox box;
        Scenario s;
        s.table = kfix::Table{0x8B, {{"NAME", 'C', 6}, {"NOTES", 'M', 10}},
                              {{"a", ptr(1)}, {"b", ptr(2)}, {"c", ptr(3)}, {"d", ptr(4)}}};
        s.memo = kfix::MemoFile{kfix::kDbase4, 512, 65535};
        s.memo.dbase4(1, std::string(100, 'x')).dbase4(2, std::string(1000, 'y')).dbase4_header(3, 1000).blocks(4);
        s.install(box);
        std::vector<std::string> args{"T.DBF"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const kfix::RunResult r = box.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.preamble({.limit = c.limit}) + c.lines +
                             summary(c.memos, c.used, s.wasted(c.used), c.errors, 0));
        EXPECT_EQ(r.err, plain_err(s));
    }
}

}  // namespace
