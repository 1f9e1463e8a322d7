// Replays the fuzz target's seeds (fuzz/corpus/) and every input that once made
// it report a finding (fuzz/regressions/) through the built program, with the
// fuzz target's checks: the run ends by itself with status 0 or 2 (1 with
// --exit-code), writes to its standard streams what its options allow
// (fuzz_input::check_output) and to its files only what its switches ask for
// (fuzz_input::check_files), and a read or write of a file that the seam fails
// ends it with status 2.  An input that asks for the block order (/X or /O) with
// --quiet and sets no seam call to fail is run once more without --quiet, its
// files laid out anew in the same directory (an undo file names it): the same exit
// status, standard output and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fuzz/fuzz_input.h"
#include "tests/robust/robust_util.h"

using namespace robust;

namespace {

std::vector<std::string> inputs() {
    std::vector<std::string> paths;
    for (const char* sub : {"/fuzz/corpus", "/fuzz/regressions"}) {
        const std::string dir = std::string(KORVELIN_SOURCE_DIR) + sub;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.is_regular_file()) paths.push_back(e.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(FuzzInputs, ReplayWithTheFuzzTargetsChecks) {
    const auto paths = inputs();
    ASSERT_FALSE(paths.empty());
    struct Outcome {
        bool decoded = false;
        fuzz_input::Input in;
        Bytes data;
        RunResult r;
        std::map<std::string, Bytes> files;
        bool file_transfer = false;       // the failing call was a read or write of a file
        bool carried_out_write = false;   // ... a write, carried out
        bool aloud_too = false;           // run once more without --quiet
        RunResult aloud;
        std::map<std::string, Bytes> aloud_files;
    };
    const auto block_order = [](const fuzz_input::Input& in) {
        return std::any_of(in.args.begin(), in.args.end(), [](const std::string& w) {
            return w.size() >= 2 && w[0] == '/' && std::strchr("XxOo", w[1]) != nullptr;
        });
    };
    std::vector<Outcome> out(paths.size());
    parallel_for(paths.size(), [&](size_t i) {
        Outcome& o = out[i];
        o.data = read_file(paths[i]);
        o.decoded = fuzz_input::decode(o.data, o.in);
        if (!o.decoded) return;
        TempDir d;
        const auto lay_out = [&] {
            d.clear();
            write_file(d / "T.DBF", Bytes(o.in.table));
            if (o.in.has_memo) {
                const fuzz_input::MemoFiles m = fuzz_input::memo_files(o.in);
                write_file(d / "T.DBT", m.dbt);
                write_file(d / "T.FPT", m.fpt);
            }
        };
        lay_out();
        std::vector<std::string> args{"T.DBF"};
        args.insert(args.end(), o.in.args.begin(), o.in.args.end());
        std::vector<std::string> env;
        const std::string note = d.path() + ".fault";
        if (o.in.fail_at > 0) {
            env.push_back("KORVELIN_FAULT_AT=" + std::to_string(o.in.fail_at));
            env.push_back("KORVELIN_FAULT_ERRNO=" + std::to_string(o.in.fail_errno));
            env.push_back("KORVELIN_FAULT_NOTE=" + note);
            if (o.in.fail_carried_out) env.push_back("KORVELIN_FAULT_DONE=1");
        }
        o.r = run(KORVELIN_FAULTS_EXE, args, d.path(), Bytes(o.in.stdin_text), env, 30);
        o.files = files_of(d);
        // The failed call, "<op> <slot>": a read or write of a file must stop the run.
        const Bytes failed = read_file(note);
        std::remove(note.c_str());
        const size_t sp = failed.find(' ');
        if (sp != std::string::npos) {
            const std::string op = failed.substr(0, sp);
            const long slot = std::strtol(failed.c_str() + sp + 1, nullptr, 10);
            o.file_transfer = (op == "read" || op == "write") && slot >= 5;
            o.carried_out_write = op == "write" && slot >= 5 && o.in.fail_carried_out;
        }
        o.aloud_too = o.in.quiet && o.in.fail_at == 0 && block_order(o.in);
        if (o.aloud_too) {
            std::vector<std::string> aloud;
            for (const auto& a : args)
                if (a != "--quiet") aloud.push_back(a);
            lay_out();
            o.aloud = run(KORVELIN_FAULTS_EXE, aloud, d.path(), Bytes(o.in.stdin_text), {}, 30);
            o.aloud_files = files_of(d);
        }
    });
    for (size_t i = 0; i < paths.size(); ++i) {
        const Outcome& o = out[i];
        SCOPED_TRACE(paths[i]);
        if (!o.decoded) continue;
        EXPECT_FALSE(o.r.timed_out());
        EXPECT_EQ(o.r.signal, 0) << o.r.err;
        EXPECT_EQ(fuzz_input::check_output(o.in, o.r.status, o.r.out, o.r.err), "") << o.r.err;
        const auto file = [&](const char* name) { return o.files.count(name) ? o.files.at(name) : Bytes(); };
        fuzz_input::RunFacts facts;
        facts.status = o.r.status;
        facts.carried_out_write = o.carried_out_write;
        EXPECT_EQ(fuzz_input::check_files(o.in, file("T.DBF"), file("T.DBT"), file("T.FPT"), o.r.out, facts), "");
        if (o.file_transfer) {
            EXPECT_EQ(o.r.status, 2) << o.r.err;
        }
        if (o.aloud_too) {
            EXPECT_EQ(o.aloud.status, o.r.status) << "without --quiet";
            EXPECT_EQ(o.aloud.out, o.r.out) << "without --quiet";
            EXPECT_EQ(o.aloud_files, o.files) << "without --quiet";
        }
    }
    std::printf("[ replay ] %zu inputs\n", paths.size());
}

}  // namespace
