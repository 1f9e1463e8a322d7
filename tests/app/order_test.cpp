// The block-order pass gives the same report whether its work files are kept
// (_BLOCKS set) or temporary.  Temporary work files leave keys out of the index
// while the block numbers come in order and put them in once one does not, so the
// pointer orders here cover both ways and the change from one to the other,
// before and after the first batch of work records has reached the work table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testlib.h"

namespace {

std::vector<long> ascending(long from, long to) {
    std::vector<long> v;
    for (long b = from; b <= to; ++b) v.push_back(b);
    return v;
}

std::vector<long> joined(std::vector<long> a, const std::vector<long>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<long> shuffled(std::vector<long> v, unsigned seed) {
    std::mt19937 random{seed};
    std::shuffle(v.begin(), v.end(), random);
    return v;
}

// Blocks from to to, each times times.
std::vector<long> many(long from, long to, int times) {
    std::vector<long> v;
    for (long b = from; b <= to; ++b) v.insert(v.end(), static_cast<size_t>(times), b);
    return v;
}

// Budgets of the test-only build: the bytes the sort of the work entries keeps
// in memory before it writes a run, and the bytes the count of the entries per
// block number may take.
const std::vector<std::pair<const char*, const char*>> kBudgets = {
    {"8", "2097152"}, {"800", "0"}, {"8000", "2097152"}, {"8000", "0"}, {"4000000", "0"}, {"4000000", "2097152"}};

// The run of args in dir with temporary work files gives, under every budget,
// the status, standard output and standard error of kept, its run with kept
// work files.
void expect_every_budget_gives(const ktest::TempDir& dir, const std::vector<std::string>& args,
                               const ktest::RunResult& kept, const std::string& what) {
    for (const auto& [budget, counts] : kBudgets) {
        const ktest::RunResult runs = ktest::run_program(
            KORVELIN_FAULTS_EXE, dir.path(),
            ktest::Invocation(args).without_env("_BLOCKS").with_env("KORVELIN_SORT_BUDGET", budget).with_env(
                "KORVELIN_COUNT_BUDGET", counts));
        const std::string how = std::string(" budget ") + budget + " counts " + counts;
        EXPECT_EQ(runs.status, kept.status) << what << how;
        EXPECT_EQ(runs.out, kept.out) << what << how;
        EXPECT_EQ(runs.err, kept.err) << what << how;
    }
}

// Temporary work files whose block numbers leave ascending order have their
// entries sorted in memory; the test-only build given a budget of a few entries
// writes them out as runs and merges them.  Equal block numbers must come in the
// order the walk of the index gives them.
TEST(BlockOrder, TemporaryWorkFilesGiveTheReportOfKeptOnes) {
    std::vector<long> pairs;
    for (long b = 1; b <= 40; ++b) pairs.insert(pairs.end(), {b, b});
    struct Case {
        const char* what;
        std::vector<long> blocks;   // the memo pointer of each record, in record order
    };
    const std::vector<Case> cases = {
        {"ascending", ascending(1, 3000)},
        {"each block twice in a row", pairs},
        {"a block three times in a row", joined({1, 2, 2, 2}, ascending(3, 60))},
        {"a block 60 times in a row", joined(joined(ascending(1, 10), std::vector<long>(59, 10)), ascending(11, 60))},
        {"a smaller block second", joined({2, 1}, ascending(3, 60))},
        {"a smaller block after 3000 in order", joined(ascending(1, 3000), {5, 3001, 2})},
        {"a block twice, later again", joined(joined(ascending(1, 2800), {2800}), {2800, 2801})},
        {"shuffled", shuffled(ascending(1, 3000), 1)},
        {"shuffled, each block twice", shuffled(joined(ascending(1, 1500), ascending(1, 1500)), 2)},
        {"shuffled, a block three times", shuffled(joined(joined(ascending(1, 3000), {7, 7}), {2900}), 3)},
        {"shuffled, blocks 1 to 5 forty times each", shuffled(joined(pairs, many(1, 5, 40)), 4)},
    };
    for (const Case& c : cases) {
        ktest::Table t{ktest::kDbase4, {{"NOTES", 'M', 10}}};
        long top = 0;
        for (const long b : c.blocks) {
            t.records.push_back({ktest::ptr(b)});
            top = std::max(top, b);
        }
        ktest::MemoFile m{ktest::kDbase4, 512, static_cast<uint32_t>(top + 1)};
        for (long b = 1; b <= top; ++b) m.dbase4(static_cast<uint32_t>(b), "memo " + std::to_string(b));
        m.blocks(static_cast<size_t>(top) + 1);
        ktest::TempDir dir;
        dir.write("T.DBF", t.bytes());
        dir.write("T.DBT", m.bytes());
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"T", "/O"}, {"T", "/X"}}) {
            const ktest::RunResult kept =
                ktest::run_program(KORVELIN_EXE, dir.path(), ktest::Invocation(args).with_env("_BLOCKS", "1"));
            const ktest::RunResult temporary =
                ktest::run_program(KORVELIN_EXE, dir.path(), ktest::Invocation(args).without_env("_BLOCKS"));
            ASSERT_EQ(kept.status, 0) << c.what;
            EXPECT_EQ(temporary.status, kept.status) << c.what << " " << args[1];
            EXPECT_EQ(temporary.out, kept.out) << c.what << " " << args[1];
            EXPECT_EQ(temporary.err, kept.err) << c.what << " " << args[1];
            // The sort's budget, and the count's (with none the pass walks the
            // sorted entries to find a block number of three).
            expect_every_budget_gives(dir, args, kept, std::string(c.what) + " " + args[1]);
            // Each entry of the walk has its step line (ended by a carriage return) on standard error.
            EXPECT_GE(static_cast<size_t>(std::count(kept.err.begin(), kept.err.end(), '\r')), 2 * c.blocks.size())
                << c.what;
        }
    }
}

// The sorted entries carry what the pass judges of each work record: the memo
// field, record number, kind and length must come out of the runs as the work
// table holds them.  Two memo fields of different types, in no order, memos long
// enough to overlap the next block and blocks that two pointers share.
TEST(BlockOrder, SortedEntriesOfTwoFieldsGiveTheReportOfKeptOnes) {
    ktest::Table t{ktest::kFox, {{"NOTES", 'M', 10}, {"PICTURE", 'G', 10}}};
    std::vector<long> notes = shuffled(ascending(1, 1200), 5), pictures = shuffled(ascending(1201, 2400), 6);
    for (size_t i = 0; i < 40; ++i) pictures[i * 25] = notes[i * 29];   // shared blocks
    for (size_t i = 0; i < notes.size(); ++i)
        t.records.push_back({i % 7 == 3 ? std::string(10, ' ') : ktest::ptr(notes[i]), ktest::ptr(pictures[i])});
    ktest::MemoFile m{ktest::kFox, 512, 2402};
    for (uint32_t b = 1; b <= 2400; ++b)
        m.fox(b, b > 1200 ? 0 : 1, b % 50 == 0 ? std::string(600, 'x') : "memo " + std::to_string(b));
    m.blocks(2401);
    ktest::TempDir dir;
    dir.write("T.DBF", t.bytes());
    dir.write("T.FPT", m.bytes());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"T", "/O"}, {"T", "/X"}, {"T", "/X", "/O"}, {"T", "/O", "--json"}, {"T", "/X", "--quiet"}}) {
        const std::string what = args[1] + " " + args.back();
        const ktest::RunResult kept =
            ktest::run_program(KORVELIN_EXE, dir.path(), ktest::Invocation(args).with_env("_BLOCKS", "1"));
        ASSERT_EQ(kept.status, 0) << what;
        EXPECT_NE(kept.out.find("Overlap"), std::string::npos) << what;
        if (args[1] == "/X") {
            EXPECT_NE(kept.out.find("Dup"), std::string::npos) << what;
        }
        expect_every_budget_gives(dir, args, kept, what);
    }
}

// Step lines are not even put together for a standard error that is /dev/null:
// the report on standard output and the status are those of a run whose
// standard error is a file.
TEST(BlockOrder, StandardErrorOnDevNullChangesNoReport) {
    ktest::Table t{ktest::kDbase4, {{"NOTES", 'M', 10}}};
    for (const long b : {1L, 2L, 2L, 3L, 9L, 4L}) t.records.push_back({ktest::ptr(b)});
    ktest::MemoFile m{ktest::kDbase4, 512, 5};
    for (uint32_t b = 1; b <= 4; ++b) m.dbase4(b, "memo " + std::to_string(b));
    m.blocks(5);
    ktest::TempDir dir;
    dir.write("T.DBF", t.bytes());
    dir.write("T.DBT", m.bytes());
    const ktest::RunResult x = ktest::run_program(KORVELIN_EXE, dir.path(), ktest::Invocation({"T.DBF", "/X"}));
    ASSERT_NE(x.out.find("Dup"), std::string::npos);   // the pass has its lines
    for (const char* sw : {"/X", "/O", "/I"}) {
        const ktest::RunResult to_file = ktest::run_program(KORVELIN_EXE, dir.path(), ktest::Invocation({"T.DBF", sw}));
        const ktest::RunResult to_null = ktest::run_program(
            "/bin/sh", dir.path(), ktest::Invocation({"-c", std::string("exec \"$0\" T.DBF ") + sw + " 2>/dev/null", KORVELIN_EXE}));
        EXPECT_GE(std::count(to_file.err.begin(), to_file.err.end(), '\r'), 6) << sw;   // step lines
        EXPECT_EQ(to_null.status, to_file.status) << sw;
        EXPECT_EQ(to_null.out, to_file.out) << sw;
        EXPECT_EQ(to_null.err, "") << sw;
    }
}

// Without step lines to write (--quiet, or standard error on /dev/null), with
// temporary work files and no repair, /X judges the block order in the record
// scan while the block numbers keep the order in which the work table would be
// walked, and makes work records only once a number leaves that order (the
// memos before it judged again) or once the lines it holds for the pass are
// full.  The report is that of the pass over kept work files, wherever the
// scan gives up, a second memo field included.
TEST(BlockOrder, JudgedInTheScanGivesTheReportOfThePass) {
    struct Case {
        const char* what;
        std::vector<long> first, second;   // the pointers of NOTES and of MORE (0: blank), in record order
        std::vector<std::string> more_args;
    };
    std::vector<long> odd, even;
    for (long b = 1; b <= 6000; b += 2) {
        odd.push_back(b);
        even.push_back(b + 1);
    }
    std::vector<long> even_back = even;
    even_back[2000] = 1;   // the second field of record 2001 goes back to block 1
    std::vector<long> pairs;
    for (long b = 1; b <= 17000; ++b) pairs.insert(pairs.end(), {b, b});
    const std::vector<Case> cases = {
        {"two fields in order", odd, even, {}},
        {"two fields, the second goes back at record 2001", odd, even_back, {}},
        {"the same, from record 1500 on", odd, even_back, {"/J1500"}},
        {"17000 shared blocks: more Dup lines than are held", pairs, {}, {}},
        {"long memos overlapped in order", ascending(1, 3000), {}, {}},
        {"long memos overlapped, then a block out of order", joined(ascending(1, 3000), {150}), {}, {}},
    };
    for (const Case& c : cases) {
        ktest::Table t{ktest::kDbase4, {{"NOTES", 'M', 10}, {"MORE", 'M', 10}}};
        long top = 0;
        for (size_t i = 0; i < c.first.size(); ++i) {
            const long second = i < c.second.size() ? c.second[i] : 0;
            t.records.push_back({ktest::ptr(c.first[i]), second == 0 ? std::string(10, ' ') : ktest::ptr(second)});
            top = std::max({top, c.first[i], second});
        }
        ktest::MemoFile m{ktest::kDbase4, 512, static_cast<uint32_t>(top + 2)};
        // Every 100th memo runs 1000 bytes, over the block after it.
        for (long b = 1; b <= top; ++b)
            m.dbase4(static_cast<uint32_t>(b), b % 100 == 0 ? std::string(1000, 'x') : "memo " + std::to_string(b));
        m.blocks(static_cast<size_t>(top) + 2);
        ktest::TempDir dir;
        dir.write("T.DBF", t.bytes());
        dir.write("T.DBT", m.bytes());
        std::vector<std::string> args = {"T", "/X"};
        args.insert(args.end(), c.more_args.begin(), c.more_args.end());
        const ktest::RunResult pass =
            ktest::run_program(KORVELIN_EXE, dir.path(), ktest::Invocation(args).with_env("_BLOCKS", "1"));
        std::vector<std::string> quiet_args = args;
        quiet_args.push_back("--quiet");
        const ktest::RunResult scan =
            ktest::run_program(KORVELIN_EXE, dir.path(), ktest::Invocation(quiet_args).without_env("_BLOCKS"));
        ASSERT_EQ(pass.status, 0) << c.what;
        EXPECT_NE(pass.out.find(c.first == pairs ? "Dup" : "Record"), std::string::npos) << c.what;
        EXPECT_EQ(scan.status, pass.status) << c.what;
        EXPECT_EQ(scan.out, pass.out) << c.what;
        EXPECT_EQ(scan.err, "") << c.what;
    }
}

}  // namespace
