// Progress on a terminal: the program runs on a pseudo-terminal, as an operator
// sees it.  Step lines may be left out there (they are refreshed at a bounded
// rate), but each pass's last step is always shown right before its wipe line,
// and the report on standard output stays complete.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/testlib.h"

namespace {

TEST(Terminal, LastStepOfEachPassComesBeforeItsWipeLine) {
    ktest::TempDir box;
    const int records = 3000;
    ktest::Table t{0x83, {{"NOTES", 'M', 10}}};
    ktest::MemoFile m{ktest::kDbase3, 512, 3};
    m.dbase3(1, "one").dbase3(2, "two").blocks(3);
    for (int r = 0; r < records; ++r) t.records.push_back({ktest::ptr(1 + r % 2)});
    box.write("T.DBF", t.bytes());
    box.write("T.DBT", m.bytes());

    const ktest::RunResult r = ktest::run_on_terminal(KORVELIN_EXE, box.path(), {"T.DBF", "/O"});
    EXPECT_EQ(r.status, 0);
    const std::string& out = r.out;

    // The terminal turns each line feed into CR LF.
    const std::string scan_last = "      3000 NOTES     \r";   // the record scan's last step
    const std::string scan_wipe = std::string(21, ' ') + "\r";
    EXPECT_NE(out.find(scan_last + scan_wipe), std::string::npos);
    // Far fewer step lines than steps reach the terminal in a run this short.
    size_t steps = 0;
    for (size_t at = out.find("NOTES     \r"); at != std::string::npos; at = out.find("NOTES     \r", at + 1)) ++steps;
    EXPECT_LT(steps, static_cast<size_t>(records));
    // Every entry's report line is there (with /O every memo is listed).
    size_t listed = 0;
    for (size_t at = out.find(" III "); at != std::string::npos; at = out.find(" III ", at + 1)) ++listed;
    EXPECT_EQ(listed, static_cast<size_t>(records));
    EXPECT_NE(out.find("\t     # of memos: 3000\r\n"), std::string::npos);
}

}  // namespace
