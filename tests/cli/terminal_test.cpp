// The fatal report on a terminal ends with a line end, so that the shell's
// prompt starts a line of its own; redirected, it keeps its bytes.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testlib.h"

namespace {

// Runs the program in dir with standard error on a pseudo-terminal and standard
// output on /dev/null; gives what reached the terminal.
std::string stderr_on_terminal(const std::string& dir, const std::vector<std::string>& args, int& status) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        std::vector<char*> argv{const_cast<char*>(KORVELIN_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KORVELIN_EXE, argv.data());
        _exit(127);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;   // EIO once the program has closed the terminal
        out.append(buf, static_cast<size_t>(n));
    }
    close(master);
    waitpid(pid, &status, 0);
    return out;
}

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
        int status = 0;
        // The terminal turns the line feed into CR LF.
        EXPECT_EQ(stderr_on_terminal(dir.path(), c.args, status), c.report + "\r\n");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        const ktest::RunResult r = ktest::run_program(KORVELIN_EXE, dir.path(), ktest::Invocation(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.report);
    }
}

}  // namespace
