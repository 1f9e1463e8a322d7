// The fatal report on a terminal ends with a line end, so that the shell's
// prompt starts a line of its own; redirected, it keeps its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testlib.h"

namespace {

TEST(Terminal, FatalReportEndsWithALineEndOnATerminalOnly) {
    struct Case {
        std::vector<std::string> args;
        std::string report;
    };
    const std::vector<Case> cases = {
        {{"NOPE.DBF"}, ktest::report(ErrCode::Open, "NOPE.DBF ")},
        {{"NOPE.DBF", "/8"}, ktest::report(ErrCode::Param, " /8")},
        {{"NOPE.DBF", "--colour"}, ktest::report(ErrCode::Param, " --colour")},
        {{"--quiet", "NOPE"}, ktest::report(ErrCode::Open, "NOPE.DBF ")},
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
