// Test helpers for the index engine over the test library (tests/support/testlib.h): an
// independent reader of kind 1 index files that checks the tree's invariants, and
// a builder of small kind 2 (.MDX) files from sorted entries.
//
// The reader and the builder do not use the engine: the layouts are spelled out
// below, so a fault of the engine cannot hide in them.  The walk helper at the end
// drives the engine.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ndx/ndx.h"
#include "support/err.h"
#include "support/fs.h"
#include "tests/support/testlib.h"

// Values of an index that only these tests read: the engine works on the
// fields themselves.
inline const char* ndx_name(const NdxIndex* x) { return x->name.c_str(); }
inline int32_t ndx_file_size(const NdxIndex* x) { return x->file_size; }
inline uint16_t ndx_tag_count(const NdxIndex* x) { return x->tag_count; }

namespace ndxt {

using ktest::Bytes;

// A block number as the work index keys it: 4 bytes, most significant first.
inline Bytes be_key(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

using ktest::read_file;
using ktest::write_file;

struct Entry {
    Bytes key;
    uint32_t recno = 0;
    bool operator==(const Entry&) const = default;
};

// What the independent reader found in a kind 1 file.
struct Tree {
    std::string error;                 // empty when every invariant holds
    std::vector<Entry> entries;        // leaf entries from left to right
    std::vector<std::vector<Entry>> leaves;
    int depth = 0;                     // levels, the root level included
    uint32_t nodes = 0;                // nodes reached from the root
    uint32_t root = 0, next_avail = 0;
    uint16_t key_length = 0, keys_per_node = 0, entry_length = 0;
};

// Reads a kind 1 file from its bytes and checks: header values consistent, every
// node reached once, leaves at one depth, key counts within keys per node, keys
// ascending in each node, every key under an interior entry not above its
// separator and every key of the next child not below it, next available × 512 =
// file length, interior entries with record number 0 (also the one that would
// follow the trailing child).
inline Tree read_tree(const Bytes& file) {
    Tree t;
    if (file.size() < 1024 || file.size() % 512 != 0) {
        t.error = "file length " + std::to_string(file.size());
        return t;
    }
    t.root = ktest::get_le32(file, 0);
    t.next_avail = ktest::get_le32(file, 4);
    t.key_length = ktest::get_le16(file, 12);
    t.keys_per_node = ktest::get_le16(file, 14);
    t.entry_length = ktest::get_le16(file, 18);
    const size_t kl = t.key_length, el = t.entry_length;
    if (uint64_t{t.next_avail} * 512 != file.size()) {
        t.error = "next avail " + std::to_string(t.next_avail) + " for " + std::to_string(file.size()) + " bytes";
        return t;
    }
    if (el != (kl + 3) / 4 * 4 + 8 || t.keys_per_node != 508 / el) {
        t.error = "derived header values";
        return t;
    }
    std::set<uint32_t> seen;
    int leaf_depth = -1;
    // Returns the subtree's smallest and largest key through lo / hi.
    auto walk = [&](auto&& self, uint32_t n, int level, Bytes& lo, Bytes& hi) -> bool {
        if (n == 0 || n >= t.next_avail || !seen.insert(n).second) {
            t.error = "node " + std::to_string(n) + " out of range or reached twice";
            return false;
        }
        ++t.nodes;
        const size_t base = size_t{n} * 512;
        const uint32_t count = ktest::get_le32(file, base) & 0xFFFF;
        if (count > t.keys_per_node || (count == 0 && n != t.root)) {
            t.error = "node " + std::to_string(n) + " key count " + std::to_string(count);
            return false;
        }
        auto key = [&](uint32_t i) {
            const size_t e = base + 4 + i * el + 8;
            return Bytes(file.begin() + static_cast<long>(e), file.begin() + static_cast<long>(e + kl));
        };
        for (uint32_t i = 1; i < count; ++i)
            if (key(i) < key(i - 1)) {
                t.error = "node " + std::to_string(n) + " keys out of order at " + std::to_string(i);
                return false;
            }
        const uint32_t trailing = ktest::get_le32(file, base + 4 + count * el);
        if (trailing == 0) {
            if (leaf_depth < 0) leaf_depth = level;
            if (leaf_depth != level) {
                t.error = "leaves at depths " + std::to_string(leaf_depth) + " and " + std::to_string(level);
                return false;
            }
            std::vector<Entry> leaf;
            for (uint32_t i = 0; i < count; ++i) {
                if (ktest::get_le32(file, base + 4 + i * el) != 0) {
                    t.error = "leaf entry with a child";
                    return false;
                }
                leaf.push_back({key(i), ktest::get_le32(file, base + 4 + i * el + 4)});
            }
            t.entries.insert(t.entries.end(), leaf.begin(), leaf.end());
            t.leaves.push_back(leaf);
            if (count > 0) {
                lo = leaf.front().key;
                hi = leaf.back().key;
            }
            return true;
        }
        if (count == 0) {
            t.error = "interior node without entries";
            return false;
        }
        // Readers take the 4 bytes behind an interior node's trailing child for the
        // record number of one more entry: they must be 0.
        if (4 + (count + 1) * el + 4 <= 512 && ktest::get_le32(file, base + 4 + count * el + 4) != 0) {
            t.error = "bytes behind the trailing child of node " + std::to_string(n);
            return false;
        }
        Bytes prev_sep;
        for (uint32_t i = 0; i <= count; ++i) {
            const uint32_t child = i < count ? ktest::get_le32(file, base + 4 + i * el) : trailing;
            if (i < count && ktest::get_le32(file, base + 4 + i * el + 4) != 0) {
                t.error = "interior entry with a record number";
                return false;
            }
            Bytes clo, chi;
            if (!self(self, child, level + 1, clo, chi)) return false;
            if (i < count && chi > key(i)) {
                t.error = "key above its separator under node " + std::to_string(n);
                return false;
            }
            if (i > 0 && clo < prev_sep) {
                t.error = "key below the previous separator under node " + std::to_string(n);
                return false;
            }
            if (i < count) prev_sep = key(i);
            if (i == 0) lo = clo;
            if (i == count) hi = chi;
        }
        return true;
    };
    Bytes lo, hi;
    if (walk(walk, t.root, 0, lo, hi)) t.depth = leaf_depth + 1;
    return t;
}

// A kind 2 file: file header (block size at 22, tag count at 28), the tag table
// from offset 544, per tag a header page and its nodes of block-size bytes.
// Entries: record number or child (4), key, filler; the trailing child follows the
// last entry.  Each tag's tree is built bottom-up from its sorted entries with
// `per_node` entries in a node.
struct MdxTag {
    std::string name;
    uint16_t key_length = 0;
    std::vector<Entry> entries;   // sorted
    uint16_t per_node = 0;        // entries placed in a node (at most keys per node)
    uint32_t header_page = 0;     // filled in by build_mdx
    uint32_t root = 0;            // filled in by build_mdx
};

inline Bytes build_mdx(std::vector<MdxTag>& tags, uint16_t block_size) {
    Bytes f(2048, 0);
    ktest::put_bytes(f, 22, ktest::le16(block_size));
    f[28] = static_cast<uint8_t>(tags.size());
    const uint32_t pages_per_node = block_size / 512;
    uint32_t next_page = 4;   // pages 0-3: file header and tag table
    for (size_t ti = 0; ti < tags.size(); ++ti) {
        MdxTag& tag = tags[ti];
        tag.header_page = next_page++;
        const size_t kl = tag.key_length, el = (kl + 3) / 4 * 4 + 4;
        const uint16_t kpn = static_cast<uint16_t>((block_size - 8) / el);
        auto new_node = [&]() {
            const uint32_t n = next_page;
            next_page += pages_per_node;
            f.resize(size_t{next_page} * 512, 0);
            return n;
        };
        struct Ref {
            uint32_t node;
            Bytes last;
        };
        std::vector<Ref> level;
        // Leaves
        for (size_t i = 0; i < tag.entries.size() || level.empty(); i += tag.per_node) {
            const uint32_t n = new_node();
            const size_t base = size_t{n} * 512;
            const size_t end = std::min(tag.entries.size(), i + tag.per_node);
            ktest::put_bytes(f, base, ktest::le32(static_cast<uint32_t>(end > i ? end - i : 0)));
            for (size_t j = i; j < end; ++j) {
                const size_t e = base + 8 + (j - i) * el;
                ktest::put_bytes(f, e, ktest::le32(tag.entries[j].recno));
                std::copy(tag.entries[j].key.begin(), tag.entries[j].key.end(), f.begin() + static_cast<long>(e + 4));
            }
            level.push_back({n, end > i ? tag.entries[end - 1].key : Bytes(kl, 0)});
            if (tag.entries.empty()) break;
        }
        // Interior levels: every child but the last gets an entry, the last is trailing.
        while (level.size() > 1) {
            std::vector<Ref> up;
            // An interior node needs room for its trailing child.
            const size_t fan = std::min<size_t>(tag.per_node, (block_size - 12) / el) + 1;
            for (size_t i = 0; i < level.size();) {
                size_t take = std::min(level.size() - i, fan);
                if (level.size() - i - take == 1) --take;   // no node with a single child
                const size_t end = i + take;
                const uint32_t n = new_node();
                const size_t base = size_t{n} * 512;
                ktest::put_bytes(f, base, ktest::le32(static_cast<uint32_t>(end - i - 1)));
                for (size_t j = i; j + 1 < end; ++j) {
                    const size_t e = base + 8 + (j - i) * el;
                    ktest::put_bytes(f, e, ktest::le32(level[j].node));
                    std::copy(level[j].last.begin(), level[j].last.end(), f.begin() + static_cast<long>(e + 4));
                }
                ktest::put_bytes(f, base + 8 + (end - i - 1) * el, ktest::le32(level[end - 1].node));
                up.push_back({n, level[end - 1].last});
                i = end;
            }
            level = up;
        }
        tag.root = level.front().node;
        const size_t h = size_t{tag.header_page} * 512;
        ktest::put_bytes(f, h + 0, ktest::le32(tag.root));
        ktest::put_bytes(f, h + 4, ktest::le32(next_page));
        ktest::put_bytes(f, h + 12, ktest::le16(static_cast<uint16_t>(kl)));
        ktest::put_bytes(f, h + 14, ktest::le16(kpn));
        ktest::put_bytes(f, h + 18, ktest::le16(static_cast<uint16_t>(el)));
        const std::string expr = tag.name + "+X";
        std::copy(expr.begin(), expr.end(), f.begin() + static_cast<long>(h + 24));
        const size_t te = 512 + 32 * (ti + 1);
        ktest::put_bytes(f, te, ktest::le32(tag.header_page));
        std::copy(tag.name.begin(), tag.name.end(), f.begin() + static_cast<long>(te + 4));
    }
    return f;
}

// --- helpers that drive the engine ---

// Walks a tag from one end to the other: forward with go top and forward steps,
// backward with go bottom and steps of -1.  Returns the code of the first failing
// call (or 0), stopping after max_steps entries.
inline int walk(NdxIndex* x, int tag, bool forward, std::vector<Entry>* out, size_t max_steps = SIZE_MAX) {
    NdxTag* t = ndx_get_tag(x, tag);
    if (t == nullptr) return -1;
    if ((forward ? ndx_go_top(x, tag) : ndx_go_bottom(x, tag)) != 0) return static_cast<int>(err_code());
    for (size_t steps = 0; steps < max_steps; ++steps) {
        bool at_end = false;
        const int r = forward ? ndx_skip(x, tag, &at_end) : ndx_step(x, tag, -1, &at_end);
        if (r != 0) return static_cast<int>(err_code());
        if (at_end) return 0;
        const uint8_t* k = ndx_tag_key(t);
        out->push_back({Bytes(k, k + t->key_length), ndx_tag_recno(t)});
    }
    return 0;
}

struct IndexDeleter {
    void operator()(NdxIndex* x) const {
        if (x == nullptr) return;
        (void)ndx_close(x);
        ndx_free(x);
    }
};
using IndexPtr = std::unique_ptr<NdxIndex, IndexDeleter>;

}  // namespace ndxt
