/*
 * Supplies the tools the tests share: byte and text helpers, temporary directories, ways to run
 * code or a program and collect its output, a plan for injected file faults, and builders for
 * table and memo files. The runners send output to files in a temporary directory of their own, or
 * through a terminal, and read it back once the work has ended. The fault plan is one global
 * object, so only one fault scope can be in use at a time. A description text is split into words
 * line by line, and these drive the table and memo builders, whose encoded bytes become the
 * resulting map of files.
 */
#include "tests/support/testlib.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

// POSIX leaves this declaration to the program; run_program copies the inherited environment from
// it.
extern char** environ;

namespace ktest {

// ---------------------------------------------------------------------------
// Bytes

Bytes hex(std::string_view text) {
    // Each group of digits makes one byte, so bytes must be separated: "0A 0B" gives two bytes,
    // while "0A0B" gives the single byte 0B, the low part of the value. Reading stops without an
    // error at the first character that is neither a digit nor a blank.
    Bytes out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
        size_t j = i;
        while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) ++j;
        if (j == i) break;
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(i, j - i)), nullptr, 16)));
        i = j;
    }
    return out;
}

std::string fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // The first vsnprintf call only measures and uses up its argument list, so the second call
    // needs a copy.
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is for the terminating zero, which falls on the string's own terminator. A
    // format error gives an empty string.
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, format, ap2);
    va_end(ap2);
    return s;
}

void put_bytes(Bytes& b, size_t off, const Bytes& src) {
    // Grows with zeros but never shrinks: 2 bytes put at offset 6 of a 4-byte buffer make 8 bytes,
    // with zeros at 4 and 5. The raw and size lines of a description rely on this filling.
    if (b.size() < off + src.size()) b.resize(off + src.size(), 0);
    std::copy(src.begin(), src.end(), b.begin() + static_cast<std::ptrdiff_t>(off));
}

std::string diff(const Bytes& expected, const Bytes& actual) {
    if (expected == actual) return "";
    std::string s = fmt("expected %zu bytes, got %zu;", expected.size(), actual.size());
    // Only the common part is compared byte by byte, and at most 16 differences are listed. If one
    // side is merely longer, the two sizes at the start are the whole message.
    const size_t n = std::min(expected.size(), actual.size());
    int shown = 0;
    for (size_t i = 0; i < n && shown < 16; ++i) {
        if (expected[i] != actual[i]) {
            s += fmt(" @%zu: %02X->%02X", i, expected[i], actual[i]);
            ++shown;
        }
    }
    return s;
}

Bytes read_file(const std::string& path) {
    // A file that cannot be opened gives the same empty result as an empty file, so a caller that
    // cares must test for existence itself.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Pads with blanks on the left, so block 12 at width 10 is eight blanks and "12". The width is a
// minimum: a longer number is not cut here.
std::string ptr(long block, int width) { return fmt("%*ld", width, block); }

std::string report(ErrCode code, const std::string& subject_and_context) {
    const char* m = err_message(code);
    return std::string(m != nullptr ? m : "") + ": " + subject_and_context;
}

// A line feed ends a line and does not start a new one: "a\nb\n" gives two lines, "a\n\nb" three,
// and an empty text none. Carriage returns stay in the lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Temporary directory

namespace {

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvelin-test-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable string.
    // The empty result on failure is the value remove_tree skips.
    if (::mkdtemp(templ.data()) == nullptr) return "";
    return templ;
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    if (path.empty()) return;
    // A case may leave an unreadable file or directory behind.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    // The iterator opens a directory only when it is advanced, so the loop body gives access to it
    // just before it is entered. Links are left out because changing permissions would follow them
    // to a target that may lie outside the tree.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
}

}  // namespace

TempDir::TempDir() : path_(make_temp_dir()) {}
TempDir::~TempDir() { remove_tree(path_); }

bool TempDir::exists(const std::string& name) const {
    struct stat st {};
    // lstat looks at the name itself, so a link whose target is gone still counts as existing.
    return ::lstat(file(name).c_str(), &st) == 0;
}

// Names of the top level only, directories included, sorted because the iteration order is not
// defined.
std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Contents of the top level only; subdirectories are neither entered nor reported.
std::map<std::string, Bytes> TempDir::files() const {
    std::map<std::string, Bytes> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec))
        if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path().string());
    return out;
}

void TempDir::put(const std::map<std::string, Bytes>& files) const {
    for (const auto& [n, b] : files) write(n, b);
}

// Empties the directory but keeps it, so its path stays usable for the next step of a test.
void TempDir::clear() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(e.path(), ec);
}

// ---------------------------------------------------------------------------
// Runner

bool RunResult::timed_out() const { return signal == SIGALRM; }

namespace {

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by one character after a match, so overlapping matches count: "aa" occurs twice in
    // "aaa". An empty what counts as 0.
    for (size_t at = text.find(what); !what.empty() && at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Gives each answer once its prompt has appeared often enough in the output file, which the child
// is filling at the same time.
void feed_answers(const Invocation& inv, const std::string& out_path, int fd, RunResult& r) {
    void (*old)(int) = ::signal(SIGPIPE, SIG_IGN);   // the program may end without reading
    std::vector<size_t> needed;
    for (size_t k = 0; k < inv.answers.size(); ++k) {
        size_t same = 0;
        // A prompt used again must appear again before its next answer is due. For the prompts A,
        // B, A the needed counts are 1, 1 and 2.
        for (size_t j = 0; j <= k; ++j) same += inv.answers[j].first == inv.answers[k].first ? 1 : 0;
        needed.push_back(same);
    }
    for (size_t k = 0; k < inv.answers.size(); ++k) {
        bool seen = false;
        for (int wait = 0; wait < 1000 && !seen; ++wait) {   // up to 10 seconds
            seen = count_of(text_of(read_file(out_path)), inv.answers[k].first) >= needed[k];
            if (!seen) ::usleep(10000);
        }
        // The answer is sent even if its prompt never showed, so the program is not left waiting
        // for input; the count lets the caller report it.
        if (!seen) ++r.unseen_prompts;
        const std::string& line = inv.answers[k].second;
        if (::write(fd, line.data(), line.size()) < 0) break;
    }
    ::signal(SIGPIPE, old);
}

// Waits for the child; fills the status or the signal.
void reap(pid_t pid, RunResult& r) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        // A signal that interrupts the wait only repeats it. Any other error leaves the status and
        // the signal as they were.
        if (errno != EINTR) return;
    }
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
}

}  // namespace

// Runs exe in dir with the given arguments, environment and input, and returns after the child has
// ended. exe is used after the change of directory, so a relative path would be looked up from
// dir.
RunResult run_program(const std::string& exe, const std::string& dir, const Invocation& inv) {
    // The stream files have a directory of their own, so they do not show up among the files the
    // program leaves in dir.
    TempDir io;
    const std::string in_path = io / "stdin", out_path = io / "stdout", err_path = io / "stderr";
    write_file(in_path, inv.input ? bytes_of(*inv.input) : Bytes{});

    // Everything the child needs is built before fork.
    std::vector<std::string> argv_s{exe};
    argv_s.insert(argv_s.end(), inv.args.begin(), inv.args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_s, which must not change from here on.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    auto listed = [&](std::string_view entry) {
        const std::string_view name = entry.substr(0, entry.find('='));
        // An inherited variable is dropped if the invocation names it, whether to replace or to
        // unset it. _BLOCKS is always dropped, so a setting in the tester's shell cannot alter a
        // result; only inv.env can supply it.
        if (name == "_BLOCKS") return true;
        return std::any_of(inv.env.begin(), inv.env.end(), [&](const auto& e) { return e.first == name; });
    };
    std::vector<std::string> env_s;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (!listed(*e)) env_s.emplace_back(*e);
    for (const auto& [name, value] : inv.env)
        if (value) env_s.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    int feed[2] = {-1, -1};
    const bool piped = !inv.answers.empty();
    if (piped && ::pipe(feed) != 0) return RunResult{};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // If the child kept its copy of the write end, it would never see the end of its own input
        // after the parent closes the pipe.
        if (piped) ::close(feed[1]);
        // With answers the pipe is the standard input, and inv.input is not used.
        const int i = piped ? feed[0] : ::open(inv.input ? in_path.c_str() : "/dev/null", O_RDONLY);
        const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A duplicated descriptor shares the file position, so the two streams follow each other
        // in the file. Opening the file twice would let them overwrite each other.
        const int e = inv.merged ? ::dup(o) : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
        ::close(i);
        ::close(o);
        ::close(e);
        // The alarm set below survives execve and ends a program that runs too long with SIGALRM,
        // which timed_out looks for. The default action is restored first because an ignored
        // signal would stay ignored in the new program.
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(static_cast<unsigned>(inv.timeout_seconds));
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    RunResult r;
    // With the parent's read end closed, a write fails once the child is gone. Closing the write
    // end after the answers gives the child its end of input, which has to happen before the wait
    // or both could wait for each other.
    if (piped) {
        ::close(feed[0]);
        // feed_answers ignores SIGPIPE only now, after the fork, so the child does not inherit
        // that setting.
        if (pid > 0) feed_answers(inv, out_path, feed[1], r);
        ::close(feed[1]);
    }
    if (pid < 0) return r;
    // The wait comes before the reading, so the output files are complete.
    reap(pid, r);
    r.out = text_of(read_file(out_path));
    if (!inv.merged) r.err = text_of(read_file(err_path));
    return r;
}

// Gives the program a pseudo-terminal for its standard streams, for behaviour that depends on one.
// What it writes there, errors included, arrives together in out. No time limit is set here.
RunResult run_on_terminal(const std::string& exe, const std::string& dir, const std::vector<std::string>& args,
                          bool stdout_to_null) {
    std::vector<std::string> argv_s{exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult r;
    int master = -1;
    std::fflush(nullptr);
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return r;
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        // Only standard output leaves the terminal; standard input and standard error stay on it.
        if (stdout_to_null && std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
        ::unsetenv("_BLOCKS");
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    char buf[4096];
    for (;;) {
        // The output is read before the wait, because a child with much to write would block on a
        // full terminal buffer and never end.
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;   // EIO once the program has closed the terminal
        r.out.append(buf, static_cast<size_t>(n));
    }
    ::close(master);
    reap(pid, r);
    return r;
}

// Runs body in a forked copy of the test process, so that code which exits or crashes can be
// observed. Changes it makes in memory are lost; only its status, signal and output come back.
RunResult run_in_child(const std::function<void()>& body) {
    TempDir io;
    const std::string out_path = io / "stdout", err_path = io / "stderr";
    fs_flush_all();   // nothing of the parent's may be written twice
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Status 99 marks a failed setup.
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(99);
        ::close(o);
        ::close(e);
        body();
        // A body that returns counts as status 0. std::exit, unlike _exit, flushes the standard
        // streams, so buffered output reaches the files.
        std::exit(0);
    }
    RunResult r;
    if (pid < 0) return r;
    reap(pid, r);
    r.out = text_of(read_file(out_path));
    r.err = text_of(read_file(err_path));
    return r;
}

// Redirects descriptor 1 of this very process while fn runs, so output from other threads in that
// time would land in the result as well.
std::string capture_stdout(const std::function<void()>& fn) {
    TempDir io;
    const std::string path = io / "stdout";
    // Output already buffered is written first, so it goes to the old destination and not into the
    // capture.
    std::fflush(stdout);
    fs_flush_all();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int saved = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
    fn();
    // Flushed again before descriptor 1 is restored, or the last output of fn would miss the file.
    fs_flush_all();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return text_of(read_file(path));
}

void parallel_for(size_t n, const std::function<void(size_t)>& fn) {
    // hardware_concurrency may return 0 when the number is unknown; the result is then one worker.
    // At most eight are used.
    const size_t workers = std::max<size_t>(1, std::min<size_t>(8, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (size_t w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            // The shared counter hands out each index from 0 to n - 1 once, in no fixed order
            // across the threads. fn must therefore bear concurrent calls, and it must not throw,
            // as an exception leaving a thread ends the process.
            for (size_t i = next++; i < n; i = next++) fn(i);
        });
    for (auto& t : pool) t.join();
}

// ---------------------------------------------------------------------------
// Fault scope

namespace {

// The one plan that fault_hook counts against. target is counted from 1, so 0 never fires and
// serves to count operations only.
struct FaultPlan {
    std::optional<FsOp> op;   // none: every kind counts
    long target = 0;
    long seen = 0;
    bool fired = false;
};
FaultPlan g_plan;

bool fault_hook(FsOp o) {
    // An operation of another kind is not counted, so target means the nth operation of the chosen
    // kind.
    if (g_plan.op && o != *g_plan.op) return false;
    // Equality makes the fault fire once: with target 3, the first two calls and those from the
    // fourth on return false, while seen keeps counting.
    if (++g_plan.seen != g_plan.target) return false;
    g_plan.fired = true;
    return true;
}

}  // namespace

FaultScope::FaultScope(std::optional<FsOp> op, long nth) {
    // The plan is reset before the hook is installed, so counts of an earlier scope do not carry
    // over.
    g_plan = FaultPlan{op, nth, 0, false};
    fs_set_fault_hook(&fault_hook);
}
FaultScope::FaultScope(FsOp op, long nth) : FaultScope(std::optional<FsOp>(op), nth) {}
FaultScope FaultScope::any(long nth) { return FaultScope(std::optional<FsOp>(), nth); }
// The state is in the global plan, so a move has only to take the duty of removing the hook from
// the old object; otherwise its destructor would end the fault early.
FaultScope::FaultScope(FaultScope&& other) noexcept { other.owner_ = false; }
FaultScope::~FaultScope() {
    if (owner_) fs_set_fault_hook(nullptr);
}
long FaultScope::seen() const { return g_plan.seen; }
bool FaultScope::fired() const { return g_plan.fired; }

// ---------------------------------------------------------------------------
// Table

size_t Table::header_size() const {
    // A set length wins over the computed one, which lets a test write a header that contradicts
    // the file. Otherwise two fields give 32 + 64 + 1 = 97, plus any bytes after the terminator.
    if (header_length) return *header_length;
    return 32 + 32 * fields.size() + 1 + after_terminator.size();
}

size_t Table::record_size() const {
    if (record_length) return *record_length;
    // Starts at 1 for the deletion flag. Fields of 8 and 10 bytes make a record of 19.
    size_t n = 1;
    for (const Field& f : fields) n += f.length;
    return n;
}

size_t Table::field_start(size_t f) const {
    // Offset within the record, past the flag: with lengths 8 and 10 the fields start at 1 and 9.
    // An index past the last field gives the end of the fields, 19.
    size_t n = 1;
    for (size_t i = 0; i < f && i < fields.size(); ++i) n += fields[i].length;
    return n;
}

// Encodes the whole file: a 32-byte header, one 32-byte descriptor per field, the terminator, the
// records and the end marker. Overrides are written as given, so the header can disagree with what
// follows.
Bytes Table::bytes() const {
    Bytes b(32, 0);
    b[0] = version;
    b[1] = date[0];
    b[2] = date[1];
    b[3] = date[2];
    put_bytes(b, 4, le32(stored_count ? *stored_count : static_cast<uint32_t>(record_count())));
    put_bytes(b, 8, le16(static_cast<uint16_t>(header_size())));
    put_bytes(b, 10, le16(static_cast<uint16_t>(record_size())));
    std::memcpy(&b[12], reserved, sizeof reserved);
    for (const Field& f : fields) {
        Bytes d(32, 0);
        // A shorter name is followed by zeros; one of 11 bytes fills its place without a closing
        // zero, and anything longer is cut.
        std::memcpy(d.data(), f.name.data(), std::min<size_t>(f.name.size(), 11));
        d[11] = static_cast<uint8_t>(f.type);
        d[16] = f.length;
        d[17] = f.decimals;
        d[31] = f.flag;
        b.insert(b.end(), d.begin(), d.end());
    }
    b.push_back(0x0D);
    b.insert(b.end(), after_terminator.begin(), after_terminator.end());
    // Records start at the header length; a hostile header length shorter than
    // the descriptors leaves them in place (the records then follow them).
    if (b.size() < header_size()) b.resize(header_size(), 0);
    // Raw records replace the normal ones completely and are written as they are, neither padded
    // nor cut to the record size.
    if (!raw_records.empty()) {
        for (const auto& r : raw_records) b.insert(b.end(), r.begin(), r.end());
    } else {
        for (size_t r = 0; r < records.size(); ++r) {
            const auto& rec = records[r];
            Bytes one;
            one.push_back(std::find(deleted.begin(), deleted.end(), r) != deleted.end() ? '*' : ' ');
            for (size_t i = 0; i < fields.size(); ++i) {
                // A missing value becomes blanks, a short one is padded on the right and a long
                // one is cut, so the next field keeps its place.
                std::string v = i < rec.size() ? rec[i] : std::string();
                v.resize(fields[i].length, ' ');
                one.insert(one.end(), v.begin(), v.end());
            }
            // Matters when record_length is set: the record is then padded or cut to that size,
            // whatever its fields add up to.
            one.resize(record_size(), ' ');
            b.insert(b.end(), one.begin(), one.end());
        }
    }
    if (eof_marker) b.push_back(0x1A);
    return b;
}

// ---------------------------------------------------------------------------
// Memo file

MemoFile::MemoFile(uint8_t k, uint16_t bs, uint32_t next) : kind(k), block_size(bs) {
    data.assign(header_size(), 0);
    // A small block size still leaves room for the 32-bit value written at offset 20.
    if (data.size() < 24) data.resize(24, 0);
    next_free(next);
    if (kind == kFox)
        put_bytes(data, 4, be32(bs));
    else if (kind != kDbase3)
        put_bytes(data, 20, le32(bs));
}

size_t MemoFile::header_size() const {
    if (kind != kFox) return block_size;
    if (block_size == 0) return 512;
    // Rounds 512 up to a multiple of the block size, so that the first memo starts on a block: 64
    // gives 512, 33 gives 528 and 1000 gives 1000. The test for 0 above keeps the remainder from
    // dividing by zero.
    return 512 + (block_size - 512 % block_size) % block_size;
}

MemoFile& MemoFile::next_free(uint32_t block) {
    // This layout choice has to match the one in the constructor: kFox numbers are big-endian, the
    // others little-endian.
    return raw(0, kind == kFox ? be32(block) : le32(block));
}

MemoFile& MemoFile::dbase3(uint32_t block, std::string_view text) {
    Bytes b = bytes_of(text);
    b.push_back(0x1A);
    b.push_back(0x1A);
    return raw_block(block, b);
}

MemoFile& MemoFile::dbase4_header(uint32_t block, uint32_t length) {
    Bytes b{0xFF, 0xFF, 0x08, 0x00};
    // The stored length counts the 8 header bytes, so a text of 5 bytes is stored as 13. The
    // header can be written alone, which lets a test claim a length the data does not have.
    put_bytes(b, 4, le32(length + 8));
    return raw_block(block, b);
}

MemoFile& MemoFile::dbase4(uint32_t block, std::string_view text) {
    dbase4_header(block, static_cast<uint32_t>(text.size()));
    return raw(block_offset(block) + 8, text);
}

MemoFile& MemoFile::fox_header(uint32_t block, uint32_t type, uint32_t length) {
    Bytes b = be32(type);
    // Unlike the dbase4 form, the length here counts the text only and is big-endian.
    put_bytes(b, 4, be32(length));
    return raw_block(block, b);
}

MemoFile& MemoFile::fox(uint32_t block, uint32_t type, std::string_view text) {
    fox_header(block, type, static_cast<uint32_t>(text.size()));
    return raw(block_offset(block) + 8, text);
}

MemoFile& MemoFile::free_block(uint32_t block, uint32_t next, uint32_t second) {
    Bytes b = le32(next);
    put_bytes(b, 4, le32(second));
    return raw_block(block, b);
}

uint32_t MemoFile::append_raw(const Bytes& bytes) {
    const uint32_t b = end_block();
    // The block number is taken before the write, since the write moves the end. Empty input is
    // stored as one zero byte.
    raw_block(b, bytes.empty() ? Bytes{0} : bytes);
    blocks(end_block());
    return b;
}

uint32_t MemoFile::append_free(uint32_t next) { return append_raw(cat(le32(next), le32(0))); }

// Adds a memo in the layout of this file's kind and returns its block number, which a table field
// can then hold. Kinds other than kDbase4 and kFox get the dbase3 form.
uint32_t MemoFile::append(std::string_view text) {
    const uint32_t b = end_block();
    if (kind == kDbase4)
        dbase4(b, text);
    else if (kind == kFox)
        fox(b, 1, text);
    else
        dbase3(b, text);
    blocks(end_block());
    return b;
}

// ---------------------------------------------------------------------------
// Readable file descriptions

Words split(const std::string& line) {
    // Breaks a line into words. An error is recorded in the result, so the caller has to test it
    // before using the words.
    Words out;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // A carriage return counts as a blank, so texts with CR LF line ends read the same.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Starts a comment only where a word could begin; inside a bare word, as in a#b, it is an
        // ordinary character.
        if (c == '#') break;
        std::string word;
        if (c != '"') {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
            out.w.push_back(word);
            continue;
        }
        // One or more quoted pieces, each maybe repeated: "ab"*3"c" is ababab c.
        while (i < line.size() && line[i] == '"') {
            ++i;
            std::string piece;
            bool closed = false;
            while (i < line.size()) {
                const char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                // A backslash that is the last character of the line is kept as it is; the piece
                // is then unclosed and reported below.
                if (d != '\\' || i >= line.size()) {
                    piece += d;
                    continue;
                }
                const char e = line[i++];
                switch (e) {
                    case 'n': piece += '\n'; break;
                    case 'r': piece += '\r'; break;
                    case 't': piece += '\t'; break;
                    // Takes no further digits: "\012" is a zero byte followed by the characters 1
                    // and 2.
                    case '0': piece += '\0'; break;
                    case 'x':
                        if (i + 2 <= line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) &&
                            std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
                            piece += static_cast<char>(std::stoul(line.substr(i, 2), nullptr, 16));
                            i += 2;
                        } else {
                            out.error = "bad \\x escape";
                        }
                        break;
                    // Any other escaped character stands for itself, which covers the quote and
                    // the backslash.
                    default: piece += e; break;
                }
            }
            if (!closed) {
                out.error = "unclosed quote";
                break;
            }
            size_t times = 1;
            // The star repeats only the piece before it and needs a digit. Without one the word
            // ends here and the star begins a new word.
            if (i + 1 < line.size() && line[i] == '*' && std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
                size_t j = i + 1;
                while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
                times = std::stoul(line.substr(i + 1, j - i - 1));
                i = j;
            }
            // The size test stops a huge repeat count from filling memory: no piece is added once
            // the word has 16777216 bytes. A count of 0 adds nothing.
            for (size_t t = 0; t < times && word.size() < (1u << 24); ++t) word += piece;
        }
        out.w.push_back(word);
    }
    return out;
}

namespace {

bool number(const std::string& s, uint64_t* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Only a 0x prefix selects base 16. A leading zero does not mean octal, so 010 is 10.
    const unsigned long long n = std::strtoull(s.c_str(), &end, s.size() > 2 && s[0] == '0' && s[1] == 'x' ? 16 : 10);
    // strtoull accepts a minus sign and wraps the value, so the sign is refused here. Overflow and
    // trailing characters are refused too, and v then keeps its value.
    if (errno != 0 || end == nullptr || *end != '\0' || s[0] == '-') return false;
    *v = n;
    return true;
}

}  // namespace

// Works through the text as a state machine: a table, memo or file line opens an entry, and later
// lines apply to the open one. An entry is stored when the next one begins or the text ends, so a
// repeated name keeps the last content. On a problem the result is empty and the error names the
// line.
std::map<std::string, Bytes> describe(const std::string& text, std::string* error, std::vector<std::string>* dirs) {
    std::map<std::string, Bytes> files;
    enum class In { Nothing, Table, Memo, File } in = In::Nothing;
    std::string name;
    Table table;
    MemoFile memo;
    Bytes raw;
    // Patches of a table's bytes once it is encoded: offset and bytes, then a size.
    std::vector<std::pair<size_t, Bytes>> patches;
    std::optional<size_t> resize;
    // Table patches wait until here because their offsets refer to the encoded bytes, which exist
    // only once the fields and records are known. The size is applied last, so it can also cut off
    // patched bytes.
    auto finish = [&] {
        if (in == In::Table) {
            Bytes b = table.bytes();
            for (const auto& [off, bytes] : patches) put_bytes(b, off, bytes);
            if (resize) b.resize(*resize, 0);
            files[name] = b;
        }
        patches.clear();
        resize.reset();
        if (in == In::Memo) files[name] = memo.bytes();
        if (in == In::File) files[name] = raw;
        in = In::Nothing;
    };
    std::string problem;
    size_t line_no = 0;
    for (const std::string& line : lines(text)) {
        ++line_no;
        const Words ws = split(line);
        if (!ws.error.empty()) problem = ws.error;
        const auto& w = ws.w;
        if (w.empty() && problem.empty()) continue;
        std::vector<uint64_t> n(w.size(), 0);
        std::vector<bool> is_n(w.size(), false);
        // Each word is tried as a number in advance; the branches below use nums to demand numbers
        // where they need them.
        for (size_t i = 0; i < w.size(); ++i) is_n[i] = number(w[i], &n[i]);
        auto nums = [&](size_t from, size_t count) {
            if (w.size() < from + count) return false;
            for (size_t i = from; i < from + count; ++i)
                if (!is_n[i]) return false;
            return true;
        };
        // A faulty line may have no words at all, so w[0] is read only when there is no problem.
        const std::string& k = problem.empty() ? w[0] : problem;
        if (!problem.empty()) {
        } else if (k == "table" && w.size() == 3 && nums(2, 1)) {
            finish();
            in = In::Table;
            name = w[1];
            // A fresh object, so fields and records of the table before do not carry over.
            table = Table{static_cast<uint8_t>(n[2]), {}};
        } else if (k == "memo" && w.size() == 5 && nums(2, 3)) {
            finish();
            in = In::Memo;
            name = w[1];
            memo = MemoFile{static_cast<uint8_t>(n[2]), static_cast<uint16_t>(n[3]), static_cast<uint32_t>(n[4])};
        } else if (k == "file" && (w.size() == 2 || w.size() == 3)) {
            finish();
            in = In::File;
            name = w[1];
            raw = w.size() == 3 ? bytes_of(w[2]) : Bytes{};
        } else if (k == "dir" && w.size() == 2) {
            finish();
            if (dirs != nullptr) dirs->push_back(w[1]);
        } else if (in == In::Table && k == "field" && (w.size() == 4 || w.size() == 5) && w[2].size() == 1 &&
                   nums(3, w.size() - 3)) {
            table.fields.push_back({w[1], w[2][0], static_cast<uint8_t>(n[3]),
                                    static_cast<uint8_t>(w.size() == 5 ? n[4] : 0), 0});
        } else if (in == In::Table && k == "record") {
            table.records.emplace_back(w.begin() + 1, w.end());
        } else if (in == In::Table && k == "pointers" && w.size() >= 2) {
            // Makes one record per word after the field name, with only that field filled. For
            // "pointers NOTE 1 - 12" that is three records, the middle one blank. The field must
            // already be declared.
            size_t at = table.fields.size();
            for (size_t i = 0; i < table.fields.size(); ++i)
                if (table.fields[i].name == w[1]) at = i;
            if (at == table.fields.size()) {
                problem = "no field " + w[1];
            } else {
                for (size_t i = 2; i < w.size(); ++i) {
                    std::vector<std::string> rec(table.fields.size());
                    if (w[i] != "-") {
                        if (!is_n[i]) problem = "bad block number " + w[i];
                        rec[at] = ptr(static_cast<long>(n[i]), table.fields[at].length);
                    }
                    table.records.push_back(rec);
                }
            }
        } else if (in == In::Table && k == "deleted" && w.size() == 2 && nums(1, 1)) {
            table.deleted.push_back(n[1]);
        } else if (in == In::Table && k == "count" && w.size() == 2 && nums(1, 1)) {
            table.stored_count = static_cast<uint32_t>(n[1]);
        } else if (in == In::Table && k == "hlen" && w.size() == 2 && nums(1, 1)) {
            table.header_length = static_cast<uint16_t>(n[1]);
        } else if (in == In::Table && k == "rlen" && w.size() == 2 && nums(1, 1)) {
            table.record_length = static_cast<uint16_t>(n[1]);
        } else if (in == In::Table && k == "date" && w.size() == 4 && nums(1, 3)) {
            for (size_t i = 0; i < 3; ++i) table.date[i] = static_cast<uint8_t>(n[1 + i]);
        } else if (in == In::Table && k == "no-eof" && w.size() == 1) {
            table.eof_marker = false;
        } else if (in == In::Memo && k == "dbase3" && w.size() == 3 && nums(1, 1)) {
            memo.dbase3(static_cast<uint32_t>(n[1]), w[2]);
        } else if (in == In::Memo && k == "dbase3-raw" && w.size() == 3 && nums(1, 1)) {
            memo.dbase3_raw(static_cast<uint32_t>(n[1]), w[2]);
        } else if (in == In::Memo && k == "dbase4" && w.size() == 3 && nums(1, 1)) {
            memo.dbase4(static_cast<uint32_t>(n[1]), w[2]);
        } else if (in == In::Memo && k == "dbase4-header" && w.size() == 3 && nums(1, 2)) {
            memo.dbase4_header(static_cast<uint32_t>(n[1]), static_cast<uint32_t>(n[2]));
        } else if (in == In::Memo && k == "fox" && w.size() == 4 && nums(1, 2)) {
            memo.fox(static_cast<uint32_t>(n[1]), static_cast<uint32_t>(n[2]), w[3]);
        } else if (in == In::Memo && k == "fox-header" && w.size() == 4 && nums(1, 3)) {
            memo.fox_header(static_cast<uint32_t>(n[1]), static_cast<uint32_t>(n[2]), static_cast<uint32_t>(n[3]));
        } else if (in == In::Memo && k == "free" && (w.size() == 3 || w.size() == 4) && nums(1, w.size() - 1)) {
            // The second number of a free block is 1 when the line does not give it.
            memo.free_block(static_cast<uint32_t>(n[1]), static_cast<uint32_t>(n[2]),
                            static_cast<uint32_t>(w.size() == 4 ? n[3] : 1));
        } else if (in == In::Memo && k == "raw-block" && w.size() == 3 && nums(1, 1)) {
            memo.raw_block(static_cast<uint32_t>(n[1]), w[2]);
        } else if (in == In::Memo && k == "raw" && w.size() == 3 && nums(1, 1)) {
            memo.raw(n[1], w[2]);
        } else if (in == In::Memo && k == "hex" && w.size() >= 3 && nums(1, 1)) {
            std::string h;
            // split removed the blanks between the byte groups; they are put back because hex
            // would otherwise read neighbouring groups as one number.
            for (size_t i = 2; i < w.size(); ++i) h += w[i] + " ";
            memo.raw(n[1], hex(h));
        } else if (in == In::Memo && k == "blocks" && w.size() == 2 && nums(1, 1)) {
            memo.blocks(n[1]);
        } else if (in == In::Memo && k == "size" && w.size() == 2 && nums(1, 1)) {
            memo.size(n[1]);
        } else if (in == In::Table && k == "raw" && w.size() == 3 && nums(1, 1)) {
            patches.emplace_back(n[1], bytes_of(w[2]));
        } else if (in == In::Table && k == "size" && w.size() == 2 && nums(1, 1)) {
            resize = n[1];
        } else if (in == In::File && k == "raw" && w.size() == 3 && nums(1, 1)) {
            put_bytes(raw, n[1], bytes_of(w[2]));
        } else if (in == In::File && k == "size" && w.size() == 2 && nums(1, 1)) {
            raw.resize(n[1], 0);
        } else if ((in == In::File || in == In::Table) && k == "hex" && w.size() >= 2) {
            std::string h;
            for (size_t i = 1; i < w.size(); ++i) h += w[i] + " ";
            // In a file the bytes go to its end; in a table they go after the field terminator,
            // which also lengthens the computed header and so moves the records.
            if (in == In::File) raw = cat(raw, hex(h));
            else table.after_terminator = cat(table.after_terminator, hex(h));
        } else {
            // Also reached by a known word in the wrong place, such as a record line inside a
            // memo, or with the wrong number of words.
            problem = "not understood";
        }
        if (!problem.empty()) {
            if (error != nullptr) *error = fmt("line %zu: %s: %s", line_no, problem.c_str(), line.c_str());
            return {};
        }
    }
    // No later line closes the last entry, so it is stored here.
    finish();
    if (error != nullptr) error->clear();
    return files;
}

std::string hex_dump(const Bytes& b) {
    std::string out;
    std::string prev;
    bool starred = false;
    for (size_t off = 0; off < b.size(); off += 16) {
        const size_t n = std::min<size_t>(16, b.size() - off);
        std::string body;
        for (size_t i = 0; i < 16; ++i) body += i < n ? fmt(" %02X", b[off + i]) : std::string("   ");
        body += "  |";
        for (size_t i = 0; i < n; ++i) {
            const uint8_t c = b[off + i];
            body += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
        body += "|";
        // Compares rows without their offsets and writes one star for a series of repeats. The
        // last row is always printed: for 64 equal bytes the output has row 0, a star for the rows
        // at 16 and 32, the row at 48 and the closing size 00000040.
        if (body == prev && n == 16 && off + 16 < b.size()) {
            if (!starred) out += "*\n";
            starred = true;
            continue;
        }
        starred = false;
        prev = body;
        out += fmt("%08zX ", off) + body + "\n";
    }
    out += fmt("%08zX\n", b.size());
    return out;
}

}  // namespace ktest
