// The judgement of memos: one memo of the record scan from its pointer, the
// header read for it and the block limit; one entry of the block-order pass
// against the memo accepted before it.  A judgement is a value: it says what was
// read for the memo, and nothing later changes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dbf/fld.h"
#include "memo/memo.h"

enum class MemoErrorClass : uint8_t {
    None = 0,
    Deleted = 1,    // the block is not marked as holding a memo, or its length is below 0
    Lost = 2,       // the pointer is damaged, negative, at or beyond the block limit, or unreadable
    TooBig = 3,     // the memo runs past the block limit or past the end of the memo file
    Dup = 4,        // block order with /X: the same block as the last accepted memo
    Overlap = 5,    // block order: starts inside the last accepted memo
    FreeLost = 6,   // the free chain points beyond the limit or at an unreadable block
    FreeUsed = 7,   // the free chain reaches a block holding a memo
    FreeLoop = 8,   // the free chain does not end within the block limit
};

// The block-order walk's memory: the memo accepted last (none before the first).
struct BlockOrder {
    int32_t last_block = -1;
    int32_t last_blocks = -1;
    bool any_accepted = false;
};

// Judges the next memo of the block-order walk, which starts at block and
// occupies blocks blocks: Dup (only when extensive) when it starts at the block
// of the memo accepted last, Overlap when it starts inside that memo, else None,
// and it becomes the memo accepted last.
[[nodiscard]] MemoErrorClass check_order(BlockOrder& order, int32_t block, int32_t blocks, bool extensive);

// The judgement of one memo of the record scan.
struct MemoVerdict {
    bool memo = true;                        // false: the pointer holds no memo (nothing to report)
    MemoErrorClass cls = MemoErrorClass::None;
    int32_t block = 0;                       // the block the pointer names (0 when damaged)
    std::optional<MemoBlockHeader> read;     // the block header read for this memo, if one was
};

// Judges the memo a decoded pointer names: Lost when the pointer is damaged,
// negative, at or beyond the block limit, or its block header cannot be read;
// Deleted when the block holds no memo in use or its length is below 0 (an empty
// memo in use is sound); Too big when it runs past the limit or past the end of
// the memo file (a dBASE III memo without its 0x1A before the end of the file).
// With speed, no block header is read and only the pointer and the limit count.
[[nodiscard]] MemoVerdict check_memo(MemoFile* m, const MemoPointer& pointer, int32_t limit, bool speed);

// Whether a memo whose block header h was read at block may be given the length
// n: the memo then ends inside the memo file (file_size bytes) and its blocks
// end at or before the block limit.
[[nodiscard]] bool check_length_fits(const MemoBlockHeader& h, int32_t block, uint16_t block_size, int32_t file_size,
                                     int32_t limit, int32_t n);
// The largest length that fits, but never more than block size - 8; 0 when none fits.
[[nodiscard]] int32_t check_largest_fit(const MemoBlockHeader& h, int32_t block, uint16_t block_size,
                                        int32_t file_size, int32_t limit);
// An answer to the length question: a run of decimal digits (saturating at the
// 32-bit limit) with nothing but blanks, tabs and carriage returns before and
// after it; anything else is no answer.
[[nodiscard]] std::optional<int32_t> check_length_answer(std::string_view line);
