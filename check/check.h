// The judgement of memos: one memo of the record scan from its pointer, the
// header read for it and the block limit; one entry of the block-order pass
// against the memo accepted before it.  A judgement is a value: it says what was
// read for the memo, and nothing later changes it.
#pragma once

#include <cstdint>
#include <optional>

#include "dbf/fld.h"
#include "memo/memo.h"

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

// Judges the memo a decoded pointer names: Lost when the pointer is damaged, at or
// beyond block limit, or its block header cannot be read; Deleted when the block
// holds no memo in use or its length is 0 or less; Too big when it runs past the
// limit.  With speed, no block header is read and only the pointer and the limit
// count.
[[nodiscard]] MemoVerdict check_memo(MemoFile* m, const MemoPointer& pointer, int32_t limit, bool speed);
