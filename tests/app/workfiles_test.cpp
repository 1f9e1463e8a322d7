// Temporary work files belong to one run: runs side by side in one directory
// never meet each other's work files, and a current directory that cannot be
// written does not stop /X (without _BLOCKS the work files go to $TMPDIR).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testlib.h"

namespace {

// 600 records over 300 memos of a dBASE IV memo file, the pointers out of block
// order, so that each run makes its index and walks it.
void write_table(const ktest::TempDir& dir) {
    ktest::Table t{ktest::kDbase4, {{"NOTES", 'M', 10}}};
    for (int r = 0; r < 600; ++r) t.records.push_back({ktest::ptr(1 + (r * 7) % 300)});
    ktest::MemoFile m{ktest::kDbase4, 512, 301};
    for (uint32_t b = 1; b <= 300; ++b) m.dbase4(b, "memo " + std::to_string(b));
    m.blocks(301);
    dir.write("T.DBF", t.bytes());
    dir.write("T.DBT", m.bytes());
}

TEST(WorkFiles, RunsSideBySideInOneDirectory) {
    ktest::TempDir dir, tmp;
    write_table(dir);
    const auto before = dir.files();
    const ktest::Invocation x = ktest::Invocation({"T.DBF", "/X"}).with_env("TMPDIR", tmp.path());
    const ktest::RunResult alone = ktest::run_program(KORVELIN_EXE, dir.path(), x);
    ASSERT_EQ(alone.status, 0) << alone.err;
    for (int pair = 0; pair < 40; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        std::vector<ktest::RunResult> r(2);
        ktest::parallel_for(2, [&](size_t i) { r[i] = ktest::run_program(KORVELIN_EXE, dir.path(), x); });
        for (const ktest::RunResult& one : r) {
            EXPECT_EQ(one.status, 0) << one.err;
            EXPECT_EQ(one.out, alone.out);
            EXPECT_EQ(one.err, alone.err);
        }
        if (HasFailure()) break;
    }
    EXPECT_EQ(dir.files(), before);
    EXPECT_EQ(tmp.list(), std::vector<std::string>{});
}

TEST(WorkFiles, CurrentDirectoryThatCannotBeWritten) {
    ktest::TempDir dir, tmp;
    write_table(dir);
    const ktest::RunResult writable = ktest::run_program(
        KORVELIN_EXE, dir.path(), ktest::Invocation({"T.DBF", "/X"}).with_env("TMPDIR", tmp.path()));
    ASSERT_EQ(writable.status, 0) << writable.err;

    // A directory without write permission (which does not stop root), and
    // /proc, where no one creates files.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const ktest::RunResult read_only = ktest::run_program(
        KORVELIN_EXE, dir.path(), ktest::Invocation({"T.DBF", "/X"}).with_env("TMPDIR", tmp.path()));
    EXPECT_EQ(read_only.status, 0) << read_only.err;
    EXPECT_EQ(read_only.out, writable.out);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

    const ktest::RunResult in_proc = ktest::run_program(
        KORVELIN_EXE, "/proc", ktest::Invocation({dir / "T.DBF", "/X"}).with_env("TMPDIR", tmp.path()));
    EXPECT_EQ(in_proc.status, 0) << in_proc.err;
    EXPECT_NE(in_proc.out.find("\t     # of memos: 600\n"), std::string::npos) << in_proc.out;
    EXPECT_EQ(tmp.list(), std::vector<std::string>{});

    // Without $TMPDIR they go to /tmp.
    const ktest::RunResult default_dir =
        ktest::run_program(KORVELIN_EXE, "/proc", ktest::Invocation({dir / "T.DBF", "/X"}).without_env("TMPDIR"));
    EXPECT_EQ(default_dir.status, 0) << default_dir.err;
    EXPECT_EQ(default_dir.out, in_proc.out);
}

// With _BLOCKS set the work files are made in the current directory, as
// _BLOCKS.DBF and _BLOCKS.NDX, and kept; $TMPDIR gets nothing.
TEST(WorkFiles, KeptOnesStayInTheCurrentDirectory) {
    ktest::TempDir dir, tmp;
    write_table(dir);
    const ktest::RunResult r = ktest::run_program(
        KORVELIN_EXE, dir.path(),
        ktest::Invocation({"T.DBF", "/X"}).with_env("TMPDIR", tmp.path()).with_env("_BLOCKS", ""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"T.DBF", "T.DBT", "_BLOCKS.DBF", "_BLOCKS.NDX"}));
    EXPECT_EQ(tmp.list(), std::vector<std::string>{});
}

}  // namespace
