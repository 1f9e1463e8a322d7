/*
 * Keeps the process-wide record of the last failure and the note of the first stop signal. Failing
 * code stores a code, context and subject; err_report writes them to standard error, and err_text
 * builds the same wording as a string. Once err_catch_stop_signals has installed the handler, a
 * run polls err_stop_signal, and err_wait_input lets a blocking wait for input end when a signal
 * comes. The state is plain globals without locking.
 */
#include "support/err.h"

#include <locale.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

#include "support/fs.h"

namespace {

struct ErrorState {
    ErrCode code = ErrCode::None;
    const char* context = nullptr;
    const char* subject = nullptr;
    int errnum = 0;
};

ErrorState g_err;
// volatile sig_atomic_t is the type a signal handler may portably write while other code reads it.
volatile sig_atomic_t g_stop_signal = 0;

// Does no more than store a number, since few calls are allowed inside a handler. A later signal
// does not replace the first.
extern "C" void note_stop_signal(int signal) {
    if (g_stop_signal == 0) g_stop_signal = signal;
}

// The system's text for an error number in the C locale, whatever locale the
// process runs in.
const char* system_text(int errnum) {
    // Made once, on the first call, and kept for the life of the process. If that fails, strerror
    // answers in the current locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c_locale == static_cast<locale_t>(0)) return std::strerror(errnum);
    return strerror_l(errnum, c_locale);
}

int write_piece(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    return fs_write(kSlotStderr, text, std::strlen(text));
}

}  // namespace

int err_set_code(ErrCode code) { return err_set_code(code, 0); }

// Leaves context and subject as they were, so a report pairs the code with whatever was set last.
int err_set_code(ErrCode code, int errnum) {
    g_err.code = code;
    g_err.errnum = errnum;
    return static_cast<int>(code);
}

void err_set_context(const char* context) { g_err.context = context; }
void err_set_subject(const char* subject) { g_err.subject = subject; }

ErrCode err_code() { return g_err.code; }
const char* err_context() { return g_err.context; }
const char* err_subject() { return g_err.subject; }
int err_errno() { return g_err.errnum; }

// No default: a new code without a message fails the build (-Wswitch).
const char* err_message(ErrCode code) {
    switch (code) {
        case ErrCode::None: return nullptr;
        case ErrCode::Create: return "Error in creating file";
        case ErrCode::Open: return "Error in opening file";
        case ErrCode::Close: return "Error in closing file";
        case ErrCode::Delete: return "Error in deleting file";
        case ErrCode::Write: return "Error in writing to file";
        case ErrCode::Read: return "Error in reading from file";
        case ErrCode::Seek: return "Error in seeking in file";
        case ErrCode::FileSize: return "Error in finding size of file";
        case ErrCode::Rename: return "Error in renaming file";
        case ErrCode::Exists: return "Error file exists";
        case ErrCode::Lock: return "Error in locking file";
        case ErrCode::Alloc: return "Error in memory allocation of";
        case ErrCode::Param: return "Error in parameter passed";
        case ErrCode::MustStop: return "Error must stop";
        case ErrCode::ParamValue: return "Error in value of parameter passed";
        case ErrCode::Version: return "Table version not supported";
        case ErrCode::Layout: return "Table header does not agree with its fields";
    }
    return nullptr;   // a value no enumerator names
}

// Writing piece by piece needs no memory allocation for the message itself. Read with subject
// a.dbt, context salvage and errno EIO gives "Error in reading from file: a.dbt salvage
// (Input/output error)".
int err_report(ErrCode code, const char* subject, const char* context, int errnum) {
    (void)write_piece(err_message(code));
    (void)write_piece(": ");
    (void)write_piece(subject);
    (void)write_piece(" ");
    int last = write_piece(context);
    if (errnum != 0) {
        // The blank after the subject is already out, so an empty context must not add a second
        // one.
        if (context != nullptr && context[0] != '\0') (void)write_piece(" ");
        (void)write_piece("(");
        (void)write_piece(system_text(errnum));
        last = write_piece(")");
    }
    return last;
}

// Must stay in step with err_report: the pieces, the blanks and the bracketed reason follow the
// same rules in both.
std::string err_text(ErrCode code, const char* subject, const char* context, int errnum) {
    std::string text;
    if (const char* m = err_message(code)) text += m;
    text += ": ";
    if (subject != nullptr) text += subject;
    text += " ";
    if (context != nullptr) text += context;
    if (errnum != 0) {
        if (context != nullptr && context[0] != '\0') text += " ";
        text += "(";
        text += system_text(errnum);
        text += ")";
    }
    return text;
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
    // Blocking comes before the flag is tested. Otherwise a signal landing between the test and
    // the wait would be noted, yet ppoll would go on sleeping.
    if (sigprocmask(SIG_BLOCK, &stop, &old) != 0) return g_stop_signal != 0 ? -1 : 0;
    int result = 0;
    // Goes round again only after an interruption; if a stop signal caused it, the condition ends
    // the loop. Input, end of input or another error leaves at once, and the caller's read finds
    // out which.
    while (g_stop_signal == 0) {
        struct pollfd p{fd, POLLIN, 0};
        // ppoll lets the signals in only while it waits.
        if (ppoll(&p, 1, nullptr, &old) >= 0 || errno != EINTR) break;
    }
    if (g_stop_signal != 0) result = -1;
    (void)sigprocmask(SIG_SETMASK, &old, nullptr);
    return result;
}
