// The node path: node objects, node images and their entries, and the five path
// operations (search, forward step, backward step, first leaf, last leaf).
//
// Every image read from the file is checked before it is used: its key count may
// not exceed the tag's keys per node, which the tag header check has made sure
// fits the block, so every entry lies inside the image; a trailing child that would
// lie beyond it reads as 0.
// The path is at most kNdxMaxDepth levels deep and one step makes a bounded number
// of moves, so a tree whose children loop or are shared ends in code 15.
#include <algorithm>
#include <cstring>

#include "ndx/ndx_node.h"
#include "support/bytes.h"
#include "support/err.h"
#include "support/fs.h"
#include "support/mem.h"

namespace {

constexpr const char* kNodeContext = "ndx node";
// A sound step goes up at most the height of the tree and down again.
constexpr int kMaxMovesPerStep = 2 * kNdxMaxDepth + 2;

int damaged() {
    err_set_context(kNodeContext);
    return err_set_code(ErrCode::Read);
}

bool holds(const NdxNode* node, uint32_t n) { return n != 0 && n != kNoNode && node->node_number == n; }

int load(NdxNode* node, NdxTag* t, int slot, uint32_t n, uint16_t block_size) {
    return ndx_node_load(t, node, slot, n, block_size);
}

const uint8_t* entry_at(const NdxNode* node, const NdxTag* t, int i) {
    return node->entries + static_cast<size_t>(i) * static_cast<size_t>(t->entry_length);
}

const uint8_t* key_at(const NdxNode* node, const NdxTag* t, int i) {
    return entry_at(node, t, i) + ndx_recno_offset(t->kind) + 4;
}

NdxNode* root_object(const NdxTag* t) { return t->path->empty() ? nullptr : t->path->front().get(); }

int16_t clamp_cursor(int value, int count) { return static_cast<int16_t>(std::clamp(value, -1, count + 1)); }

}  // namespace

NdxNode* ndx_node_alloc(uint16_t block_size) {
    NdxNode* node = mem_new_reported<NdxNode>(kNodeContext);
    if (node == nullptr) return nullptr;
    if (!mem_buffer(node->image, block_size)) {
        delete node;
        err_set_code(ErrCode::Alloc);
        return nullptr;
    }
    return node;
}

void ndx_node_free(NdxNode* node) { delete node; }

NdxNode* ndx_node_parent(const NdxTag* t, const NdxNode* node) {
    return node->level == 0 ? nullptr : (*t->path)[node->level - 1u].get();
}

NdxNode* ndx_node_below(NdxTag* t, const NdxNode* node, uint16_t block_size) {
    if (size_t{node->level} + 1 >= static_cast<size_t>(kNdxMaxDepth)) {
        (void)damaged();
        return nullptr;
    }
    return ndx_node_spare(t, node, block_size);
}

NdxNode* ndx_node_spare(NdxTag* t, const NdxNode* node, uint16_t block_size) {
    NdxPath& path = *t->path;
    const size_t below = size_t{node->level} + 1;
    if (below == path.size()) {
        NdxNodePtr made(ndx_node_alloc(block_size));
        if (!made) return nullptr;
        made->level = static_cast<uint16_t>(below);
        path.push_back(std::move(made));
    }
    return path[below].get();
}

NdxNode* ndx_node_add_root(NdxTag* t, uint16_t block_size) {
    NdxPath& path = *t->path;
    NdxNodePtr made(ndx_node_alloc(block_size));
    if (!made) return nullptr;
    path.insert(path.begin(), std::move(made));
    for (size_t i = 0; i < path.size(); ++i) path[i]->level = static_cast<uint16_t>(i);
    return path.front().get();
}

uint8_t* ndx_node_set_entries(NdxNode* node, uint8_t kind) {
    node->entries = node->image.data() + ndx_entries_offset(kind);
    return node->entries;
}

namespace {

// Node n's image may go to or come from the file: never the header page (page 0,
// or no node at all), at a position a 32-bit offset reaches, from an image of
// block_size bytes.  The error state starts afresh; bad is the code of a wrong
// node number or image.
int check_place(const NdxNode* node, uint32_t n, uint16_t block_size, ErrCode bad) {
    err_set_code(ErrCode::None);
    err_set_context(kNodeContext);
    if (n == 0 || n == kNoNode) return err_set_code(bad);
    if (uint64_t{n} * kNdxPageSize + block_size > INT32_MAX) return err_set_code(ErrCode::Seek);
    if (node->image.size() < block_size) return err_set_code(bad);
    return 0;
}

// The byte position of node n, once check_place has passed it.
int32_t node_position(uint32_t n) { return static_cast<int32_t>(uint64_t{n} * kNdxPageSize); }

}  // namespace

int ndx_node_read(NdxNode* node, NdxCache* cache, int slot, uint8_t kind, uint32_t n, uint16_t block_size,
                  uint16_t keys_per_node) {
    if (const int rc = check_place(node, n, block_size, ErrCode::Read); rc != 0) return rc;
    ndx_node_set_entries(node, kind);
    node->cursor = 0;
    // Until the image holds node n it holds none: a later request reads again.
    node->node_number = 0;
    node->key_count = 0;
    if (cache != nullptr) {
        if (ndx_cache_read(*cache, n, node->image.data()) != 0) return -1;
    } else {
        if (fs_seek(slot, node_position(n), Whence::Start) < 0) return err_set_code(ErrCode::Seek);
        if (fs_read(slot, node->image.data(), block_size) != block_size)
            return err_set_code(ErrCode::Read, fs_errno());
    }
    const uint32_t count = static_cast<uint32_t>(get_long(node->image.data())) & 0xFFFFu;
    if (count > keys_per_node) return err_set_code(ErrCode::Read);
    node->key_count = static_cast<uint16_t>(count);
    node->node_number = n;
    return 0;
}

int ndx_node_write(NdxNode* node, NdxCache* cache, int slot, uint32_t n, uint16_t block_size) {
    if (const int rc = check_place(node, n, block_size, ErrCode::Write); rc != 0) return rc;
    put_long(node->image.data(), node->key_count);
    node->node_number = n;
    node->cursor = 0;
    node->dirty = false;
    if (cache != nullptr) return ndx_cache_write(*cache, n, node->image.data());
    if (fs_seek(slot, node_position(n), Whence::Start) < 0) return err_set_code(ErrCode::Seek);
    if (fs_write(slot, node->image.data(), block_size) != block_size) return err_set_code(ErrCode::Write);
    return 0;
}

int ndx_node_flush(NdxNode* node, NdxCache* cache, int slot, uint16_t block_size) {
    if (!node->dirty) return 0;
    const int16_t cursor = node->cursor;
    const int r = ndx_node_write(node, cache, slot, node->node_number, block_size);
    node->cursor = cursor;
    return r;
}

int ndx_node_put(NdxTag* t, NdxNode* node, int slot, uint32_t n, uint16_t block_size) {
    if (const int rc = check_place(node, n, block_size, ErrCode::Write); rc != 0) return rc;
    // One held image per node number is newer than the file: another object
    // holding node n (only in a damaged tree) goes out first.
    for (const NdxNodePtr& other : *t->path)
        if (other.get() != node && other->dirty && other->node_number == n &&
            ndx_node_flush(other.get(), t->cache, slot, block_size) != 0)
            return -1;
    put_long(node->image.data(), node->key_count);
    node->node_number = n;
    node->cursor = 0;
    node->dirty = true;
    return 0;
}

int ndx_node_load(NdxTag* t, NdxNode* node, int slot, uint32_t n, uint16_t block_size) {
    // What the file is to give back must be there: the image the object held, and
    // node n when another object holds it newer than the file.
    if (ndx_node_flush(node, t->cache, slot, block_size) != 0) return -1;
    for (const NdxNodePtr& other : *t->path)
        if (other->dirty && other->node_number == n && ndx_node_flush(other.get(), t->cache, slot, block_size) != 0)
            return -1;
    return ndx_node_read(node, t->cache, slot, t->kind, n, block_size, t->keys_per_node);
}

int ndx_path_flush(NdxPath& path, NdxCache* cache, int slot, uint16_t block_size) {
    for (const NdxNodePtr& node : path)
        if (ndx_node_flush(node.get(), cache, slot, block_size) != 0) return -1;
    return cache != nullptr ? ndx_cache_flush(*cache) : 0;
}

uint32_t ndx_node_trailing(const NdxNode* node, const NdxTag* t) {
    const size_t off = ndx_entries_offset(t->kind) + size_t{node->key_count} * static_cast<size_t>(t->entry_length);
    if (node->entries == nullptr || off + 4 > node->image.size()) return 0;
    return static_cast<uint32_t>(get_long(node->image.data() + off));
}

uint32_t ndx_node_child_at(const NdxNode* node, const NdxTag* t, int i) {
    if (i < 0 || i > node->key_count) return 0;
    if (i == node->key_count) return ndx_node_trailing(node, t);
    return static_cast<uint32_t>(get_long(entry_at(node, t, i)));
}

void ndx_entry_get(uint8_t* key, uint32_t* record, const uint8_t* entries, uint8_t kind, int i,
                   int16_t entry_length, int16_t key_length) {
    const uint8_t* e = entries + static_cast<size_t>(i) * static_cast<size_t>(entry_length);
    const uint32_t p = ndx_recno_offset(kind);
    *record = static_cast<uint32_t>(get_long(e + p));
    std::memcpy(key, e + p + 4, static_cast<size_t>(key_length));
}

void ndx_entry_put(const uint8_t* key, uint32_t record, uint32_t left, uint32_t right, uint8_t* entries,
                   uint8_t kind, int i, int16_t entry_length, int16_t key_length, int move) {
    const auto len = static_cast<size_t>(entry_length);
    uint8_t* e = entries + static_cast<size_t>(i) * len;
    // Entries i .. i + move - 1 and the 4 bytes behind them (the trailing child
    // when they are the last) go one place up.
    if (move > 0) std::memmove(e + len, e, static_cast<size_t>(move) * len + 4);
    const uint32_t p = ndx_recno_offset(kind);
    put_long(e + p, static_cast<int32_t>(record));
    if (kind != 2) {
        put_long(e, static_cast<int32_t>(left));
        put_long(e + len, static_cast<int32_t>(right));
    }
    std::memcpy(e + p + 4, key, static_cast<size_t>(key_length));
}

namespace {

// Keys compare as unsigned bytes, the first difference deciding; a 4-byte key
// (the work index's block number, most significant byte first) in one step.
inline int compare_keys(const uint8_t* a, const uint8_t* b, size_t length) {
    if (length == 4) {
        const uint32_t x = uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3];
        const uint32_t y = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return std::memcmp(a, b, length);
}

}  // namespace

NdxNode* ndx_node_find(NdxTag* t, int slot, uint32_t n, uint16_t block_size, const uint8_t* key, int* result,
                       NdxFind mode) {
    NdxNode* node = root_object(t);
    if (node == nullptr) return nullptr;
    const auto key_length = static_cast<size_t>(t->key_length);
    int unused = 0;
    int& res = result != nullptr ? *result : unused;
    for (;;) {
        if (n != kNoNode && !holds(node, n) && load(node, t, slot, n, block_size) != 0) return nullptr;
        node->cursor = 0;
        const int count = node->key_count;
        const uint32_t trailing = ndx_node_trailing(node, t);
        // Entries are in ascending key order, so the place is found by halving:
        // an interior node descends into the first child whose separator is not
        // below the key (the trailing child when there is none); a leaf stops in
        // front of the first entry above the key (insertion) or not below it
        // (exact).  A child number 0, which only a damaged node holds, is left to
        // the entry-by-entry search below.
        if (count > 0) {
            const bool interior = n != kNoNode && trailing != 0;
            const bool upper = !interior && mode != NdxFind::Exact;
            int lo = 0, hi = count;
            // Insertions in key order go behind the last entry at every level:
            // one comparison with it finds that place as the halving would.
            if (mode == NdxFind::Insert) {
                const int c = compare_keys(key, key_at(node, t, count - 1), key_length);
                if (upper ? c >= 0 : c > 0) lo = count;
            }
            while (lo < hi) {
                const int mid = lo + (hi - lo) / 2;
                const int c = compare_keys(key, key_at(node, t, mid), key_length);
                if (upper ? c >= 0 : c > 0) lo = mid + 1;
                else hi = mid;
            }
            if (!interior) {
                const bool equal = upper ? lo > 0 && compare_keys(key, key_at(node, t, lo - 1), key_length) == 0
                                         : lo < count && compare_keys(key, key_at(node, t, lo), key_length) == 0;
                node->cursor = static_cast<int16_t>(lo);
                res = equal ? 0 : (lo < count ? 1 : 2);
                return node;
            }
            const int i = std::min(lo, count - 1);
            const uint32_t ch = ndx_node_child_at(node, t, i);
            if (ch != 0) {
                // The cursor names the child taken: a split below puts its
                // separator in front of this entry.
                node->cursor = static_cast<int16_t>(lo < count ? i : count);
                NdxNode* below = ndx_node_below(t, node, block_size);
                if (below == nullptr) return nullptr;
                n = lo < count ? ch : trailing;
                node = below;
                continue;
            }
        }
        bool equal = false;
        NdxNode* below = nullptr;
        for (int i = 0; i < count; ++i) {
            const int c = std::memcmp(key, key_at(node, t, i), key_length);
            if (n != kNoNode && trailing != 0 && (c <= 0 || i == count - 1)) {
                const uint32_t ch = ndx_node_child_at(node, t, i);
                if (ch != 0) {
                    // The cursor names the child taken: a split below puts its
                    // separator in front of this entry.
                    node->cursor = static_cast<int16_t>(c <= 0 ? i : count);
                    below = ndx_node_below(t, node, block_size);
                    if (below == nullptr) return nullptr;
                    n = c <= 0 ? ch : trailing;
                    break;
                }
            }
            if (c == 0) {
                equal = true;
                if (mode == NdxFind::Exact) {
                    res = 0;
                    return node;
                }
            }
            if (c < 0) {
                res = equal ? 0 : 1;
                return node;
            }
            node->cursor = static_cast<int16_t>(i + 1);
        }
        if (below == nullptr) {
            res = equal ? 0 : 2;
            return node;
        }
        node = below;
    }
}

int ndx_node_next(NdxNode* node, NdxTag* t, int slot, uint32_t n, uint16_t block_size, NdxNode** at) {
    *at = nullptr;
    for (int moves = 0;; ++moves) {
        if (moves > kMaxMovesPerStep) return damaged();
        if (holds(node, n)) {
            node->cursor = clamp_cursor(node->cursor + 1, node->key_count);
        } else if (load(node, t, slot, n, block_size) != 0) {
            return -1;
        }
        const int i = node->cursor;
        const int count = node->key_count;
        const uint32_t trailing = i <= count ? ndx_node_trailing(node, t) : 0;
        if (trailing == 0) {
            if (i >= 0 && i < count) {
                *at = node;
                return 0;
            }
            node = ndx_node_parent(t, node);
            if (node == nullptr) return 0;   // the end
            n = node->node_number;
            continue;
        }
        const uint32_t ch = ndx_node_child_at(node, t, std::max(i, 0));
        NdxNode* below = ndx_node_below(t, node, block_size);
        if (below == nullptr) return -1;
        node = below;
        n = ch;
    }
}

int ndx_node_prev(NdxNode* node, NdxTag* t, int slot, uint32_t n, uint16_t block_size, NdxNode** at) {
    *at = nullptr;
    for (int moves = 0;; ++moves) {
        if (moves > kMaxMovesPerStep) return damaged();
        if (holds(node, n)) {
            node->cursor = clamp_cursor(node->cursor - 1, node->key_count);
        } else {
            if (load(node, t, slot, n, block_size) != 0) return -1;
            const bool leaf = ndx_node_trailing(node, t) == 0;
            node->cursor = static_cast<int16_t>(leaf ? node->key_count - 1 : node->key_count);
        }
        int i = node->cursor;
        const int count = node->key_count;
        const bool leaf = ndx_node_trailing(node, t) == 0;
        if (leaf || i < 0) {
            if (leaf && i >= count) i = node->cursor = static_cast<int16_t>(count - 1);
            if (i >= 0) {
                *at = node;
                return 0;
            }
            node = ndx_node_parent(t, node);
            if (node == nullptr) return 0;   // the start
            n = node->node_number;
            continue;
        }
        const uint32_t ch = ndx_node_child_at(node, t, std::min(i, count));
        NdxNode* below = ndx_node_below(t, node, block_size);
        if (below == nullptr) return -1;
        node = below;
        n = ch;
    }
}

namespace {

// Goes down from node n to a leaf, in each node to its first entry or (last) past
// its last one, following the child that edge leads to.
NdxNode* descend_to_edge(NdxTag* t, int slot, uint32_t n, uint16_t block_size, bool last) {
    NdxNode* node = root_object(t);
    if (node == nullptr) return nullptr;
    for (;;) {
        if (!holds(node, n) && load(node, t, slot, n, block_size) != 0) return nullptr;
        node->cursor = last ? static_cast<int16_t>(node->key_count) : int16_t{0};
        const uint32_t trailing = ndx_node_trailing(node, t);
        if (trailing == 0) return node;
        const uint32_t ch = last ? trailing : ndx_node_child_at(node, t, 0);
        NdxNode* below = ndx_node_below(t, node, block_size);
        if (below == nullptr) return nullptr;
        node = below;
        n = ch;
    }
}

}  // namespace

NdxNode* ndx_node_first(NdxTag* t, int slot, uint32_t n, uint16_t block_size) {
    return descend_to_edge(t, slot, n, block_size, false);
}

NdxNode* ndx_node_last(NdxTag* t, int slot, uint32_t n, uint16_t block_size) {
    return descend_to_edge(t, slot, n, block_size, true);
}
