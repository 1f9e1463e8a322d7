// libFuzzer target: runs the whole checker on a fuzzer-made table, memo file,
// command line and standard input, in a private temporary directory.
//
// Input layout: four sections separated by the marker "|KV|":
//   switches   text; blank-separated words, each kept only when it is one of the
//              switches /F /T /B /I /S /L /X /O /3 /4 /7 /R /J (with a number);
//              a word !k makes the k-th call of the file-slot fault seam fail
//              (an open, read, write, seek, size, close, delete or allocation)
//   table      bytes of T.DBF (at most 64 KiB)
//   memo       bytes of T.DBT and of T.FPT (at most 64 KiB); no memo file at all
//              when the section is missing
//   stdin      the operator's answer lines (at most 4 KiB)
//
// A run that was not asked to repair a file must leave it as it was: without /F
// or /B the table, and without /F, /T or /B the memo file, are compared with the
// input after the run.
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
#include "support/fs.h"

extern "C" {
// Bounds of the inline 8-bit coverage counters that -fsanitize=fuzzer adds.
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

namespace {

constexpr std::string_view kMarker = "|KV|";
constexpr size_t kMaxFile = 64 * 1024;
constexpr size_t kMaxStdin = 4 * 1024;
constexpr size_t kMaxArgs = 12;
constexpr size_t kMaxArgLength = 16;
// /L asks for as many threading steps as its number; larger values only cost time.
constexpr long kMaxBlockLimit = 200000;
constexpr unsigned kAlarmSeconds = 10;

struct Shared {
    uint8_t* counters = nullptr;
    size_t size = 0;
};

Shared& shared() {
    static Shared s = [] {
        Shared r;
        if (__start___sancov_cntrs != nullptr && __stop___sancov_cntrs > __start___sancov_cntrs) {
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

std::vector<std::string_view> split(std::string_view in) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = in.find(kMarker);
        if (at == std::string_view::npos || parts.size() == 3) {
            parts.push_back(in);
            return parts;
        }
        parts.push_back(in.substr(0, at));
        in.remove_prefix(at + kMarker.size());
    }
}

long g_fail_at = 0;   // in the child: the seam call to fail, 0 for none
long g_calls = 0;

bool fail_kth(FsOp) { return ++g_calls == g_fail_at; }

// The switch words of the first section, as the checker would get them; a word
// !k sets the seam call to fail.
std::vector<std::string> switches(std::string_view text, long& fail_at) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size() && out.size() < kMaxArgs) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t')) ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\n' && text[j] != '\t') ++j;
        std::string w(text.substr(i, std::min(j - i, kMaxArgLength)));
        i = j;
        w.erase(std::find(w.begin(), w.end(), '\0'), w.end());
        if (w.size() >= 2 && w[0] == '!') {
            fail_at = std::strtol(w.c_str() + 1, nullptr, 10);
            continue;
        }
        if (w.size() < 2 || w[0] != '/' || std::strchr("FfTtBbIiSsLlXxOo347RrJj", w[1]) == nullptr) continue;
        if (w[1] == 'L' || w[1] == 'l') {
            const long n = std::strtol(w.c_str() + 2, nullptr, 10);
            if (n > kMaxBlockLimit) w = "/L" + std::to_string(kMaxBlockLimit);
        }
        out.push_back(std::move(w));
    }
    return out;
}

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
    const int out = open("/dev/null", O_WRONLY);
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
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const auto parts = split(in);
    if (parts.size() < 2) return 0;   // a table is needed
    const std::string& dir = work_dir();
    clear_dir(dir);

    std::vector<std::string> args{"T.DBF"};
    g_fail_at = 0;
    for (auto& s : switches(parts[0], g_fail_at)) args.push_back(std::move(s));
    write_file(dir + "/T.DBF", parts[1].substr(0, kMaxFile));
    if (parts.size() > 2) {
        write_file(dir + "/T.DBT", parts[2].substr(0, kMaxFile));
        write_file(dir + "/T.FPT", parts[2].substr(0, kMaxFile));
    }
    write_file(dir + "/stdin.txt", parts.size() > 3 ? parts[3].substr(0, kMaxStdin) : std::string_view{});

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

    bool fix_dbf = false, fix_memo = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const char c = static_cast<char>(args[i][1] | 0x20);
        fix_dbf |= c == 'f' || c == 'b';
        fix_memo |= c == 't' || c == 'b';
    }
    if (!fix_dbf && read_file(dir + "/T.DBF") != parts[1].substr(0, kMaxFile))
        finding(dir, "changed the table without /F or /B; status", code);
    if (!fix_dbf && !fix_memo && parts.size() > 2)
        for (const char* name : {"/T.DBT", "/T.FPT"})
            if (read_file(dir + name) != parts[2].substr(0, kMaxFile))
                finding(dir, "changed the memo file without /F, /T or /B; status", code);
    return 0;
}
