// The check run: from opening the table and its memo file to the summary.
#pragma once

#include <string>

#include "app/options.h"

// The whole program: command line, run, exit status (0 when the run reached its
// end).  A stop signal (RunStopped, app/stop.h) and a fatal error (FatalReport,
// app/fatal.h) end the run where they come and are caught here, once the run's
// objects are gone: status 128 + the signal, or the fatal report and status 2.
// Last of all standard output and standard error are written out; when either
// lost a write the status is 2 (a signal's status stays).
int korvelin_main(int argc, char** argv);

// The run itself, with an accepted command line.  A stop signal closes the
// run's files and finishes its work files before RunStopped leaves; after a fatal
// error the work files are deleted (kept with _BLOCKS) before FatalReport leaves.
// True when the repairs were refused (the memo file looked misread): the run
// went on as a check.
bool run_check(const RunOptions& options, const std::string& table_name);
