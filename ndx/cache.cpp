// The node cache: a fixed number of node images between the node path and the
// file, kept in sets by node number (a node can only be in the set its number
// names; the least recently used of a set gives way).  An image written to the
// cache reaches the file when it gives way or when the cache is flushed, the
// images of a flush in ascending node order.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "ndx/ndx_node.h"
#include "support/err.h"
#include "support/fs.h"
#include "support/wrap.h"

namespace {

constexpr const char* kNodeContext = "ndx node";

int fail(ErrCode code, int reason = 0) {
    err_set_context(kNodeContext);
    return err_set_code(code, reason);
}

int32_t node_offset(uint32_t n) { return wrap32(int64_t{n} * kNdxPageSize); }

// The images lie way by way (the first ways of all sets, then the second ones, and
// so on): a small index, whose nodes take one way of a set each, touches only the
// memory of its nodes.
uint8_t* image_of(NdxCache& c, size_t way) {
    const size_t slot = (way % kNdxCacheWays) * c.sets + way / kNdxCacheWays;
    return c.images.get() + slot * c.block_size;
}

int write_out(NdxCache& c, size_t way) {
    if (c.dirty[way] == 0) return 0;
    c.dirty[way] = 0;
    err_set_context(kNodeContext);
    if (fs_seek(c.slot, node_offset(c.number[way]), Whence::Start) < 0) return fail(ErrCode::Seek);
    if (fs_write(c.slot, image_of(c, way), c.block_size) != c.block_size)
        return fail(ErrCode::Write);
    return 0;
}

// The way that holds node n, or the one to give way to it: an empty one, else
// the least recently used of the set (not yet written out).
size_t place(NdxCache& c, uint32_t n, bool* hit) {
    const size_t first = (n % c.sets) * kNdxCacheWays;
    size_t victim = first;
    bool empty = false;
    for (size_t w = first; w < first + kNdxCacheWays; ++w) {
        if (c.number[w] == n) {
            *hit = true;
            return w;
        }
        if (empty) continue;
        if (c.number[w] == 0) {
            victim = w;
            empty = true;
        } else if (c.used[w] < c.used[victim]) {
            victim = w;
        }
    }
    *hit = false;
    return victim;
}

}  // namespace

bool ndx_cache_init(NdxCache& c, int slot, uint16_t block_size, size_t bytes) {
    c = NdxCache{};
    c.slot = slot;
    c.block_size = block_size;
    const size_t ways = std::max<size_t>(bytes / block_size / kNdxCacheWays, 1) * kNdxCacheWays;
    // A cache that cannot be had is not needed: the file is read and written directly.
    if (fs_fault(FsOp::Alloc)) return false;
    try {
        // Images are not zero-filled: only the ways in use are touched, so the
        // memory of a small index stays small.
        c.images.reset(static_cast<uint8_t*>(::operator new(ways * block_size)));
        c.number.assign(ways, 0);
        c.dirty.assign(ways, 0);
        c.used.assign(ways, 0);
        c.order.reserve(ways);
    } catch (const std::bad_alloc&) {
        c = NdxCache{};
        return false;
    }
    c.sets = ways / kNdxCacheWays;
    return true;
}

int ndx_cache_read(NdxCache& c, uint32_t n, uint8_t* image) {
    bool hit = false;
    const size_t w = place(c, n, &hit);
    uint8_t* held = image_of(c, w);
    if (!hit) {
        if (write_out(c, w) != 0) return -1;
        c.number[w] = 0;
        err_set_context(kNodeContext);
        if (fs_seek(c.slot, node_offset(n), Whence::Start) < 0) return fail(ErrCode::Seek);
        if (fs_read(c.slot, held, c.block_size) != c.block_size) return fail(ErrCode::Read, fs_errno());
        c.number[w] = n;
    }
    c.used[w] = ++c.clock;
    std::memcpy(image, held, c.block_size);
    return 0;
}

int ndx_cache_write(NdxCache& c, uint32_t n, const uint8_t* image) {
    bool hit = false;
    const size_t w = place(c, n, &hit);
    if (!hit) {
        if (write_out(c, w) != 0) return -1;
        c.number[w] = n;
    }
    std::memcpy(image_of(c, w), image, c.block_size);
    c.dirty[w] = 1;
    c.used[w] = ++c.clock;
    return 0;
}

int ndx_cache_flush(NdxCache& c) {
    c.order.clear();   // reserved for every way: no allocation here
    for (size_t w = 0; w < c.number.size(); ++w)
        if (c.dirty[w] != 0) c.order.push_back(static_cast<uint32_t>(w));
    std::sort(c.order.begin(), c.order.end(), [&c](uint32_t a, uint32_t b) { return c.number[a] < c.number[b]; });
    for (const uint32_t w : c.order)
        if (write_out(c, w) != 0) return -1;
    return 0;
}
