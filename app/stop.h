// Stopping a run on SIGINT, SIGTERM or SIGHUP (support/err.h notes the signal).
// The passes call stop_point at each record or entry boundary; when a signal
// has come it writes the pass's wipe line and throws RunStopped; run_check
// closes the run's files and deletes its work files unless _BLOCKS is set, and
// korvelin_main catches it once the run's objects are gone.  The process then
// ends with status 128 + the signal.
#pragma once

#include "app/report.h"
#include "support/err.h"

struct RunStopped {
    int signal;
};

// The two wipe lines: the record scan's, and that of the free-chain walk and the block order.
enum class Pass { Scan, Other };

inline void stop_point(Pass pass) {
    const int signal = err_stop_signal();
    if (signal == 0) return;
    if (pass == Pass::Scan) progress_line("%10s %-10.10s\r", "", "");
    else progress_line("%10s %10s %10s\r", "", "", "");
    throw RunStopped{signal};
}
