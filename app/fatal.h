// A fatal error: the run ends where it comes.  fatal() throws a FatalReport,
// which leaves the run's frames as any exception does (their objects are
// destroyed; run_check deletes the work files on the way), and korvelin_main
// catches it, writes its report (print_fatal, app/report.h) and ends with status 2.
#pragma once

#include <string>

#include "support/err.h"
#include "support/fs.h"

// A copy of the error state as it was when the error was raised: closing a file
// on the way up clears that state, and the subject points into a name that goes
// with its owner.  A null subject or context is kept as an empty text (both
// write nothing).
struct FatalReport {
    ErrCode code = ErrCode::None;
    std::string subject;
    std::string context;
    int errnum = 0;   // the system's reason, or 0
};

// Raises the fatal report of the error state; when a page of a file read
// through a mapping could not be read (support/fs.h), of that read: "Error in
// reading from file" with the file, its last read's context and the reason;
// else, when a write to the table or memo file failed after its call had
// returned, of that write: "Error in writing to file" with the file, the
// write's context and the reason.
[[noreturn]] inline void fatal() {
    const char* subject = err_subject();
    const char* context = err_context();
    ErrCode code = err_code();
    int errnum = err_errno();
    if (fs_read_failure(&subject, &context, &errnum)) code = ErrCode::Read;
    else if (fs_write_failure(&subject, &context, &errnum)) code = ErrCode::Write;
    throw FatalReport{code, subject != nullptr ? subject : "", context != nullptr ? context : "", errnum};
}

// An engine operation's result: anything but 0 is fatal.
inline void check(int result) {
    if (result != 0) fatal();
}
