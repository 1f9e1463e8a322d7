// The program on a pseudo-terminal, as an operator sees it.
//
// Progress: step lines may be left out there (they are refreshed at a bounded
// rate), but each pass's last step is always shown right before its wipe line,
// and the report on standard output stays complete.
//
// The fatal report on a terminal ends with a line end, so that the shell's
// prompt starts a line of its own; redirected, it keeps its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(Terminal, FatalReportEndsWithALineEndOnATerminalOnly) {
    struct Case {
        std::vector<std::string> args;
        std::string report;
    };
    const std::vector<Case> cases = {
        {{"NOPE.DBF"}, ktest::report(ErrCode::Open, "NOPE.DBF (No such file or directory)")},
        {{"NOPE.DBF", "/8"}, ktest::report(ErrCode::Param, " /8")},
        {{"NOPE.DBF", "--colour"}, ktest::report(ErrCode::Param, " --colour")},
        {{"--quiet", "NOPE"}, ktest::report(ErrCode::Open, "NOPE.DBF (No such file or directory)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        ktest::TempDir dir;
        // Standard error alone on the terminal, which turns the line feed into CR LF.
        const ktest::RunResult t = ktest::run_on_terminal(KORVELIN_EXE, dir.path(), c.args, true);
        EXPECT_EQ(t.out, c.report + "\r\n");
        EXPECT_EQ(t.status, 2);
        const ktest::RunResult r = ktest::run_program(KORVELIN_EXE, dir.path(), ktest::Invocation(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.report);
    }
}

}  // namespace
