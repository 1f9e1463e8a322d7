// Rejected command lines leave every file alone, time stamps included (the
// texts and statuses of usage and rejected arguments are golden cases; a time
// stamp is not part of one).
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testlib.h"

namespace {

TEST(Cli, RejectedArgumentTouchesNoFile) {
    ktest::TempDir work;
    const std::vector<std::string> names = {"T.DBF", "other.dbf", "other.dbt", "t.dbf", "t.dbt"};   // sorted
    for (const auto& n : names) {
        work.write(n, "content of " + n);
        // An old time stamp shows any write to the file.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, work.file(n).c_str(), old, 0), 0);
    }
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"t", "/F", "other.dbf"}, {"t", "/B", "-F"}, {"t.dbf", "/T", "/8"}, {"other", "/b", "/"}}) {
        const ktest::RunResult r = ktest::run_program(KORVELIN_EXE, work.path(), args);
        EXPECT_EQ(r.status, 2);
    }
    EXPECT_EQ(work.list(), names);
    for (const auto& n : names) {
        struct stat st {};
        ASSERT_EQ(::stat(work.file(n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << n;
        EXPECT_EQ(ktest::text_of(work.read(n)), "content of " + n);
    }
}

}  // namespace
