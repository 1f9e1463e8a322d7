// The index engine: B+-tree index files of fixed-length keys.
//
// Kind 1 (.NDX): page 0 is the tag header, every other 512-byte page a node.
// Tag header (first 256 bytes of its page); integers least significant byte first:
//   offset size field
//        0    4 root node number
//        4    4 next available node number
//       12    2 key length
//       14    2 keys per node
//       16    2 key type (carried only)
//       18    2 entry length
//       23    1 unique flag
//       24  224 key expression, NUL-terminated
// Node: key count (4), entries, trailing child (4).  Entry: child (4), record
// number (4), key bytes, filler to a multiple of 4.
// Kind 2 (.MDX) is opened, searched and walked, never written.
//
// Tag-level and node-level operations (ndx_tag_*, ndx_node_*, ndx_entry_*) are
// declared in ndx/ndx_node.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "support/fname.h"
#include "support/fs.h"
#include "support/mem.h"

inline constexpr int kMaxTags = 47;
inline constexpr uint32_t kNoNode = 0xFFFFFFFFu;

struct NdxNode {
    uint16_t key_count = 0;
    uint8_t* entries = nullptr;        // into image: +4 for kind 1, +8 for kind 2
    std::vector<uint8_t> image;        // block size bytes
    uint32_t node_number = 0;
    int16_t cursor = 0;
    uint16_t level = 0;                // place in the node path, 0 for the root level
    bool dirty = false;                // the image is newer than the file
};

void ndx_node_free(NdxNode* node);     // nullptr allowed
using NdxNodePtr = std::unique_ptr<NdxNode, FreeWith<ndx_node_free>>;
// The node path: one node object per tree level, the root level first.  A search
// or a walk moves down and up it; a split of the root puts a new object in front.
using NdxPath = std::vector<NdxNodePtr>;

struct NdxCache;

struct NdxTag {
    uint32_t header_page = 0;
    char tag_name[11] = {};
    uint32_t root = 0;
    uint32_t next_avail = 0;
    uint8_t kind = 0;
    int16_t key_length = 0;
    uint16_t keys_per_node = 0;
    uint16_t split_point = 0;
    int16_t entry_length = 0;
    char key_expression[102] = {};
    int16_t key_type = 0;
    uint8_t unique = 0;
    NdxPath* path = nullptr;           // the index's node path, shared by its tags
    NdxCache* cache = nullptr;         // the index's node cache, or nullptr
    NdxNode* current = nullptr;        // the object of the path where the cursor is
    uint8_t reseek = 0;
    uint32_t current_node = 0;
    uint32_t current_recno = 0;
    std::vector<uint8_t> current_key;  // key length bytes
    // Guard against damaged trees whose children are shared or looped: the pages
    // the file holds (from its size at open plus the nodes added since), and the
    // steps made in one direction since the cursor was last placed.  A sound tree
    // cannot give more entries in one sweep than pages × keys per node.
    uint32_t page_count = 0;
    uint64_t sweep_steps = 0;
    int8_t sweep_direction = 0;        // 0 none, 1 forward, -1 backward
};

// The node cache of an index open for update (ndx/cache.cpp): node images between
// the node path and the file, written when they give way or at a flush.
inline constexpr size_t kNdxCacheBytes = 4u << 20;
inline constexpr size_t kNdxCacheWays = 8;
// The images' storage: bytes from ::operator new, as a vector's storage is, but
// not zero-filled.
struct NdxImageBytesDelete {
    void operator()(uint8_t* p) const noexcept { ::operator delete(p); }
};
struct NdxCache {
    int slot = -1;
    uint16_t block_size = 0;
    size_t sets = 0;                   // 0: no cache
    std::unique_ptr<uint8_t, NdxImageBytesDelete> images;   // sets × ways images of block size bytes
    std::vector<uint32_t> number;      // node held by each way, 0 for none
    std::vector<uint8_t> dirty;        // the way's image is newer than the file
    std::vector<uint64_t> used;        // when the way was last used
    std::vector<uint32_t> order;       // room for the ways of a flush
    uint64_t clock = 0;
};

void ndx_tag_free(NdxTag* t);           // nullptr allowed
using NdxTagPtr = std::unique_ptr<NdxTag, FreeWith<ndx_tag_free>>;

struct NdxIndex {
    int16_t slot = 0;
    std::string name;
    uint8_t kind = 0;                  // 1 .NDX, 2 .MDX
    uint16_t block_size = 0;
    uint16_t tag_count = 0;
    std::array<NdxTagPtr, kMaxTags> tags{};
    NdxPath path;
    NdxCache cache;
    // Size of the node cache made by the next open for update (or create), 0 for
    // none; only tests change it, to reach the cache's evictions with few nodes.
    size_t cache_bytes = kNdxCacheBytes;
    int32_t file_size = 0;
    bool writable = false;             // opened for update (or created)
};

// Names (with the extension) longer than this are refused by create and open,
// as the file slots refuse them: a name is never cut to open another file.
inline constexpr size_t kNdxMaxName = kMaxNameLength;

// Operations returning int give 0, or, on failure, a value other than 0 with the
// code set: the code's number (ndx_create refusing a name too long gives 10) or
// -1.  Callers compare with 0.
[[nodiscard]] NdxIndex* ndx_alloc();   // zero-filled, or nullptr (code 110, "ndx")
void ndx_free(NdxIndex* x);            // nullptr allowed; never closes
[[nodiscard]] int ndx_create(NdxIndex* x, const char* name, uint8_t kind, int16_t key_length,
                             const char* key_expression, uint8_t unique, IfExists if_exists);
[[nodiscard]] int ndx_open(NdxIndex* x, const char* name, uint8_t kind, OpenFor open_for);
// Node images changed by insertions are held in the node path and written when
// they leave it, when a walk starts from an end, at flush and at close.
[[nodiscard]] int ndx_flush(NdxIndex* x);
[[nodiscard]] int ndx_close(NdxIndex* x);   // flushes first
[[nodiscard]] int ndx_delete(NdxIndex* x);
[[nodiscard]] NdxTag* ndx_get_tag(NdxIndex* x, int tag_number);   // nullptr when the number is not below the tag count
void ndx_print_info(const NdxIndex* x, int slot);   // the description, to the given slot (used by the tests)

[[nodiscard]] int ndx_add_key(NdxIndex* x, int tag_number, const uint8_t* key, uint32_t record);
// Place the cursor at the top (the next forward step gives the first entry) or
// at the bottom (the next backward step gives the last); a walk from an end
// starts from the file as the insertions left it, so both flush first.
[[nodiscard]] int ndx_go_top(NdxIndex* x, int tag_number);
[[nodiscard]] int ndx_go_bottom(NdxIndex* x, int tag_number);
// Steps count entries from where the cursor is (forward when positive, backward
// when negative); the entry stepped to last is in ndx_tag_recno and ndx_tag_key.
// *at_end, when given, tells whether the last step passed an end of the walk, so
// that it gave no entry; once past an end, more steps change nothing.
[[nodiscard]] int ndx_step(NdxIndex* x, int tag_number, int32_t count, bool* at_end = nullptr);
// One forward step: the entry passed is in ndx_tag_recno and ndx_tag_key, or, past
// the last entry, *at_end is set (when given) and the record number is 0.
[[nodiscard]] int ndx_skip(NdxIndex* x, int tag_number, bool* at_end = nullptr);
// Searches for key (used by the tests; the checker only adds keys and walks).
[[nodiscard]] int ndx_seek(NdxIndex* x, int tag_number, const uint8_t* key, int* result);

void ndx_set_name(NdxIndex* x, const char* name);   // at most kNdxMaxName (4095) characters kept
void ndx_set_kind(NdxIndex* x, uint8_t kind);
const char* ndx_extension(const NdxIndex* x);       // ".MDX" for kind 2, ".NDX" otherwise

inline uint32_t ndx_tag_recno(const NdxTag* t) { return t->current_recno; }
inline const uint8_t* ndx_tag_key(const NdxTag* t) { return t->current_key.data(); }
inline uint16_t ndx_block_size(const NdxIndex* x) { return x->block_size; }
