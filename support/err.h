// Process-wide error state: the last error code, a context naming what was being
// read, written or allocated, and the file name of the object concerned.
// Every engine operation that can fail clears the code on entry, names its context
// (and, for whole-file operations, its subject) and records the failure here.
#pragma once

#include <cstdint>
#include <string>

enum class ErrCode : int16_t {
    None = 0,
    Create = 10,
    Open = 11,
    Close = 12,
    Delete = 13,
    Write = 14,
    Read = 15,
    Seek = 16,
    FileSize = 19,
    Rename = 20,
    Exists = 21,
    Lock = 22,
    Alloc = 110,
    Param = 111,
    MustStop = 112,
    ParamValue = 113,
    Version = 114,
    Layout = 115,
};

// Stores the code and returns it as an int, so a failing step can end with
// `return err_set_code(ErrCode::Read);`.  The system's reason is cleared.
int err_set_code(ErrCode code);
// The same, for a failure the system explains: errnum is the errno of the failed
// open, create, delete, rename or read (0 when the system gave none, as for a
// read that ends at the end of its file), and the fatal report ends with its text.
int err_set_code(ErrCode code, int errnum);
void err_set_context(const char* context);   // not copied; must outlive its use
void err_set_subject(const char* subject);   // not copied; points into the owner's name

ErrCode err_code();
const char* err_context();
const char* err_subject();   // read by the tests only
int err_errno();             // the system's reason kept with the code, or 0

// The message of a code, or nullptr when the code is not in the table.
const char* err_message(ErrCode code);

// Writes "<message>: <subject> <context>" on standard error, with no line end,
// for a code, subject and context (a copy of the error state, or the state
// itself); a null subject or context writes nothing.  With a system reason
// (errnum not 0) " (<its text>)" follows, the text in the C locale, the blank
// left out after an empty context.  Returns the byte count of the last piece
// written.  The program's fatal report is made of this (app/report.h).
int err_report(ErrCode code, const char* subject, const char* context, int errnum = 0);

// The text err_report writes, for a report made elsewhere (a JSON line).
std::string err_text(ErrCode code, const char* subject, const char* context, int errnum = 0);

// The signals that stop a run: SIGINT, SIGTERM and SIGHUP.  After
// err_catch_stop_signals their handler only notes the first one that comes;
// the run asks err_stop_signal (0 while none came) at its record and entry
// boundaries and stops there.  The handler is installed without restarting
// interrupted calls, so that a wait for a line from a pipe or terminal ends
// (fs_read_line then fails); transfers to and from files still complete.
void err_catch_stop_signals();
int err_stop_signal();
// Waits until fd has input (or its end) to read: 0, or -1 when a stop signal
// has come or comes during the wait.  The signals are held back between the
// look at the note and the wait, so none slips in between them.
int err_wait_input(int fd);
