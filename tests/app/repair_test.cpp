// Repairs made in place: the header rewrites of /F and /T, blanked pointers,
// the memo length question with its answers read from standard input, and
// exactly which bytes of the table and the memo file change.
#include <gtest/gtest.h>

#include "tests/app/expect.h"

using namespace kx;
using kfix::Bytes;
using kfix::Field;
using kfix::ptr;

namespace {

// /F alone rewrites the table header and the memo file header.  The table
// header keeps its reserved bytes, flag byte and code page; the memo header
// changes in its next free block only (the block size field already holds the
// block size), and keeps what its writer stored at 8-19 and 24-31.
TEST(AppRepair, FixAloneRewritesBothHeadersKeepingOtherBytes) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x8B, {{"NAME", 'C', 6}, {"NOTES", 'M', 10}}, {{"Anna", ptr(1)}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 7};
    s.memo.raw(8, "SOMENAME").raw(18, Bytes{0x02, 0x01}).raw(24, "WRITER42");
    s.memo.dbase4(1, "hello").free_block(7, 12).blocks(12);
    s.install(box);
    Bytes table = s.table.bytes();
    table[14] = 0x01;   // transaction flag
    table[28] = 0x03;   // flag bits
    table[29] = 0x57;   // code page
    box.write("T.DBF", table);
    const Bytes memo_before = box.read("T.DBT");

    const kfix::RunResult r = box.run({"T.DBF", "/F"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.preamble() + dbf_header_fixed() + memo_header_fixed() + summary(1, 1, s.wasted(1)));
    EXPECT_EQ(r.err, thread_head() + thread_step(7) + thread_wipe() + s.scan_progress());
    EXPECT_EQ(kfix::diff(table, box.read("T.DBF")), "");
    EXPECT_EQ(kfix::diff(kfix::patched(memo_before, 0, kfix::le32(12)), box.read("T.DBT")), "");
}

// The memo header rewrite of each kind writes the limit as the next free block
// and the block size into the kind's own field, in the kind's byte order.
TEST(AppRepair, MemoHeaderRewriteOfEachKind) {
    struct Case {
        const char* what;
        uint8_t kind;
        uint16_t bs;
        std::string memo_name;
        Bytes patch0;            // expected bytes 0-3
        size_t size_field;       // offset of the block size field
        Bytes size_bytes;
    };
    const std::vector<Case> cases{
        {"dBASE III: block size 512 at 20", 0x83, 512, "T.DBT", kfix::le32(6), 20, kfix::le32(512)},
        {"dBASE IV", 0x8B, 512, "T.DBT", kfix::le32(6), 20, kfix::le32(512)},
        {"FoxPro: most significant byte first", 0xF5, 64, "T.FPT", kfix::be32(14), 4, kfix::be32(64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kfix::Sandbox box;
        Scenario s;
        s.table = kfix::Table{c.kind, {{"NOTES", 'M', 10}}, {{""}}};
        s.memo = kfix::MemoFile{c.kind, c.bs, 65535};
        s.memo.raw(8, "OTHERNAME").blocks(c.kind == 0xF5 ? 14 : 6);
        s.install(box);
        const Bytes memo_before = box.read(c.memo_name);
        const kfix::RunResult r = box.run({"T.DBF", "/F"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.preamble() + dbf_header_fixed() + memo_header_fixed() + summary(0, 0, s.wasted(0)));
        EXPECT_EQ(r.err, plain_err(s));
        Bytes expected = kfix::patched(memo_before, 0, c.patch0);
        expected = kfix::patched(expected, c.size_field, c.size_bytes);
        EXPECT_EQ(kfix::diff(expected, box.read(c.memo_name)), "");
        EXPECT_EQ(kfix::diff(s.table.bytes(), box.read("T.DBF")), "");
    }
}

// A forced memo kind replaces the table's version byte, and /F stores it.
TEST(AppRepair, ForcedKindIsWrittenIntoTheTableHeader) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x83, {{"NOTES", 'M', 10}}, {{ptr(1)}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 3};
    s.memo.dbase4(1, "hello").blocks(3);
    s.install(box);
    const Bytes table_before = box.read("T.DBF");
    const kfix::RunResult r = box.run({"T.DBF", "/F", "/4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.preamble({.kind = 0x8B}) + dbf_header_fixed() + memo_header_fixed() +
                         summary(1, 1, s.wasted(1, {.kind = 0x8B})));
    EXPECT_EQ(r.err, plain_err(s));
    EXPECT_EQ(kfix::diff(kfix::patched(table_before, 0, Bytes{0x8B}), box.read("T.DBF")), "");
}

// A dBASE IV memo file of 4 blocks: a sound memo at 1, a memo at 3 whose header
// says 1000 bytes (2 blocks, past the limit), a free block at 2.
Scenario mixed_file(std::vector<Field> fields, std::vector<std::vector<std::string>> records) {
    Scenario s;
    s.table = kfix::Table{0x8B, std::move(fields), std::move(records)};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 4};
    s.memo.dbase4(1, "hello").free_block(2, 4).dbase4_header(3, 1000).blocks(4);
    return s;
}

// /B with a lost and a too-big memo in one record: the question for the second,
// one record rewrite; two errors, two repairs.
TEST(AppRepair, BothRepairsInOneRecord) {
    kfix::Sandbox box;
    Scenario s = mixed_file({{"N1", 'M', 10}, {"N2", 'M', 10}}, {{ptr(7), ptr(3)}, {ptr(1), ""}});
    s.install(box);
    const Bytes table_before = box.read("T.DBF"), memo_before = box.read("T.DBT");
    const kfix::RunResult r = box.run(kfix::Invocation({"T.DBF", "/B"}).with_input("100\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.preamble() + dbf_header_fixed() + memo_header_fixed() +
                         line(1, "N1", 7, 512, kUnread, Lost) + line(1, "N2", 3, 512, iv(1000), TooBig) +
                         question(512) + dbt_fixed() + dbf_fixed() + summary(1, 1, s.wasted(1), 2, 2));
    EXPECT_EQ(r.err, plain_err(s));
    EXPECT_EQ(kfix::diff(kfix::patched(table_before, s.table.offset(0, 0), std::string(10, ' ')),
                         box.read("T.DBF")), "");
    EXPECT_EQ(kfix::diff(kfix::patched(memo_before, 3 * 512 + 4, kfix::le32(108)), box.read("T.DBT")), "");
}

// On a terminal both streams meet: the progress lines, the report lines, the
// question and the repair messages come in the order the run makes them.
TEST(AppRepair, StreamsInterleavedInRunOrder) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x8B, {{"N1", 'M', 10}, {"N2", 'M', 10}}, {{ptr(7), ptr(3)}, {ptr(1), ""}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 2};
    s.memo.dbase4(1, "hello").dbase4(2, "in use").dbase4_header(3, 1000).blocks(4);
    s.install(box);
    const kfix::RunResult r = box.run(kfix::Invocation({"T.DBF", "/B"}).with_input("100\n").merge_streams());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.preamble() + thread_head() + thread_step(2) + line(0, "waste", 2, 512, iv(6), FreeUsed) +
                         thread_wipe() + dbf_header_fixed() + memo_header_fixed() + read_head() +
                         read_step(1, "N1") + line(1, "N1", 7, 512, iv(6), Lost) + read_step(1, "N2") +
                         line(1, "N2", 3, 512, iv(1000), TooBig) + question(512) + dbt_fixed() + dbf_fixed() +
                         read_step(2, "N1") + read_step(2, "N2") + read_wipe() + summary(1, 1, s.wasted(1), 3, 3));
}

// The question is on the screen before the program waits for its answer.
TEST(AppRepair, QuestionShownBeforeTheAnswerIsRead) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(1)}, {ptr(3)}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 5};
    s.memo.dbase4_header(1, 3000).dbase4_header(3, 3000).blocks(5);
    s.install(box);
    const kfix::RunResult r = box.run(
        kfix::Invocation({"T.DBF", "/T"}).answer_after(question(512), "7\n").answer_after(question(512), "13\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.unseen_prompts, 0);
    EXPECT_EQ(r.out, s.preamble() + memo_header_fixed() + line(1, "NOTES", 1, 512, iv(3000), TooBig) +
                         question(512) + dbt_fixed() + line(2, "NOTES", 3, 512, iv(3000), TooBig) + question(512) +
                         dbt_fixed() + summary(0, 0, s.wasted(0), 2, 2));
}

// Each repair switch repairs only its own file: /T asks about too-big memos and
// leaves the table alone; /F blanks deleted and lost pointers and asks nothing.
TEST(AppRepair, EachSwitchRepairsOnlyItsOwnFile) {
    const std::vector<Field> fields{{"NOTES", 'M', 10}};
    const std::vector<std::vector<std::string>> records{{ptr(9)}, {ptr(2)}, {ptr(3)}, {ptr(1)}};
    const std::string lost = line(1, "NOTES", 9, 512, kUnread, Lost);
    const std::string deleted = line(2, "NOTES", 2, 512, Hdr{0x8B, -7, 1}, Deleted);
    const std::string toobig = line(3, "NOTES", 3, 512, iv(1000), TooBig);
    {
        SCOPED_TRACE("/T");
        kfix::Sandbox box;
        Scenario s = mixed_file(fields, records);
        s.install(box);
        const Bytes table_before = box.read("T.DBF"), memo_before = box.read("T.DBT");
        const kfix::RunResult r = box.run(kfix::Invocation({"T.DBF", "/T"}).with_input("20\n"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.preamble() + memo_header_fixed() + lost + deleted + toobig + question(512) +
                             dbt_fixed() + summary(1, 1, s.wasted(1), 3, 1));
        EXPECT_EQ(r.err, plain_err(s));
        EXPECT_EQ(kfix::diff(table_before, box.read("T.DBF")), "");
        EXPECT_EQ(kfix::diff(kfix::patched(memo_before, 3 * 512 + 4, kfix::le32(28)), box.read("T.DBT")), "");
    }
    {
        SCOPED_TRACE("/F");
        kfix::Sandbox box;
        Scenario s = mixed_file(fields, records);
        s.install(box);
        const Bytes table_before = box.read("T.DBF"), memo_before = box.read("T.DBT");
        const kfix::RunResult r = box.run(kfix::Invocation({"T.DBF", "/F"}).with_input("20\n"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.preamble() + dbf_header_fixed() + memo_header_fixed() + lost + dbf_fixed() + deleted +
                             dbf_fixed() + toobig + summary(1, 1, s.wasted(1), 3, 2));
        EXPECT_EQ(r.err, plain_err(s));
        Bytes expected = kfix::patched(table_before, s.table.offset(0, 0), std::string(10, ' '));
        expected = kfix::patched(expected, s.table.offset(1, 0), std::string(10, ' '));
        EXPECT_EQ(kfix::diff(expected, box.read("T.DBF")), "");
        EXPECT_EQ(kfix::diff(memo_before, box.read("T.DBT")), "");
    }
}

// The answer's leading number is the new length: blanks skipped, a sign taken,
// no digits give 0, a negative answer is taken as 0, digits beyond 32 bits
// saturate.  Each kind writes its own header form.
TEST(AppRepair, AnswerSetsTheLengthInTheBlocksOwnLayout) {
    struct Case {
        const char* what;
        uint8_t kind;
        std::string answer;
        size_t offset;     // where the header write lands
        Bytes written;
    };
    // dBASE IV: memo at block 3 of 4 (header says 1000 bytes).
    // dBASE III: 700 characters at block 2 of a 4-block file, /L3.
    // FoxPro, 64-byte blocks: a type-2 (object) memo at block 9 of 10 saying 100 bytes.
    const std::vector<Case> cases{
        {"dBASE IV 100", 0x8B, "100\n", 3 * 512, {0xFF, 0xFF, 0x08, 0x00, 108, 0, 0, 0}},
        {"dBASE IV blanks and words", 0x8B, "   42 bytes or so\n", 3 * 512, {0xFF, 0xFF, 0x08, 0x00, 50, 0, 0, 0}},
        {"dBASE IV plus sign", 0x8B, "+7\n", 3 * 512, {0xFF, 0xFF, 0x08, 0x00, 15, 0, 0, 0}},
        {"dBASE IV no digits", 0x8B, "none\n", 3 * 512, {0xFF, 0xFF, 0x08, 0x00, 8, 0, 0, 0}},
        {"dBASE IV negative", 0x8B, "-5\n", 3 * 512, {0xFF, 0xFF, 0x08, 0x00, 8, 0, 0, 0}},
        {"dBASE IV saturated", 0x8B, "99999999999\n", 3 * 512, {0xFF, 0xFF, 0x08, 0x00, 0x07, 0, 0, 0x80}},
        {"dBASE III 100", 0x83, "100\n", 2 * 512 + 100, {0x1A}},
        {"dBASE III negative", 0x83, "-5\n", 2 * 512, {0x1A}},
        {"dBASE IV file, text block: a terminator is placed", 0x8A, "100\n", 3 * 512 + 100, {0x1A}},
        {"FoxPro keeps the block type", 0xF5, "30\n", 9 * 64, {0, 0, 0, 2, 0, 0, 0, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kfix::Sandbox box;
        Scenario s;
        std::vector<std::string> args{"T.DBF", "/T"};
        long block = 0;
        Hdr shown;
        uint16_t bs = 512;
        long limit = 0;
        s.table = kfix::Table{c.kind == 0x8A ? uint8_t{0x8B} : c.kind, {{"NOTES", 'M', 10}}, {}};
        if (c.kind == 0x8A) {   // 0x8A: a dBASE IV file whose block 3 is text without terminator
            s.memo = kfix::MemoFile{kfix::kDbase4, 512, 4};
            s.memo.blocks(3).dbase3_raw(3, std::string(512, 'z'));
            block = 3;
            shown = iii(512);
        } else if (c.kind == 0x8B) {
            s.memo = kfix::MemoFile{c.kind, 512, 4};
            s.memo.dbase4_header(3, 1000).blocks(4);
            block = 3;
            shown = iv(1000);
        } else if (c.kind == 0x83) {
            s.memo = kfix::MemoFile{c.kind, 512, 65535};   // the chain ends at once under /L3
            s.memo.dbase3(2, std::string(700, 'z')).blocks(4);
            args.push_back("/L3");
            limit = 3;
            block = 2;
            shown = iii(700);
        } else {
            s.memo = kfix::MemoFile{c.kind, 64, 10};
            s.memo.fox_header(9, 2, 100).blocks(10);
            bs = 64;
            block = 9;
            shown = fox(100, 64);
        }
        s.table.records = {{ptr(block)}};
        s.install(box);
        const Bytes memo_before = box.read(s.memo_name());
        const kfix::RunResult r = box.run(kfix::Invocation(args).with_input(c.answer));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.preamble({.limit = limit}) + memo_header_fixed() +
                             line(1, "NOTES", block, bs, shown, TooBig) + question(bs) + dbt_fixed() +
                             summary(0, 0, s.wasted(0, {.limit = limit}), 1, 1));
        EXPECT_EQ(r.err, plain_err(s));
        Bytes expected = kfix::patched(memo_before, c.offset, c.written);
        if (limit != 0) expected = kfix::patched(expected, 0, kfix::le32(static_cast<uint32_t>(limit)));
        if (c.kind == 0x83) expected = kfix::patched(expected, 20, kfix::le32(512));
        EXPECT_EQ(kfix::diff(expected, box.read(s.memo_name())), "");
    }
}

// Two too-big memos, answered line by line: a long answer line is consumed
// whole, a last line without a line end is an answer, and when the input has
// ended the question is followed by a line end and that memo is left alone.
TEST(AppRepair, AnswerLines) {
    struct Case {
        const char* what;
        std::optional<std::string> input;
        std::optional<long> first, second;   // the lengths written, none: not answered
    };
    const std::vector<Case> cases{
        {"two lines", "7\n13\n", 7, 13},
        {"a long first line is consumed whole", "7" + std::string(100, ' ') + "99 77 55\n13\n", 7, 13},
        {"a last line without line end", "7\n13", 7, 13},
        {"CR LF line ends", "7\r\n13\r\n", 7, 13},
        {"input ends after the first answer", "7\n", 7, std::nullopt},
        {"empty input", "", std::nullopt, std::nullopt},
        {"no input at all", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kfix::Sandbox box;
        Scenario s;
        s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(1)}, {ptr(3)}}};
        s.memo = kfix::MemoFile{kfix::kDbase4, 512, 5};
        s.memo.dbase4_header(1, 3000).dbase4_header(3, 3000).blocks(5);
        s.install(box);
        const Bytes memo_before = box.read("T.DBT");
        kfix::Invocation inv({"T.DBF", "/T"});
        if (c.input) inv.with_input(*c.input);
        const kfix::RunResult r = box.run(inv);

        auto answered = [](const std::optional<long>& a) { return a ? dbt_fixed() : std::string("\n"); };
        const long fixed = (c.first ? 1 : 0) + (c.second ? 1 : 0);
        EXPECT_EQ(r.status, 0);
        // After a repair the shared header holds the answer until the next read.
        EXPECT_EQ(r.out, s.preamble() + memo_header_fixed() + line(1, "NOTES", 1, 512, iv(3000), TooBig) +
                             question(512) + answered(c.first) + line(2, "NOTES", 3, 512, iv(3000), TooBig) +
                             question(512) + answered(c.second) + summary(0, 0, s.wasted(0), 2, fixed));
        EXPECT_EQ(r.err, plain_err(s));
        Bytes expected = memo_before;
        if (c.first) expected = kfix::patched(expected, 512 + 4, kfix::le32(static_cast<uint32_t>(*c.first + 8)));
        if (c.second)
            expected = kfix::patched(expected, 3 * 512 + 4, kfix::le32(static_cast<uint32_t>(*c.second + 8)));
        EXPECT_EQ(kfix::diff(expected, box.read("T.DBT")), "");
    }
}

}  // namespace
