// Progress on a terminal: the program runs on a pseudo-terminal, as an operator
// sees it.  Step lines may be left out there (they are refreshed at a bounded
// rate), but each pass's last step is always shown right before its wipe line,
// and the report on standard output stays complete.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testlib.h"

namespace {

std::string run_on_terminal(const std::string& dir, const std::vector<std::string>& args, int& status) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(KORVELIN_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        unsetenv("_BLOCKS");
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

TEST(Terminal, LastStepOfEachPassComesBeforeItsWipeLine) {
    ktest::TempDir box;
    const int records = 3000;
    ktest::Table t{0x83, {{"NOTES", 'M', 10}}};
    ktest::MemoFile m{ktest::kDbase3, 512, 3};
    m.dbase3(1, "one").dbase3(2, "two").blocks(3);
    for (int r = 0; r < records; ++r) t.records.push_back({ktest::ptr(1 + r % 2)});
    box.write("T.DBF", t.bytes());
    box.write("T.DBT", m.bytes());

    int status = 0;
    const std::string out = run_on_terminal(box.path(), {"T.DBF", "/O"}, status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The terminal turns each line feed into CR LF.
    const std::string scan_last = ktest::fmt("%10ld %-10.10s\r", static_cast<long>(records), "NOTES");
    const std::string scan_wipe = ktest::fmt("%10s %-10.10s\r", "", "");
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
