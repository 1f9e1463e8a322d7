// The header of one memo block, as read from or written to a memo file.
//
// Block header, 8 bytes at the start of a memo's first block:
//   FoxPro:    block type (4, most significant byte first), text length (4, MSB first);
//              types 0 (picture or binary), 1 (text) and 2 (object) are memos in use
//   dBASE IV:  FF FF 08 00, text length + 8 (4, LSB first); a free block holds the
//              next free block number (4) and a second 32-bit field instead
//   dBASE III: no header; the text starts at the block and ends before its first 0x1A
//
// Layout of a block in a file that is not FoxPro, from its own first bytes:
//   fewer than 8 bytes before the end of the file       dBASE III text
//   kind 0x83 file: FF FF at bytes 0 and 1               dBASE IV header, else dBASE III
//   other kinds: a zero byte among the 8, or FF FF       dBASE IV header, else dBASE III
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kKindDbase3 = 0x83;
inline constexpr uint8_t kKindDbase4 = 0x8B;
inline constexpr uint8_t kKindFox = 0xF5;
inline constexpr uint32_t kLinkInUse = 0xFFFF;
inline constexpr uint8_t kMemoEnd = 0x1A;   // the dBASE III end-of-memo byte

struct MemoBlockHeader {
    uint8_t kind = 0;            // layout found in the block: 0x83, 0x8B or 0xF5 (0: never read)
    uint16_t header_size = 0;    // 0 for 0x83, else 8
    int32_t length = 0;          // memo text length, block header excluded
    int32_t blocks = 0;          // blocks the memo occupies
    uint32_t link = 0;           // 0xFFFF for a memo in use; else next free block or FoxPro type
    uint32_t fox_type = 1;       // FoxPro block type as read (written back by mblk_write)
};

// Remembers, for stretches of the file already scanned, where the next 0x1A (or
// the end of the file) lies, so that many memos starting inside one long stretch
// without a terminator cost one pass over it, not one pass each.
struct MemoScanCache;

MemoBlockHeader* mblk_alloc();   // zero-filled, or nullptr (code 110, "block header")
void mblk_free(MemoBlockHeader* h);

// Reads the header of block number block.  file_kind decides the layout rules;
// piece is the memo file's buffer of block_size bytes, used by the dBASE III
// end-of-memo scan; cache may be nullptr (every scan then reads to its end).
// 0, or non-zero with the error state set.
int mblk_read(MemoBlockHeader* h, int slot, uint8_t file_kind, uint16_t block_size, uint8_t* piece,
              int32_t block, MemoScanCache* cache = nullptr);
// Writes the header of block number block in the layout of h's kind.  Pass the
// cache of the scans of this file, so that it learns of the bytes written.
int mblk_write(MemoBlockHeader* h, int slot, uint16_t block_size, int32_t block, MemoScanCache* cache = nullptr);
int mblk_seek(int slot, uint16_t block_size, int32_t block);
int mblk_seek_data(const MemoBlockHeader* h, int slot, uint16_t block_size, int32_t block);

void mblk_set_kind(MemoBlockHeader* h, uint8_t kind);
int32_t mblk_set_length(MemoBlockHeader* h, int32_t length, uint16_t block_size);   // returns blocks

inline uint8_t mblk_kind(const MemoBlockHeader* h) { return h->kind; }
inline uint16_t mblk_header_size(const MemoBlockHeader* h) { return h->header_size; }
inline int32_t mblk_length(const MemoBlockHeader* h) { return h->length; }
inline int32_t mblk_blocks(const MemoBlockHeader* h) { return h->blocks; }
inline uint32_t mblk_link(const MemoBlockHeader* h) { return h->link; }
inline uint32_t mblk_fox_type(const MemoBlockHeader* h) { return h->fox_type; }

// The scan cache.  Allocation failure gives nullptr and sets no error: scans
// then simply go uncached.
MemoScanCache* mblk_cache_alloc();
void mblk_cache_free(MemoScanCache* c);
// count bytes were written at pos (data nullptr: their contents are unknown).
void mblk_cache_written(MemoScanCache* c, int32_t pos, int32_t count, const uint8_t* data);
// Number of stretches remembered (for tests and benchmarks).
size_t mblk_cache_size(const MemoScanCache* c);
// Byte position of a block: block number times block size in 32 bits (wraps).
inline int32_t mblk_position(int32_t block, uint16_t block_size) {
    return static_cast<int32_t>(static_cast<uint32_t>(block) * block_size);
}
