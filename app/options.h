// The command line: banner, usage text and the switches read into RunOptions;
// the long options (--help, --version, --quiet, --exit-code, --json, --force,
// --salvage DIR, --undo FILE, --undo-file FILE, --no-undo).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/number.h"   // parse_long, for the switches /L /R /J

struct RunOptions {
    bool fix_dbf = false;              // /F /B: blank bad memo pointers, rewrite the table header
    bool fix_memo = false;             // /T /B: rewrite the header of over-long memos
    bool info_all = false;             // /I: a report line for every memo
    bool speed = false;                // /S: judge pointers by range only
    int32_t block_limit = 0;           // /Lx: 0 means the memo file's total blocks
    bool extensive = false;            // /X: duplicate and overlap test in block order
    bool block_order = false;          // /O: list every memo in block order
    uint8_t forced_kind = 0;           // /3 /4 /7: 0x83, 0x8B, 0xF5; 0 for none
    uint16_t block_size_override = 0;  // /Rx: 0 for none
    int32_t start_record = 0;          // /Jx: x - 1, never below 0
    bool quiet = false;                // --quiet: no progress lines on standard error
    bool exit_code = false;            // --exit-code: status 1 when the run printed a finding
    bool json = false;                 // --json: JSON Lines on standard output instead of the text
    std::string undo_file;             // --undo-file FILE: where a repair's undo file goes; empty: beside the table
    bool no_undo = false;              // --no-undo: a repair writes no undo file
    bool force = false;                // --force: repair even when the files look misread; with --undo,
                                       // restore also files changed since the repair
    std::string undo;                  // --undo FILE: give the files of a repair back from its undo file
    bool salvage = false;              // --salvage DIR: memo text no sound memo holds, written into DIR
    std::string salvage_dir;
};

inline constexpr const char* kProgramName = "KORVELIN";
inline constexpr const char* kVersion = "145";
inline constexpr const char* kBuildDate = "Aug 06 1990";

// Prints the banner (not with --json), then reads the command line into options
// and the table name (none with --undo, which takes no table and no switch).  The long options may stand anywhere after the program
// name; the table name is the first other argument and the switches follow it.
// Returns the exit status when the command line ends the program here: the usage
// text (2), --help (or -h as the only argument) and --version, which print their
// text without the banner (0); else nothing.  A rejected argument is a fatal
// report (throws FatalReport, app/fatal.h).
[[nodiscard]] std::optional<int> parse_run_options(int argc, char** argv, RunOptions& options,
                                                   std::string& table_name);
