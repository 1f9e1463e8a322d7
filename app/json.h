// The report as JSON Lines (--json): one object per line on standard output,
// written in place of the text of the report, the repair messages and the summary.
//
// Every object has "line": "memo" for a report line, "overrun" for the line
// naming a memo that later memos overlap, "repair" for a repair
// message, "table" and "record" for findings about the table and its records,
// "summary" for the last line of a completed run and "fatal" for the last line
// of one that a fatal error ended; --undo writes one object, "undo".  Names from the
// files (field names, file names) are bytes: a name that is valid UTF-8 is
// written as it is; any other is written with each byte as the character of
// the same number (Latin-1), and a member "<member>_latin1": true follows, so
// that the bytes come back by encoding the text as Latin-1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ReportLine;
struct OverrunLine;

// {"line":"memo","record":..,"field":..,"field_type":..,"block":..,"position":..,
//  "type":..,"length":..,"blocks":..,"class":..}; field_type is the memo field's
// type letter ("M", "G", "P" or "W"), null on a line of the free chain and where
// memo fields of different types share the name; type, length and blocks are
// null when no block header goes with the line, class is null for a memo
// without finding.
void json_memo_line(const ReportLine& line);

// {"line":"overrun","record":..,"field":..,"block":..,"length":..,"memos":..}
void json_overrun_line(const OverrunLine& line);

// {"line":"repair","repair":"<message>"}
void json_repair(const char* message);

// {"line":"table","error":"<text>"}: what the table's header holds against what
// its fields and the file give.
void json_table_error(const std::string& text);

// {"line":"record","record":..,"error":"damaged","first_byte":..}: the first of
// a run of records whose first byte is neither blank nor *.
void json_damaged_record(int32_t record, uint8_t first_byte);

// {"line":"fatal","table":..,"message":..,"status":2}: the last line of a run
// that a fatal error ended; table is the table's name as opened (as built when
// it was not found), null before the table is named; message is the text of the
// fatal report.
void json_fatal(const char* table, const char* message, int status);

// What the salvage wrote (--salvage).
struct JsonSalvaged {
    int32_t memos = 0;
    int64_t bytes = 0;
    std::string dir;
};

struct JsonSummary {
    int32_t memos = 0;
    std::optional<int32_t> blocks_used;     // not counted with /S
    std::optional<int32_t> wasted_bytes;    // not counted with /S or /J
    std::optional<int32_t> wasted_blocks;
    int32_t errors = 0;
    int32_t fixed = 0;
    std::string table;                      // the table's file name as opened
    uint8_t table_version = 0;              // its version byte as read, also with /3, /4, /7
    std::string memo;                       // the memo file's name
    const char* memo_kind = "?";            // "III", "IV", "FOX" or "?"
    std::optional<std::string> undo_file;   // the undo file of a repair; none without one
    bool repairs_refused = false;           // the repairs were refused (member only when true)
    std::optional<JsonSalvaged> salvaged;   // only with --salvage
};

// {"line":"summary","memos":..,"blocks_used":..,"wasted_bytes":..,"wasted_blocks":..,
//  "errors":..,"fixed":..,"table":..,"table_version":..,"memo":..,"memo_kind":..,"undo_file":..},
//  and "repairs_refused":true when they were, and with --salvage
//  "salvaged":{"memos":..,"bytes":..,"dir":..}
// undo_file is null without an undo file (no repair, --no-undo, or nothing changed).
void json_summary(const JsonSummary& s);

struct JsonUndo {
    std::string undo_file;
    std::string table;                      // the names as the repair opened them
    int32_t table_ranges = 0;               // ranges written back
    std::string memo;
    int32_t memo_ranges = 0;
    int64_t entries = 0;                    // ranges the undo file recorded
    bool forced = false;                    // --force restored files that had changed
};

// {"line":"undo","undo_file":..,"table":..,"table_ranges":..,"memo":..,"memo_ranges":..,
//  "entries":..,"forced":..}
void json_undo(const JsonUndo& u);
