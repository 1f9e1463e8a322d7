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

#include <array>
#include <cstddef>
#include <cstdint>

#include "support/wrap.h"

// The kind of a memo file or of the layout found in one block.  It holds any byte
// a table gives (MemoKind{0x03} is legal; such files behave like dBASE IV).
enum class MemoKind : uint8_t { Dbase3 = 0x83, Dbase4 = 0x8B, Fox = 0xF5 };

namespace mblk_hdr {
// First word: FoxPro block type or dBASE IV link; second word: the length.
inline constexpr size_t kFirst = 0, kLength = 4, kSize = 8;
// The first word of a dBASE IV block in use.
inline constexpr std::array<uint8_t, 4> kDbase4InUse{0xFF, 0xFF, 0x08, 0x00};
// The dBASE IV length word counts the 8 header bytes.
inline constexpr uint32_t kDbase4LengthBias = 8;
// FoxPro block types of memos in use: picture or binary, text, object.
inline constexpr uint32_t kFoxPicture = 0, kFoxText = 1, kFoxObject = 2;
}  // namespace mblk_hdr

// The memo file's own header: its first 32 bytes (next free block, block size,
// name), which a header rewrite writes whole.  With a small block size blocks
// 1 and up can start inside them; no block header is written there.
inline constexpr int32_t kMemoFileHeaderBytes = 32;

inline constexpr uint32_t kLinkInUse = 0xFFFF;
inline constexpr uint8_t kMemoEnd = 0x1A;   // the dBASE III end-of-memo byte

struct MemoBlockHeader {
    MemoKind kind{};             // layout found in the block (MemoKind{0}: never read)
    uint16_t header_size = 0;    // 0 for dBASE III, else 8
    int32_t length = 0;          // memo text length, block header excluded
    int32_t blocks = 0;          // blocks the memo occupies
    uint32_t link = 0;           // 0xFFFF for a memo in use; else next free block or FoxPro type
    uint32_t fox_type = mblk_hdr::kFoxText;   // FoxPro block type as read (written back by mblk_write)
    bool unterminated = false;   // dBASE III: the end-of-memo scan reached the end of the file
};

// Remembers, for stretches of the file already scanned, where the next 0x1A (or
// the end of the file) lies, so that many memos starting inside one long stretch
// without a terminator cost one pass over it, not one pass each.
struct MemoScanCache;

// Reads the header of block number block into *h.  file_kind decides the layout
// rules; piece is a buffer of block_size bytes, used by the dBASE III end-of-memo
// scan; cache may be nullptr (every scan then reads to its end).  0 with *h
// filled, or non-zero with the error state set and *h as it was.
[[nodiscard]] int mblk_read(MemoBlockHeader* h, int slot, MemoKind file_kind, uint16_t block_size, uint8_t* piece,
                            int32_t block, MemoScanCache* cache = nullptr);
// Writes h as the header of block number block in the layout of its kind.  A
// dBASE III memo is ended as dBASE III ends it, by 1A 1A after its text; the
// second 0x1A only where it overwrites a byte of the file (file_size bytes long)
// inside the memo's last block.  Pass the cache of the scans of this file, so
// that it learns of the bytes written.
[[nodiscard]] int mblk_write(const MemoBlockHeader* h, int slot, uint16_t block_size, int32_t block, int32_t file_size,
                             MemoScanCache* cache = nullptr);
[[nodiscard]] int mblk_seek(int slot, uint16_t block_size, int32_t block);
// Stands the file at the memo text after the block header (used by the tests).
[[nodiscard]] int mblk_seek_data(const MemoBlockHeader* h, int slot, uint16_t block_size, int32_t block);

void mblk_set_kind(MemoBlockHeader* h, MemoKind kind);
int32_t mblk_set_length(MemoBlockHeader* h, int32_t length, uint16_t block_size);   // returns blocks
// A header of the given kind and length, its block count for block_size.
MemoBlockHeader mblk_make(MemoKind kind, int32_t length, uint16_t block_size);

inline int32_t mblk_length(const MemoBlockHeader* h) { return h->length; }
inline int32_t mblk_blocks(const MemoBlockHeader* h) { return h->blocks; }
inline uint32_t mblk_link(const MemoBlockHeader* h) { return h->link; }

// The scan cache.  Allocation failure gives nullptr and sets no error: scans
// then simply go uncached.
[[nodiscard]] MemoScanCache* mblk_cache_alloc();
void mblk_cache_free(MemoScanCache* c);
// count bytes were written at pos (data nullptr: their contents are unknown).
void mblk_cache_written(MemoScanCache* c, int32_t pos, int32_t count, const uint8_t* data);
// Number of stretches remembered (read by the tests).
size_t mblk_cache_size(const MemoScanCache* c);
// Byte position of a block: block number times block size, never wrapped.  Only
// positions from 0 to 2^31 - 1 can be read or written; a seek to any other fails.
inline int64_t mblk_position(int32_t block, uint16_t block_size) { return int64_t{block} * block_size; }
// The bytes a memo of this header's kind and length takes from the start of its
// block in the file: the block header, the text and a dBASE III terminator.
inline int64_t mblk_extent(const MemoBlockHeader* h) {
    return int64_t{h->header_size} + h->length + (h->kind == MemoKind::Dbase3 ? 1 : 0);
}
