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

}  // namespace
