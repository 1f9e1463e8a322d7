// libFuzzer target: runs the whole checker on a fuzzer-made table, memo file,
// command line and standard input, in a private temporary directory.
//
// The input layout is in fuzz/fuzz_input.h: switches, table bytes, memo bytes
// and answer lines, with an optional seam call to fail.
//
// A run writes only what its switches ask for: fuzz_input::check_files compares
// the files after the run with the input (a run without repair switches leaves
// them as they were; /F only blanks memo pointers and rewrites the headers).
//
// The checker ends through exit() (status 0 or 2), so each input runs in a
// forked child.  Any other end of the child (a signal, a sanitizer report, the
// alarm that stops a hang) is a finding: the parent prints what the child wrote
// on standard error and aborts, and libFuzzer keeps the input.  The child copies
// its coverage counters into shared memory on its way out, so that the parent's
// libFuzzer sees which code the input reached.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "fuzz/fuzz_input.h"
#include "support/fs.h"

extern "C" {
// Bounds of the inline 8-bit coverage counters that -fsanitize=fuzzer adds.
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

namespace {

constexpr unsigned kAlarmSeconds = 10;

struct Shared {
    uint8_t* counters = nullptr;
    size_t size = 0;
};

Shared& shared() {
    static Shared s = [] {
        Shared r;
        if (__start___sancov_cntrs != nullptr && +__stop___sancov_cntrs > +__start___sancov_cntrs) {
            r.size = static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
            void* p = mmap(nullptr, r.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) r.counters = static_cast<uint8_t*>(p);
        }
        return r;
    }();
    return s;
}

const std::string& work_dir() {
    static const std::string dir = [] {
        const char* base = getenv("TMPDIR");
        std::string t = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvelin-fuzz-XXXXXX";
        if (mkdtemp(t.data()) == nullptr) abort();
        return t;
    }();
    return dir;
}

void clear_dir(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) abort();
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    for (const auto& n : names) {
        const std::string p = dir + "/" + n;
        if (unlink(p.c_str()) != 0) rmdir(p.c_str());
    }
}

void write_file(const std::string& path, std::string_view bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) abort();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) abort();
        done += static_cast<size_t>(w);
    }
    close(fd);
}

long g_fail_at = 0;   // in the child: the seam call to fail, 0 for none
long g_calls = 0;

bool fail_kth(FsOp) { return ++g_calls == g_fail_at; }

void child_exit(int status, void*) {
    Shared& s = shared();
    if (s.counters != nullptr) std::memcpy(s.counters, __start___sancov_cntrs, s.size);
    _exit(status);
}

[[noreturn]] void run_child(const std::string& dir, std::vector<std::string>& args) {
    signal(SIGALRM, SIG_DFL);
    alarm(kAlarmSeconds);
    if (chdir(dir.c_str()) != 0) _exit(111);
    const int in = open("stdin.txt", O_RDONLY);
    const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(111);
    on_exit(child_exit, nullptr);
    if (g_fail_at > 0) fs_set_fault_hook(fail_kth);
    std::vector<char*> argv;
    static char program[] = "korvelin";
    argv.push_back(program);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    exit(korvelin_main(static_cast<int>(argv.size() - 1), argv.data()));
}

std::string read_file(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

[[noreturn]] void finding(const std::string& dir, const char* what, int value) {
    std::fprintf(stderr, "\n==== korvelin child: %s %d; its standard error:\n", what, value);
    if (FILE* f = std::fopen((dir + "/stderr.txt").c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) std::fwrite(buf, 1, n, stderr);
        std::fclose(f);
    }
    std::fprintf(stderr, "\n====\n");
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input::Input in;
    if (!fuzz_input::decode(std::string_view(reinterpret_cast<const char*>(data), size), in)) return 0;
    const std::string& dir = work_dir();
    clear_dir(dir);

    std::vector<std::string> args{"T.DBF"};
    args.insert(args.end(), in.args.begin(), in.args.end());
    g_fail_at = in.fail_at;
    write_file(dir + "/T.DBF", in.table);
    if (in.has_memo) {
        write_file(dir + "/T.DBT", in.memo);
        write_file(dir + "/T.FPT", in.memo);
    }
    write_file(dir + "/stdin.txt", in.stdin_text);

    Shared& s = shared();
    if (s.counters != nullptr) std::memset(s.counters, 0, s.size);
    const pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) run_child(dir, args);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) abort();
    }
    if (s.counters != nullptr)
        for (size_t i = 0; i < s.size; ++i)
            if (s.counters[i] > __start___sancov_cntrs[i]) __start___sancov_cntrs[i] = s.counters[i];
    if (WIFSIGNALED(status)) finding(dir, "ended by signal", WTERMSIG(status));
    if (!WIFEXITED(status)) finding(dir, "ended with status word", status);
    const int code = WEXITSTATUS(status);
    if (code != 0 && code != 2) finding(dir, "exited with status", code);

    const std::string wrong = fuzz_input::check_files(in, read_file(dir + "/T.DBF"), read_file(dir + "/T.DBT"),
                                                      read_file(dir + "/T.FPT"), read_file(dir + "/stdout.txt"));
    if (!wrong.empty()) finding(dir, (wrong + "; exit status").c_str(), code);
    return 0;
}
