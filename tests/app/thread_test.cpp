// The walk along the memo file's chain of free blocks, run before every record
// scan: its progress lines, its one finding, and when the finding is counted.
#include <gtest/gtest.h>

#include "tests/app/expect.h"

using namespace kx;
using kfix::Bytes;
using kfix::ptr;

namespace {

// A dBASE IV memo file of 12 blocks with a sound memo at block 1, which the
// table's one record points at; the chain is laid out per case.
Scenario chain_file(uint32_t next_free) {
    Scenario s;
    s.table = kfix::Table{0x8B, {{"NAME", 'C', 6}, {"NOTES", 'M', 10}}, {{"Anna", ptr(1)}}};
    s.memo = kfix::MemoFile{kfix::kDbase4, 512, next_free};
    s.memo.dbase4(1, "hello").blocks(12);
    return s;
}

struct ChainCase {
    const char* what;
    uint32_t start;
    void (*layout)(kfix::MemoFile&);
    std::vector<std::string> args;   // besides the table name and the repair flag
    long limit;
    std::vector<long> steps;         // blocks read, in order
    std::optional<std::pair<Cls, long>> finding;
    Hdr shown;                       // the header columns of the finding's line
};

std::vector<long> alternating(long a, long b, int n) {
    std::vector<long> v;
    for (int i = 0; i < n; ++i) v.push_back(i % 2 == 0 ? a : b);
    return v;
}

const std::vector<ChainCase>& chain_cases() {
    static const std::vector<ChainCase> cases{
        {"chain start equal to the limit", 12, [](kfix::MemoFile&) {}, {}, 12, {}, std::nullopt, kUnread},
        {"chain start 65535", 65535, [](kfix::MemoFile&) {}, {}, 12, {}, std::nullopt, kUnread},
        {"5, 9, then the limit", 5, [](kfix::MemoFile& m) { m.free_block(5, 9).free_block(9, 12); }, {}, 12,
         {5, 9}, std::nullopt, kUnread},
        {"5, 9, 5, ... loops", 5, [](kfix::MemoFile& m) { m.free_block(5, 9).free_block(9, 5); }, {}, 12,
         alternating(5, 9, 12), std::make_pair(FreeLoop, 9L), Hdr{0x8B, -7, 1}},
        {"link to a memo in use", 5, [](kfix::MemoFile& m) { m.dbase4(5, "in use"); }, {}, 12, {5},
         std::make_pair(FreeUsed, 5L), iv(6)},
        {"link to a block of dBASE III text", 5,
         [](kfix::MemoFile& m) { m.free_block(5, 9).dbase3(9, "Plain text"); }, {}, 12, {5, 9},
         std::make_pair(FreeUsed, 9L), iii(10)},
        {"link beyond the limit", 5, [](kfix::MemoFile& m) { m.free_block(5, 40); }, {}, 12, {5},
         std::make_pair(FreeLost, 40L), Hdr{0x8B, -7, 1}},
        {"/L below the stored next free block", 10, [](kfix::MemoFile&) {}, {"/L8"}, 8, {},
         std::make_pair(FreeLost, 10L), kUnread},
        {"link to a block past the end of the file", 15, [](kfix::MemoFile&) {}, {"/L20"}, 20, {15},
         std::make_pair(FreeLost, 15L), kUnread},
    };
    return cases;
}

void check_chain_case(const ChainCase& c, const char* repair) {
    kfix::Sandbox box;
    Scenario s = chain_file(c.start);
    c.layout(s.memo);
    s.install(box);
    const Bytes memo_before = box.read("T.DBT");
    std::vector<std::string> args{"T.DBF"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (repair != nullptr) args.push_back(repair);
    const kfix::RunResult r = box.run(args);

    std::string err = thread_head();
    for (long b : c.steps) err += thread_step(b);
    err += thread_wipe() + s.scan_progress();

    std::string out = s.preamble({.limit = c.limit});
    if (c.finding) out += line(0, "waste", c.finding->second, 512, c.shown, c.finding->first);
    if (repair != nullptr) out += memo_header_fixed();
    const long counted = c.finding && repair != nullptr ? 1 : 0;
    out += summary(1, 1, s.wasted(1), counted, counted);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    // Only a repair rewrites the memo file header: the limit becomes the next
    // free block, which cuts the chain off.
    const Bytes expected_memo =
        repair != nullptr ? kfix::patched(memo_before, 0, kfix::le32(static_cast<uint32_t>(c.limit))) : memo_before;
    EXPECT_EQ(kfix::diff(expected_memo, box.read("T.DBT")), "");
}

TEST(AppThreading, FindingsReportedButNotCountedWithoutRepair) {
    for (const ChainCase& c : chain_cases()) {
        SCOPED_TRACE(c.what);
        check_chain_case(c, nullptr);
    }
}

TEST(AppThreading, FindingCountedAsErrorAndFixWithMemoRepair) {
    for (const ChainCase& c : chain_cases()) {
        SCOPED_TRACE(c.what);
        check_chain_case(c, "/T");
    }
}

// Speed mode reads no memo block, but the chain walk still does: a later report
// line shows the header that the walk left behind.
TEST(AppThreading, SpeedModeLinesShowTheHeaderTheWalkLeft) {
    kfix::Sandbox box;
    Scenario s = chain_file(5);
    s.table.records = {{"Anna", ptr(1)}, {"Bert", ptr(30)}, {"Cleo", "AB"}};
    s.memo.dbase4(5, "in use");
    s.install(box);
    const kfix::RunResult r = box.run({"T.DBF", "/S"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.preamble() + line(0, "waste", 5, 512, iv(6), FreeUsed) +
                         line(2, "NOTES", 30, 512, iv(6), Lost) + line(3, "NOTES", 0, 512, iv(0), Lost) +
                         summary(1, std::nullopt, std::nullopt, 2, 0));
    EXPECT_EQ(r.err, thread_head() + thread_step(5) + thread_wipe() + s.scan_progress());
}

}  // namespace
