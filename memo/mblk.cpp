#include "memo/mblk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <new>

#include "support/bytes.h"
#include "support/err.h"
#include "support/fs.h"
#include "support/mem.h"
#include "support/wrap.h"

// ---------------------------------------------------------------------------
// The scan cache: disjoint stretches [lo, hi] of the file, kept by lo.  Each says
// that bytes lo .. hi-1 hold no 0x1A and that byte hi is a 0x1A, or (at_end) that
// hi is the end of the file.  A scan starting anywhere inside a stretch ends at
// its hi at once; a scan that runs into a stretch ends there too, and the two are
// merged, so every byte of the file is searched at most once per run.

struct MemoScanCache {
    struct Stretch {
        int64_t hi = 0;
        bool at_end = false;
    };
    std::map<int64_t, Stretch> stretches;
    int64_t min_stretch = 0;   // shorter stretches are not remembered (four blocks)
};

namespace {

constexpr const char* kContext = "block header";
constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

// The stretch holding pos (lo <= pos <= hi), or end().
auto stretch_at(MemoScanCache& c, int64_t pos) {
    auto it = c.stretches.upper_bound(pos);
    if (it == c.stretches.begin()) return c.stretches.end();
    --it;
    return it->second.hi >= pos ? it : c.stretches.end();
}

// Stretches shorter than four blocks are not remembered: scanning one again costs
// no more than reading an ordinary memo, and a clean file would otherwise fill the
// cache with one stretch per memo.  The cache holds at most kMaxStretches; when
// full it starts afresh, which costs at most one more scan of each stretch.
constexpr size_t kMaxStretches = 4096;

// Remembering is only a help: when memory runs short the stretch is dropped.
void remember(MemoScanCache& c, int64_t lo, int64_t hi, bool at_end) {
    if (hi - lo < c.min_stretch) return;
    if (c.stretches.size() >= kMaxStretches) c.stretches.clear();
    try {
        c.stretches[lo] = MemoScanCache::Stretch{hi, at_end};
    } catch (const std::bad_alloc&) {
    }
}

struct ScanEnd {
    int64_t end = 0;      // position of the first 0x1A, or of the end of the data read
    bool at_end = false;  // end is the end of the file
    bool failed = false;  // a piece could not be read (fs_errno says why): no end was found
    bool seek_failed = false;   // the seek to start failed: nothing was read
};

// From start (a position a seek can reach), finds the first 0x1A or the end of
// the file; the first piece is viewed with the seek to start.  From a later
// from, where the file stands, the bytes before it were searched already.
ScanEnd scan_for_end(int slot, uint16_t block_size, uint8_t* piece, int64_t start, MemoScanCache* cache,
                     int64_t from) {
    int64_t pos = from;
    if (cache != nullptr) cache->min_stretch = int64_t{4} * block_size;
    for (;;) {
        // File positions are 32-bit: a scan ends at the last one they can name
        // (which also ends the scan of a device that never runs dry).
        if (pos >= kMaxPosition) return ScanEnd{pos, false};
        int64_t want = std::min<int64_t>(block_size, kMaxPosition - pos);
        // The first two pieces are searched without asking the cache: most memos
        // end there, and a stretch it holds is never shorter than four blocks, so
        // what it would answer is what the search finds.
        if (cache != nullptr && pos - start >= int64_t{2} * block_size) {
            const auto at = stretch_at(*cache, pos);
            if (at != cache->stretches.end()) {
                const ScanEnd found{at->second.hi, at->second.at_end};
                if (at->first > start) {   // ran into it: one stretch now starts here
                    cache->stretches.erase(at);
                    remember(*cache, start, found.end, found.at_end);
                }
                return found;
            }
            const auto next = cache->stretches.upper_bound(pos);
            if (next != cache->stretches.end()) want = std::min(want, next->first - pos);
        }
        // The piece is searched where the file's buffer holds it, not copied out.
        const uint8_t* data = nullptr;
        const int32_t got = pos == start ? fs_view_at(slot, static_cast<int32_t>(start), piece, static_cast<size_t>(want), &data)
                                         : fs_view(slot, piece, static_cast<size_t>(want), &data);
        if (got == kFsSeekFailed && pos == start) return ScanEnd{pos, false, false, true};
        if (got < 0) return ScanEnd{pos, false, true};
        const void* hit = std::memchr(data, kMemoEnd, static_cast<size_t>(got));
        ScanEnd found;
        if (hit != nullptr) {
            found = ScanEnd{pos + (static_cast<const uint8_t*>(hit) - data), false};
        } else if (got < want) {
            found = ScanEnd{pos + got, true};
        } else {
            pos += got;
            continue;
        }
        if (cache != nullptr) remember(*cache, start, found.end, found.at_end);
        return found;
    }
}

}  // namespace

MemoScanCache* mblk_cache_alloc() { return mem_new<MemoScanCache>(); }

void mblk_cache_free(MemoScanCache* c) { delete c; }

size_t mblk_cache_size(const MemoScanCache* c) { return c == nullptr ? 0 : c->stretches.size(); }

void mblk_cache_written(MemoScanCache* c, int32_t pos, int32_t count, const uint8_t* data) {
    if (c == nullptr || count <= 0 || pos < 0) return;
    const int64_t w = pos, w_end = int64_t{pos} + count;
    // A stretch is touched when the write overlaps lo .. hi, or, for a stretch that
    // ends at the end of the file, when the write lies beyond it (the file grows).
    auto it = c->stretches.upper_bound(w);
    if (it != c->stretches.begin()) --it;
    struct Piece {
        int64_t lo, hi;
        bool at_end;
    };
    Piece keep[2];
    while (it != c->stretches.end() && it->first < w_end) {
        const int64_t lo = it->first, hi = it->second.hi;
        const bool at_end = it->second.at_end;
        if (hi < w && !at_end) {
            ++it;
            continue;
        }
        it = c->stretches.erase(it);
        int kept = 0;
        const void* hit = data != nullptr ? std::memchr(data, kMemoEnd, static_cast<size_t>(count)) : nullptr;
        if (lo < w && w <= hi && data != nullptr && hit == nullptr && w_end <= hi) {
            keep[kept++] = Piece{lo, hi, at_end};   // no 0x1A written, the old end intact
        } else {
            // Before the write nothing changed: from lo the first 0x1A is now the
            // first one written.  After the write the old end still holds.
            if (lo < w && w <= hi && hit != nullptr)
                keep[kept++] = Piece{lo, w + (static_cast<const uint8_t*>(hit) - data), false};
            if (w_end <= hi) keep[kept++] = Piece{w_end, hi, at_end};
        }
        for (int i = 0; i < kept; ++i) remember(*c, keep[i].lo, keep[i].hi, keep[i].at_end);
        it = c->stretches.upper_bound(lo);
    }
}

// ---------------------------------------------------------------------------

int mblk_seek(int slot, uint16_t block_size, int32_t block) {
    err_set_code(ErrCode::None);
    err_set_context(kContext);
    const int64_t pos = mblk_position(block, block_size);
    if (pos < 0 || pos > kMaxPosition || fs_seek(slot, static_cast<int32_t>(pos), Whence::Start) < 0)
        return err_set_code(ErrCode::Seek);
    return 0;
}

int mblk_seek_data(const MemoBlockHeader* h, int slot, uint16_t block_size, int32_t block) {
    err_set_code(ErrCode::None);
    err_set_context("block header data");
    const int64_t pos = mblk_position(block, block_size) + h->header_size;
    if (pos < 0 || pos > kMaxPosition || fs_seek(slot, static_cast<int32_t>(pos), Whence::Start) < 0)
        return err_set_code(ErrCode::Seek);
    return 0;
}

void mblk_set_kind(MemoBlockHeader* h, MemoKind kind) {
    h->kind = kind;
    h->header_size = kind == MemoKind::Dbase3 ? 0 : mblk_hdr::kSize;
}

int32_t mblk_set_length(MemoBlockHeader* h, int32_t length, uint16_t block_size) {
    h->length = length;
    if (block_size == 0) {
        h->blocks = 0;
        return 0;
    }
    // In 64 bits: a length near the 32-bit limit must not wrap into a small count.
    const int64_t span = int64_t{length} + h->header_size + (h->kind == MemoKind::Dbase3 ? 1 : 0) + block_size - 1;
    // The usual block sizes are powers of two: a shift then does the division
    // of a span that is not negative (a damaged length may make it so).
    int64_t blocks;
    if (span >= 0 && (block_size & (block_size - 1)) == 0) blocks = span >> std::countr_zero(block_size);
    else blocks = span / block_size;
    h->blocks = static_cast<int32_t>(std::clamp<int64_t>(blocks, std::numeric_limits<int32_t>::min(),
                                                         std::numeric_limits<int32_t>::max()));
    return h->blocks;
}

MemoBlockHeader mblk_make(MemoKind kind, int32_t length, uint16_t block_size) {
    MemoBlockHeader h;
    mblk_set_kind(&h, kind);
    mblk_set_length(&h, length, block_size);
    return h;
}

int mblk_read(MemoBlockHeader* h, int slot, MemoKind file_kind, uint16_t block_size, uint8_t* piece,
              int32_t block, MemoScanCache* cache) {
    err_set_code(ErrCode::None);
    err_set_context(kContext);
    const int64_t pos = mblk_position(block, block_size);
    uint8_t b[mblk_hdr::kSize];
    // In a dBASE III file the block's first piece, where the file's buffer or
    // mapping holds it whole: its first bytes tell the layout, and the end of a
    // dBASE III memo is looked for there first.
    const uint8_t* first = nullptr;
    int32_t got = 0;
    if (file_kind == MemoKind::Dbase3 && block_size >= mblk_hdr::kSize && pos >= 0 && pos <= kMaxPosition) {
        got = fs_peek_at(slot, static_cast<int32_t>(pos), block_size, &first);
        if (got < 0) return err_set_code(ErrCode::Read, fs_errno());
        if (got > 0) {
            std::memcpy(b, first, sizeof b);
            got = sizeof b;
        }
    }
    // A position a seek cannot reach, or a seek the system refused, is -1 with
    // the seek's code, as mblk_seek gives it.
    if (got == 0)
        got = pos < 0 || pos > kMaxPosition ? kFsSeekFailed : fs_read_at(slot, static_cast<int32_t>(pos), b, sizeof b);
    if (got == kFsSeekFailed) {
        err_set_code(ErrCode::Seek);
        return -1;
    }
    // A read the system refused says nothing of the block: its reason is kept, so
    // the caller can tell it from a block that the end of the file cuts short.
    if (got < 0) return err_set_code(ErrCode::Read, fs_errno());
    // A dBASE IV header needs 8 bytes; a shorter final piece of a dBASE-kind file
    // can only be the text of a last memo written without padding.
    const bool short_text = got > 0 && got < static_cast<int32_t>(sizeof b) && file_kind != MemoKind::Fox;
    if (got != static_cast<int32_t>(sizeof b) && !short_text) return err_set_code(ErrCode::Read);

    MemoKind kind;
    int32_t length = 0;
    uint32_t link = kLinkInUse;
    uint32_t fox_type = mblk_hdr::kFoxText;
    bool unterminated = false;
    if (file_kind == MemoKind::Fox) {
        kind = MemoKind::Fox;
        fox_type = static_cast<uint32_t>(get_long_be(b + mblk_hdr::kFirst));
        length = get_long_be(b + mblk_hdr::kLength);
        link = fox_type <= mblk_hdr::kFoxObject ? kLinkInUse : fox_type;
    } else {
        const bool ff_ff = !short_text && b[0] == mblk_hdr::kDbase4InUse[0] && b[1] == mblk_hdr::kDbase4InUse[1];
        bool dbase4 = ff_ff;
        // Writers of dBASE III files end a memo with 1A 1A and zeros, so there a
        // zero byte says nothing; in the other kinds it marks a block header.
        if (!short_text && file_kind != MemoKind::Dbase3) dbase4 = dbase4 || std::memchr(b, 0, sizeof b) != nullptr;
        if (dbase4) {
            kind = MemoKind::Dbase4;
            length = wrap32(int64_t{get_long(b + mblk_hdr::kLength)} - mblk_hdr::kDbase4LengthBias);
            link = static_cast<uint32_t>(get_long(b + mblk_hdr::kFirst));
            if ((link & kLinkInUse) == kLinkInUse) link = kLinkInUse;
        } else {
            kind = MemoKind::Dbase3;
            // The seek to the block succeeded, so its position is a valid one.
            const auto start = static_cast<int32_t>(mblk_position(block, block_size));
            // The scan views its first piece with the seek to start; at the last
            // position it reads nothing, so the seek is made alone.
            if (start >= kMaxPosition && fs_seek(slot, start, Whence::Start) < 0) return err_set_code(ErrCode::Seek);
            ScanEnd end;
            const void* hit = first != nullptr ? std::memchr(first, kMemoEnd, block_size) : nullptr;
            if (hit != nullptr) {   // too short a stretch for the cache to keep
                if (cache != nullptr) cache->min_stretch = int64_t{4} * block_size;
                end = ScanEnd{start + (static_cast<const uint8_t*>(hit) - first), false};
            } else {
                end = scan_for_end(slot, block_size, piece, start, cache, first != nullptr ? start + block_size : start);
            }
            if (end.seek_failed) return err_set_code(ErrCode::Seek);
            if (end.failed) return err_set_code(ErrCode::Read, fs_errno());
            length = static_cast<int32_t>(end.end - start);
            unterminated = end.at_end;
        }
    }
    MemoBlockHeader read;
    mblk_set_kind(&read, kind);
    read.link = link;
    read.fox_type = fox_type;
    read.unterminated = unterminated;
    mblk_set_length(&read, length, block_size);
    *h = read;
    return 0;
}

int mblk_write(const MemoBlockHeader* h, int slot, uint16_t block_size, int32_t block, int32_t file_size,
               MemoScanCache* cache) {
    if (mblk_seek(slot, block_size, block) != 0) return -1;
    uint8_t b[mblk_hdr::kSize];
    uint16_t count = mblk_hdr::kSize;
    auto at = static_cast<int32_t>(mblk_position(block, block_size));   // the seek succeeded
    if (h->kind == MemoKind::Dbase3) {
        // The end of the memo is set by 1A 1A after its text.  A negative length
        // would put it into the memo before, so it counts as a failed seek.
        if (h->length < 0 || int64_t{at} + h->length > kMaxPosition) return err_set_code(ErrCode::Seek);
        at = fs_seek(slot, h->length, Whence::Current);
        if (at < 0) return err_set_code(ErrCode::Seek);
        b[0] = kMemoEnd;
        b[1] = kMemoEnd;
        count = 1;
        // The second byte never grows the file nor reaches into the next block.
        const int64_t second = int64_t{at} + 1;
        const int64_t last_block_end = mblk_position(block, block_size) + int64_t{h->blocks} * block_size;
        if (second < file_size && second < last_block_end) count = 2;
    } else if (h->kind == MemoKind::Fox) {
        put_long_be(b + mblk_hdr::kFirst, static_cast<int32_t>(h->fox_type));
        put_long_be(b + mblk_hdr::kLength, h->length);
    } else {
        std::copy(mblk_hdr::kDbase4InUse.begin(), mblk_hdr::kDbase4InUse.end(), b + mblk_hdr::kFirst);
        put_long(b + mblk_hdr::kLength, wrap32(int64_t{h->length} + mblk_hdr::kDbase4LengthBias));
    }
    const int32_t put = fs_write(slot, b, count);
    mblk_cache_written(cache, at, count, put == count ? b : nullptr);
    if (put != count) return err_set_code(ErrCode::Write);
    return 0;
}
