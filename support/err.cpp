#include "support/err.h"

#include <poll.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/fs.h"

namespace {

struct ErrorState {
    ErrCode code = ErrCode::None;
    const char* context = nullptr;
    const char* subject = nullptr;
};

ErrorState g_err;
ErrExitHook g_exit_hook = nullptr;
volatile sig_atomic_t g_stop_signal = 0;

extern "C" void note_stop_signal(int signal) {
    if (g_stop_signal == 0) g_stop_signal = signal;
}

// Searched from the first entry; the table order is part of the format of reports.
constexpr std::array<std::pair<ErrCode, const char*>, 14> kMessages{{
    {ErrCode::Create, "Error in creating file"},
    {ErrCode::Open, "Error in opening file"},
    {ErrCode::Close, "Error in closing file"},
    {ErrCode::Delete, "Error in deleting file"},
    {ErrCode::Write, "Error in writing to file"},
    {ErrCode::Read, "Error in reading from file"},
    {ErrCode::Seek, "Error in seeking in file"},
    {ErrCode::Alloc, "Error in memory allocation of"},
    {ErrCode::Param, "Error in parameter passed"},
    {ErrCode::FileSize, "Error in finding size of file"},
    {ErrCode::Rename, "Error in renaming file"},
    {ErrCode::MustStop, "Error must stop"},
    {ErrCode::ParamValue, "Error in value of parameter passed"},
    {ErrCode::Exists, "Error file exists"},
}};

int write_piece(const char* text) {
    if (text == nullptr) return 0;
    const size_t n = std::strlen(text);
    size_t done = 0;
    int last = 0;
    while (done < n) {
        const size_t chunk = n - done > 0xFFFF ? 0xFFFF : n - done;
        last = fs_write(kSlotStderr, text + done, static_cast<uint16_t>(chunk));
        if (last < 0) break;
        done += chunk;
    }
    return last;
}

}  // namespace

int err_set_code(ErrCode code) {
    g_err.code = code;
    return static_cast<int>(code);
}

void err_set_exit_hook(ErrExitHook hook) { g_exit_hook = hook; }

void err_set_context(const char* context) { g_err.context = context; }
void err_set_subject(const char* subject) { g_err.subject = subject; }

ErrCode err_code() { return g_err.code; }
const char* err_context() { return g_err.context; }
const char* err_subject() { return g_err.subject; }

const char* err_message(ErrCode code) {
    for (const auto& [c, text] : kMessages)
        if (c == code) return text;
    return nullptr;
}

int err_report(int stop) {
    (void)write_piece(err_message(g_err.code));
    (void)write_piece(": ");
    (void)write_piece(g_err.subject);
    (void)write_piece(" ");
    const int last = write_piece(g_err.context);
    if (stop != 0) {
        // On a terminal the report gets a line end, so that the shell's prompt
        // starts a line of its own; redirected, the report stays as it is.
        if (fs_is_terminal(kSlotStderr) == 1) (void)write_piece("\n");
        fs_flush_all();
        if (g_exit_hook != nullptr) g_exit_hook(2);
        std::exit(2);
    }
    return last;
}

void err_catch_stop_signals() {
    struct sigaction a{};
    a.sa_handler = note_stop_signal;
    sigemptyset(&a.sa_mask);
    a.sa_flags = 0;   // no SA_RESTART: a blocking read returns with EINTR
    for (int s : {SIGINT, SIGTERM, SIGHUP}) (void)sigaction(s, &a, nullptr);
}

int err_stop_signal() { return static_cast<int>(g_stop_signal); }

int err_wait_input(int fd) {
    if (fd < 0) return g_stop_signal != 0 ? -1 : 0;   // nothing to wait on: the read fails by itself
    sigset_t stop, old;
    sigemptyset(&stop);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
    if (sigprocmask(SIG_BLOCK, &stop, &old) != 0) return g_stop_signal != 0 ? -1 : 0;
    int result = 0;
    while (g_stop_signal == 0) {
        struct pollfd p{fd, POLLIN, 0};
        // ppoll lets the signals in only while it waits.
        if (ppoll(&p, 1, nullptr, &old) >= 0 || errno != EINTR) break;
    }
    if (g_stop_signal != 0) result = -1;
    (void)sigprocmask(SIG_SETMASK, &old, nullptr);
    return result;
}
