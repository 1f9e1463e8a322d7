// The check run: from opening the table and its memo file to the summary.
#pragma once

#include <string>

#include "app/options.h"

// The whole program: command line, run, exit status (0 when the run reached its end).
int korvelin_main(int argc, char** argv);

// The run itself, with an accepted command line.  Fatal errors end the process (status 2).
int run_check(const RunOptions& options, const std::string& table_name);
