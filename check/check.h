// The judgement of memos: one memo of the record scan from its pointer, the
// header read for it and the block limit; one entry of the block-order pass
// against the memo accepted before it.  A judgement is a value: it says what was
// read for the memo, and nothing later changes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "dbf/fld.h"
#include "memo/mblk.h"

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

// The block whose header the judgement of a memo reads: the one a decoded
// pointer names when it is in range (0 up to the limit), and never with speed.
[[nodiscard]] std::optional<int32_t> check_memo_block(const MemoPointer& pointer, int32_t limit, bool speed);

// Judges the memo a decoded pointer names, given the block header read for it
// from the block check_memo_block names (none when that read failed; not looked
// at when no block was to be read): Lost when the pointer is damaged, negative,
// at or beyond the block limit, or its block header could not be read; Deleted
// when the block holds no memo in use or its length is below 0 (an empty memo in
// use is sound); Too big when it runs past the limit or past the end of the memo
// file of file_size bytes (a dBASE III memo without its 0x1A before the end of
// the file).  With speed only the pointer and the limit count.
[[nodiscard]] MemoVerdict check_memo(const MemoPointer& pointer, int32_t limit, bool speed,
                                     const std::optional<MemoBlockHeader>& read, uint16_t block_size,
                                     int32_t file_size);
// The same judgement made in v, whose read holds the header read for the memo
// (read there in place: the scan's header is judged where it was read, with no
// copy).  v is as check_memo would give it for that read.
void check_memo_in(MemoVerdict& v, const MemoPointer& pointer, int32_t limit, bool speed, uint16_t block_size,
                   int32_t file_size);

// One step of the walk of the memo file's chain of free blocks.  The walk goes
// on (to read the block at link, or to the link a block read holds), or it stops
// with its verdict: None when the chain ends soundly, else Free lost, Free used or
// Free loop.
struct FreeStep {
    bool goes_on = false;
    MemoErrorClass finding = MemoErrorClass::None;
    int32_t link = 0;   // when it goes on
};

// The step at a link of the chain, after steps blocks followed: Free loop once
// steps reaches the limit (the chain does not end within it); the chain ends at
// the limit and at 0xFFFF; Free lost for a link beyond the limit or below 0;
// else the walk goes on by reading the block at link.
[[nodiscard]] FreeStep check_free_link(int32_t link, int32_t steps, int32_t limit);
// The step after reading the header of the block a link named (none: it could
// not be read): Free lost; Free used when the block holds a memo; else the walk
// goes on at the block's link to the next free block.
[[nodiscard]] FreeStep check_free_block(const std::optional<MemoBlockHeader>& read);

// Brent's method over the links of the walk: the tortoise stands on a link the
// walk reached, and moves on to the newest one each time the links reached since
// it moved make a power of two; the walk runs round a loop once it reaches the
// tortoise's link again.  The watch starts on the chain start, link 0 of the walk.
struct FreeLoopWatch {
    int32_t tortoise = 0;        // the link it stands on
    int32_t tortoise_at = 0;     // which link of the walk that is (0: the chain start)
    int64_t power = 1;
    int64_t length = 0;          // links reached since it moved
};
// The watch learns that link number at of the walk (1 for the link the chain
// start holds, and so on) is link.  True when the walk is in a loop: from link
// tortoise_at on, every link is the one length links before it.  (Moving the
// tortoise sets length to 0.)
[[nodiscard]] bool check_free_loop(FreeLoopWatch& watch, int32_t link, int32_t at);
// Where the walk stands when its steps reach the limit, for a walk that runs
// round a loop of length links from link number loop_start on (loop_start below
// the limit): the place in the loop, counted from loop_start, of the link it
// reads last, number limit - 1.
[[nodiscard]] int64_t check_free_loop_stand(int32_t loop_start, int64_t length, int32_t limit);

// The walk of the chain of free blocks from the memo file header's next free
// block, as the threading pass makes it: at every link, check_free_link; at every
// block the walk goes on to, its header is read and check_free_block says where
// it goes next.  A walk that runs round a loop is found at the speed of the
// chain: once the loop is known, where the walk would stand after limit steps
// (the block of the Free loop line, and its header) follows from the loop's
// start and length, without going round it.
struct FreeWalk {
    // The header of a block, or none when it cannot be read.
    std::function<std::optional<MemoBlockHeader>(int32_t block)> read;
    // Told of every link the walk reaches within the limit, before it is followed.
    std::function<void(int32_t link)> at_link;
    // Told of every block the walk reads, before it reads it.
    std::function<void(int32_t block)> at_block;
    // Told of every block read that links on: a free block of the chain (may be empty).
    std::function<void(int32_t block)> held;
    // Told, once a loop is known, of the blocks the walk would still have read
    // without going round it: count of them, from loop[from] round the loop.
    std::function<void(const std::vector<int32_t>& loop, size_t from, int64_t count)> round;
};
struct FreeWalkEnd {
    MemoErrorClass finding = MemoErrorClass::None;   // None, FreeLost, FreeUsed or FreeLoop
    int32_t block = 0;                               // the block of the report line
    std::optional<MemoBlockHeader> last;             // the header the walk read last
};
[[nodiscard]] FreeWalkEnd check_free_walk(int32_t start, int32_t limit, const FreeWalk& walk);

// Whether a memo whose block header h was read at block may be given the length
// n: the block starts after the memo file's own header, the memo then ends
// inside the memo file (file_size bytes) and its blocks end at or before the
// block limit.
[[nodiscard]] bool check_length_fits(const MemoBlockHeader& h, int32_t block, uint16_t block_size, int32_t file_size,
                                     int32_t limit, int32_t n);
// The largest length that fits, but never more than block size - 8; 0 when none fits.
[[nodiscard]] int32_t check_largest_fit(const MemoBlockHeader& h, int32_t block, uint16_t block_size,
                                        int32_t file_size, int32_t limit);
// Whether the first 8 bytes of a block (b) are a memo block header in use in a
// memo file read as file_kind: in a FoxPro file a block type of 0, 1 or 2, but
// not eight zero bytes (padding); in any other kind FF FF at the start, which
// is how a block is read as a dBASE IV memo in use.
[[nodiscard]] bool check_header_in_use(MemoKind file_kind, const uint8_t* b);
// The number the length question offers for a memo too big whose header h was
// read at block.  A dBASE IV or FoxPro memo: the largest length that fits (as
// check_length_fits) and ends before block next_in_use, the first later block
// that starts a block header in use (-1 when none does before the memo's room
// ends); 0 when nothing fits.  A dBASE III memo: check_largest_fit.
[[nodiscard]] int32_t check_guess(const MemoBlockHeader& h, int32_t block, uint16_t block_size, int32_t file_size,
                                  int32_t limit, int32_t next_in_use);
// The last block a longer guess for a memo at block could reach: the block
// that holds the last byte inside both the file and the limit (block itself
// when there is none), so that a search for next_in_use ends there.
[[nodiscard]] int32_t check_guess_reach(int32_t block, uint16_t block_size, int32_t file_size, int32_t limit);
// Whether a memo pointer fits a reading of the memo file: the 8 bytes b found
// at its block's position pos (pos + 8 inside the file of file_size bytes) are
// a block header in use in a file of file_kind (check_header_in_use), and the
// memo they announce ends inside the file.  dBASE III files have no headers:
// the caller judges their text.
[[nodiscard]] bool check_fits(MemoKind file_kind, const uint8_t* b, int64_t pos, int64_t file_size);
// Whether fits of tried pointers are at least 90 of each 100.
[[nodiscard]] inline bool check_mostly(int64_t fits, int64_t tried) { return tried > 0 && fits * 100 >= 90 * tried; }
// The block sizes tried when the memos look misread, in order.
inline constexpr uint16_t kUsualBlockSizes[] = {32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
// Whether a run's memos look misread: at least 8 damaged, and more than sound.
[[nodiscard]] inline bool check_misread(int32_t damaged, int32_t sound) { return damaged >= 8 && damaged > sound; }
// An answer to the length question: a run of decimal digits (saturating at the
// 32-bit limit) with nothing but blanks, tabs and carriage returns before and
// after it; anything else is no answer.
[[nodiscard]] std::optional<int32_t> check_length_answer(std::string_view line);
