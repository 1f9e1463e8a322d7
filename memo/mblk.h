// The header of one memo block, as read from or written to a memo file.
//
// Block header, 8 bytes at the start of a memo's first block:
//   FoxPro:    block type (4, most significant byte first), text length (4, MSB first)
//   dBASE IV:  FF FF 08 00, text length + 8 (4, LSB first); a free block holds the
//              next free block number (4) and a second 32-bit field instead
//   dBASE III: no header; the text starts at the block and ends before its first 0x1A
#pragma once

#include <cstdint>

inline constexpr uint8_t kKindDbase3 = 0x83;
inline constexpr uint8_t kKindDbase4 = 0x8B;
inline constexpr uint8_t kKindFox = 0xF5;
inline constexpr uint32_t kLinkInUse = 0xFFFF;

struct MemoBlockHeader {
    uint8_t kind = 0;            // layout found in the block: 0x83, 0x8B or 0xF5 (0: never read)
    uint16_t header_size = 0;    // 0 for 0x83, else 8
    int32_t length = 0;          // memo text length, block header excluded
    int32_t blocks = 0;          // blocks the memo occupies
    uint32_t link = 0;           // 0xFFFF for a memo in use; else next free block or FoxPro type
    uint32_t fox_type = 1;       // FoxPro block type as read (written back by mblk_write)
};

struct MemoScanCache;   // owned by the MemoFile; remembers where terminators lie

MemoBlockHeader* mblk_alloc();   // zero-filled, or nullptr (code 110, "block header")
void mblk_free(MemoBlockHeader* h);

// Reads the header of block number block.  file_kind decides the layout rules;
// piece is the memo file's buffer of block_size bytes; file_size is the memo
// file's size (the end of the data for the dBASE III end-of-memo scan); cache
// may be nullptr.  0, or non-zero with the error state set.
int mblk_read(MemoBlockHeader* h, int slot, uint8_t file_kind, uint16_t block_size, uint8_t* piece,
              int32_t block, int32_t file_size, MemoScanCache* cache);
int mblk_write(MemoBlockHeader* h, int slot, uint16_t block_size, int32_t block);
int mblk_seek(int slot, uint16_t block_size, int32_t block);
int mblk_seek_data(const MemoBlockHeader* h, int slot, uint16_t block_size, int32_t block);

void mblk_set_kind(MemoBlockHeader* h, uint8_t kind);
int32_t mblk_set_length(MemoBlockHeader* h, int32_t length, uint16_t block_size);   // returns blocks

inline uint8_t mblk_kind(const MemoBlockHeader* h) { return h->kind; }
inline uint16_t mblk_header_size(const MemoBlockHeader* h) { return h->header_size; }
inline int32_t mblk_length(const MemoBlockHeader* h) { return h->length; }
inline int32_t mblk_blocks(const MemoBlockHeader* h) { return h->blocks; }
inline uint32_t mblk_link(const MemoBlockHeader* h) { return h->link; }
