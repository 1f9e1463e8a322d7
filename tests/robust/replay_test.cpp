// Replays the fuzz target's seeds (fuzz/corpus/) and every input that once made
// it report a finding (fuzz/regressions/) through the built program, with the
// fuzz target's checks: the run ends by itself with status 0 or 2 (1 with
// --exit-code), writes to its standard streams what its options allow
// (fuzz_input::check_output) and to its files only what its switches ask for
// (fuzz_input::check_files).
#include <gtest/gtest.h>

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
    };
    std::vector<Outcome> out(paths.size());
    parallel_for(paths.size(), [&](size_t i) {
        Outcome& o = out[i];
        o.data = read_file(paths[i]);
        o.decoded = fuzz_input::decode(o.data, o.in);
        if (!o.decoded) return;
        TempDir d;
        write_file(d / "T.DBF", Bytes(o.in.table));
        if (o.in.has_memo) {
            write_file(d / "T.DBT", Bytes(o.in.memo));
            write_file(d / "T.FPT", Bytes(o.in.memo));
        }
        std::vector<std::string> args{"T.DBF"};
        args.insert(args.end(), o.in.args.begin(), o.in.args.end());
        std::vector<std::string> env;
        if (o.in.fail_at > 0) env.push_back("KORVELIN_FAULT_AT=" + std::to_string(o.in.fail_at));
        o.r = run(KORVELIN_FAULTS_EXE, args, d.path(), Bytes(o.in.stdin_text), env, 30);
        o.files = files_of(d);
    });
    for (size_t i = 0; i < paths.size(); ++i) {
        const Outcome& o = out[i];
        SCOPED_TRACE(paths[i]);
        if (!o.decoded) continue;
        EXPECT_FALSE(o.r.timed_out());
        EXPECT_EQ(o.r.signal, 0) << o.r.err;
        EXPECT_EQ(fuzz_input::check_output(o.in, o.r.status, o.r.out, o.r.err), "") << o.r.err;
        const auto file = [&](const char* name) { return o.files.count(name) ? o.files.at(name) : Bytes(); };
        const bool write_failed = o.r.err.find("Error in writing to file") != std::string::npos;
        EXPECT_EQ(fuzz_input::check_files(o.in, file("T.DBF"), file("T.DBT"), file("T.FPT"), o.r.out, write_failed), "");
    }
    std::printf("[ replay ] %zu inputs\n", paths.size());
}

}  // namespace
