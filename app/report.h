// Report lines on standard output and the progress lines of the three passes on
// standard error.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "memo/mblk.h"

enum class MemoErrorClass : uint8_t {
    None = 0,
    Deleted = 1,    // the block is not marked as holding a memo, or its length is 0 or less
    Lost = 2,       // the pointer is not a number, is at or beyond the block limit, or unreadable
    TooBig = 3,     // the memo runs past the block limit
    Dup = 4,        // block order with /X: the same block as the last accepted memo
    Overlap = 5,    // block order: starts inside the last accepted memo
    FreeLost = 6,   // the free chain points beyond the limit or at an unreadable block
    FreeUsed = 7,   // the free chain reaches a block holding a memo
    FreeLoop = 8,   // the free chain does not end within the block limit
};

// Nine characters each, indexed by the class.
inline constexpr std::array<std::string_view, 9> kClassWords{
    "         ", "Deleted  ", "Lost     ", "Too big  ", "Dup      ",
    "Overlap  ", "Free lost", "Free used", "Free loop"};

inline constexpr const char* kBreakKeys = "CTRL-C or CTRL-BREAK";

// The fatal report of the error state on standard error; ends the run (status 2).
[[noreturn]] void fatal();
// An engine operation's result: anything but 0 is fatal.
inline void check(int result) {
    if (result != 0) fatal();
}

// "III", "IV", "FOX" or "?" for the kind byte of a block header.
const char* kind_word(uint8_t kind);

// Progress on standard error.  A pass prints a headline, one step line per
// step (ending in a carriage return, so each overwrites the one before) and a
// wipe line.  On a terminal a step line is shown at most every 50 ms; a step
// not shown is kept and shown before the next headline or wipe line, so the
// last state of every pass appears.  Elsewhere every step line is written.
// Step lines: "%10ld %-10.10s\r" (record scan), "%10s %10s %10ld\r" with "" and
// "waste" (free-chain walk), "%10ld %-10.10s %10ld\r" (block order).
void progress_record(int32_t record, const char* field_name);
void progress_waste(int32_t block);
void progress_entry(int32_t record, const char* field_name, int32_t block);
void progress_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

void print_column_header();
// One report line: record, field (at most 10 characters of it), block, its byte
// position, then the header's kind, length and block count ("?" while the header
// has never been read or set) and the class word.
int print_memo_line(const MemoBlockHeader* header, int32_t record, const char* field_name, int32_t block,
                    uint16_t block_size, MemoErrorClass cls);
