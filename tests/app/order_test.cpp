// The block-order pass of /X and /O: the work table and its index, the walk in
// block order with its progress lines, duplicates and overlaps, and whether the
// work files stay.
#include <gtest/gtest.h>

#include "tests/app/expect.h"

using namespace kx;
using kfix::Bytes;
using kfix::ptr;

namespace {

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// One entry of the work table as the scan writes it.
struct Entry {
    long record;
    std::string field;
    long block;
    uint8_t kind;
    long length;
};

// _BLOCKS.DBF: version 3, no date, five character fields; record number and
// length least significant byte first, block number most significant first.
Bytes work_table(const std::vector<Entry>& entries) {
    kfix::Table t{3, {{"BLK_RECNO", 'C', 4}, {"BLK_NAME", 'C', 10}, {"BLK_NO", 'C', 4}, {"BLK_TYPE", 'C', 1},
                      {"BLK_LEN", 'C', 4}}};
    t.date[0] = t.date[1] = t.date[2] = 0;
    t.eof_marker = !entries.empty();
    for (const Entry& e : entries) {
        std::string name = e.field;
        name.resize(10, ' ');
        t.records.push_back({kfix::text_of(kfix::le32(static_cast<uint32_t>(e.record))), name,
                             kfix::text_of(kfix::be32(static_cast<uint32_t>(e.block))),
                             std::string(1, static_cast<char>(e.kind)),
                             kfix::text_of(kfix::le32(static_cast<uint32_t>(e.length)))});
    }
    return t.bytes();
}

// The order pass's standard error for entries in block order.
std::string order_progress(const std::vector<Entry>& in_block_order) {
    std::string s = order_head();
    for (const Entry& e : in_block_order) s += order_step(e.record, e.field, e.block);
    return s + order_wipe();
}

// Three records point at block 7, 7 and 9 of a dBASE IV file of 10 blocks.
Scenario shared_block_file() {
    Scenario s;
    s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(7)}, {ptr(7)}, {ptr(9)}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 10};
    s.memo.dbase4(7, "seven").dbase4(9, "nine").blocks(10);
    return s;
}

// Two memos on one block: a duplicate with /X, an overlap without it.  /X alone
// lists only the findings, /O every entry, /X /O every entry with its class.
TEST(AppOrder, SharedBlockIsDupWithExtensiveElseOverlap) {
    const Entry e1{1, "NOTES", 7, 0x8B, 5}, e2{2, "NOTES", 7, 0x8B, 5}, e3{3, "NOTES", 9, 0x8B, 4};
    struct Case {
        std::vector<std::string> args;
        std::string lines;
    };
    const std::vector<Case> cases{
        {{"/X"}, line(2, "NOTES", 7, 512, iv(5), Dup)},
        {{"/O"}, line(1, "NOTES", 7, 512, iv(5), None) + line(2, "NOTES", 7, 512, iv(5), Overlap) +
                     line(3, "NOTES", 9, 512, iv(4), None)},
        {{"/X", "/O"}, line(1, "NOTES", 7, 512, iv(5), None) + line(2, "NOTES", 7, 512, iv(5), Dup) +
                           line(3, "NOTES", 9, 512, iv(4), None)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() == 2 ? "/X /O" : c.args[0]);
        kfix::Sandbox box;
        Scenario s = shared_block_file();
        s.install(box);
        const kfix::RunResult r = box.run(with({"T.DBF"}, c.args));
        EXPECT_EQ(r.status, 0);
        // Findings of the order pass are report lines only: not counted.
        EXPECT_EQ(r.out, s.preamble() + c.lines + summary(3, 3, s.wasted(3)));
        EXPECT_EQ(r.err, plain_err(s) + order_progress({e1, e2, e3}));
        EXPECT_EQ(box.list(), (std::vector<std::string>{"T.DBF", "T.DBT"}));
    }
}

// A memo at block 5 of 2 blocks, one at 6 inside it, one at 7: the third is
// compared with the memo at 5 (the overlap is not accepted) and is sound.  The
// scan meets them in another order than the blocks.
TEST(AppOrder, OverlapIsJudgedAgainstTheLastAcceptedMemo) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x8B, {{"NAME", 'C', 3}, {"NOTES", 'M', 10}}, {{"a", ptr(7)}, {"b", ptr(6)}, {"c", ptr(5)}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 8};
    s.memo.dbase4_header(5, 1000).dbase4(6, "six").dbase4(7, "seven").blocks(8);
    s.install(box);
    const kfix::RunResult r = box.run({"T.DBF", "/O"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.preamble() + line(3, "NOTES", 5, 512, iv(1000), None) +
                         line(2, "NOTES", 6, 512, iv(3), Overlap) + line(1, "NOTES", 7, 512, iv(5), None) +
                         summary(3, 4, s.wasted(4)));
    EXPECT_EQ(r.err, plain_err(s) + order_progress({{3, "NOTES", 5, 0x8B, 1000},
                                                    {2, "NOTES", 6, 0x8B, 3},
                                                    {1, "NOTES", 7, 0x8B, 5}}));
}

// Every non-empty pointer gets an entry, bad ones included: a malformed pointer
// is block 0 (first in block order) with length 0 and the kind of the last
// header read; a pointer beyond the limit or unreadable keeps the header as it
// was; a negative block sorts after every other.  _BLOCKS set (even empty) keeps
// the work files, whose table holds exactly these entries.
TEST(AppOrder, EntriesOfBadPointersAndKeptWorkFiles) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}, {"OTHER_MEMO", 'M', 10}},
                          {{ptr(3), "AB"}, {ptr(-4), ""}, {ptr(99), ptr(5)}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 8};
    s.memo.dbase4(3, "three").dbase4(5, std::string(600, 'f')).blocks(8);
    s.install(box);
    const kfix::RunResult r = box.run(kfix::Invocation({"T.DBF", "/O"}).with_env("_BLOCKS", ""));
    EXPECT_EQ(r.status, 0);

    const Hdr zero{0x8B, 0, 1};
    const std::vector<Entry> scan_order{{1, "NOTES", 3, 0x8B, 5},
                                        {1, "OTHER_MEMO", 0, 0x8B, 0},
                                        {2, "NOTES", -4, 0x8B, 0},
                                        {3, "NOTES", 99, 0x8B, 0},
                                        {3, "OTHER_MEMO", 5, 0x8B, 600}};
    const std::vector<Entry> block_order{scan_order[1], scan_order[0], scan_order[4], scan_order[3],
                                         scan_order[2]};
    EXPECT_EQ(r.out, s.preamble() + line(1, "OTHER_MEMO", 0, 512, zero, Lost) +
                         line(2, "NOTES", -4, 512, zero, Lost) + line(3, "NOTES", 99, 512, zero, Lost) +
                         // block order
                         line(1, "OTHER_MEMO", 0, 512, zero, None) + line(1, "NOTES", 3, 512, iv(5), None) +
                         line(3, "OTHER_MEMO", 5, 512, iv(600), None) + line(3, "NOTES", 99, 512, zero, None) +
                         line(2, "NOTES", -4, 512, zero, Overlap) + summary(2, 3, s.wasted(3), 3, 0));
    EXPECT_EQ(r.err, plain_err(s) + order_progress(block_order));
    EXPECT_EQ(box.list(), (std::vector<std::string>{"T.DBF", "T.DBT", "_BLOCKS.DBF", "_BLOCKS.NDX"}));
    EXPECT_EQ(box.read("_BLOCKS.DBF").size(), 193u + 24 * 5 + 1);
    EXPECT_EQ(kfix::diff(work_table(scan_order), box.read("_BLOCKS.DBF")), "");
}

// An entry made before any block header was read has kind 0: its line in block
// order shows "?" in the three header columns.  dBASE III entries count their
// blocks with the terminator; a memo starting inside another overlaps it.
TEST(AppOrder, EntriesOfDbase3AndOfAnUnreadHeader) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x83, {{"NOTES", 'M', 10}}, {{ptr(50)}, {ptr(1)}, {ptr(2)}, {ptr(3)}}};
    s.memo = kfix::MemoFile{kfix::kDbase3, 512, 5};
    s.memo.dbase3(1, std::string(600, 'a')).dbase3(3, "three").blocks(5);
    s.install(box);
    const kfix::RunResult r = box.run({"T.DBF", "/O"});
    EXPECT_EQ(r.status, 0);
    // Block 2 lies inside the first memo's text: 88 characters to its end.
    EXPECT_EQ(r.out, s.preamble() + line(1, "NOTES", 50, 512, kUnread, Lost) +
                         line(2, "NOTES", 1, 512, iii(600), None) + line(3, "NOTES", 2, 512, iii(88), Overlap) +
                         line(4, "NOTES", 3, 512, iii(5), None) + line(1, "NOTES", 50, 512, kUnread, None) +
                         summary(3, 4, s.wasted(4), 1, 0));
    EXPECT_EQ(r.err, plain_err(s) + order_progress({{2, "NOTES", 1, 0x83, 600},
                                                    {3, "NOTES", 2, 0x83, 88},
                                                    {4, "NOTES", 3, 0x83, 5},
                                                    {1, "NOTES", 50, 0, 0}}));
}

// Repairs and the block order together: each entry is made before its memo is
// repaired, so it keeps the length the scan read; the table, the memo file and
// the work table each hold exactly what the run wrote.
TEST(AppOrder, RepairsWithBlockOrder) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x8B, {{"N1", 'M', 10}, {"N2", 'M', 10}}, {{ptr(7), ptr(3)}, {ptr(1), ptr(1)}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 4};
    s.memo.dbase4(1, "hello").free_block(2, 4).dbase4_header(3, 1000).blocks(4);
    s.install(box);
    const Bytes table_before = box.read("T.DBF"), memo_before = box.read("T.DBT");
    const kfix::RunResult r =
        box.run(kfix::Invocation({"T.DBF", "/B", "/X", "/O"}).with_input("100\n").with_env("_BLOCKS", "1"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.preamble() + dbf_header_fixed() + memo_header_fixed() + line(1, "N1", 7, 512, kUnread, Lost) +
                         line(1, "N2", 3, 512, iv(1000), TooBig) + question(512) + dbt_fixed() + dbf_fixed() +
                         // block order
                         line(2, "N1", 1, 512, iv(5), None) + line(2, "N2", 1, 512, iv(5), Dup) +
                         line(1, "N2", 3, 512, iv(1000), None) + line(1, "N1", 7, 512, kUnread, None) +
                         summary(2, 2, s.wasted(2), 2, 2));
    const std::vector<Entry> scan_order{
        {1, "N1", 7, 0, 0}, {1, "N2", 3, 0x8B, 1000}, {2, "N1", 1, 0x8B, 5}, {2, "N2", 1, 0x8B, 5}};
    EXPECT_EQ(r.err, plain_err(s) + order_progress({scan_order[2], scan_order[3], scan_order[1], scan_order[0]}));
    EXPECT_EQ(kfix::diff(kfix::patched(table_before, s.table.offset(0, 0), std::string(10, ' ')), box.read("T.DBF")),
              "");
    EXPECT_EQ(kfix::diff(kfix::patched(memo_before, 3 * 512 + 4, kfix::le32(108)), box.read("T.DBT")), "");
    EXPECT_EQ(kfix::diff(work_table(scan_order), box.read("_BLOCKS.DBF")), "");
}

// A run that ends with a fatal report leaves the work files on disk, holding the
// entries made so far.
TEST(AppOrder, WorkFilesStayAfterAFatalReport) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x8B, {{"NOTES", 'M', 10}}, {{ptr(1)}}};
    s.table.stored_count = 3;
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, 2};
    s.memo.dbase4(1, "one").blocks(2);
    s.install(box);
    const kfix::RunResult r = box.run({"T.DBF", "/X"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, thread_head() + thread_wipe() + read_head() + read_step(1, "NOTES") +
                         "Error in reading from file: T.DBF record");
    EXPECT_EQ(box.list(), (std::vector<std::string>{"T.DBF", "T.DBT", "_BLOCKS.DBF", "_BLOCKS.NDX"}));
    EXPECT_EQ(kfix::diff(work_table({{1, "NOTES", 1, 0x8B, 3}}), box.read("_BLOCKS.DBF")), "");
}

// With _BLOCKS set the files stay with /X too; a table of 3 records with 2 memo
// fields, all pointers non-empty, gives 6 entries.  Without _BLOCKS they go.
TEST(AppOrder, WorkFilesKeptOnlyWithBlocksVariable) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "_BLOCKS=1" : "no _BLOCKS");
        kfix::Sandbox box;
        Scenario s;
        s.table = kfix::Table{0x8B, {{"A", 'M', 10}, {"B", 'M', 10}},
                              {{ptr(1), ptr(2)}, {ptr(3), ptr(4)}, {ptr(5), ptr(6)}}};
        s.memo = kfix::MemoFile{kfix::kDbase4, 512, 7};
        for (uint32_t b = 1; b <= 6; ++b) s.memo.dbase4(b, std::string(b, 'm'));
        s.memo.blocks(7);
        s.install(box);
        kfix::Invocation inv({"T.DBF", "/X"});
        if (keep) inv.with_env("_BLOCKS", "1");
        const kfix::RunResult r = box.run(inv);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.preamble() + summary(6, 6, s.wasted(6)));
        std::vector<Entry> entries;
        for (long rec = 1; rec <= 3; ++rec) {
            entries.push_back({rec, "A", 2 * rec - 1, 0x8B, 2 * rec - 1});
            entries.push_back({rec, "B", 2 * rec, 0x8B, 2 * rec});
        }
        EXPECT_EQ(r.err, plain_err(s) + order_progress(entries));
        if (keep) {
            EXPECT_EQ(box.list(), (std::vector<std::string>{"T.DBF", "T.DBT", "_BLOCKS.DBF", "_BLOCKS.NDX"}));
            EXPECT_EQ(kfix::diff(work_table(entries), box.read("_BLOCKS.DBF")), "");
        } else {
            EXPECT_EQ(box.list(), (std::vector<std::string>{"T.DBF", "T.DBT"}));
        }
    }
}

// The next run replaces kept work files; speed mode makes none, even with /X /O.
TEST(AppOrder, WorkFilesReplacedAndNotMadeInSpeedMode) {
    kfix::Sandbox box;
    Scenario s = shared_block_file();
    s.install(box);
    box.write("_BLOCKS.DBF", Bytes(1000, 'x'));
    box.write("_BLOCKS.NDX", Bytes(3000, 'y'));
    const kfix::RunResult r = box.run(kfix::Invocation({"T.DBF", "/O"}).with_env("_BLOCKS", "yes"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(kfix::diff(work_table({{1, "NOTES", 7, 0x8B, 5}, {2, "NOTES", 7, 0x8B, 5}, {3, "NOTES", 9, 0x8B, 4}}),
                         box.read("_BLOCKS.DBF")), "");

    kfix::Sandbox box2;
    s.install(box2);
    const kfix::RunResult r2 = box2.run({"T.DBF", "/S", "/X", "/O"});
    EXPECT_EQ(r2.status, 0);
    EXPECT_EQ(r2.out, s.preamble() + summary(3, std::nullopt, std::nullopt));
    EXPECT_EQ(r2.err, plain_err(s));
    EXPECT_EQ(box2.list(), (std::vector<std::string>{"T.DBF", "T.DBT"}));
}

}  // namespace
