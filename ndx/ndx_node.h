// Index engine internals: the node path (one NdxNode per tree level, the root
// level first), node images and their entries, and the tag operations
// built on them.  The index operations of ndx/ndx.h pass their slot and block
// size down to these.
//
// Node image, kind 1 (512 bytes)            Node image, kind 2 (block size bytes)
//   offset size                               offset size
//        0    4 key count (low 16 bits)            0    4 key count (low 16 bits)
//        4  n×L entries                            4    4 not interpreted
//   4+n×L    4 trailing child (0 in a leaf)        8  n×L entries
//                                             8+n×L    4 trailing child (0 in a leaf)
// Entry, kind 1: child (4), record number (4), key, filler.
// Entry, kind 2: record number in a leaf / child in an interior node (4), key, filler.
// Node N starts at file offset N × 512 whatever the block size.
#pragma once

#include <cstdint>

#include "ndx/ndx.h"

inline constexpr uint32_t kNdxPageSize = 512;
inline constexpr int kNdxMaxDepth = 64;          // levels of the node path, root included
inline constexpr int16_t kNdxMaxKeyLength = 100;

namespace ndx_hdr {
inline constexpr size_t kRoot = 0, kNextAvail = 4, kKeyLength = 12, kKeysPerNode = 14, kKeyType = 16,
                        kEntryLength = 18, kUnique = 23, kExpression = 24, kExpressionSize = 224,
                        kSize = 256;
}

// Offset of the entries in a node image, and of the record number and key in an entry.
inline constexpr uint32_t ndx_entries_offset(uint8_t kind) { return kind == 2 ? 8 : 4; }
inline constexpr uint32_t ndx_recno_offset(uint8_t kind) { return kind == 2 ? 0 : 4; }

// --- node objects and images ---
[[nodiscard]] NdxNode* ndx_node_alloc(uint16_t block_size);   // zero image, or nullptr (code 110, "ndx node")
// Reads node n into the object's image, through the cache when one is given; a
// key count above keys_per_node (entries beyond the image) is refused.
[[nodiscard]] int ndx_node_read(NdxNode* node, NdxCache* cache, int slot, uint8_t kind, uint32_t n,
                                uint16_t block_size, uint16_t keys_per_node);
// Writes the image as node n, to the cache when one is given, else to the file.
[[nodiscard]] int ndx_node_write(NdxNode* node, NdxCache* cache, int slot, uint32_t n, uint16_t block_size);
// Node images are written when they leave the path instead of at every change: put
// makes the image node n, newer than the file; load writes out what the object
// held (and node n, when another object holds it newer) before reading node n;
// flush writes out an image newer than the file, keeping its cursor.
[[nodiscard]] int ndx_node_put(NdxTag* t, NdxNode* node, int slot, uint32_t n, uint16_t block_size);
[[nodiscard]] int ndx_node_load(NdxTag* t, NdxNode* node, int slot, uint32_t n, uint16_t block_size);
[[nodiscard]] int ndx_node_flush(NdxNode* node, NdxCache* cache, int slot, uint16_t block_size);
// Writes out the path's images and then the cache's.
[[nodiscard]] int ndx_path_flush(NdxPath& path, NdxCache* cache, int slot, uint16_t block_size);

// The node cache (ndx/cache.cpp).  init makes a cache of about bytes for the file
// in slot, or returns false (none: the file is read and written directly).
[[nodiscard]] bool ndx_cache_init(NdxCache& c, int slot, uint16_t block_size, size_t bytes);
[[nodiscard]] int ndx_cache_read(NdxCache& c, uint32_t n, uint8_t* image);
[[nodiscard]] int ndx_cache_write(NdxCache& c, uint32_t n, const uint8_t* image);
[[nodiscard]] int ndx_cache_flush(NdxCache& c);
uint8_t* ndx_node_set_entries(NdxNode* node, uint8_t kind);   // recomputes node->entries
uint32_t ndx_node_trailing(const NdxNode* node, const NdxTag* t);   // child after the last entry
uint32_t ndx_node_child_at(const NdxNode* node, const NdxTag* t, int i);   // i = key count: trailing

void ndx_entry_get(uint8_t* key, uint32_t* record, const uint8_t* entries, uint8_t kind, int i,
                   int16_t entry_length, int16_t key_length);
void ndx_entry_put(const uint8_t* key, uint32_t record, uint32_t left, uint32_t right, uint8_t* entries,
                   uint8_t kind, int i, int16_t entry_length, int16_t key_length, int move);

// --- the five path operations ---
// Search, first leaf and last leaf start at the root level with node n and return
// the object of the path where they ended, or nullptr on failure (code set).
// A search for a key as it is (Exact), or for the place a new entry of the key
// goes (Insert: after the entries equal to it).
enum class NdxFind : uint8_t { Exact, Insert };
[[nodiscard]] NdxNode* ndx_node_find(NdxTag* t, int slot, uint32_t n, uint16_t block_size, const uint8_t* key,
                                     int* result, NdxFind mode);
[[nodiscard]] NdxNode* ndx_node_first(NdxTag* t, int slot, uint32_t n, uint16_t block_size);
[[nodiscard]] NdxNode* ndx_node_last(NdxTag* t, int slot, uint32_t n, uint16_t block_size);
// A step from node n held by (or to be read into) the object: 0 with *at the object
// where the step ended, or nullptr when it passed an end of the walk; -1 on failure.
[[nodiscard]] int ndx_node_next(NdxNode* node, NdxTag* t, int slot, uint32_t n, uint16_t block_size,
                                NdxNode** at);
[[nodiscard]] int ndx_node_prev(NdxNode* node, NdxTag* t, int slot, uint32_t n, uint16_t block_size,
                                NdxNode** at);
// The object one level above, or nullptr at the root level.
NdxNode* ndx_node_parent(const NdxTag* t, const NdxNode* node);
// The object one level below, made on first use; nullptr (code set) past the depth
// limit or when it cannot be made.
[[nodiscard]] NdxNode* ndx_node_below(NdxTag* t, const NdxNode* node, uint16_t block_size);
// The object one level below for the upper half of a split, made on first use
// (a leaf's is not part of the walk), or nullptr (code 110).
[[nodiscard]] NdxNode* ndx_node_spare(NdxTag* t, const NdxNode* node, uint16_t block_size);
// A new object in front of the path for a new root level, or nullptr (code set).
[[nodiscard]] NdxNode* ndx_node_add_root(NdxTag* t, uint16_t block_size);

// --- index setup and tags ---
// Block size and tag count of the file open in slot.
[[nodiscard]] int ndx_read_setup(int slot, uint8_t kind, uint16_t* block_size, uint16_t* tag_count);
[[nodiscard]] NdxTag* ndx_tag_alloc(NdxPath* path);   // or nullptr (code 110, "ndx tag")
[[nodiscard]] int ndx_tag_read(NdxTag* t, int slot, int number, uint16_t block_size);   // number -1 for kind 1
[[nodiscard]] int ndx_tag_read_head(NdxTag* t, int slot, uint8_t kind, uint32_t page, uint16_t block_size);
[[nodiscard]] int ndx_tag_write_head(const NdxTag* t, int slot, uint32_t page);
void ndx_tag_set_key_length(NdxTag* t, int16_t key_length, uint16_t block_size);
[[nodiscard]] int ndx_write_root_number(uint32_t root, int slot, uint32_t page);
[[nodiscard]] int ndx_write_next_avail(uint32_t next, int slot, uint32_t page);

[[nodiscard]] int ndx_tag_add_key(NdxTag* t, int slot, uint16_t block_size, const uint8_t* key, uint32_t record);
[[nodiscard]] int ndx_tag_insert(NdxTag* t, NdxNode* node, int slot, uint16_t block_size, const uint8_t* key,
                                 int pos, uint32_t record, uint32_t left, uint32_t right, int count);
[[nodiscard]] int ndx_tag_go_top(NdxTag* t, int slot, uint16_t block_size);
[[nodiscard]] int ndx_tag_go_bottom(NdxTag* t, int slot, uint16_t block_size);
// A step of the cursor; *at_end tells that it passed an end and gave no entry.
[[nodiscard]] int ndx_tag_skip_next(NdxTag* t, int slot, uint16_t block_size, bool* at_end);
[[nodiscard]] int ndx_tag_skip_prev(NdxTag* t, int slot, uint16_t block_size, bool* at_end);
[[nodiscard]] int ndx_tag_find(NdxTag* t, int slot, uint16_t block_size, const uint8_t* key, int* result);
