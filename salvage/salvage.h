// The salvage of memo text no sound memo holds: the memos that pointers judged
// Deleted or Too big name, and the orphans, memos no pointer names (the old
// versions writers leave behind when they append an edited memo, the memos of
// records a damaged table lost).  Each is written to a file of its own in a
// salvage directory, with one line of JSON per file in salvage.jsonl.
//
// What a salvaged memo is, in a memo file of block size B:
//   pointer memo  from the pointer's block: a dBASE IV or FoxPro memo's data as
//                 its header's length gives it, a dBASE III memo's text to its
//                 first 0x1A; cut at the end of the file, at the block limit and
//                 before the next block the held map marks
//   orphan        a run of blocks the held map does not mark, starting at a block
//                 with a header in use of the file's kind (dBASE IV: FF FF at
//                 bytes 0 and 1; FoxPro: types 0, 1, 2) and a length of 1 or more,
//                 whose memo ends inside the file, inside the block limit and
//                 before the next marked block; in a dBASE III file, an unmarked
//                 block whose first byte is neither 0x00 nor 0x1A, its text
//                 running to the first 0x1A, the next marked block, the block
//                 limit or the end of the file
// A memo with no bytes to salvage gives no file.  The scan reads each unmarked
// block's first bytes once and each salvaged memo's bytes once: at most one more
// read of the memo file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memo/mblk.h"

// One bit per block of the memo file: the blocks sound memos cover, and the
// blocks the chain of free blocks holds.
struct BlockMap {
    std::vector<uint64_t> words;
    int32_t blocks = 0;
};

// Makes the map blocks bits long, none set: 0, or code 110 (context "salvage map").
[[nodiscard]] int salvage_map_alloc(BlockMap& map, int32_t blocks);
// Marks count blocks from block; the part outside the map is left out.
void salvage_map_mark(BlockMap& map, int32_t block, int32_t count);
// Whether block is marked (a block outside the map is not).
[[nodiscard]] bool salvage_map_test(const BlockMap& map, int32_t block);
// The first marked block from from (included) to to (excluded), or to when none is.
[[nodiscard]] int32_t salvage_map_next(const BlockMap& map, int32_t from, int32_t to);

enum class SalvageWhy : uint8_t { Deleted, TooBig, Orphan };

// A pointer the record scan judged Deleted or Too big, with the header it read.
struct SalvagePointer {
    int32_t record = 0;          // 1-based
    char field[11] = {};         // the field name, NUL-terminated
    int32_t block = 0;
    SalvageWhy why = SalvageWhy::Deleted;
    MemoBlockHeader read;        // kind, length and FoxPro type as the scan read them
};

// The memo file as the salvage reads it.
struct SalvageSource {
    const char* name = "";       // the memo file's name, the subject of a failed read
    int slot = 0;                // open for reading; its position is not kept
    MemoKind kind{};             // the file's kind
    uint16_t block_size = 0;
    uint16_t header_size = 0;    // bytes before the first block that can hold a memo
    int32_t file_size = 0;
    int32_t block_limit = 0;
};

struct SalvageTotals {
    int32_t memos = 0;
    int64_t bytes = 0;
};

// Whether dir may become the salvage directory: it does not exist, or it is an
// empty directory.  0, or code 21 (exists and is something else, context
// "salvage directory not empty") with dir as subject.
[[nodiscard]] int salvage_check_dir(const char* dir);

// Creates dir (or takes it as the empty directory it is) and writes into it
// DIR/<block>.txt (dBASE III and IV memos, FoxPro type 1) or DIR/<block>.bin
// (other FoxPro types) for every salvaged memo, and DIR/salvage.jsonl, one
// object per file in block order:
//   {"file","block","blocks","length","kind","type","why","record","field","cut","head"}
// Pointers naming the same block give one file, for the first of them in the
// order given.  Nothing is written outside dir.  0 with *totals filled, or
// non-zero with the error state set: code 21 (dir not empty), 10 (a file or dir
// cannot be created), 14 (a write or its close fails: a full disk), 15 or 16 (the
// memo file cannot be read), 110; the subject is the file concerned.
[[nodiscard]] int salvage_write(const SalvageSource& src, const BlockMap& held, std::vector<SalvagePointer> pointers,
                                const char* dir, SalvageTotals* totals);
