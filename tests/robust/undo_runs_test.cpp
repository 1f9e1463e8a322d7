// Real repair runs stopped everywhere, then given back by --undo: SIGKILL at
// every point of a spread over all of the run's writes and syncs (of the undo
// file, and of the ranges sent to the table and memo file), SIGINT, a full disk,
// and --undo itself killed on the way and run again.  Each time the table and
// memo file must come back byte for byte.  Then the refusals of --undo, and
// a change another program makes while a repair waits, which must stay.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/robust/robust_util.h"

using namespace robust;

namespace {

constexpr const char* kUndo = "T.DBF.undo";

// A table of 3000 records with two memo fields and its dBASE IV memo file of
// 64-byte blocks: every 10th pointer beyond the limit, every 13th at a deleted
// block, every 41st a malformed one; five Too big memos in the second field,
// whose questions stdin answers.
struct Big {
    Table table;
    MemoFile memo{ktest::kDbase4, 64, 0};
    std::string answers;
    Big() {
        table.version = ktest::kDbase4;
        table.fields = {{"NAME", 'C', 8}, {"NOTES", 'M', 10}, {"MORE", 'M', 10}};
        const uint32_t deleted = memo.append_raw(Bytes("\0\0\0\0\x10\0\0\0", 8) + Bytes(56, '\0'));
        std::vector<uint32_t> too_big;
        for (int i = 0; i < 3000; ++i) {
            const uint32_t b = memo.append("memo " + std::to_string(i));
            std::string notes = ptr(b), more;
            if (i % 10 == 3) notes = ptr(900000);
            if (i % 13 == 5) notes = ptr(deleted);
            if (i % 41 == 7) notes = "  12AB    ";
            if (i % 600 == 100) {
                Bytes h("\xff\xff\x08\x00", 4);
                h += ktest::text_of(ktest::le32(100000));
                h += "big";
                more = ptr(memo.append_raw(h));
                answers += "20\n";
            }
            table.records.push_back({"r" + std::to_string(i), notes, more});
        }
        memo.next_free(memo.end_block());
    }
    std::map<std::string, Bytes> files() const { return {{"T.DBF", text(table.bytes())}, {"T.DBT", text(memo.bytes())}}; }
};

const Big& big() {
    static const Big b;
    return b;
}

const std::vector<std::string> kRepair{"T.DBF", "/B", "--quiet"};

struct Log {
    std::vector<std::string> ops;     // per consultation of the seam
    std::vector<long> writes;         // consultations that are writes or syncs (from 1)
};

Log read_log(const std::string& path) {
    Log log;
    for (const auto& l : lines(read_file(path))) {
        const size_t sp1 = l.find(' '), sp2 = l.find(' ', sp1 + 1);
        const std::string op = l.substr(sp1 + 1, sp2 - sp1 - 1);
        log.ops.push_back(op);
        if (op == "write" || op == "sync") log.writes.push_back(static_cast<long>(log.ops.size()));
    }
    return log;
}

// The run with the seam counting, in a directory of its own.
Log reference(const std::vector<std::string>& args, const std::string& input, bool repaired_first) {
    TempDir d;
    put_files(d, big().files());
    if (repaired_first) {
        EXPECT_EQ(run(KORVELIN_EXE, kRepair, d.path(), big().answers).status, 0);
    }
    const std::string log_path = d.path() + ".log";
    std::remove(log_path.c_str());
    const RunResult r = run(KORVELIN_FAULTS_EXE, args, d.path(), input, {"KORVELIN_FAULT_LOG=" + log_path});
    EXPECT_EQ(r.status, 0) << r.err;
    Log log = read_log(log_path);
    std::remove(log_path.c_str());
    return log;
}

// k from 1 to n: all of the first and last few, and an even spread between.
std::vector<long> spread(long n, long points) {
    std::vector<long> ks;
    for (long k = 1; k <= n; ++k)
        if (k <= 8 || k > n - 8 || (k * points) / n != ((k - 1) * points) / n) ks.push_back(k);
    return ks;
}

// After whatever the run left: --undo when there is an undo file, then the
// files must be the originals, and no undo file is left.
std::string given_back(const TempDir& d) {
    std::string problem;
    if (d.exists(kUndo)) {
        const RunResult u = run(KORVELIN_EXE, {"--undo", kUndo}, d.path());
        // Killed while its start record was being made: the files were not touched.
        const bool cut_start = u.status == 2 && u.err.find("ends inside its start record") != std::string::npos;
        if (u.status != 0 && !cut_start) problem += "--undo: status " + std::to_string(u.status) + " " + u.err;
        if (u.status == 0 && u.out.find("Restored ") == std::string::npos) problem += "--undo said " + u.out;
        if (cut_start) std::remove((d / kUndo).c_str());
    }
    auto now = files_of(d);
    if (now != big().files()) problem += " files differ from the originals";
    return problem;
}

TEST(UndoRuns, KilledAnywhereInARepairTheFilesComeBack) {
    const Log log = reference(kRepair, big().answers, false);
    const long writes = static_cast<long>(log.writes.size());
    ASSERT_GT(writes, 500);
    const std::vector<long> ks = spread(writes, 120);
    std::vector<std::string> problems(ks.size());
    std::vector<int> signals(ks.size());
    parallel_for(ks.size(), [&](size_t i) {
        TempDir d;
        put_files(d, big().files());
        const RunResult r = run(KORVELIN_FAULTS_EXE, kRepair, d.path(), big().answers,
                                {"KORVELIN_FAULT_KILL=" + std::to_string(ks[i])});
        signals[i] = r.signal;
        problems[i] = given_back(d);
    });
    for (size_t i = 0; i < ks.size(); ++i) {
        EXPECT_EQ(signals[i], SIGKILL) << "write " << ks[i];
        EXPECT_EQ(problems[i], "") << "killed at write " << ks[i] << " of " << writes;
    }
}

TEST(UndoRuns, StoppedBySigintOrAFullDiskTheFilesComeBack) {
    const Log log = reference(kRepair, big().answers, false);
    const long writes = static_cast<long>(log.writes.size());
    const std::vector<long> ks = spread(writes, 30);
    struct Outcome {
        RunResult r;
        std::string problem;
        size_t fixed_lines = 0, records_changed = 0;
    };
    std::vector<Outcome> ints(ks.size()), full(ks.size());
    parallel_for(2 * ks.size(), [&](size_t j) {
        const size_t i = j % ks.size();
        TempDir d;
        put_files(d, big().files());
        Outcome& o = j < ks.size() ? ints[i] : full[i];
        if (j < ks.size()) {
            o.r = run(KORVELIN_FAULTS_EXE, kRepair, d.path(), big().answers,
                      {"KORVELIN_FAULT_INT=" + std::to_string(ks[i])});
        } else {
            // The write or sync there fails as on a full disk.
            o.r = run(KORVELIN_FAULTS_EXE, kRepair, d.path(), big().answers,
                      {"KORVELIN_FAULT_AT=" + std::to_string(log.writes[static_cast<size_t>(ks[i] - 1)]),
                       "KORVELIN_FAULT_ERRNO=28"});
            // Every "Errors in DBF fixed." line stands for a record rewritten on the disk.
            o.fixed_lines = count_lines_ending(o.r.out, "Errors in DBF fixed.");
            const Bytes now = read_file(d / "T.DBF"), was = big().files().at("T.DBF");
            const size_t rl = big().table.record_size();
            for (size_t r = 0; r < big().table.records.size(); ++r) {
                const size_t at = big().table.record_offset(r);
                if (now.compare(at, rl, was, at, rl) != 0) ++o.records_changed;
            }
        }
        o.problem = given_back(d);
    });
    for (size_t i = 0; i < ks.size(); ++i) {
        SCOPED_TRACE("write " + std::to_string(ks[i]) + " of " + std::to_string(writes));
        // A signal during the last writes (after the scan's last boundary) lets
        // the run end as it would have.
        const bool ended = ints[i].r.status == 0 && ints[i].r.out.find("undo file: T.DBF.undo") != std::string::npos;
        EXPECT_TRUE(ints[i].r.status == 128 + SIGINT || ended) << ints[i].r.status << ints[i].r.err << ints[i].r.out.substr(ints[i].r.out.size() > 400 ? ints[i].r.out.size() - 400 : 0);
        EXPECT_EQ(ints[i].problem, "");
        EXPECT_EQ(full[i].r.status, 2);
        const std::string& err = full[i].r.err;
        EXPECT_NE(err.find("Error in writing to file: T.DB"), std::string::npos) << err;
        const std::string reason = " (No space left on device)";
        EXPECT_TRUE(err.size() >= reason.size() && err.compare(err.size() - reason.size(), reason.size(), reason) == 0)
            << err;
        EXPECT_LE(full[i].fixed_lines, full[i].records_changed);
        EXPECT_EQ(full[i].problem, "");
    }
}

TEST(UndoRuns, AnUndoKilledOnTheWayIsFinishedByTheNext) {
    const std::vector<std::string> undo{"--undo", kUndo};
    const Log log = reference(undo, "", true);
    const long writes = static_cast<long>(log.writes.size());
    ASSERT_GT(writes, 100);
    const std::vector<long> ks = spread(writes, 40);
    std::vector<std::string> problems(ks.size());
    std::vector<int> signals(ks.size());
    parallel_for(ks.size(), [&](size_t i) {
        TempDir d;
        put_files(d, big().files());
        const RunResult repair = run(KORVELIN_EXE, kRepair, d.path(), big().answers);
        if (repair.status != 0) {
            problems[i] = "repair: " + repair.err;
            return;
        }
        const RunResult r = run(KORVELIN_FAULTS_EXE, undo, d.path(), "", {"KORVELIN_FAULT_KILL=" + std::to_string(ks[i])});
        signals[i] = r.signal;
        problems[i] = given_back(d);
    });
    for (size_t i = 0; i < ks.size(); ++i) {
        EXPECT_EQ(signals[i], SIGKILL) << "write " << ks[i];
        EXPECT_EQ(problems[i], "") << "--undo killed at write " << ks[i] << " of " << writes;
    }
}

// A small repaired pair: one pointer blanked, one memo length answered.
struct Repaired {
    TempDir d;
    std::map<std::string, Bytes> before;
    Table table{ktest::kDbase4, {{"NAME", 'C', 8}, {"NOTES", 'M', 10}}};
    Repaired() {
        MemoFile memo(ktest::kDbase4, 512, 4);
        memo.dbase4(1, "hello").dbase4_header(2, 5000).blocks(4);
        table.records = {{"Anna", ptr(99)}, {"Bert", ptr(1)}, {"Cleo", ptr(2)}};
        before = {{"T.DBF", text(table.bytes())}, {"T.DBT", text(memo.bytes())}};
        put_files(d, before);
        const RunResult r = run(KORVELIN_EXE, {"T.DBF", "/B"}, d.path(), "100\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(d.exists(kUndo));
    }
};

TEST(UndoRestore, GivesBackAndSaysWhatItDidInTextAndJson) {
    for (const bool json : {false, true}) {
        Repaired p;
        std::vector<std::string> args{"--undo", kUndo};
        if (json) args.push_back("--json");
        const RunResult r = run(KORVELIN_EXE, args, p.d.path());
        EXPECT_EQ(r.status, 0) << r.err;
        if (json) {
            EXPECT_EQ(r.out,
                      "{\"line\":\"undo\",\"undo_file\":\"T.DBF.undo\",\"table\":\"T.DBF\",\"table_ranges\":1,"
                      "\"memo\":\"T.DBT\",\"memo_ranges\":1,\"entries\":2,\"forced\":false}\n");
        } else {
            EXPECT_NE(r.out.find("Restored 1 ranges of T.DBF and 1 of T.DBT from T.DBF.undo.\n"), std::string::npos)
                << r.out;
        }
        EXPECT_EQ(files_of(p.d), p.before);
    }
}

TEST(UndoRestore, RefusesFilesChangedSinceTheRepairAndForceRestoresAnyway) {
    struct Case {
        const char* what;
        const char* file;
        size_t offset;
        const char* message;
    };
    Repaired probe;
    const size_t pointer = probe.table.offset(0, 1);
    const Case cases[] = {
        {"a byte of the blanked pointer", "T.DBF", pointer + 9,
         "Undo refused: T.DBF changed since the repair: the 2 bytes at offset 114 hold neither what the repair found "
         "there nor what it wrote; nothing was written (--force restores anyway).\n"},
        {"the table header's date", "T.DBF", 2,
         "Undo refused: T.DBF changed since the repair: its header is not the one the repair found; nothing was "
         "written (--force restores anyway).\n"},
        {"the memo file grew", "T.DBT", SIZE_MAX,
         "Undo refused: T.DBT changed since the repair: it is 2049 bytes long, the repair found 2048; nothing was "
         "written (--force restores anyway).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Repaired p;
        Bytes b = read_file(p.d / c.file);
        if (c.offset == SIZE_MAX) b.push_back('x');
        else b[c.offset] = 'Z';
        write_file(p.d / c.file, b);
        const auto changed = files_of(p.d);
        const RunResult r = run(KORVELIN_EXE, {"--undo", kUndo}, p.d.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(files_of(p.d), changed);   // the undo file too

        const RunResult f = run(KORVELIN_EXE, {"--undo", kUndo, "--force"}, p.d.path());
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.err.rfind("Restored with --force: ", 0), 0u) << f.err;
        EXPECT_FALSE(p.d.exists(kUndo));
        // Every recorded range has its bytes before; a change elsewhere stays.
        auto want = p.before;
        if (c.offset == SIZE_MAX) want[c.file].push_back('x');
        else if (c.offset == 2) want[c.file][2] = 'Z';
        EXPECT_EQ(files_of(p.d), want);
    }
}

// Runs the program with standard input on a pipe; when the prompt has reached
// the standard output file, calls meanwhile(), then writes the answer.
int run_with_pause(const std::string& dir, const std::vector<std::string>& args, const std::string& prompt,
                   const std::string& answer, const std::function<void()>& meanwhile) {
    int in[2];
    if (::pipe(in) != 0) return -1;
    const std::string out = dir + ".out";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::dup2(in[0], 0);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(in[1]);
        std::vector<char*> argv{const_cast<char*>(KORVELIN_EXE)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KORVELIN_EXE, argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    for (int tries = 0; tries < 2000; ++tries) {
        if (read_file(out).find(prompt) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    meanwhile();
    (void)!::write(in[1], answer.data(), answer.size());
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::remove(out.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UndoRuns, AChangeAnotherProgramMakesWhileTheRepairWaitsStays) {
    TempDir d;
    Table table{ktest::kDbase4, {{"NAME", 'C', 8}, {"NOTES", 'M', 10}}};
    MemoFile memo(ktest::kDbase4, 512, 4);
    memo.dbase4(1, "hello").dbase4_header(2, 5000).blocks(4);
    // The question comes with record 1; the lost pointer of record 2 is blanked
    // after the answer, from the window that read all three records before.
    table.records = {{"Anna", ptr(2)}, {"Bert", ptr(99)}, {"Cleo", ptr(1)}};
    put_files(d, {{"T.DBF", text(table.bytes())}, {"T.DBT", text(memo.bytes())}});
    const size_t name_of_cleo = table.offset(2, 0);
    const int status = run_with_pause(d.path(), {"T.DBF", "/B"}, "safe guess)? ", "100\n", [&] {
        // Another program renames Cleo and writes into the memo file's last block.
        Bytes t = read_file(d / "T.DBF");
        t.replace(name_of_cleo, 4, "Dora");
        write_file(d / "T.DBF", t);
        Bytes m = read_file(d / "T.DBT");
        m.replace(1800, 5, "other");
        write_file(d / "T.DBT", m);
    });
    EXPECT_EQ(status, 0);
    const Bytes t = read_file(d / "T.DBF"), m = read_file(d / "T.DBT");
    EXPECT_EQ(t.substr(name_of_cleo, 4), "Dora");
    EXPECT_EQ(t.substr(table.offset(1, 1), 10), std::string(10, ' '));
    EXPECT_EQ(m.substr(1800, 5), "other");
    EXPECT_EQ(ktest::get_le32(ktest::bytes_of(m), 1028), 108u);   // the answer, 100 + 8
}

}  // namespace
