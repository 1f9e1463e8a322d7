// The memo file engine: one open memo file (.DBT of dBASE III or IV, .FPT of FoxPro).
//
// File header, the first 24 bytes as read:
//   offset size dBASE III (0x83)     dBASE IV (0x8B)            FoxPro (0xF5)
//        0    4 next free block, LSB next free block, LSB       next free block, MSB first
//        4    4 -                    -                          block size, MSB first
//       20    4 - (block size 512)   block size, LSB            -
// The header occupies block 0 (dBASE kinds) or 512 bytes rounded up to whole
// blocks (FoxPro).  Total blocks count every block that starts inside the file:
// writers often end the file inside the last memo's block, without padding.
// A header rewrite replaces only the next free block and the block size field
// and keeps every other byte of the first 32 as read (writers keep their own
// marks there); a created file gets the table name field at offset 8 (at most
// 11 characters and a NUL).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memo/mblk.h"
#include "support/fname.h"
#include "support/fs.h"
#include "support/mem.h"

struct MemoFile {
    int16_t slot = 0;
    std::string name;              // whole; after memo_open that of the file found, extension included
    std::vector<std::string> others;   // other files of that name but for case, in byte order
    MemoKind kind{};               // Dbase3, Dbase4, Fox (other values behave like Dbase4)
    uint16_t header_size = 0;
    std::vector<uint8_t> piece;    // one block, lent to every block read
    std::unique_ptr<MemoScanCache, FreeWith<mblk_cache_free>> scan_cache;   // where end-of-memo scans found terminators
    uint16_t block_size = 0;
    int32_t total_blocks = 0;
    int32_t next_free = 0;
    int32_t file_size = 0;
    uint8_t setup[32] = {};        // the first 32 header bytes as read (kept on rewrite)
};

[[nodiscard]] MemoFile* memo_alloc();   // zero-filled, or nullptr (code 110, "dbt")
void memo_free(MemoFile* m);       // never closes the file
using MemoFilePtr = std::unique_ptr<MemoFile, FreeWith<memo_free>>;

// Opens the memo file name (its extension added for the kind) and reads its
// header.  block_size, when not 0, replaces the block size the header gives.
// The name becomes that of the file found (fs_open); the files whose names
// match the one built ignoring case, but for that one, are kept in others.
[[nodiscard]] int memo_open(MemoFile* m, const char* name, MemoKind kind, OpenFor open_for,
                            uint16_t block_size = 0);
[[nodiscard]] int memo_read_setup(MemoFile* m);
[[nodiscard]] int memo_write_setup(MemoFile* m);
[[nodiscard]] int memo_close(MemoFile* m);
// How much of the description memo_print_info writes: the name, kind, block size
// and header size (Brief), or those and the size, next free block and total
// blocks (Full).
enum class MemoInfo : uint8_t { Full, Brief };
// The description of the memo file, written to the given slot.
void memo_print_info(const MemoFile* m, int slot, MemoInfo detail);
// Creates a memo file of one block, its header, and opens it for update (used by
// the tests; the checker never creates one).
[[nodiscard]] int memo_create(MemoFile* m, const char* name, MemoKind kind, uint16_t block_size,
                              IfExists if_exists);

void memo_set_name(MemoFile* m, const char* name);   // name may be m's own name
void memo_set_block_size(MemoFile* m, uint16_t size);
void memo_set_next_free(MemoFile* m, int32_t block);
const char* memo_extension(const MemoFile* m);
// Cuts name at its last '.', returns the position of what follows the last '\\'
// (or, without one, the last '/'), or 0.
size_t memo_table_name(std::string& name);

// Reads the header of a block of this file into *out (mblk_read with this file's
// slot, kind, block size, piece buffer and cache); a failed read leaves *out alone.
[[nodiscard]] int memo_read_block(MemoFile* m, int32_t block, MemoBlockHeader* out);
// Writes h as the header of a block of this file.
[[nodiscard]] int memo_write_block(MemoFile* m, int32_t block, const MemoBlockHeader& h);

inline int16_t memo_slot(const MemoFile* m) { return m->slot; }
inline const char* memo_name(const MemoFile* m) { return m->name.c_str(); }
inline MemoKind memo_kind(const MemoFile* m) { return m->kind; }
inline uint16_t memo_block_size(const MemoFile* m) { return m->block_size; }
inline uint16_t memo_header_size(const MemoFile* m) { return m->header_size; }
inline int32_t memo_total_blocks(const MemoFile* m) { return m->total_blocks; }
inline int32_t memo_next_free(const MemoFile* m) { return m->next_free; }
inline int32_t memo_file_size(const MemoFile* m) { return m->file_size; }
