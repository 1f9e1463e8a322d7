// Repairs of files the program may not write: a fatal open report, nothing
// changed.  File modes are not part of a golden case, so this stays a test here.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/testlib.h"

namespace {

TEST(AppFatal, ReadOnlyFilesWithRepairs) {
    if (::geteuid() == 0) GTEST_SKIP() << "read-only files are writable for root";
    const ktest::Table table{0x8B, {{"NOTES", 'M', 10}}, {{ktest::ptr(9)}}};
    const ktest::Bytes memo = ktest::MemoFile(ktest::kDbase4, 512, 2).blocks(2).bytes();
    for (const std::string read_only : {"T.DBT", "T.DBF"}) {
        SCOPED_TRACE(read_only);
        ktest::TempDir box;
        box.write("T.DBF", table.bytes());
        box.write("T.DBT", memo);
        ASSERT_EQ(::chmod(box.file(read_only).c_str(), 0444), 0);
        const ktest::RunResult r = ktest::run_program(KORVELIN_EXE, box.path(), {{"T.DBF", "/F"}});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, ktest::report(ErrCode::Open, read_only + " "));
        if (read_only == "T.DBF") {
            EXPECT_EQ(r.out, "KORVELIN  Tolvenard  v145  Aug 06 1990\n-- Checks up and cleans up dBASE III/IV memo fields\n");
        }
        EXPECT_EQ(box.read("T.DBF"), table.bytes());
    }
}

}  // namespace
