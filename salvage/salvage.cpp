/*
 * Recovers memo text into a directory, one output file per memo that has bytes, each logged as a
 * line of JSON. salvage_write checks and creates the directory, then a Salvage object merges two
 * sources in block order: the caller's pointers and the blocks left clear in the held map.
 * pointer_memo and orphan_at turn a candidate into a Memo, a byte range with its origin; save and
 * copy write it and report how many blocks it took, which moves the walk on. A map must be sized
 * by salvage_map_alloc before blocks are marked, since allocation wipes it.
 */
#include "salvage/salvage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>

#include "support/bytes.h"
#include "support/err.h"
#include "support/fs.h"
#include "support/mem.h"
#include "support/text.h"

// ---------------------------------------------------------------------------
// The block map

int salvage_map_alloc(BlockMap& map, int32_t blocks) {
    err_set_code(ErrCode::None);
    err_set_context("salvage map");
    // Reset first, so that a failed allocation leaves a map of 0 blocks, in which marking does
    // nothing and every test answers false.
    map = BlockMap{};
    // Rounds up to whole 64-bit words: 64 blocks take one word, 65 take two. Widening before the
    // addition keeps a count near the 32-bit maximum from overflowing.
    const size_t n = blocks <= 0 ? 0 : (static_cast<size_t>(blocks) + 63) / 64;
    if (fs_fault(FsOp::Alloc)) return err_set_code(ErrCode::Alloc);
    try {
        map.words.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return err_set_code(ErrCode::Alloc);
    }
    map.blocks = std::max(blocks, 0);
    return 0;
}

void salvage_map_mark(BlockMap& map, int32_t block, int32_t count) {
    const int64_t from = std::max<int64_t>(block, 0);
    // The sum is taken in 64 bits so that block + count cannot wrap, and a negative count gives an
    // empty range. Block -2 with count 5 marks blocks 0, 1 and 2.
    const int64_t to = std::min<int64_t>(int64_t{block} + std::max(count, 0), map.blocks);
    for (int64_t b = from; b < to; ++b) map.words[static_cast<size_t>(b >> 6)] |= uint64_t{1} << (b & 63);
}

bool salvage_map_test(const BlockMap& map, int32_t block) {
    if (block < 0 || block >= map.blocks) return false;
    // Block 70 is bit 6 of word 1. The shift binds tighter than the &, so the bit is moved down
    // before it is masked.
    return (map.words[static_cast<size_t>(block) >> 6] >> (block & 63) & 1u) != 0;
}

namespace {

// The first block in from .. to - 1 whose bit is set (set true) or clear (set
// false), or to.  Blocks outside the map count as clear.
int32_t map_find(const BlockMap& map, int32_t from, int32_t to, bool set) {
    if (from < 0) from = 0;
    if (from >= to) return to;
    // May lie below from when the range starts past the map; the loop is then skipped and the
    // lines after it answer.
    const int32_t inside = std::min(to, map.blocks);
    int32_t b = from;
    while (b < inside) {
        // Works a word at a time. Inverting turns the search for a clear bit into one for a set
        // bit, and the shift drops the blocks before b, so the trailing zeros count from b: with b
        // at 70 and bit 9 of word 1 set, the shift by 6 leaves bit 3, which gives block 73.
        uint64_t w = map.words[static_cast<size_t>(b) >> 6];
        if (!set) w = ~w;
        w >>= (b & 63);
        if (w != 0) {
            const int32_t found = b + std::countr_zero(w);
            // The last word can have bits beyond the map, and inverting makes them ones. A hit
            // there means no clear block inside, so the answer is inside itself: either the end of
            // the range or the first block past the map, which counts as clear.
            return found < inside ? found : (set ? to : inside);
        }
        b = (b | 63) + 1;
    }
    if (set) return to;
    return std::max(from, inside) < to ? std::max(from, inside) : to;
}

}  // namespace

int32_t salvage_map_next(const BlockMap& map, int32_t from, int32_t to) { return map_find(map, from, to, true); }

// ---------------------------------------------------------------------------
// The salvage

namespace {

namespace fsys = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* kContextDir = "salvage directory";
constexpr const char* kContextWrite = "salvage";
constexpr size_t kHeadBytes = 60;
// Size of the transfer buffer and the largest single read or write; it must fit the uint16_t
// counts that read_at and put pass on.
constexpr uint16_t kPiece = 32768;

// The subject of a failure: the error state keeps a pointer, not a copy.
std::string g_subject;

// Keeps the subject in g_subject, because callers pass temporaries that are gone once they return.
// The next failure replaces the string, so a pointer from err_subject holds only until then.
int fail(ErrCode code, const char* context, std::string subject) {
    g_subject = std::move(subject);
    err_set_context(context);
    err_set_subject(g_subject.c_str());
    return err_set_code(code);
}

const char* kind_word(MemoKind kind) {
    switch (kind) {
        case MemoKind::Dbase3: return "III";
        case MemoKind::Fox: return "FOX";
        default: return "IV";
    }
}

const char* why_word(SalvageWhy why) {
    switch (why) {
        case SalvageWhy::Deleted: return "Deleted";
        case SalvageWhy::TooBig: return "Too big";
        default: return "orphan";
    }
}


// One memo to salvage: where its bytes start and how far they may run.
struct Memo {
    int32_t block = 0;
    MemoKind kind{};                 // the layout its bytes are read in
    // Set for FoxPro memos only; empty, it becomes null in the index line.
    std::optional<uint32_t> type;    // FoxPro block type
    SalvageWhy why = SalvageWhy::Orphan;
    // Null for an orphan; otherwise it points into the vector run works on, which must not be
    // resized while a memo is being saved.
    const SalvagePointer* pointer = nullptr;
    int64_t from = 0;                // first byte of its data
    int64_t limit = 0;               // first byte it may not reach
    int64_t want = 0;                // the length its header gives (dBASE III: none)
};

// What a copy wrote.
struct Copied {
    int64_t bytes = 0;
    bool terminated = false;         // dBASE III: the text ended at a 0x1A
    std::string head;
};

// One salvage pass, holding the two output slots, with -1 meaning not open. Copying is barred
// because two objects would close the same slots. The source and the map are held by reference and
// must outlive the object.
class Salvage {
  public:
    Salvage(const SalvageSource& src, const BlockMap& held, std::string dir)
        : src_(src), held_(held), dir_(std::move(dir)) {}
    // Closes what an early return left open; copy and run set a slot back to -1 once they have
    // closed it themselves.
    ~Salvage() {
        if (out_ >= kFirstFileSlot) (void)fs_close(out_);
        if (index_ >= kFirstFileSlot) (void)fs_close(index_);
    }
    Salvage(const Salvage&) = delete;
    Salvage& operator=(const Salvage&) = delete;

    int run(std::vector<SalvagePointer>& pointers, SalvageTotals* totals);

  private:
    int64_t pos(int32_t block) const { return int64_t{block} * src_.block_size; }
    // The first byte a memo starting at block may not reach: the end of the file,
    // the block limit, the next block the map marks.
    int64_t bound_after(int32_t block) const {
        // Starts at block + 1 because a pointer's own block may be marked. With no mark ahead the
        // result is the 32-bit maximum, too far out to be the lowest bound. For block 10 of size
        // 512 and the next mark at 13, the bound is byte 6656 unless the file or block limit ends
        // sooner.
        const int32_t marked = salvage_map_next(held_, block + 1, std::numeric_limits<int32_t>::max());
        return std::min({int64_t{src_.file_size}, pos(src_.block_limit), pos(marked)});
    }
    int read_at(int64_t at, uint8_t* into, uint16_t count, int32_t* got);
    int pointer_memo(const SalvagePointer& p, int32_t* next);
    int orphan_at(int32_t block, int32_t* next);
    int save(const Memo& m, int32_t* blocks);
    int copy(const Memo& m, const std::string& path, Copied* c);
    int put(int slot, const std::string& path, const void* data, size_t n);

    const SalvageSource& src_;
    const BlockMap& held_;
    std::string dir_;
    int out_ = -1;
    int index_ = -1;
    std::vector<uint8_t> piece_;
    SalvageTotals totals_;
};

int Salvage::read_at(int64_t at, uint8_t* into, uint16_t count, int32_t* got) {
    err_set_code(ErrCode::None);
    // fs_seek is given a 32-bit offset, so a position beyond that range fails here instead of
    // being narrowed to a wrong one. A short read is no failure: callers look at *got.
    if (at < 0 || at > std::numeric_limits<int32_t>::max() ||
        fs_seek(src_.slot, static_cast<int32_t>(at), Whence::Start) < 0)
        return fail(ErrCode::Seek, kContextWrite, src_.name);
    *got = fs_read(src_.slot, into, count);
    if (*got < 0) return fail(ErrCode::Read, kContextWrite, src_.name);
    return 0;
}

int Salvage::put(int slot, const std::string& path, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const auto count = static_cast<uint16_t>(std::min<size_t>(n, kPiece));
        // A short write counts as a failure, so a return of 0 means all n bytes were accepted.
        // 70000 bytes go out as 32768, 32768 and 4464.
        if (fs_write(slot, p, count) != count) return fail(ErrCode::Write, kContextWrite, path);
        p += count;
        n -= count;
    }
    return 0;
}

// Copies the memo's bytes into path, which is made with the first byte: a memo
// without bytes leaves no file.
int Salvage::copy(const Memo& m, const std::string& path, Copied* c) {
    const bool text = m.kind == MemoKind::Dbase3;
    int64_t at = m.from;
    // dBASE III text has no stored length, so only the limit and the end mark stop it. For the
    // others the smaller of length and limit wins, and a memo that loses bytes to the limit is
    // reported as cut by save.
    const int64_t end = text ? m.limit : std::min(m.limit, m.from + m.want);
    while (at < end) {
        const auto want = static_cast<uint16_t>(std::min<int64_t>(end - at, kPiece));
        int32_t got = 0;
        if (read_at(at, piece_.data(), want, &got) != 0) return -1;
        if (got <= 0) break;
        auto n = static_cast<size_t>(got);
        if (text) {
            const void* hit = std::memchr(piece_.data(), kMemoEnd, n);
            if (hit != nullptr) {
                // The end mark itself is not written. If it is the first byte of the piece, n
                // becomes 0 and this piece adds nothing.
                n = static_cast<size_t>(static_cast<const uint8_t*>(hit) - piece_.data());
                c->terminated = true;
            }
        }
        if (n > 0) {
            if (out_ < 0) {
                out_ = fs_open(path.c_str(), kModeWrite | kModeBinary);
                if (out_ < 0) return fail(ErrCode::Create, kContextWrite, path);
            }
            if (put(out_, path, piece_.data(), n) != 0) return -1;
            if (c->head.size() < kHeadBytes)
                c->head.append(reinterpret_cast<const char*>(piece_.data()), std::min(n, kHeadBytes - c->head.size()));
            c->bytes += static_cast<int64_t>(n);
        }
        // Fewer bytes than asked for means the end of the file or the end mark; either way nothing
        // more belongs to the memo.
        if (c->terminated || n < want) break;
        at += got;
    }
    if (out_ >= 0) {
        // A write error may show only at the close, so its result counts. The slot is cleared
        // before the test so that the destructor does not close it again.
        const int closed = fs_close(out_);
        out_ = -1;
        if (closed != 0) return fail(ErrCode::Write, kContextWrite, path);
    }
    return 0;
}

// Writes one memo and its index line; *blocks is the number of blocks its bytes
// take from its block (1 when it has none).
int Salvage::save(const Memo& m, int32_t* blocks) {
    // The kind is tested first because an empty type compares unequal to kFoxText, which would
    // name dBASE memos .bin.
    const bool binary = m.kind == MemoKind::Fox && m.type != mblk_hdr::kFoxText;
    const std::string name = std::to_string(m.block) + (binary ? ".bin" : ".txt");
    const std::string path = dir_ + "/" + name;
    Copied c;
    if (copy(m, path, &c) != 0) return -1;
    const int64_t header = m.from - pos(m.block);
    // The end mark occupies a byte of the file though it is not copied: 512 bytes of dBASE III
    // text plus the mark make 513, which is 2 blocks of 512.
    const int64_t extent = header + c.bytes + (c.terminated ? 1 : 0);
    const int64_t span = src_.block_size == 0 ? 1 : (extent + src_.block_size - 1) / src_.block_size;
    *blocks = static_cast<int32_t>(std::clamp<int64_t>(span, 1, std::numeric_limits<int32_t>::max()));
    // Leaves after *blocks is set, so the caller can still step past a memo that gave no file.
    if (c.bytes == 0) return 0;

    ordered_json o;
    o["file"] = name;
    o["block"] = m.block;
    o["blocks"] = *blocks;
    o["length"] = c.bytes;
    o["kind"] = kind_word(m.kind);
    o["type"] = m.type ? ordered_json(*m.type) : ordered_json(nullptr);
    o["why"] = why_word(m.why);
    if (m.pointer != nullptr) {
        o["record"] = m.pointer->record;
        // strnlen keeps the read within the array if the name has no NUL. The conversion matters
        // because dump() throws on strings that are not valid UTF-8; head is converted for the
        // same reason.
        o["field"] = latin1_to_utf8(std::string_view(m.pointer->field, strnlen(m.pointer->field, sizeof m.pointer->field)));
    } else {
        o["record"] = nullptr;
        o["field"] = nullptr;
    }
    // dBASE III text is cut when no end mark was met, the others when the copy fell short: a
    // length of 600 with 512 bytes copied is cut.
    o["cut"] = m.kind == MemoKind::Dbase3 ? !c.terminated : c.bytes < m.want;
    o["head"] = latin1_to_utf8(c.head);
    const std::string line = o.dump() + "\n";
    // Written after the memo's file has been closed without error, so an index line stands for a
    // finished file.
    if (put(index_, dir_ + "/salvage.jsonl", line.data(), line.size()) != 0) return -1;
    ++totals_.memos;
    totals_.bytes += c.bytes;
    return 0;
}

// The memo a Deleted or Too big pointer names, read as the scan read its header.
int Salvage::pointer_memo(const SalvagePointer& p, int32_t* next) {
    Memo m;
    m.block = p.block;
    // Taken from the header the pointer was judged by, not from the file's kind; any kind but
    // dBASE III and FoxPro is read as dBASE IV.
    m.kind = p.read.kind == MemoKind::Dbase3 || p.read.kind == MemoKind::Fox ? p.read.kind : MemoKind::Dbase4;
    if (m.kind == MemoKind::Fox) m.type = p.read.fox_type;
    m.why = p.why;
    m.pointer = &p;
    m.from = pos(p.block) + (m.kind == MemoKind::Dbase3 ? 0 : mblk_hdr::kSize);
    m.limit = bound_after(p.block);
    m.want = m.kind == MemoKind::Dbase3 ? 0 : std::max<int64_t>(p.read.length, 0);
    int32_t blocks = 1;
    // A length of zero or less leaves nothing to copy, and the memo then counts as one block.
    if (m.kind == MemoKind::Dbase3 || m.want > 0) {
        if (save(m, &blocks) != 0) return -1;
    }
    *next = static_cast<int32_t>(std::min<int64_t>(int64_t{p.block} + blocks, std::numeric_limits<int32_t>::max()));
    return 0;
}

// An orphan starting at block (a block the map does not mark), if one does.
int Salvage::orphan_at(int32_t block, int32_t* next) {
    *next = block + 1;
    uint8_t h[mblk_hdr::kSize] = {};
    int32_t got = 0;
    if (read_at(pos(block), h, sizeof h, &got) != 0) return -1;
    Memo m;
    m.block = block;
    m.why = SalvageWhy::Orphan;
    if (src_.kind == MemoKind::Dbase3) {
        if (got < 1 || h[0] == 0x00 || h[0] == kMemoEnd) return 0;
        m.kind = MemoKind::Dbase3;
        m.from = pos(block);
        m.limit = bound_after(block);
    } else {
        if (got < static_cast<int32_t>(sizeof h)) return 0;
        int64_t length = 0;
        if (src_.kind == MemoKind::Fox) {
            // As an unsigned number a negative type becomes very large, so the single comparison
            // refuses it too.
            const auto type = static_cast<uint32_t>(get_long_be(h + mblk_hdr::kFirst));
            if (type > mblk_hdr::kFoxObject) return 0;
            m.kind = MemoKind::Fox;
            m.type = type;
            length = get_long_be(h + mblk_hdr::kLength);
        } else {
            if (h[0] != 0xFF || h[1] != 0xFF) return 0;
            m.kind = MemoKind::Dbase4;
            // Widened before the bias is subtracted, so a very low stored value cannot overflow;
            // it ends below 1 and is refused.
            length = int64_t{get_long(h + mblk_hdr::kLength)} - mblk_hdr::kDbase4LengthBias;
        }
        if (length < 1) return 0;
        const int64_t extent = int64_t{mblk_hdr::kSize} + length;
        // Rounds up: an extent of 1030 bytes in blocks of 512 takes 3. The division relies on run,
        // which skips the walk when the block size is 0.
        const int64_t blocks = (extent + src_.block_size - 1) / src_.block_size;
        // The whole memo must lie inside the file, inside the block limit and
        // before the next marked block.
        if (pos(block) + extent > src_.file_size || block + blocks > src_.block_limit) return 0;
        const auto last = static_cast<int32_t>(block + blocks);
        // Getting last back means no mark from block + 1 up to last - 1; for a memo of one block
        // that range is empty.
        if (salvage_map_next(held_, block + 1, last) != last) return 0;
        m.from = pos(block) + mblk_hdr::kSize;
        m.want = length;
        m.limit = pos(block) + extent;
    }
    int32_t blocks = 1;
    if (save(m, &blocks) != 0) return -1;
    *next = block + blocks;
    return 0;
}

int Salvage::run(std::vector<SalvagePointer>& pointers, SalvageTotals* totals) {
    if (!mem_buffer(piece_, kPiece)) return fail(ErrCode::Alloc, kContextWrite, "salvage buffer");
    const std::string index_path = dir_ + "/salvage.jsonl";
    index_ = fs_open(index_path.c_str(), kModeWrite | kModeBinary);
    if (index_ < 0) return fail(ErrCode::Create, kContextWrite, index_path);

    // Pointers in block order; of several naming one block, the first.
    std::stable_sort(pointers.begin(), pointers.end(),
                     [](const SalvagePointer& a, const SalvagePointer& b) { return a.block < b.block; });
    // unique keeps the first of equal neighbours, and the stable sort left those in the order
    // given.
    pointers.erase(std::unique(pointers.begin(), pointers.end(),
                               [](const SalvagePointer& a, const SalvagePointer& b) { return a.block == b.block; }),
                   pointers.end());

    const uint16_t bs = src_.block_size;
    if (bs != 0) {
        // A header that ends inside a block pushes the start to the next one: 600 bytes with
        // blocks of 512 start the walk at block 2.
        const int32_t first = (src_.header_size + bs - 1) / bs;
        const auto file_blocks = static_cast<int32_t>((int64_t{src_.file_size} + bs - 1) / bs);
        const int32_t end = std::min(src_.block_limit, file_blocks);
        size_t pi = 0;
        int32_t b = first;
        // Alternates between pointers and clear blocks. With b at 1, blocks 2 and 3 marked and a
        // pointer at 5, it tries orphans at 1 and 4, then takes the pointer, provided the orphans
        // take one block each.
        for (;;) {
            const int32_t p = pi < pointers.size() ? pointers[pi].block : std::numeric_limits<int32_t>::max();
            if (p <= b) {
                int32_t after = 0;
                if (pointer_memo(pointers[pi++], &after) != 0) return -1;
                // An earlier memo may have run past this pointer's block. The pointer is still
                // salvaged, but max keeps the walk from going back over blocks already passed.
                b = std::max(b, after);
                continue;
            }
            const int32_t stop = std::min(p, end);
            const int32_t c = map_find(held_, b, stop, false);
            // No clear block before the next pointer or the end. Pointers beyond the end are still
            // visited, where their limit leaves no bytes to copy.
            if (c >= stop) {
                if (pi == pointers.size()) break;
                b = p;
                continue;
            }
            int32_t after = 0;
            if (orphan_at(c, &after) != 0) return -1;
            b = after;
        }
    }
    const int closed = fs_close(index_);
    index_ = -1;
    if (closed != 0) return fail(ErrCode::Write, kContextWrite, index_path);
    *totals = totals_;
    return 0;
}

}  // namespace

int salvage_check_dir(const char* dir) {
    err_set_code(ErrCode::None);
    err_set_context(kContextDir);
    std::error_code ec;
    const fsys::file_status st = fsys::status(dir, ec);
    // Tested before ec, because status may also set ec when nothing exists at the path.
    if (st.type() == fsys::file_type::not_found) return 0;
    if (!ec && fsys::is_directory(st)) {
        const bool empty = fsys::is_empty(dir, ec);
        if (!ec && empty) return 0;
        if (ec) return fail(ErrCode::Open, kContextDir, dir);
    }
    return fail(ErrCode::Exists, kContextDir, dir);
}

int salvage_write(const SalvageSource& src, const BlockMap& held, std::vector<SalvagePointer> pointers,
                  const char* dir, SalvageTotals* totals) {
    if (salvage_check_dir(dir) != 0) return -1;
    std::error_code ec;
    // create_directory returns false with ec clear when the directory already exists, so only
    // false together with an error is a failure. It makes one level; the parent must exist.
    if (!fsys::create_directory(dir, ec) && ec) return fail(ErrCode::Create, kContextDir, dir);
    err_set_code(ErrCode::None);
    Salvage s(src, held, dir);
    return s.run(pointers, totals);
}
