// Report lines on standard output and the progress lines of the three passes on
// standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fatal.h"
#include "check/check.h"
#include "memo/mblk.h"

// The Error column's word for a class, nine characters ("         " for None).
std::string_view class_word(MemoErrorClass cls);

inline constexpr const char* kBreakKeys = "CTRL-C or CTRL-BREAK";

// Writes a fatal report on standard error: "<message>: <subject> <context>",
// followed by a line end only when standard error is a terminal (so that the
// shell's prompt starts a line of its own); then every buffered stream is written out.
void print_fatal(const FatalReport& report);
// The same report as the last JSON line on standard output (--json), naming the
// table of the run (report_set_table).
void print_fatal_json(const FatalReport& report);

// "III", "IV", "FOX" or "?" for the kind of a block header.
const char* kind_word(MemoKind kind);

// Progress on standard error.  A pass prints a headline, one step line per
// step (ending in a carriage return, so each overwrites the one before) and a
// wipe line.  On a terminal a step line is shown at most every 50 ms; a step
// not shown is kept and shown before the next headline or wipe line, so the
// last state of every pass appears.  Elsewhere every step line is written.
// Step lines: "%10ld %-10.10s\r" (record scan), "%10s %10s %10ld\r" with "" and
// "waste" (free-chain walk), "%10ld %-10.10s %10ld\r" (block order).
void progress_record(int32_t record, const char* field_name);
void progress_waste(int32_t block);
// The step lines of count more steps of the free-chain walk round a loop of
// blocks, from loop[from] on (wrapping round), as that many calls of
// progress_waste would write them: each one off a terminal; on a terminal only
// the last is kept to show, the others being overwritten before they could be.
void progress_waste_round(const std::vector<int32_t>& loop, size_t from, int64_t count);
void progress_entry(int32_t record, const char* field_name, int32_t block);
void progress_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// With quiet set (--quiet) no progress line, headline or wipe line is written.
void progress_set_quiet(bool quiet);
bool progress_quiet();

// Starts the report of a run: as text (the formats here) or, with json set
// (--json), as JSON Lines (app/json.h), where the column header is left out and
// report lines and repair messages are JSON objects; no finding counted yet.
void report_start(bool json);
// Report lines with a finding (a class other than None) printed in this run.
int32_t report_findings();

// The table of this run, by the name opened (or built, when it was not found):
// named by the JSON line of a fatal report.
void report_set_table(const char* name);

// A finding about the table itself, right after its description:
// "\tTable error: <text>\n", or with --json {"line":"table","error":"<text>"}.
// Counted with the findings.
void print_table_error(const std::string& text);
// The first record of a run of damaged records (a first byte neither blank nor
// *): "%10d Record damaged (first byte 0x%02X)\n", or with --json
// {"line":"record","record":..,"error":"damaged","first_byte":..}.  Counted
// with the findings.
void print_damaged_record(int32_t record, uint8_t first_byte);

void print_column_header();
// A repair message: "\t<message>\n".
void print_repair(const char* message);

// What a report line shows of a memo's block header.
struct ReportBlock {
    MemoKind kind{};
    int32_t length = 0;
    int32_t blocks = 0;
};

// One report line, with every value it shows.
struct ReportLine {
    int32_t record = 0;
    // The field's name: NUL-terminated within the 11 bytes of a field
    // descriptor's name, or 10 bytes blank-padded (a work record's BLK_NAME).
    // Its first 10 bytes are read either way; at most 10 characters are shown.
    const char* field = "          ";
    int32_t block = 0;
    int64_t position = 0;           // File pos column
    std::optional<ReportBlock> read;   // Type, Length, Blks; "?" in each when absent
    MemoErrorClass cls = MemoErrorClass::None;
    char field_type = 0;            // the memo field's type letter (M, G, P, W); 0 where not known
};

// Formats one report line and writes it to standard output.
void print_memo_line(const ReportLine& line);

// The memo accepted last in the block order, which memos after it overlap.
struct OverrunLine {
    int32_t record = 0;
    const char* field = "";          // unpadded
    int32_t block = 0;
    int32_t length = 0;              // the memo's length from its block header
    int32_t memos = 0;               // the memos that start inside it (their Overlap lines)
};

// "\t   Record %d %s runs into %d memo(s) after it (block %d, %d bytes)\n"; a finding.
void print_overrun(const OverrunLine& line);
