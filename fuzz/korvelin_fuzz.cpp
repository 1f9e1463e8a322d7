// libFuzzer target: runs the whole checker on a fuzzer-made table, memo file,
// command line and standard input, in a private temporary directory.
//
// The input layout is in fuzz/fuzz_input.h: switches, table bytes, memo bytes
// and answer lines, with an optional seam call to fail.
//
// A run writes only what its switches ask for, and all of what its report says
// it repaired: fuzz_input::check_files compares the files after the run with the
// input and the report.  Besides:
//  - an input whose fault seam call fails a read or write of a file must end
//    with status 2; when that call was a refused read, the files must hold
//    exactly what the run had written before it (the same run stopped at that
//    call, in a forked child, gives the reference): nothing is judged or
//    repaired from a read that failed;
//  - every 100th repairing input that runs to its end is run once more on the
//    files it left, with no answer lines: that run changes no byte and reports
//    no Deleted or Lost field that the first one cleared (KORVELIN_FUZZ_AGAIN_EVERY
//    sets another number, 0 for none);
//  - every 10th input that asks for the block order (/X or /O) with --quiet and
//    sets no fault seam call is run once more without --quiet (not in fork mode),
//    on fresh copies of its files in the same directory (an undo file names it):
//    both runs give the same exit status, standard output and files (the table,
//    both memo files and an undo file); only standard error differs (the second,
//    to a file, writes step lines).  A quiet run may judge the block order in the
//    record scan, the other always makes work records and walks them; the harness
//    checks that the first run was quiet and the second not
//    (KORVELIN_FUZZ_QUIET_EVERY sets another number, 0 for none).
//
// Three ways to run an input, chosen by KORVELIN_FUZZ_MODE:
//
//  in-process (the default)  korvelin_main runs in the fuzzer's own process.
//      Every input starts from the state a new process has: the file slot table
//      is built anew on fresh standard input, output and error files (fs_reset),
//      the error state is cleared, the fault seam unset, the working directory
//      set (and the fuzzer's own restored after the run).  korvelin_main
//      returns for every end of a run, a fatal report included (it unwinds the
//      run's frames as an exception), and the harness then writes out the
//      buffers as the exit of the program would.  A block the run allocated and
//      did not free is a leak that the sanitizer reports.  What a
//      process-wide global of the program would carry from one input to the
//      next is listed in fuzz/state.txt, which fuzz/state_check.sh compares with
//      the program's objects.  Every KORVELIN_FUZZ_CHECK_EVERY-th input (default
//      1000, 0 for none) is run once more in a new process (this binary started
//      anew) and both runs must give the same exit status, standard output,
//      standard error and files.
//  compare   every input in-process and in a new process, compared as above.
//  fork      each input in a forked child (the way of earlier versions: slower,
//      nothing shared with earlier inputs); its coverage counters are copied
//      back through shared memory.
//
// Any crash, sanitizer report or hang (libFuzzer's -timeout in-process, an alarm
// in a child) is a finding and libFuzzer keeps the input; so is a run that ends
// other than with status 0 or 2 (or 1 with --exit-code), writes to its standard
// streams or its files what its options do not allow (fuzz_input::check_output
// and check_files), or runs differently in-process and in a new process.  The harness then prints what the
// run wrote on standard error.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <dirent.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/report.h"
#include "app/run.h"
#include "fuzz/fuzz_input.h"
#include "support/err.h"
#include "support/fs.h"

namespace {

constexpr unsigned kAlarmSeconds = 10;

enum class Mode { InProcess, Compare, Fork };

Mode g_mode = Mode::InProcess;
long g_check_every = 1000;
long g_again_every = 100;   // KORVELIN_FUZZ_AGAIN_EVERY: the repairing runs made twice
long g_quiet_every = 10;    // KORVELIN_FUZZ_QUIET_EVERY: the quiet block-order runs made again aloud
long g_inputs = 0;
std::string g_self;   // this binary, started anew for a run in a new process

// The inline 8-bit coverage counters that -fsanitize=fuzzer adds, found through
// the section headers of this binary.  (Referring to the linker's
// __start___sancov_cntrs from this file makes the link give the coverage
// constructor null bounds, and libFuzzer would see no coverage at all.)
std::pair<uint8_t*, size_t> coverage_counters() {
    std::string elf;
    {
        const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {nullptr, 0};
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) elf.append(buf, static_cast<size_t>(n));
        close(fd);
    }
    if (elf.size() < sizeof(Elf64_Ehdr)) return {nullptr, 0};
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.data(), sizeof eh);
    const uint64_t table_end = eh.e_shoff + uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr);
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || table_end > elf.size() || eh.e_shstrndx >= eh.e_shnum)
        return {nullptr, 0};
    auto header = [&](size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, elf.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
        return sh;
    };
    const Elf64_Shdr names = header(eh.e_shstrndx);
    uintptr_t base = 0;
    dl_iterate_phdr([](dl_phdr_info* info, size_t, void* out) {
        *static_cast<uintptr_t*>(out) = info->dlpi_addr;
        return 1;   // the first object is the program itself
    }, &base);
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = header(i);
        if (names.sh_offset + sh.sh_name >= elf.size()) continue;
        if (std::strcmp(elf.c_str() + names.sh_offset + sh.sh_name, "__sancov_cntrs") == 0)
            return {reinterpret_cast<uint8_t*>(base + sh.sh_addr), static_cast<size_t>(sh.sh_size)};
    }
    return {nullptr, 0};
}

struct Shared {
    uint8_t* own = nullptr;        // this process's counters
    uint8_t* counters = nullptr;   // the child's copy, in shared memory
    size_t size = 0;
};

Shared& shared() {
    static Shared s = [] {
        Shared r;
        const auto [own, size] = coverage_counters();
        if (own != nullptr && size > 0) {
            void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) {
                r.own = own;
                r.counters = static_cast<uint8_t*>(p);
                r.size = size;
            }
        }
        return r;
    }();
    return s;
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

bool dir_empty(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) abort();
    bool empty = true;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    closedir(d);
    return empty;
}

const std::string& work_dir();

void remove_work_dir() {
    const std::string& dir = work_dir();
    for (const char* sub : {"/a", "/b", "/tmp"}) {
        clear_dir(dir + sub);
        rmdir((dir + sub).c_str());
    }
    rmdir(dir.c_str());
}

// The work directory: under $TMPDIR, else /dev/shm (memory) when it can be
// written, else /tmp.  Its subdirectories "a" and "b" hold the files of the two
// runs of an input that is compared, and "tmp" becomes the runs' $TMPDIR: the
// temporary work files of every run go there, where a run that left its own
// behind is seen (and a run stopped at a call, as a killed one would, leaves
// them in no directory but this one).
const std::string& work_dir() {
    static const std::string dir = [] {
        const char* base = getenv("TMPDIR");
        std::string root = base != nullptr && *base != '\0' ? base : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        std::string t = root + "/korvelin-fuzz-XXXXXX";
        if (mkdtemp(t.data()) == nullptr) abort();
        for (const char* sub : {"/a", "/b", "/tmp"})
            if (mkdir((t + sub).c_str(), 0755) != 0) abort();
        if (setenv("TMPDIR", (t + "/tmp").c_str(), 1) != 0) abort();
        return t;
    }();
    static const bool removed_at_exit = std::atexit(remove_work_dir) == 0;
    (void)removed_at_exit;
    return dir;
}

void write_file(const std::string& path, std::string_view bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) abort();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) abort();
        done += static_cast<size_t>(w);
    }
    close(fd);
}

std::string read_file(const std::string& path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// The input's files in dir, as the run finds them.
void lay_out(const std::string& dir, const fuzz_input::Input& in) {
    clear_dir(dir);
    write_file(dir + "/T.DBF", in.table);
    if (in.has_memo) {
        const fuzz_input::MemoFiles m = fuzz_input::memo_files(in);
        write_file(dir + "/T.DBT", m.dbt);
        write_file(dir + "/T.FPT", m.fpt);
    }
    write_file(dir + "/stdin.txt", in.stdin_text);
}

// What a run left behind.
struct Outcome {
    int status = 0;
    std::string out, err, dbf, dbt, fpt;
    std::string undo;   // T.DBF.undo, when a repair made one (it names the directory it was made in)
};

Outcome collect(const std::string& dir, int status) {
    Outcome o;
    o.status = status;
    o.out = read_file(dir + "/stdout.txt");
    o.err = read_file(dir + "/stderr.txt");
    o.dbf = read_file(dir + "/T.DBF");
    o.dbt = read_file(dir + "/T.DBT");
    o.fpt = read_file(dir + "/T.FPT");
    o.undo = read_file(dir + "/T.DBF.undo");
    return o;
}

long g_fail_at = 0;   // the seam call to fail, 0 for none
int g_fail_errno = EIO;
bool g_fail_carried_out = false;
long g_stop_at = 0;   // the seam call at which a reference run stops, 0 for none
long g_calls = 0;

// The call that failed: its operation and slot.
struct Failed {
    bool fired = false;
    FsOp op = FsOp::Open;
    int slot = -1;
};
Failed g_failed;

bool fail_kth(FsOp op) {
    ++g_calls;
    if (g_calls == g_stop_at) {
        fs_flush_all();
        _exit(3);
    }
    if (g_calls != g_fail_at) return false;
    g_failed = Failed{true, op, fs_fault_slot()};
    errno = g_fail_errno;
    return true;
}

void arm_fault() {
    g_calls = 0;
    g_failed = Failed{};
    if (g_fail_at > 0 || g_stop_at > 0)
        fs_set_fault_hook(fail_kth, g_fail_carried_out ? FsFaultEffect::CarriedOut : FsFaultEffect::Refused);
}

std::vector<char*> make_argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    static char program[] = "korvelin";
    argv.push_back(program);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// ---------------------------------------------------------------------------
// In-process runs.

int g_home = -1;   // the fuzzer's working directory, restored after each run

int run_in_process(const std::string& dir, std::vector<std::string>& args) {
    if (g_home < 0) g_home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_home < 0 || chdir(dir.c_str()) != 0) abort();
    const int in = open("stdin.txt", O_RDONLY | O_CLOEXEC);
    const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || err < 0) abort();
    fs_reset(in, out, err);
    err_set_code(ErrCode::None);
    err_set_context(nullptr);
    err_set_subject(nullptr);
    arm_fault();
    std::vector<char*> argv = make_argv(args);
    const int status = korvelin_main(static_cast<int>(argv.size() - 1), argv.data());
    fs_flush_all();   // what exit does, with the fault seam still set
    fs_reset(-1, -1, -1);
    close(in);
    close(out);
    close(err);
    if (fchdir(g_home) != 0) abort();
    return status;
}

// ---------------------------------------------------------------------------
// Runs in a new process: this binary started again with KORVELIN_FUZZ_CHILD
// naming the directory; LLVMFuzzerInitialize then runs the checker there and
// ends through exit, as the program does.

constexpr const char* kChildDir = "KORVELIN_FUZZ_CHILD";
constexpr const char* kChildArgs = "KORVELIN_FUZZ_ARGS";
constexpr const char* kChildFailAt = "KORVELIN_FUZZ_FAIL_AT";
constexpr const char* kChildFailErrno = "KORVELIN_FUZZ_FAIL_ERRNO";
constexpr const char* kChildFailDone = "KORVELIN_FUZZ_FAIL_DONE";

// The checker's exit status, or a status word with another end.
int run_new_process(const std::string& dir, const std::vector<std::string>& args) {
    std::string joined;
    for (const auto& a : args) joined += a + "\n";
    const pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        setenv(kChildDir, dir.c_str(), 1);
        setenv(kChildArgs, joined.c_str(), 1);
        setenv(kChildFailAt, std::to_string(g_fail_at).c_str(), 1);
        setenv(kChildFailErrno, std::to_string(g_fail_errno).c_str(), 1);
        setenv(kChildFailDone, g_fail_carried_out ? "1" : "0", 1);
        char* argv[] = {g_self.data(), nullptr};
        execv(g_self.c_str(), argv);
        _exit(111);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) abort();
    return status;
}

[[noreturn]] void child_main(const char* dir, const char* joined, const char* fail_at) {
    signal(SIGALRM, SIG_DFL);
    alarm(kAlarmSeconds);
    if (chdir(dir) != 0) _exit(111);
    const int in = open("stdin.txt", O_RDONLY);
    const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(111);
    close(in);
    close(out);
    close(err);
    std::vector<std::string> args;
    for (std::string_view rest = joined; !rest.empty();) {
        const size_t nl = rest.find('\n');
        args.emplace_back(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    g_fail_at = std::strtol(fail_at, nullptr, 10);
    if (const char* e = getenv(kChildFailErrno)) g_fail_errno = static_cast<int>(std::strtol(e, nullptr, 10));
    if (const char* d = getenv(kChildFailDone)) g_fail_carried_out = std::strcmp(d, "1") == 0;
    arm_fault();
    std::vector<char*> argv = make_argv(args);
    exit(korvelin_main(static_cast<int>(argv.size() - 1), argv.data()));
}

// ---------------------------------------------------------------------------
// Runs in a forked child.

void fork_child_exit(int status, void*) {
    Shared& s = shared();
    if (s.counters != nullptr) std::memcpy(s.counters, s.own, s.size);
    _exit(status);
}

[[noreturn]] void run_fork_child(const std::string& dir, std::vector<std::string>& args) {
    signal(SIGALRM, SIG_DFL);
    alarm(kAlarmSeconds);
    if (chdir(dir.c_str()) != 0) _exit(111);
    const int in = open("stdin.txt", O_RDONLY);
    const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(111);
    // The state a new process has, whatever inputs ran in this one before.
    fs_reset(0, 1, 2);
    err_set_code(ErrCode::None);
    err_set_context(nullptr);
    err_set_subject(nullptr);
    if (g_stop_at == 0) on_exit(fork_child_exit, nullptr);
    arm_fault();
    std::vector<char*> argv = make_argv(args);
    exit(korvelin_main(static_cast<int>(argv.size() - 1), argv.data()));
}

int run_forked(const std::string& dir, std::vector<std::string>& args) {
    Shared& s = shared();
    if (s.counters != nullptr) std::memset(s.counters, 0, s.size);
    const pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) run_fork_child(dir, args);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) abort();
    if (s.counters != nullptr)
        for (size_t i = 0; i < s.size; ++i)
            if (s.counters[i] > s.own[i]) s.own[i] = s.counters[i];
    return status;
}

// ---------------------------------------------------------------------------

[[noreturn]] void finding(const std::string& what, const std::string& err) {
    std::fprintf(stderr, "\n==== korvelin run: %s; its standard error:\n", what.c_str());
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fprintf(stderr, "\n====\n");
    abort();
}

// The exit status of a process that ended by itself; a signal is a finding
// (which statuses are allowed is check_output's matter).
int exit_code(int status, const std::string& dir) {
    const std::string err = read_file(dir + "/stderr.txt");
    if (WIFSIGNALED(status)) finding("ended by signal " + std::to_string(WTERMSIG(status)), err);
    if (!WIFEXITED(status)) finding("ended with status word " + std::to_string(status), err);
    return WEXITSTATUS(status);
}

// A text with the names of the run's temporary work files ("/korvelin-<pid>-<8
// hex digits>", of the process and a random number) made the same: they differ
// between any two processes.
std::string same_work_names(std::string t) {
    static constexpr std::string_view kStem = "/korvelin-";
    for (size_t at = t.find(kStem); at != std::string::npos; at = t.find(kStem, at + 1)) {
        size_t i = at + kStem.size(), digits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
        if (digits == 0 || i + 9 > t.size() || t[i] != '-') continue;
        bool hex = true;
        for (size_t k = i + 1; k < i + 9; ++k) hex &= std::isxdigit(static_cast<unsigned char>(t[k])) != 0;
        if (hex) t.replace(at + kStem.size(), i + 9 - (at + kStem.size()), "N-N");
    }
    return t;
}

const char* first_difference(const Outcome& a, const Outcome& b) {
    if (a.status != b.status) return "the exit status";
    if (same_work_names(a.out) != same_work_names(b.out)) return "standard output";
    if (same_work_names(a.err) != same_work_names(b.err)) return "standard error";
    if (a.dbf != b.dbf) return "T.DBF";
    if (a.dbt != b.dbt) return "T.DBT";
    if (a.fpt != b.fpt) return "T.FPT";
    return nullptr;
}

// Whether the switches ask for the block order (/X, /O in either case).
bool block_order_asked(const fuzz_input::Input& in) {
    return std::any_of(in.args.begin(), in.args.end(), [](const std::string& w) {
        return w.size() >= 2 && w[0] == '/' && std::strchr("XxOo", w[1]) != nullptr;
    });
}

// Every g_quiet_every-th quiet block-order run, made once more without --quiet
// on the input's own files laid out anew in a, where the first run was made (an
// undo file names its directory): the same status, standard output and files.
void quiet_again(const fuzz_input::Input& in, const std::vector<std::string>& args, const Outcome& run, bool run_quiet) {
    static long asked = 0;
    if (!in.quiet || g_quiet_every <= 0 || !block_order_asked(in) || ++asked % g_quiet_every != 0) return;
    std::vector<std::string> aloud;
    for (const auto& w : args)
        if (w != "--quiet") aloud.push_back(w);
    const std::string a = work_dir() + "/a";
    const std::string tmp = work_dir() + "/tmp";
    lay_out(a, in);
    clear_dir(tmp);
    progress_set_quiet(true);
    const Outcome again = collect(a, run_in_process(a, aloud));
    const bool again_quiet = progress_quiet();
    // A run that stopped before the checking set neither flag; one that reached it
    // did so in both runs (the options are the same but for --quiet).
    if (run_quiet && again_quiet) finding("the run without --quiet was quiet", again.err);
    if (!dir_empty(tmp)) finding("the run without --quiet left temporary work files behind", again.err);
    const char* what = nullptr;
    if (run.status != again.status) what = "the exit status";
    else if (same_work_names(run.out) != same_work_names(again.out)) what = "standard output";
    else if (run.dbf != again.dbf) what = "T.DBF";
    else if (run.dbt != again.dbt) what = "T.DBT";
    else if (run.fpt != again.fpt) what = "T.FPT";
    else if (run.undo != again.undo) what = "T.DBF.undo";
    if (what != nullptr) {
        const auto head = [](const std::string& t) { return t.size() <= 4096 ? t : t.substr(0, 4096) + "..."; };
        finding(std::string("with --quiet and without it the run differs in ") + what + "; exit status " +
                    std::to_string(run.status) + " quiet, " + std::to_string(again.status) +
                    " without; standard output with --quiet:\n" + head(run.out) + "\nwithout:\n" + head(again.out),
                again.err);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = getenv(kChildDir)) {
        const char* args = getenv(kChildArgs);
        const char* fail_at = getenv(kChildFailAt);
        child_main(dir, args != nullptr ? args : "", fail_at != nullptr ? fail_at : "0");
    }
    if (const char* m = getenv("KORVELIN_FUZZ_MODE")) {
        const std::string_view mode = m;
        if (mode == "fork") g_mode = Mode::Fork;
        else if (mode == "compare") g_mode = Mode::Compare;
        else if (mode == "in-process" || mode.empty()) g_mode = Mode::InProcess;
        else {
            std::fprintf(stderr, "KORVELIN_FUZZ_MODE: in-process, compare or fork, not %s\n", m);
            exit(1);
        }
    }
    if (const char* n = getenv("KORVELIN_FUZZ_CHECK_EVERY")) g_check_every = std::strtol(n, nullptr, 10);
    if (const char* n = getenv("KORVELIN_FUZZ_AGAIN_EVERY")) g_again_every = std::strtol(n, nullptr, 10);
    if (const char* n = getenv("KORVELIN_FUZZ_QUIET_EVERY")) g_quiet_every = std::strtol(n, nullptr, 10);
    // With _BLOCKS the work files are made in the run's directory and kept: no
    // run would judge the block order in the record scan, and check_files would
    // see files the input did not lay out.
    unsetenv("_BLOCKS");
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) g_self.assign(self, static_cast<size_t>(n));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input::Input in;
    if (!fuzz_input::decode(std::string_view(reinterpret_cast<const char*>(data), size), in)) return 0;
    const std::string a = work_dir() + "/a";
    std::vector<std::string> args{"T.DBF"};
    args.insert(args.end(), in.args.begin(), in.args.end());
    g_fail_at = in.fail_at;
    g_fail_errno = in.fail_errno;
    g_fail_carried_out = in.fail_carried_out;
    g_stop_at = 0;
    ++g_inputs;

    lay_out(a, in);
    const std::string tmp = work_dir() + "/tmp";
    clear_dir(tmp);
    Outcome run;
    bool run_quiet = false;
    if (g_mode == Mode::Fork) {
        run = collect(a, exit_code(run_forked(a, args), a));
    } else {
        // Set by every run that reaches the checking (the options parsed): the
        // flag after the run tells whether it was quiet.
        progress_set_quiet(false);
        run = collect(a, run_in_process(a, args));
        run_quiet = progress_quiet();
        if (g_mode == Mode::Compare || (g_check_every > 0 && g_inputs % g_check_every == 0)) {
            const std::string b = work_dir() + "/b";
            lay_out(b, in);
            const Outcome anew = collect(b, exit_code(run_new_process(b, args), b));
            if (const char* what = first_difference(run, anew))
                finding(std::string("in-process and in a new process the run differs in ") + what +
                            "; in-process exit status " + std::to_string(run.status),
                        run.err);
        }
    }
    const Failed failed = g_failed;
    // Without a fault a run removes the temporary work files it made, however it ended.
    if (!failed.fired && !dir_empty(tmp)) finding("the run left temporary work files behind", run.err);
    const bool file_transfer = failed.fired && (failed.op == FsOp::Read || failed.op == FsOp::Write) &&
                               failed.slot >= kFirstFileSlot;
    const std::string bad_output = fuzz_input::check_output(in, run.status, run.out, run.err);
    if (!bad_output.empty()) finding(bad_output, run.err);
    fuzz_input::RunFacts facts;
    facts.status = run.status;
    facts.carried_out_write = file_transfer && failed.op == FsOp::Write && in.fail_carried_out;
    const std::string wrong = fuzz_input::check_files(in, run.dbf, run.dbt, run.fpt, run.out, facts);
    if (!wrong.empty()) finding(wrong + "; exit status " + std::to_string(run.status), run.err);
    if (g_mode == Mode::Fork) return 0;

    // A read or write of a file that fails stops the run; a refused one leaves the
    // files as they were when it was made.
    if (file_transfer) {
        if (run.status != 2)
            finding(std::string("a failed ") + (failed.op == FsOp::Read ? "read" : "write") + " of a file ended with status " +
                        std::to_string(run.status),
                    run.err);
        // (Not after a write: a batch of repairs that fails takes back what it
        // had written of the failing repair, which the run stopped at the call
        // still holds.)
        if (!in.fail_carried_out && failed.op == FsOp::Read) {
            const std::string b = work_dir() + "/b";
            lay_out(b, in);
            g_stop_at = in.fail_at;
            const long fail_at = g_fail_at;
            g_fail_at = 0;
            const int stopped = run_forked(b, args);
            g_stop_at = 0;
            g_fail_at = fail_at;
            if (!WIFEXITED(stopped) || WEXITSTATUS(stopped) != 3)
                finding("the run stopped at the failing call did not stop there", read_file(b + "/stderr.txt"));
            const Outcome ref = collect(b, 3);
            for (const auto& [name, got, want] : {std::tuple{"T.DBF", &run.dbf, &ref.dbf},
                                                  std::tuple{"T.DBT", &run.dbt, &ref.dbt},
                                                  std::tuple{"T.FPT", &run.fpt, &ref.fpt}})
                if (*got != *want)
                    finding(std::string("after a refused ") + (failed.op == FsOp::Read ? "read" : "write") + ", " + name +
                                " holds more or less than the run had written before it",
                            run.err);
        }
    }

    // A repair's undo file gives back both files as they were laid out, whatever
    // the run did or where it stopped.  (The files of a run taken once more below
    // are that run's; the input's own are checked here first, in a copy of the
    // outcome.)
    if (g_mode != Mode::Fork && access((a + "/T.DBF.undo").c_str(), F_OK) == 0) {
        const long fail_at = g_fail_at;
        g_fail_at = 0;
        const std::string kept_stdin = read_file(a + "/stdin.txt");
        std::vector<std::string> undo_args{"--undo", "T.DBF.undo"};
        const int undone = run_in_process(a, undo_args);
        g_fail_at = fail_at;
        const Outcome back = collect(a, undone);
        const fuzz_input::MemoFiles laid = fuzz_input::memo_files(in);
        if (undone != 0) finding("the repair's undo file was not replayed; exit status " + std::to_string(undone), back.err);
        if (back.dbf != in.table) finding("replaying the undo file did not give the table back", back.err);
        if (in.has_memo && (back.dbt != laid.dbt || back.fpt != laid.fpt))
            finding("replaying the undo file did not give the memo file back", back.err);
        // The run taken once more below starts from what the repair left.
        write_file(a + "/T.DBF", run.dbf);
        if (in.has_memo) {
            write_file(a + "/T.DBT", run.dbt);
            write_file(a + "/T.FPT", run.fpt);
        }
        write_file(a + "/stdin.txt", kept_stdin);
    }

    // Every 100th repairing run that reached its end, once more on what it left.
    static long repairing = 0;
    if ((in.fix_dbf || in.fix_memo) && !failed.fired && (run.status == 0 || run.status == 1) && g_again_every > 0 &&
        ++repairing % g_again_every == 0) {
        write_file(a + "/stdin.txt", "");
        // The undo file of the first run stays with it; the second makes its own.
        (void)unlink((a + "/T.DBF.undo").c_str());
        const long fail_at = g_fail_at;
        g_fail_at = 0;
        const Outcome again = collect(a, run_in_process(a, args));
        g_fail_at = fail_at;
        for (const auto& [name, before, after] : {std::tuple{"T.DBF", &run.dbf, &again.dbf},
                                                  std::tuple{"T.DBT", &run.dbt, &again.dbt},
                                                  std::tuple{"T.FPT", &run.fpt, &again.fpt}})
            if (*before != *after) finding(std::string("a second repairing run changed ") + name, again.err);
        if (!in.json) {
            const fuzz_input::Report first = fuzz_input::parse_report(run.out), second = fuzz_input::parse_report(again.out);
            for (const auto& l : second.lines) {
                if (l.word != "Deleted  " && l.word != "Lost     ") continue;
                for (const auto& f : first.lines)
                    if (f.record_fixed && f.record == l.record && f.field == l.field &&
                        (f.word == "Deleted  " || f.word == "Lost     "))
                        finding("a second run reports a field Deleted or Lost that the first one cleared", again.out);
            }
        }
    }

    // Last, as it lays the input out anew where the first run was made.
    if (in.fail_at == 0) quiet_again(in, args, run, run_quiet);
    return 0;
}
