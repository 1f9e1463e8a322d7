// Faults of the disk and of the other end of the program's output: a read the
// system refuses, a report that cannot be written, and a free chain looping in a
// huge sparse memo file.
//
// * A read refused with EIO or ENOSPC (through korvelin_faults, which picks the
//   error number) stops the run with status 2 and a fatal report naming the file
//   and the system's reason; what the run judged before stays repaired, nothing
//   is judged or repaired from the failed read, and the report shows no line for
//   the memo being read.
// * Standard output on /dev/full, or on a pipe whose reader has gone with SIGPIPE
//   ignored, makes the status 2; standard error on /dev/full too.
// * A two-block loop in the free chain of a memo file of nearly 2 GiB that is
//   nearly all hole is found at once, with the line a small dense file with the
//   same chain gives at the same block limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/robust/robust_util.h"

using namespace robust;

namespace {

// A dBASE IV table whose first record's pointer lies beyond the memo file (Lost,
// blanked by /F without a read) and whose two others name sound memos.
Table table_of(uint8_t kind) {
    Table t;
    t.version = kind;
    t.fields = {{"NAME", 'C', 8}, {"NOTES", 'M', 10}};
    t.records = {{"lost", ptr(99)}, {"two", ptr(1)}, {"three", ptr(2)}};
    return t;
}

// Two sound memos at blocks 1 and 2; with a chain, the free chain 3 -> 4 -> end.
Bytes memo_of(uint8_t kind, bool chain) {
    MemoFile m(kind, 512, 0);
    if (kind == 0x83) {
        m.append("first memo of dBASE III");
        m.append("second memo");
    } else {
        m.append("first memo");
        m.append("second memo");
    }
    if (!chain) return chain_at_end(m);
    m.append_free(4);
    m.append_free(5);
    m.next_free(3);
    return text(m.bytes());
}

struct Call {
    std::string op, context;
};

// The seam's calls of a fault-free run, from korvelin_faults' log.
std::vector<Call> calls_of(const TempDir& d, const std::vector<std::string>& args) {
    const std::string log = d.path() + ".log";
    std::remove(log.c_str());
    (void)run(KORVELIN_FAULTS_EXE, args, d.path(), "", {"KORVELIN_FAULT_LOG=" + log});
    std::vector<Call> calls;
    for (const auto& l : lines(read_file(log))) {
        const size_t sp1 = l.find(' '), sp2 = l.find(' ', sp1 + 1), tab = l.find('\t');
        if (sp1 == std::string::npos || sp2 == std::string::npos || tab == std::string::npos) continue;
        calls.push_back({l.substr(sp1 + 1, sp2 - sp1 - 1), l.substr(tab + 1)});
    }
    std::remove(log.c_str());
    return calls;
}

struct ReadCase {
    const char* name;
    uint8_t kind;
    bool chain;         // the memo file has a free chain, read before the scan
    int nth;            // the read of a memo block header that fails (from 1)
    int error;          // its errno
    bool carried_out;   // the read moves its bytes before it fails
    const char* reason;
    bool in_scan;       // the read is the record scan's: the header repairs and record 1's were made before
};

TEST(ReadErrors, ARefusedMemoReadStopsTheRunAndIsNotJudged) {
    // A repair first reads every memo without writing (two header reads here,
    // four for dBASE III, whose memos take a header read and a scan each), then
    // rewrites the headers and scans; the free chain is walked before both.
    const ReadCase cases[] = {
        {"the first read before the repairs, EIO", 0x8B, false, 1, EIO, false, "Input/output error", false},
        {"first header read of the scan, EIO", 0x8B, false, 3, EIO, false, "Input/output error", true},
        {"second header read of the scan, ENOSPC", 0x8B, false, 4, ENOSPC, false, "No space left on device", true},
        {"a read carried out before it fails", 0x8B, false, 3, EIO, true, "Input/output error", true},
        {"the scan for a dBASE III memo's end", 0x83, false, 6, EIO, false, "Input/output error", true},
        {"the free chain's first block", 0x8B, true, 1, EIO, false, "Input/output error", false},
        {"the free chain's second block", 0x8B, true, 2, ENOSPC, false, "No space left on device", false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Table table = table_of(c.kind);
        const Bytes memo = memo_of(c.kind, c.chain);
        // No undo file: a run leaves one that the next would refuse to replace.
        const std::vector<std::string> args{"T.DBF", "/F", "--no-undo"};
        TempDir d;
        write_file(d / "T.DBF", table.bytes());
        write_file(d / "T.DBT", memo);
        const std::vector<Call> calls = calls_of(d, args);
        long k = 0;
        for (int seen = 0; k < static_cast<long>(calls.size());) {
            const Call& call = calls[static_cast<size_t>(k++)];
            if (call.op == "read" && call.context == "block header" && ++seen == c.nth) break;
        }
        ASSERT_LT(k, static_cast<long>(calls.size()));
        // The fault-free run blanked record 1 and gave no other finding.
        write_file(d / "T.DBF", table.bytes());
        write_file(d / "T.DBT", memo);
        const RunResult clean = run(KORVELIN_EXE, args, d.path());
        ASSERT_EQ(clean.status, 0) << clean.err;
        ASSERT_EQ(count_lines_ending(clean.out, "Lost     "), 1u) << clean.out;
        const Bytes fixed_table = read_file(d / "T.DBF");
        const Bytes fixed_memo = read_file(d / "T.DBT");   // the header rewrite

        write_file(d / "T.DBF", table.bytes());
        write_file(d / "T.DBT", memo);
        std::vector<std::string> env{"KORVELIN_FAULT_AT=" + std::to_string(k),
                                     "KORVELIN_FAULT_ERRNO=" + std::to_string(c.error)};
        if (c.carried_out) env.push_back("KORVELIN_FAULT_DONE=1");
        const RunResult r = run(KORVELIN_FAULTS_EXE, args, d.path(), "", env);
        EXPECT_EQ(r.status, 2) << r.err;
        const std::string report = std::string("Error in reading from file: T.DBT block header (") + c.reason + ")";
        EXPECT_TRUE(r.err.size() >= report.size() && r.err.compare(r.err.size() - report.size(), report.size(), report) == 0)
            << r.err;
        // No finding from the failed read, no summary.
        EXPECT_EQ(count_lines_ending(r.out, "Free lost"), 0u) << r.out;
        EXPECT_EQ(count_lines_ending(r.out, "Lost     "), c.in_scan ? 1u : 0u) << r.out;
        EXPECT_EQ(r.out.find("# of memos"), std::string::npos) << r.out;
        // The files as they were, or as the repairs made before the failed read
        // left them: the header rewrites and record 1's blanked pointer.
        EXPECT_EQ(read_file(d / "T.DBT"), c.in_scan ? fixed_memo : memo);
        EXPECT_EQ(read_file(d / "T.DBF"), c.in_scan ? fixed_table : text(table.bytes()));
    }
}

// Runs the program in dir with its standard output (or error) on fd, SIGPIPE
// ignored; the other stream to a file.  Returns the exit status and what went to
// the other stream.
struct Ended {
    int status = -1;
    std::string other;
};
Ended run_onto(int fd, bool onto_stderr, const std::string& dir, const std::vector<std::string>& args) {
    const std::string other = dir + "/other.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_IGN);
        const int o = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (o < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(111);
        dup2(in, 0);
        dup2(onto_stderr ? o : fd, 1);
        dup2(onto_stderr ? fd : o, 2);
        std::vector<char*> argv;
        std::string exe = KORVELIN_EXE;
        std::vector<std::string> copy = args;
        argv.push_back(exe.data());
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(111);
    }
    Ended e;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    e.other = read_file(other);
    return e;
}

TEST(ReportErrors, AReportThatCannotBeWrittenFailsTheRun) {
    TempDir d;
    write_file(d / "T.DBF", table_of(0x8B).bytes());
    write_file(d / "T.DBT", memo_of(0x8B, false));
    const std::string lost = "Error in writing to file: standard output (No space left on device)";
    const auto ends_with = [](const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    struct Way {
        const char* name;
        const char* device;   // nullptr: a pipe with no reader
        bool onto_stderr;
        std::vector<std::string> args;
        int status;
        std::string other_end;   // how the other stream ends
    };
    const Way ways[] = {
        {"standard output on a full disk", "/dev/full", false, {"T.DBF"}, 2, lost},
        {"standard output on a full disk, with findings and --exit-code", "/dev/full", false,
         {"T.DBF", "--exit-code"}, 2, lost},
        {"standard output on a pipe without reader", nullptr, false, {"T.DBF"}, 2,
         "Error in writing to file: standard output (Broken pipe)"},
        {"a fatal report stays the only one", "/dev/full", false, {"NONE.DBF"}, 2, "Error in opening file: NONE.DBF"},
        {"standard error on a full disk", "/dev/full", true, {"T.DBF"}, 2, "total fixed: 0\n"},
        {"nothing written to a full standard error", "/dev/full", true, {"T.DBF", "--quiet"}, 0, "total fixed: 0\n"},
        {"standard output on /dev/null", "/dev/null", false, {"T.DBF"}, 0, "\r"},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        int fd = -1;
        if (w.device != nullptr) {
            fd = open(w.device, O_WRONLY);
        } else {
            int p[2];
            ASSERT_EQ(pipe(p), 0);
            close(p[0]);
            fd = p[1];
        }
        ASSERT_GE(fd, 0);
        const Ended e = run_onto(fd, w.onto_stderr, d.path(), w.args);
        close(fd);
        EXPECT_EQ(e.status, w.status) << e.other;
        if (w.onto_stderr || w.status == 2) {
            EXPECT_NE(e.other.find(w.other_end), std::string::npos) << e.other;
        } else {
            EXPECT_TRUE(ends_with(e.other, w.other_end)) << e.other;
        }
        // One fatal report at most.
        EXPECT_EQ(e.other.find("Error in"), e.other.rfind("Error in")) << e.other;
    }
}

// The free chain 2 -> 3 -> 2 in a memo file of 4,194,303 blocks of 512 bytes
// (2^31 - 512 bytes), all hole but its first four blocks; and the same first
// blocks as a file of its own, read with the same block limit.
TEST(FreeLoop, ALoopInAHugeSparseFileIsFoundAtOnce) {
    TempDir d;
    Table t;
    t.version = 0x8B;
    t.fields = {{"NOTES", 'M', 10}};
    t.records = {{ptr(1)}};
    MemoFile m(0x8B, 512, 2);
    m.append("hello");
    m.append_free(3);
    m.append_free(2);
    const Bytes small = text(m.bytes());
    constexpr int64_t kHuge = int64_t{2147483647} - 511;
    constexpr int64_t kBlocks = kHuge / 512;

    const std::vector<std::string> huge_args{"T.DBF", "--quiet"};
    write_file(d / "T.DBF", t.bytes());
    write_file(d / "T.DBT", small);
    ASSERT_EQ(truncate((d / "T.DBT").c_str(), kHuge), 0);
    const auto start = std::chrono::steady_clock::now();
    const RunResult huge = run(KORVELIN_EXE, huge_args, d.path(), "", {}, 20);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(huge.timed_out());
    EXPECT_EQ(huge.status, 0) << huge.err;
    // Not a timing test: the walk of 4 million steps it replaces took seconds to
    // minutes; finding the loop takes a few reads.
    EXPECT_LT(took, std::chrono::seconds(10));

    write_file(d / "T.DBT", small);
    const RunResult dense = run(KORVELIN_EXE, {"T.DBF", "--quiet", "/L" + std::to_string(kBlocks)}, d.path());
    const auto loop_line = [](const std::string& out) {
        for (const auto& l : lines(out))
            if (l.find("Free loop") != std::string::npos) return l;
        return std::string();
    };
    // Block 2: the walk stands there after 4,194,303 steps, an odd number.
    EXPECT_EQ(loop_line(huge.out), "         0 waste               2       1024 IV          -8          0 Free loop");
    EXPECT_EQ(loop_line(huge.out), loop_line(dense.out)) << dense.out;
}

}  // namespace
