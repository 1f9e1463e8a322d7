// Record locks on the table and memo file: a repair (/F, /T, /B) takes write
// locks on the files it may write, a check read locks, none of them waits, and
// a file locked by another process stops the run before anything is written
// ("Error in locking file", the file's name, the system's reason).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testlib.h"

namespace {

const std::string kBanner = "KORVELIN  Tolvenard  v145  Aug 06 1990\n-- Checks up and cleans up dBASE III/IV memo fields\n";

// Record 1 points beyond the memo file (Lost), record 2 at a memo that runs past
// its end (Too big: /T and /B ask for its length).
void write_files(const ktest::TempDir& dir) {
    ktest::Table t{ktest::kDbase4, {{"NOTES", 'M', 10}}};
    t.records = {{ktest::ptr(99)}, {ktest::ptr(2)}, {ktest::ptr(1)}};
    ktest::MemoFile m{ktest::kDbase4, 512, 3};
    m.dbase4(1, "sound").dbase4_header(2, 5000).blocks(3);
    dir.write("T.DBF", t.bytes());
    dir.write("T.DBT", m.bytes());
}

// A lock held by this test process on a whole file, until destroyed.
class HeldLock {
  public:
    HeldLock(const std::string& path, bool write) {
        fd_ = ::open(path.c_str(), write ? O_RDWR : O_RDONLY);
        struct flock l{};
        l.l_type = write ? F_WRLCK : F_RDLCK;
        l.l_whence = SEEK_SET;
        ok_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &l) == 0;
    }
    ~HeldLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool ok() const { return ok_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

std::string locked(const std::string& name) {
    return ktest::report(ErrCode::Lock, name + " (" + std::strerror(EAGAIN) + ")");
}

TEST(Locks, HeldLockStopsTheRunBeforeAnyWrite) {
    struct Case {
        std::string file;            // locked by the test
        bool write;                  // a write lock, else a read lock
        std::vector<std::string> args;
        std::string refused_on;      // "" when the run goes on
    };
    const std::vector<Case> cases = {
        {"T.DBF", true, {"T.DBF"}, "T.DBF"},
        {"T.DBT", true, {"T.DBF"}, "T.DBT"},
        {"T.DBF", false, {"T.DBF"}, ""},            // read locks share
        {"T.DBT", false, {"T.DBF", "/I"}, ""},
        {"T.DBF", false, {"T.DBF", "/F"}, "T.DBF"},
        {"T.DBT", false, {"T.DBF", "/F"}, "T.DBT"},   // after the table's lock: nothing written either
        {"T.DBT", false, {"T.DBF", "/B"}, "T.DBT"},
        {"T.DBT", false, {"T.DBF", "/T"}, "T.DBT"},
        {"T.DBF", false, {"T.DBF", "/T"}, ""},     // /T only reads the table
        {"T.DBF", true, {"T.DBF", "/T"}, "T.DBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.write ? " write-locked, " : " read-locked, ") + c.args.back());
        ktest::TempDir dir;
        write_files(dir);
        const auto before = dir.files();
        const HeldLock lock(dir / c.file, c.write);
        ASSERT_TRUE(lock.ok());
        const ktest::RunResult r =
            ktest::run_program(KORVELIN_EXE, dir.path(), ktest::Invocation(c.args).with_input("\n"));
        if (c.refused_on.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, locked(c.refused_on));
        // The table lock comes before its description; the memo file's before its own.
        if (c.refused_on == "T.DBF") EXPECT_EQ(r.out, kBanner);
        else EXPECT_EQ(r.out.find("DBT name"), std::string::npos) << r.out;
        EXPECT_EQ(dir.files(), before);
    }
}

// A repair waiting for the answer to its length question holds its locks: a
// check of the same table then is refused, and the repair ends as it would
// have alone.
TEST(Locks, CheckBesideARepairIsRefused) {
    ktest::TempDir dir, alone, streams;
    write_files(dir);
    write_files(alone);
    const std::string question = "\tWhat is the length of this memo";
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const std::string out_path = streams / "out";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open("/dev/null", O_WRONLY);
        if (o < 0 || e < 0 || ::dup2(in[0], 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) _exit(127);
        ::close(in[1]);
        if (::chdir(dir.path().c_str()) != 0) _exit(127);
        char* argv[] = {const_cast<char*>(KORVELIN_EXE), const_cast<char*>("T.DBF"), const_cast<char*>("/B"), nullptr};
        ::execv(KORVELIN_EXE, argv);
        _exit(127);
    }
    ::close(in[0]);
    // A safety net against a run that never asks, not a time the test measures.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool asked = false;
    while (!asked && std::chrono::steady_clock::now() < give_up) {
        asked = ktest::text_of(ktest::read_file(out_path)).find(question) != std::string::npos;
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(asked);
    const ktest::RunResult check = ktest::run_program(KORVELIN_EXE, dir.path(), {{"T.DBF"}});
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.err, locked("T.DBF"));
    ASSERT_EQ(::write(in[1], "0\n", 2), 2);
    ::close(in[1]);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    const ktest::RunResult repair =
        ktest::run_program(KORVELIN_EXE, alone.path(), ktest::Invocation({"T.DBF", "/B"}).with_input("0\n"));
    EXPECT_EQ(repair.status, 0);
    EXPECT_EQ(ktest::text_of(ktest::read_file(out_path)), repair.out);
    // The undo files name their own directories; the table and memo file match.
    auto undone = [](std::map<std::string, ktest::Bytes> files) {
        EXPECT_EQ(files.erase("T.DBF.undo"), 1u);
        return files;
    };
    EXPECT_EQ(undone(dir.files()), undone(alone.files()));
    // Once the repair has ended the check runs.
    EXPECT_EQ(ktest::run_program(KORVELIN_EXE, dir.path(), {{"T.DBF"}}).status, 0);
}

}  // namespace
