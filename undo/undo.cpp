/*
 * Records what a repair changes in two files and puts the old bytes back from that record.
 * undo_create writes a start record with the size, header checksum and paths of both files, and
 * undo_add appends entries holding a range's bytes before and after. undo_restore loads the log
 * with undo_read, groups overlapping ranges, checks that the files hold states the log can
 * explain, and writes the bytes before, newest first. The start record's checksum seeds that of
 * the entries, which ties them to their own log. The undo file is removed last, so a restore that
 * stopped can be run again.
 */
#include "undo/undo.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/err.h"
#include "support/fs.h"

namespace {

// The start record and the entries (see undo.h for the layout).
namespace start_rec {
// kLength holds the length of the whole start record, its closing checksum included, and is
// therefore also where the first entry begins.
inline constexpr size_t kVersion = 8, kFiles = 10, kLength = 12, kFirstFile = 16;   // the magic at 0
// At kName come a 16-bit length and the name as given, then the absolute path in the same form.
inline constexpr size_t kSize = 0, kHeaderLength = 8, kHeaderCrc = 12, kName = 16;   // within a file's part
}  // namespace start_rec
namespace entry_rec {
// The file number takes one byte and three zero bytes follow it. The bytes before start at 16, the
// bytes after follow them, and the checksum is last, so a range of 10 bytes makes an entry of 40.
inline constexpr size_t kFile = 0, kLength = 4, kOffset = 8, kBytes = 16, kFixed = 20;   // kFixed: 16 + the CRC
}  // namespace entry_rec

constexpr char kMagic[8] = {'K', 'V', 'L', 'N', 'U', 'N', 'D', 'O'};
constexpr uint16_t kVersion = 1;
// Name lengths are stored in 16 bits.
constexpr uint32_t kMaxName = 0xFFFF;
// A bound on the length field when reading. Four names of 65535 bytes make a start record of
// 262200 bytes, so undo_create stays well below it.
constexpr uint32_t kMaxStart = 1u << 20;
constexpr const char* kContext = "undo file";

// Numbers are stored low byte first, by shifts, so the file does not depend on the machine's byte
// order.
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
    // Widened before the shift: a plain byte becomes a signed int, and shifting a high bit into
    // its sign by 24 would be a trap.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t{get32(p)} | uint64_t{get32(p + 4)} << 32; }

// Continues a CRC-32 from `seed`, with 0 to begin one. Seeding an entry with the start record's
// checksum gives the value of the two run together. The loop is there because zlib takes its
// length as a uInt, which can be narrower than size_t.
uint32_t crc_of(uint32_t seed, const uint8_t* p, size_t n) {
    uLong c = seed;
    while (n > 0) {
        const auto chunk = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
        c = crc32(c, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return static_cast<uint32_t>(c);
}

// Fails an operation on the undo file: the code, its name, the system's reason.
int fail(const UndoLog* log, ErrCode code) {
    err_set_subject(log->name.c_str());
    err_set_context(kContext);
    err_set_code(code, fs_errno());
    return static_cast<int>(code);
}

// Transfers of any length through a slot, at a position; the slot's position
// afterwards is the end of the transfer.
bool read_here(int slot, uint8_t* dst, size_t n, size_t* got) {
    *got = 0;
    // One fs_read is asked for at most 65535 bytes, so 100000 go as 65535 and 34465.
    while (*got < n) {
        const auto chunk = static_cast<uint16_t>(std::min<size_t>(n - *got, 0xFFFF));
        const int32_t r = fs_read(slot, dst + *got, chunk);
        if (r < 0) return false;
        *got += static_cast<size_t>(r);
        // A short read is taken as the end of the file and is no failure; callers that need all n
        // bytes compare *got themselves.
        if (r < chunk) break;
    }
    return true;
}

bool read_at(int slot, int64_t offset, uint8_t* dst, size_t n, size_t* got) {
    *got = 0;
    // Positions go to fs_seek as 32-bit numbers, so an offset beyond INT32_MAX is refused before
    // the cast could change it.
    if (offset < 0 || offset > INT32_MAX || fs_seek(slot, static_cast<int32_t>(offset), Whence::Start) < 0)
        return false;
    return read_here(slot, dst, n, got);
}

bool write_all(int slot, const uint8_t* src, size_t n) {
    while (n > 0) {
        const auto chunk = static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF));
        // A short write counts as a failure. What was written before it stays in the file, so
        // callers must cope with a partial transfer.
        if (fs_write(slot, src, chunk) != chunk) return false;
        src += chunk;
        n -= chunk;
    }
    return true;
}

bool write_at(int slot, int64_t offset, const uint8_t* src, size_t n) {
    if (offset < 0 || offset > INT32_MAX || fs_seek(slot, static_cast<int32_t>(offset), Whence::Start) < 0)
        return false;
    return write_all(slot, src, n);
}

std::string absolute_path(const char* name) {
    // With a null buffer realpath allocates its result with malloc, hence free as the deleter.
    // When it fails, the name is kept as given.
    std::unique_ptr<char, decltype(&std::free)> p(::realpath(name, nullptr), &std::free);
    return p ? std::string(p.get()) : std::string(name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

int undo_create(UndoLog* log, const char* path, const UndoSource (&files)[kUndoFiles]) {
    err_set_code(ErrCode::None);
    log->name = path != nullptr ? path : "";
    log->entries = 0;
    // The start record is built in memory before the undo file is created, so trouble with a
    // source file leaves no undo file behind.
    std::vector<uint8_t> rec(kMagic, kMagic + sizeof kMagic);
    put16(rec, kVersion);
    put16(rec, kUndoFiles);
    put32(rec, 0);   // the length, once known
    for (const UndoSource& f : files) {
        // Each file's header is read for the checksum, named as the subject.
        err_set_subject(f.name);
        err_set_context(nullptr);
        // The caller's position in the file is kept and put back after the header has been read.
        const int32_t here = fs_tell(f.slot);
        const int32_t size = fs_size(f.slot);
        if (here < 0 || size < 0) return err_set_code(ErrCode::FileSize);
        err_set_context(kContext);
        // A header length beyond the end is reduced to the file's size, 97 to 60 for a file of 60
        // bytes. undo_read relies on this: it refuses a header longer than its file.
        std::vector<uint8_t> head(std::min<uint32_t>(f.header_length, static_cast<uint32_t>(size)));
        size_t got = 0;
        if (fs_seek(f.slot, 0, Whence::Start) != 0) return err_set_code(ErrCode::Seek);
        if (!read_here(f.slot, head.data(), head.size(), &got) || got != head.size())
            return err_set_code(ErrCode::Read, fs_errno());   // the system's reason, none at the end of the file
        if (fs_seek(f.slot, here, Whence::Start) != here) return err_set_code(ErrCode::Seek);
        const std::string shown = f.name;
        // The absolute path lets a restore started in another directory find the same file.
        const std::string full = absolute_path(f.name);
        if (shown.size() > kMaxName || full.size() > kMaxName) {
            err_set_subject(f.name);
            err_set_context(kContext);
            return err_set_code(ErrCode::Param);
        }
        put64(rec, static_cast<uint64_t>(size));
        put32(rec, static_cast<uint32_t>(head.size()));
        put32(rec, crc_of(0, head.data(), head.size()));
        put16(rec, static_cast<uint16_t>(shown.size()));
        rec.insert(rec.end(), shown.begin(), shown.end());
        put16(rec, static_cast<uint16_t>(full.size()));
        rec.insert(rec.end(), full.begin(), full.end());
    }
    // The 4 is the checksum that is still to be appended. The length has to be patched in before
    // the checksum is taken, because the checksum covers it.
    const auto length = static_cast<uint32_t>(rec.size() + 4);
    for (int i = 0; i < 4; ++i) rec[start_rec::kLength + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    // Kept in the log as well as in the file, since undo_add needs it for its entries.
    log->seed = crc_of(0, rec.data(), rec.size());
    put32(rec, log->seed);

    err_set_subject(log->name.c_str());
    err_set_context(kContext);
    // Exclusive, so an undo file that already exists makes this fail and is not overwritten. That
    // return comes before give_up, which would remove the file.
    const int slot = fs_open(log->name.c_str(), kModeWrite | kModeBinary | kModeExclusive);
    if (slot < 0) return fail(log, ErrCode::Create);
    log->slot = slot;
    // An undo file that could not be made whole is not left behind.
    const auto give_up = [&] {
        // Taken first, because the close and the removal can replace the system's reason.
        const int error = fs_errno();
        (void)fs_close(slot);
        (void)fs_remove(log->name.c_str());
        log->slot = -1;
        err_set_subject(log->name.c_str());
        err_set_context(kContext);
        err_set_code(ErrCode::Write, error);
        return static_cast<int>(ErrCode::Write);
    };
    if (!write_all(slot, rec.data(), rec.size())) return give_up();
    // Success is reported only once the start record has been synced; without it the entries could
    // not be read back.
    if (undo_sync(log) != 0) return give_up();
    return 0;
}

int undo_add(UndoLog* log, int file, int64_t offset, const uint8_t* before, const uint8_t* after, size_t n) {
    err_set_code(ErrCode::None);
    err_set_subject(log->name.c_str());
    err_set_context(kContext);
    // undo_read takes a length of 0 or above kUndoMaxRange as the end of the log, so such an entry
    // would hide itself and those after it.
    if (file < 0 || file >= kUndoFiles || n == 0 || n > kUndoMaxRange || offset < 0) {
        err_set_subject(log->name.c_str());
        err_set_context(kContext);
        return err_set_code(ErrCode::Param);
    }
    // The buffer belongs to the log and keeps its capacity between calls, so entries of similar
    // size need no new allocation.
    std::vector<uint8_t>& e = log->scratch;
    e.clear();
    e.push_back(static_cast<uint8_t>(file));
    e.insert(e.end(), 3, uint8_t{0});
    put32(e, static_cast<uint32_t>(n));
    put64(e, static_cast<uint64_t>(offset));
    e.insert(e.end(), before, before + n);
    e.insert(e.end(), after, after + n);
    // Covers the whole entry up to here, fixed part included, so a damaged length or offset is
    // found as well as damaged bytes.
    put32(e, crc_of(log->seed, e.data(), e.size()));
    // Written but not synced; the caller needs undo_sync before it can count on the entry after a
    // crash. An entry that is written in part is dropped by undo_read, and the log then ends
    // before it.
    if (!write_all(log->slot, e.data(), e.size())) return fail(log, ErrCode::Write);
    ++log->entries;
    return 0;
}

int undo_sync(UndoLog* log) {
    err_set_code(ErrCode::None);
    err_set_subject(log->name.c_str());
    err_set_context(kContext);
    if (fs_sync(log->slot) != 0) return fail(log, ErrCode::Write);
    return 0;
}

int undo_close(UndoLog* log) {
    // When the sync fails the slot stays open in the log, so undo_discard can still close it.
    if (undo_sync(log) != 0) return -1;
    const int slot = log->slot;
    // Cleared before the close, so that a failed close is not followed by a second one in
    // undo_discard.
    log->slot = -1;
    if (fs_close(slot) != 0) return fail(log, ErrCode::Write);
    return 0;
}

int undo_discard(UndoLog* log) {
    err_set_code(ErrCode::None);
    err_set_subject(log->name.c_str());
    err_set_context(kContext);
    // After undo_close the slot is -1 and just the removal is left to do.
    if (log->slot >= 0) {
        (void)fs_close(log->slot);
        log->slot = -1;
    }
    if (fs_remove(log->name.c_str()) != 0) return fail(log, ErrCode::Delete);
    return 0;
}

// ---------------------------------------------------------------------------
// Reading

UndoStatus undo_read(const char* path, UndoContents* out) {
    *out = UndoContents{};
    err_set_code(ErrCode::None);
    err_set_subject(path);
    err_set_context(kContext);
    const int slot = fs_open(path, kModeRead | kModeBinary);
    if (slot < 0) {
        err_set_code(ErrCode::Open, fs_errno());
        return UndoStatus::Failed;
    }
    const int32_t size = fs_size(slot);
    std::vector<uint8_t> all;
    size_t got = 0;
    bool ok = size >= 0;
    if (ok) {
        try {
            // The whole file is held in memory, and a size too large for that is reported as Alloc
            // and not thrown to the caller.
            all.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            (void)fs_close(slot);
            err_set_code(ErrCode::Alloc);
            return UndoStatus::Failed;
        }
        ok = read_at(slot, 0, all.data(), all.size(), &got) && got == all.size();
    }
    // Saved before fs_close can replace it; it is used below when the read failed.
    const int why = fs_errno();
    (void)fs_close(slot);
    err_set_subject(path);
    err_set_context(kContext);
    if (!ok) {
        err_set_code(size < 0 ? ErrCode::FileSize : ErrCode::Read, why);
        return UndoStatus::Failed;
    }

    // The start record.
    const uint8_t* b = all.data();
    const size_t n = all.size();
    // An empty file, or the first bytes of the magic: made, and stopped at once.
    if (n < sizeof kMagic) return n == 0 || std::memcmp(b, kMagic, n) == 0 ? UndoStatus::CutStart : UndoStatus::NotUndo;
    if (std::memcmp(b, kMagic, sizeof kMagic) != 0) return UndoStatus::NotUndo;
    if (n < start_rec::kFirstFile) return UndoStatus::CutStart;
    // Checked ahead of the length and the checksum, so a file of another version is named as such
    // even if the rest of its layout differs.
    if (get16(b + start_rec::kVersion) != kVersion) return UndoStatus::Version;
    const uint32_t length = get32(b + start_rec::kLength);
    // The lower bound of 20 keeps length - 4 from wrapping and leaves room for the checksum after
    // the fixed part.
    if (get16(b + start_rec::kFiles) != kUndoFiles || length < start_rec::kFirstFile + 4 || length > kMaxStart)
        return UndoStatus::NotUndo;
    if (n < length) return UndoStatus::CutStart;
    // Both the check of the start record and the seed for the entries below.
    const uint32_t seed = crc_of(0, b, length - 4);
    if (get32(b + length - 4) != seed) return UndoStatus::NotUndo;
    size_t at = start_rec::kFirstFile;
    const size_t end = length - 4;
    for (UndoFileInfo& f : out->files) {
        // `at` does not pass `end`, so the difference cannot wrap. A checksum that fits does not
        // prove the inner lengths, so each is still compared with what is left.
        if (end - at < start_rec::kName + 2) return UndoStatus::NotUndo;
        const uint64_t fsize = get64(b + at + start_rec::kSize);
        f.header_length = get32(b + at + start_rec::kHeaderLength);
        f.header_crc = get32(b + at + start_rec::kHeaderCrc);
        // Later steps seek with 32-bit positions and allocate header_length bytes, so both numbers
        // are bounded here.
        if (fsize > INT32_MAX || f.header_length > fsize) return UndoStatus::NotUndo;
        f.size = static_cast<int64_t>(fsize);
        at += start_rec::kName;
        for (std::string* s : {&f.name, &f.path}) {
            if (end - at < 2) return UndoStatus::NotUndo;
            const uint16_t len = get16(b + at);
            at += 2;
            if (end - at < len) return UndoStatus::NotUndo;
            s->assign(reinterpret_cast<const char*>(b + at), len);
            at += len;
        }
    }
    // The two parts must fill the record exactly; bytes left over mean another layout.
    if (at != end) return UndoStatus::NotUndo;

    // The entries, up to the first that does not check.
    at = length;
    size_t count = 0;
    // A first pass over the lengths alone, without checksums, gives an upper bound for the number
    // of entries. Reserving that much inside the try keeps the second pass from allocating where
    // nothing catches a failure.
    for (size_t p = at; n - p >= entry_rec::kFixed;) {
        const uint32_t len = get32(b + p + entry_rec::kLength);
        if (len == 0 || len > kUndoMaxRange || n - p - entry_rec::kFixed < 2 * size_t{len}) break;
        p += entry_rec::kFixed + 2 * size_t{len};
        ++count;
    }
    try {
        out->entries.reserve(count);
        out->bytes.reserve(n - at);
    } catch (const std::bad_alloc&) {
        err_set_code(ErrCode::Alloc);
        return UndoStatus::Failed;
    }
    while (at < n) {
        // Reached with 1 to 19 bytes left. A log that ends right after an entry leaves the loop
        // with `cut` still false.
        if (n - at < entry_rec::kFixed) { out->cut = true; break; }
        const uint8_t* e = b + at;
        const uint8_t file = e[entry_rec::kFile];
        const uint32_t len = get32(e + entry_rec::kLength);
        const uint64_t offset = get64(e + entry_rec::kOffset);
        // The length is checked before the checksum, which would otherwise read past the end of
        // the buffer.
        if (len == 0 || len > kUndoMaxRange || n - at - entry_rec::kFixed < 2 * size_t{len}) { out->cut = true; break; }
        const size_t body = entry_rec::kBytes + 2 * size_t{len};
        // The three zero bytes and the file number are checked too, and the offset is limited so
        // that the end of the range still fits a 32-bit position.
        if (get32(e + body) != crc_of(seed, e, body) || file >= kUndoFiles || e[1] != 0 || e[2] != 0 || e[3] != 0 ||
            offset > static_cast<uint64_t>(INT32_MAX) - len) {
            out->cut = true;
            break;
        }
        UndoEntry u;
        u.file = file;
        u.length = len;
        u.offset = static_cast<int64_t>(offset);
        // An index and not a pointer: the bytes before start here in out->bytes and the bytes
        // after follow `length` further on.
        u.data = out->bytes.size();
        out->bytes.insert(out->bytes.end(), e + entry_rec::kBytes, e + body);
        out->entries.push_back(u);
        at += body + 4;
    }
    // A log that was cut is still Done; the caller learns of it from out->cut and gets the entries
    // before the break.
    return UndoStatus::Done;
}

// ---------------------------------------------------------------------------
// Checking and restoring

namespace {

// Entries whose ranges overlap, in one stretch of one file, with the bytes the
// stretch holds now.
struct Group {
    int file = 0;
    // The stretch is [lo, hi), and now[p - lo] is the byte at offset p.
    int64_t lo = 0, hi = 0;
    std::vector<size_t> entries;   // indexes into the log, oldest first
    std::vector<uint8_t> now;
};

struct Plan {
    std::vector<Group> groups;
    // Index into `groups`, so the restore can go through the entries in log order and still find
    // the bytes of their stretch.
    std::vector<size_t> group_of;   // per entry
};

bool make_plan(const UndoContents& log, const UndoReader& read, Plan* plan) {
    std::vector<size_t> order(log.entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorted by file and then offset, entries that overlap stand next to each other, and one pass
    // can gather them.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const UndoEntry& x = log.entries[a];
        const UndoEntry& y = log.entries[b];
        if (x.file != y.file) return x.file < y.file;
        if (x.offset != y.offset) return x.offset < y.offset;
        return a < b;
    });
    plan->group_of.assign(log.entries.size(), 0);
    for (const size_t i : order) {
        const UndoEntry& e = log.entries[i];
        const int64_t end = e.offset + e.length;
        // Ranges that merely touch stay apart. Memo ranges [0, 8) and [4, 10) share a group, as 4
        // < 8, and its end moves to 10; a range starting at 10 would open a new one.
        if (plan->groups.empty() || plan->groups.back().file != e.file || e.offset >= plan->groups.back().hi) {
            Group g;
            g.file = e.file;
            g.lo = e.offset;
            g.hi = end;
            plan->groups.push_back(std::move(g));
        }
        Group& g = plan->groups.back();
        g.hi = std::max(g.hi, end);
        g.entries.push_back(i);
        plan->group_of[i] = plan->groups.size() - 1;
    }
    for (Group& g : plan->groups) {
        // The pass above added them by offset; check_group depends on log order to know the
        // oldest.
        std::sort(g.entries.begin(), g.entries.end());
        g.now.assign(static_cast<size_t>(g.hi - g.lo), 0);   // bytes past the end read as zeros
        // A short count is fine and leaves zeros in place; a negative one means the read failed.
        if (read(g.file, g.lo, g.now.data(), g.now.size()) < 0) return false;
    }
    return true;
}

const uint8_t* before_of(const UndoContents& log, const UndoEntry& e) { return log.bytes.data() + e.data; }
const uint8_t* after_of(const UndoContents& log, const UndoEntry& e) { return log.bytes.data() + e.data + e.length; }

// A range on its own holds its bytes before or its bytes after.  Where ranges
// overlap, each byte holds the bytes before of the oldest range over it, or the
// bytes after of one of them.
UndoChange check_group(const UndoContents& log, const Group& g) {
    UndoChange c;
    // A lone range must match one side as a whole. Half old and half new is refused, although
    // every byte by itself would be known.
    if (g.entries.size() == 1) {
        const UndoEntry& e = log.entries[g.entries[0]];
        if (std::memcmp(g.now.data(), before_of(log, e), e.length) != 0 &&
            std::memcmp(g.now.data(), after_of(log, e), e.length) != 0) {
            c.problem = UndoProblem::Range;
            c.file = e.file;
            c.offset = e.offset;
            c.length = e.length;
        }
        return c;
    }
    for (int64_t p = g.lo; p < g.hi; ++p) {
        const uint8_t v = g.now[static_cast<size_t>(p - g.lo)];
        // `first` stays true until an entry covering byte p is met; entries come oldest first, so
        // that one is the oldest.
        bool first = true, fits = false;
        const UndoEntry* over = nullptr;
        for (const size_t i : g.entries) {
            const UndoEntry& e = log.entries[i];
            if (p < e.offset || p >= e.offset + e.length) continue;
            const auto k = static_cast<size_t>(p - e.offset);
            // Bytes before of newer ranges need no test of their own: they were read after the
            // older change, so they are that change's bytes after, accepted below.
            if (first && before_of(log, e)[k] == v) fits = true;
            if (after_of(log, e)[k] == v) fits = true;
            // The oldest range over the byte is the one reported.
            if (first) over = &e;
            first = false;
        }
        if (!fits && over != nullptr) {
            c.problem = UndoProblem::Range;
            c.file = over->file;
            c.offset = over->offset;
            c.length = over->length;
            return c;
        }
    }
    return c;
}

// The largest size the repair can have left a file at.
int64_t furthest_end(const UndoContents& log, int f) {
    // Starts from the recorded size, so ranges inside the file do not lower it. A file of 2048
    // bytes with a range of 2 at 2047 gives 2049.
    int64_t most = log.files[f].size;
    for (const UndoEntry& e : log.entries)
        if (e.file == f) most = std::max(most, e.offset + int64_t{e.length});
    return most;
}

bool check_plan(const UndoContents& log, const Plan& plan, const int64_t (&size_now)[kUndoFiles],
                const UndoReader& read, UndoChange* change) {
    *change = UndoChange{};
    // Sizes: the recorded one, or longer by what the repair wrote past the end.
    for (int f = 0; f < kUndoFiles; ++f) {
        // Sizes come first, then ranges, then headers, and the first problem found is the one
        // reported. The return value true means that the check could be made, not that the files
        // passed.
        if (size_now[f] < log.files[f].size || size_now[f] > furthest_end(log, f)) {
            change->problem = UndoProblem::Size;
            change->file = f;
            change->size = size_now[f];
            change->recorded = log.files[f].size;
            return true;
        }
    }
    for (const Group& g : plan.groups) {
        *change = check_group(log, g);
        if (change->problem != UndoProblem::None) return true;
    }
    // Each header as the restore leaves it: now, with the bytes before of every
    // range over it put back, newest first.
    for (int f = 0; f < kUndoFiles; ++f) {
        const UndoFileInfo& info = log.files[f];
        std::vector<uint8_t> head(info.header_length, 0);
        // The size check above ensures that the file still reaches the recorded header length.
        if (read(f, 0, head.data(), head.size()) < 0) return false;
        // The oldest range is copied last, so where ranges overlap its bytes stand, as they do
        // after a restore.
        for (size_t i = log.entries.size(); i-- > 0;) {
            const UndoEntry& e = log.entries[i];
            if (e.file != f || e.offset >= int64_t{info.header_length}) continue;
            // Only the part inside the header counts: a range of 10 bytes at 90 in a header of 97
            // gives 7.
            const auto n = static_cast<size_t>(std::min<int64_t>(e.length, info.header_length - e.offset));
            std::memcpy(head.data() + e.offset, before_of(log, e), n);
        }
        // Finds changes in header bytes that no range covers, such as table byte 30 when only byte
        // 0 was recorded.
        if (crc_of(0, head.data(), head.size()) != info.header_crc) {
            change->problem = UndoProblem::Header;
            change->file = f;
            return true;
        }
    }
    return true;
}

}  // namespace

bool undo_check(const UndoContents& log, const int64_t (&size_now)[kUndoFiles], const UndoReader& read,
                UndoChange* change) {
    // Files are reached through `read` alone and the sizes come from the caller, so the same check
    // works on bytes in memory.
    Plan plan;
    if (!make_plan(log, read, &plan)) return false;
    return check_plan(log, plan, size_now, read, change);
}

UndoStatus undo_restore(const char* path, bool force, UndoOutcome* out) {
    *out = UndoOutcome{};
    const UndoStatus read_status = undo_read(path, &out->log);
    // Nothing has been opened yet, so a log that cannot be used leaves both files as they are.
    if (read_status != UndoStatus::Done) return read_status;
    const UndoContents& log = out->log;

    int slots[kUndoFiles] = {-1, -1};
    const auto close_all = [&] {
        for (int& s : slots) {
            if (s >= 0) (void)fs_close(s);
            s = -1;
        }
    };
    const auto failed = [&](int f, ErrCode code, const char* context) {
        // Taken before close_all can replace it. The undo file is left where it is, so the restore
        // can be tried again.
        const int why = fs_errno();
        close_all();
        err_set_subject(log.files[f].name.c_str());
        err_set_context(context);
        err_set_code(code, why);
        return UndoStatus::Failed;
    };
    int64_t size_now[kUndoFiles] = {0, 0};
    for (int f = 0; f < kUndoFiles; ++f) {
        // The same file for both (a memo file that is the table) is opened once.
        if (f == 1 && log.files[1].path == log.files[0].path) {
            // The -1 makes slot_for fall back to the table's slot and keeps the loops below from
            // syncing or closing that slot twice.
            slots[1] = -1;
            size_now[1] = size_now[0];
            continue;
        }
        slots[f] = fs_open(log.files[f].path.c_str(), kModeUpdate | kModeBinary);
        if (slots[f] < 0) return failed(f, ErrCode::Open, nullptr);
        // Only the bytes given back are written, each range by itself.
        fs_set_write_through(slots[f]);
        const int32_t size = fs_size(slots[f]);
        if (size < 0) return failed(f, ErrCode::FileSize, nullptr);
        size_now[f] = size;
    }
    const auto slot_for = [&](int f) { return slots[f] >= 0 ? slots[f] : slots[0]; };
    bool read_failed = false;
    int read_file = 0;
    const UndoReader read = [&](int f, int64_t offset, uint8_t* dst, size_t n) -> int64_t {
        size_t got = 0;
        if (!read_at(slot_for(f), offset, dst, n, &got)) {
            read_failed = true;
            // Remembered for the message, since make_plan and check_plan report a failed read just
            // as false.
            read_file = f;
            return -1;
        }
        return static_cast<int64_t>(got);
    };

    Plan plan;
    UndoChange change;
    if (!make_plan(log, read, &plan) || !check_plan(log, plan, size_now, read, &change))
        return failed(read_failed ? read_file : 0, ErrCode::Read, kContext);
    // Stored before the decision, so with `force` the caller still learns what was found.
    out->change = change;
    if (change.problem != UndoProblem::None && !force) {
        close_all();
        return UndoStatus::Changed;
    }

    // Newest first: each range that does not hold its bytes before gets them.
    for (size_t i = log.entries.size(); i-- > 0;) {
        const UndoEntry& e = log.entries[i];
        Group& g = plan.groups[plan.group_of[i]];
        // The image in memory stands for the file from here on, so ranges are not read again.
        uint8_t* here = g.now.data() + (e.offset - g.lo);
        const uint8_t* before = before_of(log, e);
        // This is what makes a second run harmless: ranges put back earlier are passed over and
        // not counted.
        if (std::memcmp(here, before, e.length) == 0) continue;
        // Bytes before past the file's recorded end were never there: only what
        // lies inside it is written, the rest goes with the cut below.
        const int64_t inside = std::clamp<int64_t>(log.files[e.file].size - e.offset, 0, e.length);
        if (inside > 0 && !write_at(slot_for(e.file), e.offset, before, static_cast<size_t>(inside)))
            return failed(e.file, ErrCode::Write, kContext);
        // Keeps the image in step, so an older range that overlaps this one is compared with what
        // has just been put back.
        std::memcpy(here, before, e.length);
        ++out->restored[e.file];
    }
    for (int f = 0; f < kUndoFiles; ++f) {
        if (slots[f] < 0) continue;
        // Only what the repair's own ranges added is cut (with force, a file
        // grown by more keeps its length).
        if (size_now[f] > log.files[f].size && size_now[f] <= furthest_end(log, f) &&
            fs_truncate(slots[f], static_cast<int32_t>(log.files[f].size)) != 0)
            return failed(f, ErrCode::Write, kContext);
        // Synced before the undo file is removed below; in the other order a crash could lose the
        // old bytes together with their only copy.
        if (fs_sync(slots[f]) != 0) return failed(f, ErrCode::Write, kContext);
    }
    for (int f = 0; f < kUndoFiles; ++f) {
        if (slots[f] < 0) continue;
        const int s = slots[f];
        // Cleared first, because failed() closes the slots that are still set and would close this
        // one twice.
        slots[f] = -1;
        if (fs_close(s) != 0) return failed(f, ErrCode::Write, kContext);
    }
    err_set_code(ErrCode::None);
    // A failure here is reported although both files are already restored and closed; what remains
    // is the undo file itself.
    if (fs_remove(path) != 0) {
        err_set_subject(path);
        err_set_context(kContext);
        err_set_code(ErrCode::Delete, fs_errno());
        return UndoStatus::Failed;
    }
    return UndoStatus::Done;
}
