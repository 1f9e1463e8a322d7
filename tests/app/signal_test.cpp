// SIGINT, SIGTERM and SIGHUP sent to real runs: the run stops at the next
// record or entry boundary (at once while it waits for an answer), writes its
// pass's wipe line, closes its files, deletes its work files unless _BLOCKS is
// set, and exits with 128 + the signal.
//
// The runs are kept from ending before the signal without any timing: in the
// large runs standard output is a pipe that the test reads only after sending
// the signal, so the run blocks once the pipe is full, long before its end;
// the question runs wait for an answer on a pipe that never gets one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testlib.h"

namespace {

struct Stopped {
    int status = -1;      // exit status; -1 when the child did not exit
    bool marker_seen = false;
    std::string out, err;
    // The run's $TMPDIR, where its temporary work files go: its entries when
    // the signal was sent, and after the run.
    std::vector<std::string> work_at_signal, work_after;
};

// Runs the program in dir.  Standard error goes to a file; standard output to
// a pipe (out_pipe) or a file; standard input is a pipe that stays open and
// empty.  Once marker is in the file named by watch ("out" or "err"), sends the
// signal, then reads standard output to its end and waits for the child.
Stopped run_and_signal(const ktest::TempDir& dir, const std::vector<std::string>& args, bool out_pipe,
                       const std::string& watch, const std::string& marker, int signal, bool keep_blocks = false) {
    Stopped s;
    ktest::TempDir streams, work;
    const std::string out_path = streams / "out", err_path = streams / "err";
    int in[2], out[2] = {-1, -1};
    if (::pipe(in) != 0 || (out_pipe && ::pipe(out) != 0)) return s;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int o = out_pipe ? out[1] : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (e < 0 || o < 0 || ::dup2(in[0], 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) _exit(127);
        ::close(in[1]);
        if (out_pipe) ::close(out[0]);
        if (::chdir(dir.path().c_str()) != 0) _exit(127);
        ::setenv("TMPDIR", work.path().c_str(), 1);
        if (keep_blocks) ::setenv("_BLOCKS", "", 1);
        else ::unsetenv("_BLOCKS");
        std::vector<char*> argv{const_cast<char*>(KORVELIN_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KORVELIN_EXE, argv.data());
        _exit(127);
    }
    ::close(in[0]);
    if (out_pipe) ::close(out[1]);
    // A safety net against a run that never shows the marker, not a time the test measures.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string watched = watch == "out" ? out_path : err_path;
    while (std::chrono::steady_clock::now() < give_up) {
        if (out_pipe && watch == "out") {
            // Read the pipe only until the marker: the rest stays unread until the signal is sent.
            struct pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 5) == 1) {
                char c;
                if (::read(out[0], &c, 1) == 1) s.out.push_back(c);
            }
            if (s.out.find(marker) != std::string::npos) {
                s.marker_seen = true;
                break;
            }
            if (!(p.revents & POLLHUP)) continue;
        } else if (ktest::text_of(ktest::read_file(watched)).find(marker) != std::string::npos) {
            s.marker_seen = true;
            break;
        }
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) {   // ended before the marker
            s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            s.err = ktest::text_of(ktest::read_file(err_path));
            ::close(in[1]);
            if (out_pipe) ::close(out[0]);
            return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    s.work_at_signal = work.list();
    ::kill(pid, s.marker_seen ? signal : SIGKILL);
    if (out_pipe) {
        char buf[65536];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) s.out.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ::close(in[1]);
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (!out_pipe) s.out = ktest::text_of(ktest::read_file(out_path));
    s.err = ktest::text_of(ktest::read_file(err_path));
    s.work_after = work.list();
    return s;
}

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

const std::string kScanWipe = ktest::fmt("%10s %-10.10s\r", "", "");
const std::string kOrderWipe = ktest::fmt("%10s %10s %10s\r", "", "", "");

// 20000 records pointing at 50 small dBASE III memos: a report line per memo
// with /I or /O is far more than a pipe holds.
void write_large_table(const ktest::TempDir& dir) {
    ktest::Table t{ktest::kDbase3, {{"NOTES", 'M', 10}}};
    for (int r = 0; r < 20000; ++r) t.records.push_back({ktest::ptr(1 + r % 50)});
    ktest::MemoFile m{ktest::kDbase3, 512, 51};
    for (uint32_t b = 1; b <= 50; ++b) m.dbase3(b, "memo");
    m.blocks(51);
    dir.write("T.DBF", t.bytes());
    dir.write("T.DBT", m.bytes());
}

TEST(Signals, LargeRunStopsAtABoundaryAndCleansUp) {
    struct Case {
        std::vector<std::string> args;
        std::string pass;   // the pass the signal comes in
        std::string wipe;
    };
    const std::vector<Case> passes = {
        {{"T.DBF", "/I", "/X"}, "record scan", kScanWipe},
        {{"T.DBF", "/O"}, "block order", kOrderWipe},
    };
    for (const Case& c : passes) {
        // A report line of the pass on standard output shows that the pass has begun.
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(c.pass + ", signal " + std::to_string(signal));
            ktest::TempDir dir;
            write_large_table(dir);
            const auto before = dir.files();
            const Stopped s = run_and_signal(dir, c.args, true, "out", " NOTES ", signal);
            ASSERT_TRUE(s.marker_seen) << s.err.substr(0, 2000);
            EXPECT_EQ(s.status, 128 + signal);
            EXPECT_TRUE(ends_with(s.err, c.wipe))
                << "standard error ends with: " << s.err.substr(s.err.size() > 200 ? s.err.size() - 200 : 0);
            EXPECT_EQ(s.out.find("# of memos"), std::string::npos);   // no summary
            // Every report line that was begun was ended.
            EXPECT_TRUE(ends_with(s.out, "\n"));
            // The work files were made in $TMPDIR and are gone, the table and
            // memo file untouched.
            EXPECT_EQ(s.work_at_signal.size(), 2u);
            EXPECT_EQ(s.work_after, std::vector<std::string>{});
            EXPECT_EQ(dir.files(), before);
        }
    }
}

TEST(Signals, WorkFilesStayWithBlocksSet) {
    ktest::TempDir dir;
    write_large_table(dir);
    const Stopped s = run_and_signal(dir, {"T.DBF", "/O"}, true, "out", " NOTES ", SIGTERM, true);
    ASSERT_TRUE(s.marker_seen);
    EXPECT_EQ(s.status, 128 + SIGTERM);
    EXPECT_TRUE(dir.exists("_BLOCKS.DBF"));
    EXPECT_TRUE(dir.exists("_BLOCKS.NDX"));
    EXPECT_EQ(s.work_at_signal, std::vector<std::string>{});
}

// Record 1 holds a lost pointer, record 2 a memo that runs past the end of the
// memo file, record 3 another lost pointer.
void write_question_table(const ktest::TempDir& dir) {
    ktest::Table t{ktest::kDbase4, {{"NOTES", 'M', 10}}};
    t.records = {{ktest::ptr(99)}, {ktest::ptr(2)}, {ktest::ptr(98)}};
    ktest::MemoFile m{ktest::kDbase4, 512, 65535};
    m.dbase4(1, "sound").dbase4_header(2, 5000).blocks(3);
    dir.write("T.DBF", t.bytes());
    dir.write("T.DBT", m.bytes());
}

TEST(Signals, WaitForTheAnswerEndsAtOnce) {
    const std::string question = "\tWhat is the length of this memo (504 is a safe guess)? ";
    for (const auto& repair : {"/T", "/B"}) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(repair) + " signal " + std::to_string(signal));
            ktest::TempDir dir, done;
            write_question_table(dir);
            write_question_table(done);
            const std::vector<std::string> args{"T.DBF", "/X", "/O", repair};
            const Stopped s = run_and_signal(dir, args, false, "out", question, signal);
            ASSERT_TRUE(s.marker_seen) << s.out;
            EXPECT_EQ(s.status, 128 + signal);
            // Nothing after the question: no repair message, no line end, no summary.
            EXPECT_TRUE(ends_with(s.out, question)) << s.out;
            EXPECT_TRUE(ends_with(s.err, kScanWipe));

            // The same run left to its end with no answer: the memo stays as it
            // is there too, so the memo file must be as that run leaves it (its
            // header rewritten before the scan, the memo's header untouched).
            const ktest::RunResult full = ktest::run_program(KORVELIN_EXE, done.path(), ktest::Invocation(args));
            ASSERT_EQ(full.status, 0);
            EXPECT_EQ(ktest::diff(done.read("T.DBT"), dir.read("T.DBT")), "");
            const ktest::Bytes table = dir.read("T.DBF");
            ktest::Table t{ktest::kDbase4, {{"NOTES", 'M', 10}}};
            // With /B record 1, repaired before the question, stays repaired; record 3 is never reached.
            const std::string first = std::string(repair) == "/B" ? std::string(10, ' ') : ktest::ptr(99);
            t.records = {{ktest::ptr(99)}, {ktest::ptr(2)}, {ktest::ptr(98)}};
            const size_t at1 = t.offset(0, 0), at3 = t.offset(2, 0);
            EXPECT_EQ(std::string(table.begin() + static_cast<long>(at1), table.begin() + static_cast<long>(at1 + 10)),
                      first);
            EXPECT_EQ(std::string(table.begin() + static_cast<long>(at3), table.begin() + static_cast<long>(at3 + 10)),
                      ktest::ptr(98));
            EXPECT_FALSE(dir.exists("_BLOCKS.DBF"));
            EXPECT_FALSE(dir.exists("_BLOCKS.NDX"));
            EXPECT_EQ(s.work_at_signal.size(), 2u);
            EXPECT_EQ(s.work_after, std::vector<std::string>{});
        }
    }
}

}  // namespace
