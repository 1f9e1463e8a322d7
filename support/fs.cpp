#include "support/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/err.h"
#include "support/wrap.h"

namespace {

// ---------------------------------------------------------------------------
// The platform stream: one file descriptor and two buffer windows.  A window
// holds the bytes [start, start + len) of the file; bytes [start + dirty_lo,
// start + dirty_hi) of it were written and not yet sent to the file.  A seek only
// moves the position, so reads and writes near each other share a window.  Two
// windows let a table append its records at the end while it rewrites the record
// count in the header without sending either to the file each time.  The valid
// ranges of the two windows never overlap, so every byte has one current copy.

constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kSmallFill = 4 * 1024;
// A file opened for reading only is read, as it is scanned, through mappings of
// its pages instead of copies: windows of this many bytes, at multiples of it,
// each unmapped when the scan has moved on past both windows.
constexpr size_t kMapWindow = 4 << 20;
// A mapped file read in jumps (memo headers in no block order) is mapped whole
// once it has jumped this often, as long as it is no larger than kWholeMap: its
// pages are then the page cache's, reached without a system call each.
constexpr uint32_t kJumpsBeforeWhole = 64;
constexpr int64_t kWholeMap = int64_t{4} << 30;
constexpr size_t kReadAhead = 2048;

struct Window {
    std::vector<uint8_t> buf;
    // A mapped window: its bytes are the file's pages mapped at map (map_len
    // bytes, whole pages), not buf.
    const uint8_t* map = nullptr;
    size_t map_len = 0;
    int64_t start = 0;
    size_t len = 0;
    size_t dirty_lo = 0, dirty_hi = 0;   // empty when equal
    uint64_t used = 0;                   // for choosing the window to give up

    int64_t end() const { return start + static_cast<int64_t>(len); }
    bool holds(int64_t pos) const { return len > 0 && pos >= start && pos < end(); }
    const uint8_t* bytes() const { return map != nullptr ? map : buf.data(); }
};

// A range queued by a write-through write: its offset, the bytes the file held
// there and those written, where standard output stood when it was queued, and
// the error context of the write.
struct Pending {
    int64_t at = 0;
    std::vector<uint8_t> before, after;
    size_t out_mark = 0;
    uint64_t call = 0;   // the write that queued it: its ranges reach the file all or none
    const char* context = nullptr;
};

void unmap_window(int slot, size_t index, Window& w);

struct Stream {
    int fd = -1;
    int slot = -1;           // its slot number (for the mappings' list)
    bool mapped = false;     // read through mapped windows (a regular file opened for reading only)
    const char* context = nullptr;   // the error context of its last read (a mapped page's fault names it)
    bool can_read = false;
    bool can_write = false;
    bool seekable = false;
    bool is_tty = false;
    bool error = false;
    bool eof = false;
    int lost = 0;   // errno of the first write that did not reach the file; kept
    int64_t pos = 0;
    int64_t file_end = 0;   // size on disk as far as known
    std::array<Window, 2> win;   // a stream that cannot seek uses only win[0]
    uint64_t clock = 0;
    int64_t last_fill_end = -1;   // end of the last window filled from the file
    bool last_fill_whole = false;  // that window was filled whole (not a small piece for a jump)
    uint32_t jumps = 0;            // small pieces read for jumps while mapped
    int64_t ahead = 0;             // a mapped window's bytes before this were asked for ahead of the reading
    int64_t stride = 64;           // the read-ahead asks for the lines at multiples of this (a power of two)
    // Standard input, read line by line.
    size_t line_pos = 0, line_len = 0;
    // Standard output: what it holds reaches the system only after every
    // write-through range queued before it (see flush_through).
    bool report = false;
    // Write-through (fs_set_write_through): the windows only read; a write
    // changes their bytes and queues the ranges that differ from what the
    // file held, each sent with its own pwrite.
    bool through = false;
    struct Window* room = nullptr;   // the window of the last fs_room, until its fs_commit
    // Standard output or error, writing to a place of its own that is no
    // terminal: it takes lines the short way while no mapped page faulted and
    // no repair write failed.  Set when the slot table is built; a standard
    // stream is never closed nor written through, so it stays so.
    bool plain_line = false;
    std::vector<Pending> queue;
    int64_t queue_lo = 0, queue_hi = 0;   // the stretch the queued ranges lie in

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        for (size_t i = 0; i < win.size(); ++i) unmap_window(slot, i, win[i]);
    }
};

int g_errno = 0;   // of the last failed operation that the system explains
// The file and context of a write-through write the seam is asked about.
const char* g_fault_name = nullptr;
const char* g_fault_context = nullptr;

bool raw_write(int fd, const uint8_t* p, size_t n, int64_t at, bool positioned) {
    while (n > 0) {
        const ssize_t w = positioned ? ::pwrite(fd, p, n, at) : ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            g_errno = errno;
            return false;
        }
        if (w == 0) {
            g_errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

ssize_t raw_read(int fd, uint8_t* p, size_t n, int64_t at, bool positioned) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = positioned ? ::pread(fd, p + got, n - got, at + static_cast<int64_t>(got))
                                     : ::read(fd, p + got, n - got);
        if (r < 0) {
            // A signal that stops the run ends a wait for input; others do not.
            if (errno == EINTR && err_stop_signal() == 0) continue;
            g_errno = errno;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
        if (!positioned) break;   // a pipe or terminal gives what it has
    }
    return static_cast<ssize_t>(got);
}

// ---------------------------------------------------------------------------
// Mapped windows.  Touching a mapped page that the file no longer has (another
// program cut the file) or that the disk cannot give raises SIGBUS.  The
// handler below maps a page of zeros over the faulting page of one of our
// windows, so the instruction goes on, and notes the fault; from then on every
// read, seek and write here fails with the read error (EIO), so that nothing
// judged from such a page is shown or written (fs_read_failure).  A SIGBUS
// anywhere else gets the action it had before and comes again.

constexpr size_t kMapEntries = size_t{kSlotCount} * 2;   // two windows a slot
// The mapped windows, [lo, hi) each, at slot * 2 + window; 0, 0 when none.
// Set before a mapping is first touched and cleared before it is unmapped.
std::atomic<uintptr_t> g_map_lo[kMapEntries];
std::atomic<uintptr_t> g_map_hi[kMapEntries];
// The slot of the first window whose page faulted, -1 while none did.
volatile sig_atomic_t g_bus_slot = -1;
struct sigaction g_bus_before{};
bool g_bus_handler = false;
uintptr_t g_page_mask = 0;   // the page size less one, once known

extern "C" void on_bus(int sig, siginfo_t* info, void*) {
    const int saved = errno;
    if (info != nullptr && info->si_code > 0) {   // raised by the system for an access
        const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
        for (size_t i = 0; i < kMapEntries; ++i) {
            if (at < g_map_lo[i].load(std::memory_order_relaxed) || at >= g_map_hi[i].load(std::memory_order_relaxed))
                continue;
            void* page = reinterpret_cast<void*>(at & ~g_page_mask);
            if (::mmap(page, g_page_mask + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
                if (g_bus_slot < 0) g_bus_slot = static_cast<sig_atomic_t>(i / 2);
                errno = saved;
                return;
            }
            break;
        }
    }
    ::sigaction(SIGBUS, &g_bus_before, nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
    errno = saved;
}

bool bus_handler() {
    if (g_bus_handler) return true;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || (page & (page - 1)) != 0) return false;
    g_page_mask = static_cast<uintptr_t>(page) - 1;
    struct sigaction sa{};
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGBUS, &sa, &g_bus_before) != 0) return false;
    g_bus_handler = true;
    return true;
}

void unmap_window(int slot, size_t index, Window& w) {
    if (w.map == nullptr) return;
    if (slot >= 0 && slot < kSlotCount) {
        const size_t id = static_cast<size_t>(slot) * 2 + index;
        g_map_lo[id].store(0, std::memory_order_relaxed);
        g_map_hi[id].store(0, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ::munmap(const_cast<uint8_t*>(w.map), w.map_len);
    w.map = nullptr;
    w.map_len = 0;
    w.len = 0;
}

Window& spare_window(Stream& s);

// Reading at pos in the mapped window w: the cache lines up to kReadAhead bytes
// further on are asked for (__builtin_prefetch), each once, so that the reading
// finds them near the processor instead of waiting on memory line by line, as
// the 8-byte block headers of a memo file with small blocks otherwise do.  Of a
// file read at multiples of a stride (the block headers of larger blocks) only
// the lines there are asked for.  A read far from the last one (a jump: memo
// headers in no block order) asks for no more than the count bytes it reads,
// as the next one may be anywhere.
[[gnu::always_inline]] inline void read_ahead(Stream& s, const Window& w, int64_t pos, size_t count) {
    const int64_t want = std::min(pos + static_cast<int64_t>(kReadAhead), w.end());
    if (s.ahead <= pos - static_cast<int64_t>(kReadAhead) || s.ahead > want) {
        const int64_t end = std::min(pos + static_cast<int64_t>(count), w.end());
        for (int64_t a = (pos + 64) & ~int64_t{63}; a < end; a += 64) __builtin_prefetch(w.map + (a - w.start));
        s.ahead = end;
        return;
    }
    int64_t a = std::max(s.ahead, pos);
    if (a >= want) return;
    s.ahead = want;
    // From the first multiple of the stride at or after a: the line holding a
    // itself is the one being read, or was asked for with the bytes before.
    const int64_t step = s.stride;
    for (a = (a + step - 1) & -step; a < want; a += step) __builtin_prefetch(w.map + (a - w.start));
}

size_t window_index(const Stream& s, const Window& w) { return &w == &s.win[0] ? 0 : 1; }

// Maps the window of the file that holds at into a window of the stream (the
// one holding the same stretch, else the one given up): true, with the window
// holding as much of the file's stretch as the file now has (none at or past
// its end, as a read there gives nothing); false when the system maps nothing.
bool map_fill(Stream& s, int64_t at, Window** filled, bool whole = false) {
    struct stat st{};
    if (s.slot < 0 || s.slot >= kSlotCount || ::fstat(s.fd, &st) != 0 || !bus_handler()) return false;
    if (whole && st.st_size > kWholeMap) return false;
    const int64_t from = whole ? 0 : at & ~static_cast<int64_t>(kMapWindow - 1);
    Window* w = nullptr;
    for (Window& o : s.win)
        if (o.map != nullptr && o.start == from) w = &o;
    if (w == nullptr) w = &spare_window(s);
    unmap_window(s.slot, window_index(s, *w), *w);
    w->start = at;
    w->len = 0;
    *filled = w;
    if (st.st_size <= at) return true;
    const size_t len = static_cast<size_t>(whole ? st.st_size : std::min<int64_t>(kMapWindow, st.st_size - from));
    const size_t map_len = (len + g_page_mask) & ~static_cast<size_t>(g_page_mask);
    void* p = ::mmap(nullptr, map_len, PROT_READ, MAP_SHARED, s.fd, from);
    if (p == MAP_FAILED) return false;
    const size_t id = static_cast<size_t>(s.slot) * 2 + window_index(s, *w);
    g_map_lo[id].store(reinterpret_cast<uintptr_t>(p), std::memory_order_relaxed);
    g_map_hi[id].store(reinterpret_cast<uintptr_t>(p) + map_len, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    w->map = static_cast<const uint8_t*>(p);
    w->map_len = map_len;
    w->start = from;
    w->len = len;
    // The other window gives up any bytes of this stretch (it only read them).
    Window& o = w == &s.win[0] ? s.win[1] : s.win[0];
    if (o.len > 0 && o.start < w->end() && o.end() > w->start) {
        unmap_window(s.slot, window_index(s, o), o);
        o.len = 0;
    }
    return true;
}

// The stream reads on through pread windows: its mapped windows go.
void unmap_all(Stream& s) {
    for (size_t i = 0; i < s.win.size(); ++i) unmap_window(s.slot, i, s.win[i]);
    s.mapped = false;
}

bool flush_through();
void note_bus();

// A write of the stream's bytes failed (g_errno says why): the stream fails,
// and keeps the first such reason.
void lose(Stream& s) {
    s.error = true;
    if (s.lost == 0) s.lost = g_errno != 0 ? g_errno : EIO;
}

bool window_flush(Stream& s, Window& w) {
    if (w.dirty_lo == w.dirty_hi) return true;
    // The report's lines about repairs follow the repairs' bytes to the system.
    if (s.report) (void)flush_through();
    const int64_t at = w.start + static_cast<int64_t>(w.dirty_lo);
    const bool ok = raw_write(s.fd, w.buf.data() + w.dirty_lo, w.dirty_hi - w.dirty_lo, at, s.seekable);
    if (ok) s.file_end = std::max(s.file_end, w.start + static_cast<int64_t>(w.dirty_hi));
    w.dirty_lo = w.dirty_hi = 0;
    if (!s.seekable) w.len = 0;
    if (!ok) lose(s);
    return ok;
}

bool stream_flush(Stream& s) {
    if (s.through) return flush_through();
    bool ok = true;
    for (Window& w : s.win) ok = window_flush(s, w) && ok;
    return ok;
}

bool ensure_buffer(Stream& s, Window& w) {
    if (w.buf.size() >= kBufferSize) return true;
    try {
        w.buf.resize(kBufferSize);
    } catch (const std::bad_alloc&) {
        s.error = true;
        return false;
    }
    return true;
}

// The most a window starting at start may hold without reaching into the other
// window's valid bytes.
size_t room_from(const Stream& s, const Window& w, int64_t start) {
    const Window& o = &w == &s.win[0] ? s.win[1] : s.win[0];
    if (o.len > 0 && o.start >= start) return static_cast<size_t>(std::min<int64_t>(kBufferSize, o.start - start));
    return kBufferSize;
}

// The window to give up: an empty one, else the one used longest ago.
Window& spare_window(Stream& s) {
    if (s.win[0].len == 0) return s.win[0];
    if (s.win[1].len == 0) return s.win[1];
    return s.win[0].used <= s.win[1].used ? s.win[0] : s.win[1];
}

int64_t stream_end(const Stream& s) {
    // An empty window (a read at or past the end) says nothing about the size.
    int64_t end = s.file_end;
    for (const Window& w : s.win)
        if (w.len > 0) end = std::max(end, w.end());
    return end;
}

// Bytes read from the file at at: the ranges still queued are newer.
void overlay_queue(const Stream& s, int64_t at, uint8_t* dst, size_t n) {
    const int64_t end = at + static_cast<int64_t>(n);
    if (s.queue.empty() || end <= s.queue_lo || at >= s.queue_hi) return;
    for (const Pending& p : s.queue) {
        const int64_t pend = p.at + static_cast<int64_t>(p.after.size());
        const int64_t lo = std::max(at, p.at), hi = std::min(end, pend);
        if (lo < hi) std::memcpy(dst + (lo - at), p.after.data() + (lo - p.at), static_cast<size_t>(hi - lo));
    }
}

size_t stream_read(Stream& s, uint8_t* dst, size_t n) {
    if (!s.can_read || s.fd < 0) {
        s.error = true;
        return 0;
    }
    size_t done = 0;
    if (!s.seekable) {
        while (done < n) {
            if (!window_flush(s, s.win[0])) return done;
            const ssize_t r = raw_read(s.fd, dst + done, n - done, 0, false);
            if (r < 0) { s.error = true; return done; }
            if (r == 0) { s.eof = true; return done; }
            done += static_cast<size_t>(r);
        }
        return done;
    }
    while (done < n) {
        Window* hit = s.win[0].holds(s.pos) ? &s.win[0] : (s.win[1].holds(s.pos) ? &s.win[1] : nullptr);
        if (hit != nullptr) {
            const size_t off = static_cast<size_t>(s.pos - hit->start);
            const size_t k = std::min(n - done, hit->len - off);
            if (hit->map != nullptr) read_ahead(s, *hit, s.pos, k);
            std::memcpy(dst + done, hit->bytes() + off, k);
            hit->used = ++s.clock;
            done += k;
            s.pos += static_cast<int64_t>(k);
            continue;
        }
        // Bytes past the end on disk that a window still holds would read as a
        // short file; they go to the file first, so holes read as zeros.
        if (stream_end(s) > s.file_end && !stream_flush(s)) return done;
        // Reading on from the last fill takes a whole window; a jump elsewhere
        // (an index node, a memo far away) takes a small piece.
        const bool onward = s.last_fill_end >= 0 && s.pos >= s.last_fill_end &&
                            s.pos - s.last_fill_end < static_cast<int64_t>(kBufferSize);
        // A mapped file maps its window once the reading has gone on from a
        // whole window: a jump that happens to land just past a small piece
        // takes a copied window, as a jump far from every window is read.
        // A file read in jumps is mapped whole (when it is not too large; else
        // the jump takes its small piece as before).
        const bool whole = s.mapped && !onward && ++s.jumps > kJumpsBeforeWhole && s.file_end <= kWholeMap;
        if (whole || (s.mapped && onward && s.last_fill_whole)) {
            Window* m = nullptr;
            if (map_fill(s, s.pos, &m, whole)) {
                s.last_fill_end = m->end();
                s.last_fill_whole = true;
                if (!m->holds(s.pos)) { s.eof = true; return done; }
                continue;
            }
            unmap_all(s);   // the system maps nothing of this file: pread windows from here on
        }
        Window& w = spare_window(s);
        if (!window_flush(s, w)) return done;
        unmap_window(s.slot, window_index(s, w), w);
        w.len = 0;
        const size_t room = room_from(s, w, s.pos);
        if (n - done >= room) {   // a large transfer goes straight into the caller's bytes
            const size_t want = std::min(n - done, room);
            const ssize_t r = raw_read(s.fd, dst + done, want, s.pos, true);
            if (r < 0) { s.error = true; return done; }
            overlay_queue(s, s.pos, dst + done, static_cast<size_t>(r));
            done += static_cast<size_t>(r);
            s.pos += r;
            if (static_cast<size_t>(r) < want) { s.eof = true; return done; }
            continue;
        }
        if (!ensure_buffer(s, w)) return done;
        const size_t fill = onward ? room : std::min(room, kSmallFill);
        const ssize_t r = raw_read(s.fd, w.buf.data(), fill, s.pos, true);
        if (r < 0) { s.error = true; return done; }
        overlay_queue(s, s.pos, w.buf.data(), static_cast<size_t>(r));
        w.start = s.pos;
        w.len = static_cast<size_t>(r);
        s.last_fill_end = w.end();
        s.last_fill_whole = onward;
        if (r == 0) { s.eof = true; return done; }
    }
    return done;
}

size_t through_write(Stream& s, const uint8_t* src, size_t n);
bool through_failed();
bool hold_report(Window& w, size_t n);

// n bytes were put at the end of window w of a stream that cannot seek: they
// are marked to be written.
void appended(Window& w, size_t n) {
    if (w.dirty_lo == w.dirty_hi) w.dirty_lo = w.len;
    w.len += n;
    w.dirty_hi = w.len;
}

// n bytes were put into window w of a seekable stream at its position: they
// are marked to be written, and the position moves past them.
void wrote_at_position(Stream& s, Window& w, size_t n) {
    const size_t off = static_cast<size_t>(s.pos - w.start);
    if (w.dirty_lo == w.dirty_hi) {
        w.dirty_lo = off;
        w.dirty_hi = off + n;
    } else {
        w.dirty_lo = std::min(w.dirty_lo, off);
        w.dirty_hi = std::max(w.dirty_hi, off + n);
    }
    w.len = std::max(w.len, off + n);
    w.used = ++s.clock;
    s.pos += static_cast<int64_t>(n);
}

size_t stream_write(Stream& s, const uint8_t* src, size_t n) {
    if (!s.can_write || s.fd < 0) {
        s.error = true;
        return 0;
    }
    if (s.through) return through_write(s, src, n);
    // After a repair's bytes failed to reach the file, the report says no more
    // (the fatal report on standard error tells why).
    if (s.report && through_failed()) return n;
    if (!s.seekable) {
        Window& w = s.win[0];
        if (!ensure_buffer(s, w)) return 0;
        if (w.len + n > w.buf.size() && !(s.report && hold_report(w, n)) && !window_flush(s, w)) return 0;
        if (n >= w.buf.size()) {
            if (!raw_write(s.fd, src, n, 0, false)) { lose(s); return 0; }
            return n;
        }
        std::memcpy(w.buf.data() + w.len, src, n);
        appended(w, n);
        return n;
    }
    const auto fits = [&](const Window& w) {
        return w.len > 0 && s.pos >= w.start && s.pos <= w.end() &&
               s.pos + static_cast<int64_t>(n) <= w.start + static_cast<int64_t>(room_from(s, w, w.start));
    };
    Window* w = fits(s.win[0]) ? &s.win[0] : (fits(s.win[1]) ? &s.win[1] : nullptr);
    if (w == nullptr) {
        // Bytes written here must not stay behind in the other window either.
        for (Window& o : s.win) {
            if (o.len > 0 && s.pos < o.end() && s.pos + static_cast<int64_t>(n) > o.start) {
                if (!window_flush(s, o)) return 0;
                o.len = 0;
            }
        }
        Window& spare = spare_window(s);
        if (!window_flush(s, spare)) return 0;
        spare.len = 0;
        if (n >= room_from(s, spare, s.pos)) {
            if (!raw_write(s.fd, src, n, s.pos, true)) { lose(s); return 0; }
            s.file_end = std::max(s.file_end, s.pos + static_cast<int64_t>(n));
            s.pos += static_cast<int64_t>(n);
            return n;
        }
        if (!ensure_buffer(s, spare)) return 0;
        spare.start = s.pos;
        w = &spare;
    }
    std::memcpy(w->buf.data() + (s.pos - w->start), src, n);
    wrote_at_position(s, *w, n);
    return n;
}


// ---------------------------------------------------------------------------
// The slot table.

struct FileSlot {
    std::string name;
    std::unique_ptr<Stream> stream;
    int16_t state = 0;        // 0 free, 1 opened here, 2 preset standard stream
    int16_t mode = 0;
    int16_t stream_open = 0;
    int32_t position = 0;
};

struct SlotTable {
    std::array<std::unique_ptr<FileSlot>, kSlotCount> slots;
    int open_count = kFirstFileSlot;
    bool linked_std = false;   // stdout and stderr lead to the same place
    FsFaultHook fault = nullptr;
    FsFaultEffect fault_effect = FsFaultEffect::Refused;
    int fault_slot = -1;       // of the operation the hook is asked about
    // Write-through: the hook that sees every batch first, and the first
    // failure of a batch (after it nothing more is written through).
    FsWriteHook write_hook = nullptr;
    void* write_hook_ctx = nullptr;
    const char* write_hook_name = nullptr;
    bool through_failed = false;
    std::string failed_name;
    const char* failed_context = nullptr;
    int failed_errno = 0;
    size_t queued_ranges = 0, queued_bytes = 0;
    uint64_t through_calls = 0;   // write-through writes queued so far
    bool flushing = false;
    // A page of a mapped window could not be read (g_bus_slot): the file's
    // name and the context of its last read, once an entry point has noted
    // it; reported once fs_read_failure has told of it (the standard streams
    // then take the fatal report).
    bool read_failed = false;
    bool read_reported = false;
    std::string read_failed_name;
    const char* read_failed_context = nullptr;
    SlotTable(int in_fd, int out_fd, int err_fd);
    // The slot numbered i (0 <= i < kSlotCount).
    std::unique_ptr<FileSlot>& at(int i) { return slots[static_cast<size_t>(i)]; }
};

std::unique_ptr<Stream> std_stream(int fd, bool read) {
    auto s = std::make_unique<Stream>();
    s->fd = fd;
    s->can_read = read;
    s->can_write = !read;
    s->seekable = false;
    s->is_tty = ::isatty(fd) == 1;
    return s;
}

bool same_place(int a, int b) {
    struct stat sa{}, sb{};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    if (::isatty(a) == 1 && ::isatty(b) == 1) return true;
    if (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) return false;
    return !S_ISCHR(sa.st_mode);   // /dev/null keeps no order
}

SlotTable::SlotTable(int in_fd, int out_fd, int err_fd) {
    for (int i = 0; i < kFirstFileSlot; ++i) {
        at(i) = std::make_unique<FileSlot>();
        at(i)->name.assign(1, ' ');
        at(i)->state = 2;
        at(i)->stream_open = 1;
    }
    slots[0]->stream = std_stream(in_fd, true);
    slots[1]->stream = std_stream(out_fd, false);
    slots[1]->stream->report = true;
    slots[2]->stream = std_stream(err_fd, false);
    linked_std = same_place(out_fd, err_fd);
    for (const int i : {kSlotStdout, kSlotStderr}) {
        Stream& s = *slots[static_cast<size_t>(i)]->stream;
        s.plain_line = !linked_std && s.can_write && s.fd >= 0 && !s.through && !s.is_tty;
    }
    static const bool at_exit = std::atexit(fs_flush_all) == 0;
    (void)at_exit;
}

// Never destroyed: fs_flush_all runs at exit (registered while the table is
// built) and must still find every stream and its buffer.
SlotTable* g_table = nullptr;

SlotTable& table() {
    if (g_table == nullptr) g_table = new SlotTable(0, 1, 2);
    return *g_table;
}

FileSlot* slot_of(int slot) {
    if (fs_check(slot) != 0) return nullptr;
    return table().at(slot).get();
}

// Before output goes to one standard stream, what waits in the other is written.
void order_std(int slot) {
    SlotTable& t = table();
    if (!t.linked_std || (slot != kSlotStdout && slot != kSlotStderr)) return;
    Stream* other = t.at(slot == kSlotStdout ? kSlotStderr : kSlotStdout)->stream.get();
    if (other != nullptr) (void)stream_flush(*other);
}

// ---------------------------------------------------------------------------
// Write-through

constexpr size_t kBatchRanges = 16384;
constexpr size_t kBatchBytes = 1 << 20;

bool through_failed() { return table().through_failed; }

// Standard output, full while repairs wait in a batch, grows instead of making
// the batch go out (up to kReportHold): its lines wait for their batch, and a
// batch stays as large as its thresholds allow.
constexpr size_t kReportHold = 8 << 20;

bool hold_report(Window& w, size_t n) {
    if (table().queued_ranges == 0 || w.len + n > kReportHold) return false;
    try {
        w.buf.resize(std::min(kReportHold, std::max(w.buf.size() * 2, w.len + n)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The bytes [at, at + n) as the program knows them: the windows' copies (which
// write-through writes keep current) over the file's, zeros past its end, the
// queued ranges over both.
bool known_bytes(Stream& s, int64_t at, uint8_t* dst, size_t n) {
    bool whole = false;
    for (const Window& w : s.win)
        if (w.len > 0 && at >= w.start && at + static_cast<int64_t>(n) <= w.end()) {
            std::memcpy(dst, w.buf.data() + (at - w.start), n);
            whole = true;
        }
    if (!whole) {
        std::memset(dst, 0, n);
        if (raw_read(s.fd, dst, n, at, true) < 0) return false;
        for (const Window& w : s.win) {
            const int64_t lo = std::max(at, w.start), hi = std::min(at + static_cast<int64_t>(n), w.end());
            if (w.len > 0 && lo < hi) std::memcpy(dst + (lo - at), w.buf.data() + (lo - w.start), static_cast<size_t>(hi - lo));
        }
    }
    overlay_queue(s, at, dst, n);
    return true;
}

// The first failure of a batch: nothing more goes through, and standard output
// loses what it took since the first range not written was queued.
void fail_through(const std::string& name, const char* context, int error, size_t out_mark) {
    SlotTable& t = table();
    if (!t.through_failed) {
        t.through_failed = true;
        t.failed_name = name;
        t.failed_context = context;
        t.failed_errno = error;
    }
    Stream* out = t.at(kSlotStdout)->stream.get();
    if (out != nullptr && out->win[0].len > out_mark) {
        Window& w = out->win[0];
        w.len = out_mark;
        w.dirty_hi = std::min(w.dirty_hi, out_mark);
        w.dirty_lo = std::min(w.dirty_lo, w.dirty_hi);
    }
}

// Sends every queued range of every write-through file to the system: first the
// whole batch to the hook (the undo file, which syncs it), then one pwrite each,
// in the order they were queued.
bool flush_through() {
    SlotTable& t = table();
    if (t.flushing || t.queued_ranges == 0) return !t.through_failed;
    t.flushing = true;
    std::vector<FsRange> batch;
    std::vector<std::pair<FileSlot*, Pending*>> order;
    size_t first_mark = SIZE_MAX;
    for (int i = kFirstFileSlot; i < kSlotCount; ++i) {
        FileSlot* f = t.at(i).get();
        if (f == nullptr || f->state != 1 || !f->stream || !f->stream->through) continue;
        for (Pending& p : f->stream->queue) {
            batch.push_back(FsRange{i, p.at, p.before.data(), p.after.data(), p.after.size()});
            order.emplace_back(f, &p);
            first_mark = std::min(first_mark, p.out_mark);
        }
    }
    // The ranges go out in the order the run made them, whatever their files: a
    // failed one then follows every range written, and what standard output
    // drops from its mark on tells of none of them.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second->out_mark < b.second->out_mark; });
    bool ok = true;
    if (g_bus_slot >= 0) {   // judged, maybe, from a page of zeros: nothing is written
        note_bus();
        fail_through(t.read_failed_name, t.read_failed_context, EIO, first_mark);
        ok = false;
    } else if (t.write_hook != nullptr && !batch.empty() && t.write_hook(t.write_hook_ctx, batch.data(), batch.size()) != 0) {
        fail_through(t.write_hook_name != nullptr ? t.write_hook_name : "", "undo file", fs_errno(), first_mark);
        ok = false;
    }
    for (size_t k = 0; ok && k < order.size(); ++k) {
        FileSlot* f = order[k].first;
        Stream& s = *f->stream;
        Pending& p = *order[k].second;
        g_fault_name = f->name.c_str();
        g_fault_context = p.context;
        int slot = -1;
        for (int i = kFirstFileSlot; i < kSlotCount && slot < 0; ++i)
            if (t.at(i).get() == f) slot = i;
        const bool refused = fs_fault(FsOp::Write, slot);
        g_fault_name = g_fault_context = nullptr;
        if (refused || !raw_write(s.fd, p.after.data(), p.after.size(), p.at, true)) {
            // The ranges of the same write that went out before take back their
            // bytes: a repair is never left torn (a pointer cleared in part would
            // read as another pointer).  They follow one another in the batch.
            const int error = g_errno;
            for (size_t j = k; j-- > 0 && order[j].second->call == p.call;) {
                const Pending& w = *order[j].second;
                (void)raw_write(order[j].first->stream->fd, w.before.data(), w.before.size(), w.at, true);
            }
            g_errno = error;
            size_t mark = SIZE_MAX;
            for (size_t j = k; j < order.size(); ++j) mark = std::min(mark, order[j].second->out_mark);
            fail_through(f->name, p.context, g_errno, mark);
            ok = false;
            break;
        }
        s.file_end = std::max(s.file_end, p.at + static_cast<int64_t>(p.after.size()));
    }
    for (int i = kFirstFileSlot; i < kSlotCount; ++i) {
        FileSlot* f = t.at(i).get();
        if (f != nullptr && f->stream && f->stream->through) f->stream->queue.clear();
    }
    t.queued_ranges = t.queued_bytes = 0;
    t.flushing = false;
    // Lines a terminal was kept waiting for are shown now.
    Stream* out = t.at(kSlotStdout)->stream.get();
    if (ok && out != nullptr && out->is_tty) (void)stream_flush(*out);
    return ok;
}

// A write-through write: the windows take the bytes; the runs of bytes that
// differ from what the program knew there are queued.
size_t through_write(Stream& s, const uint8_t* src, size_t n) {
    SlotTable& t = table();
    if (t.through_failed) {
        g_errno = t.failed_errno;
        s.error = true;
        return 0;
    }
    std::vector<uint8_t> before(n);
    if (!known_bytes(s, s.pos, before.data(), n)) {
        s.error = true;
        return 0;
    }
    Stream* out = t.at(kSlotStdout)->stream.get();
    const size_t mark = out != nullptr ? out->win[0].len : 0;
    const uint64_t call = ++t.through_calls;
    bool grows = false;
    for (size_t i = 0; i < n;) {
        if (src[i] == before[i]) { ++i; continue; }
        size_t j = i;
        while (j < n && src[j] != before[j]) ++j;
        Pending p;
        p.at = s.pos + static_cast<int64_t>(i);
        p.before.assign(before.begin() + static_cast<long>(i), before.begin() + static_cast<long>(j));
        p.after.assign(src + i, src + j);
        p.out_mark = mark;
        p.call = call;
        p.context = err_context();
        if (p.at + static_cast<int64_t>(j - i) > s.file_end) grows = true;
        const int64_t end = p.at + static_cast<int64_t>(j - i);
        s.queue_lo = s.queue.empty() ? p.at : std::min(s.queue_lo, p.at);
        s.queue_hi = s.queue.empty() ? end : std::max(s.queue_hi, end);
        s.queue.push_back(std::move(p));
        ++t.queued_ranges;
        t.queued_bytes += j - i;
        i = j;
    }
    for (Window& w : s.win) {
        const int64_t lo = std::max(s.pos, w.start), hi = std::min(s.pos + static_cast<int64_t>(n), w.end());
        if (w.len > 0 && lo < hi) std::memcpy(w.buf.data() + (lo - w.start), src + (lo - s.pos), static_cast<size_t>(hi - lo));
    }
    s.pos += static_cast<int64_t>(n);
    // A file that grows is written at once, so that its size stays what the disk says.
    if (grows || t.queued_ranges >= kBatchRanges || t.queued_bytes >= kBatchBytes) {
        if (!flush_through()) {
            s.error = true;
            return 0;
        }
    }
    return n;
}

bool equal_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const auto ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        const auto la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
        const auto lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
        if (la != lb) return false;
    }
    return *a == *b;
}

// Where name's last component starts.
size_t base_start(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// name with the extension of its last component in lower case; name itself
// when it has none.
std::string lower_extension(const std::string& name) {
    std::string lower = name;
    const size_t dot = lower.rfind('.');
    if (dot == std::string::npos || dot < base_start(lower)) return lower;
    for (size_t i = dot + 1; i < lower.size(); ++i)
        if (lower[i] >= 'A' && lower[i] <= 'Z') lower[i] = static_cast<char>(lower[i] + ('a' - 'A'));
    return lower;
}

int open_fd(const std::string& name, int flags) {
    // A file made exclusively is a run's own work file: for its owner only.
    const mode_t perm = (flags & O_EXCL) != 0 ? 0600 : 0666;
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC, perm);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        g_errno = errno;
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = g_errno = EISDIR;
        return -1;
    }
    return fd;
}

// Opens the stream of a slot whose name and mode are stored.
int fs_open_stream(int slot_no, FileSlot& slot) {
    SlotTable& t = table();
    const int access = slot.mode & 7;
    if (t.open_count >= kMaxOpenFiles) return -1;
    int flags;
    switch (access) {
        case kModeRead: flags = O_RDONLY; break;
        case kModeWrite:
            flags = (slot.mode & kModeExclusive) != 0 ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW
                                                      : O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case kModeUpdate: flags = O_RDWR; break;
        default: return -1;
    }
    // The name as given, then with its extension in lower case, then the first
    // match ignoring case; a name that exists but cannot be opened ends the search.
    int fd = open_fd(slot.name, flags);
    if (fd < 0 && errno == ENOENT && access != kModeWrite) {
        const std::string lower = lower_extension(slot.name);
        if (lower != slot.name) {
            fd = open_fd(lower, flags);
            if (fd >= 0) slot.name = lower;
        }
        if (fd < 0 && errno == ENOENT) {
            const std::vector<std::string> matches = fs_case_matches(slot.name);
            if (!matches.empty()) {
                fd = open_fd(matches.front(), flags);
                if (fd >= 0) slot.name = matches.front();
            } else {
                errno = ENOENT;
            }
        }
    }
    if (fd < 0) {
        g_errno = errno;
        return -1;
    }
    auto s = std::unique_ptr<Stream>(new (std::nothrow) Stream{});
    if (!s) {
        ::close(fd);
        return -1;
    }
    struct stat st{};
    (void)::fstat(fd, &st);
    s->fd = fd;
    s->can_read = access != kModeWrite;
    s->can_write = access != kModeRead;
    s->seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
    s->file_end = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    s->slot = slot_no;
    s->mapped = access == kModeRead && S_ISREG(st.st_mode) && s->seekable;
    // A file this process also has open for writing (the memo file a repair
    // writes, opened again to be read as the table's own) is read through
    // copied windows: what one of them holds stays as it was read, whatever is
    // written after, where a mapping would show the new bytes.  The same when
    // the file opened for writing here is one a slot reads through a mapping.
    for (int i = kFirstFileSlot; i < kSlotCount && S_ISREG(st.st_mode); ++i) {
        const auto& o = t.at(i);
        if (i == slot_no || !o || o->state != 1 || !o->stream || o->stream->fd < 0) continue;
        Stream& os = *o->stream;
        if (!os.can_write && !os.mapped) continue;
        struct stat ost{};
        if (::fstat(os.fd, &ost) != 0 || ost.st_dev != st.st_dev || ost.st_ino != st.st_ino) continue;
        if (os.can_write) s->mapped = false;
        if (access != kModeRead && os.mapped) unmap_all(os);
    }
    slot.stream = std::move(s);
    slot.stream_open = 1;
    slot.state = 1;
    slot.position = 0;
    ++t.open_count;
    return slot_no;
}

int fs_find_free() {
    SlotTable& t = table();
    for (int i = kFirstFileSlot; i < kSlotCount; ++i)
        if (!t.at(i) || t.at(i)->state == 0) return i;
    return kSlotCount;
}

void clear_indicators(Stream& s) {
    s.error = false;
    s.eof = false;
}

// A transfer fails with the error number e: -1.
int32_t transfer_failed(int e) {
    g_errno = e != 0 ? e : EIO;
    return -1;
}

// The stream's failure (g_errno says why, EIO when nothing did), its indicators
// cleared: -1.
int32_t stream_failed(Stream& s) {
    clear_indicators(s);
    return transfer_failed(g_errno);
}

// Asks the seam about a read or write: whether it fails, with which error
// number, and whether it is carried out all the same.
struct TransferFault {
    bool fails = false;
    bool carried_out = false;
    int error = 0;
};
TransferFault transfer_fault(FsOp op, int slot) {
    TransferFault f;
    f.fails = fs_fault(op, slot);
    f.error = g_errno;
    f.carried_out = f.fails && table().fault_effect == FsFaultEffect::CarriedOut;
    return f;
}

// Notes a fault of a mapped page (the file's name and the context of its last
// read), once.
void note_bus() {
    SlotTable& t = table();
    if (g_bus_slot < 0 || t.read_failed) return;
    t.read_failed = true;
    const int slot = g_bus_slot;
    const auto& f = t.at(slot);
    if (f && f->state == 1) {
        t.read_failed_name = f->name;
        if (f->stream) t.read_failed_context = f->stream->context;
    }
}

// After a mapped page faulted every read, seek and write fails with the read
// error, but for the fatal report on the standard streams once it is made.
bool bus_blocks(int slot) {
    if (g_bus_slot < 0) return false;
    note_bus();
    if (table().read_reported && (slot == kSlotStdout || slot == kSlotStderr)) return false;
    g_errno = EIO;
    return true;
}

// Every page of [p, p + n) of a mapped window is touched, so that one the file
// no longer has faults now: false then.
bool touch(const uint8_t* p, size_t n) {
    if (n > 0) {
        const volatile uint8_t* v = p;
        for (size_t i = 0; i < n; i += g_page_mask + 1 - ((reinterpret_cast<uintptr_t>(p) + i) & g_page_mask))
            (void)v[i];
        (void)v[n - 1];
    }
    return g_bus_slot < 0;
}

}  // namespace

int fs_check(int slot) {
    if (slot < 0 || slot >= kSlotCount) return -1;
    const auto& rec = table().at(slot);
    if (!rec || rec->state == 0) return -1;
    return 0;
}

int fs_open(const char* name, int mode) {
    g_errno = 0;
    if (fs_fault(FsOp::Open)) return -1;
    if (name == nullptr || std::strlen(name) > kMaxNameLength) return -1;
    SlotTable& t = table();
    const int n = fs_find_free();
    if (n >= kSlotCount) return -1;
    if (!t.at(n)) {
        t.at(n) = std::unique_ptr<FileSlot>(new (std::nothrow) FileSlot{});
        if (!t.at(n)) return -1;
    }
    FileSlot& slot = *t.at(n);
    slot.name = name;
    slot.mode = static_cast<int16_t>(mode);
    if (fs_open_stream(n, slot) < 0) {
        slot.state = 0;
        slot.name.clear();
        return -1;
    }
    return n;
}

namespace {

// A copy of n bytes; 8 to 16 of them (a memo's block header) as two words that
// may overlap, without a call.
inline void copy_small(void* to, const uint8_t* from, size_t n) {
    if (n < 8 || n > 16) {
        std::memcpy(to, from, n);
        return;
    }
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(static_cast<uint8_t*>(to) + n - 8, &tail, 8);
}

// The stream of a slot that a read or seek may take the short way: no fault
// seam is set and no mapped page has faulted, so the call can do nothing but
// move through its buffers.  Null otherwise, and the call takes the whole way.
[[gnu::always_inline]] inline Stream* plain_stream(int slot) {
    if (g_table == nullptr || g_table->fault != nullptr || g_bus_slot >= 0) return nullptr;
    if (slot < 0 || slot >= kSlotCount) return nullptr;
    FileSlot* f = g_table->at(slot).get();
    if (f == nullptr || f->state == 0 || !f->stream) return nullptr;
    Stream* s = f->stream.get();
    return s->seekable && s->can_read && s->fd >= 0 ? s : nullptr;
}

}  // namespace

namespace {

// The short way of a seek from the start of a stream that plain_stream gave.
[[gnu::always_inline]] inline void plain_seek(int slot, Stream& s, int32_t offset) {
    s.pos = offset;
    s.eof = false;
    g_table->at(slot)->position = offset;
}

// The short way of a read of a stream that plain_stream gave: false when no
// window holds the count bytes at its position whole (nothing done), else
// *got is what fs_read returns (-1 when a page of the window faulted during
// the copy).  What stream_read does first, alone.
[[gnu::always_inline]] inline bool plain_read(int slot, Stream& s, void* buffer, size_t count, int32_t* got) {
    for (Window& w : s.win) {
        if (!w.holds(s.pos) || w.len - static_cast<size_t>(s.pos - w.start) < count) continue;
        g_errno = 0;
        s.context = err_context();
        if (w.map != nullptr) read_ahead(s, w, s.pos, count);
        copy_small(buffer, w.bytes() + (s.pos - w.start), count);
        w.used = ++s.clock;
        s.pos += static_cast<int64_t>(count);
        if (g_bus_slot >= 0 && bus_blocks(slot)) {
            *got = -1;
            return true;
        }
        FileSlot* f = g_table->at(slot).get();
        f->position = wrap32(int64_t{f->position} + static_cast<int64_t>(count));
        *got = static_cast<int32_t>(count);
        return true;
    }
    return false;
}

}  // namespace

int32_t fs_read(int slot, void* buffer, size_t count) {
    if (Stream* s = plain_stream(slot); s != nullptr && count <= kMaxTransfer) {
        int32_t got = 0;
        if (plain_read(slot, *s, buffer, count, &got)) return got;
    }
    g_errno = 0;
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream) return transfer_failed(EBADF);
    if (count > kMaxTransfer) return transfer_failed(EINVAL);
    const TransferFault fault = transfer_fault(FsOp::Read, slot);
    if (fault.fails && !fault.carried_out) return -1;
    if (bus_blocks(slot)) return -1;
    Stream& s = *f->stream;
    s.context = err_context();
    const size_t got = stream_read(s, static_cast<uint8_t*>(buffer), count);
    if (s.error) return stream_failed(s);
    if (bus_blocks(slot)) return -1;
    f->position = wrap32(int64_t{f->position} + static_cast<int64_t>(got));
    if (fault.fails) return transfer_failed(fault.error);
    return static_cast<int32_t>(got);
}

namespace {

// The short way of a view at pos of a stream that plain_stream gave: the bytes
// where one window holds them whole (the file then stands after them), as
// fs_view hands them out; 0 when no window does (nothing done), -1 when a page
// of them faulted.
int32_t plain_view(int slot, Stream& s, int64_t pos, size_t count, const uint8_t** data) {
    for (Window& w : s.win) {
        if (!w.holds(pos) || w.len - static_cast<size_t>(pos - w.start) < count) continue;
        g_errno = 0;
        s.context = err_context();
        *data = w.bytes() + (pos - w.start);
        FileSlot* f = g_table->at(slot).get();
        if (w.map != nullptr) {
            read_ahead(s, w, pos, count);
            if (!touch(*data, count) && bus_blocks(slot)) {
                s.pos = pos;
                f->position = static_cast<int32_t>(pos);
                return -1;
            }
        }
        w.used = ++s.clock;
        s.pos = pos + static_cast<int64_t>(count);
        f->position = wrap32(s.pos);
        return static_cast<int32_t>(count);
    }
    return 0;
}

}  // namespace

int32_t fs_view(int slot, uint8_t* spare, size_t count, const uint8_t** data) {
    if (Stream* s = plain_stream(slot); s != nullptr && count > 0 && count <= kMaxTransfer) {
        if (const int32_t got = plain_view(slot, *s, s->pos, count, data); got != 0) return got;
    }
    g_errno = 0;
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream) return transfer_failed(EBADF);
    if (count > kMaxTransfer) return transfer_failed(EINVAL);
    const TransferFault fault = transfer_fault(FsOp::Read, slot);
    if (fault.fails && !fault.carried_out) return -1;
    if (bus_blocks(slot)) return -1;
    Stream& s = *f->stream;
    s.context = err_context();
    if (s.seekable && s.can_read && s.fd >= 0) {
        for (Window& w : s.win) {
            if (!w.holds(s.pos)) continue;
            const auto off = static_cast<size_t>(s.pos - w.start);
            if (w.len - off < count) break;
            *data = w.bytes() + off;
            if (w.map != nullptr) read_ahead(s, w, s.pos, count);
            if (w.map != nullptr && !touch(*data, count) && bus_blocks(slot)) return -1;
            w.used = ++s.clock;
            s.pos += static_cast<int64_t>(count);
            f->position = wrap32(int64_t{f->position} + static_cast<int64_t>(count));
            if (fault.fails) return transfer_failed(fault.error);
            return static_cast<int32_t>(count);
        }
    }
    const size_t got = stream_read(s, spare, count);
    if (s.error) return stream_failed(s);
    if (bus_blocks(slot)) return -1;
    *data = spare;
    f->position = wrap32(int64_t{f->position} + static_cast<int64_t>(got));
    if (fault.fails) return transfer_failed(fault.error);
    return static_cast<int32_t>(got);
}

int32_t fs_write(int slot, const void* buffer, size_t count) {
    g_errno = 0;
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream) return transfer_failed(EBADF);
    if (count > kMaxTransfer) return transfer_failed(EINVAL);
    Stream& s = *f->stream;
    // A write-through write reaches the system later, where the seam is asked.
    const TransferFault fault =
        slot >= kFirstFileSlot && !s.through ? transfer_fault(FsOp::Write, slot) : TransferFault{};
    if (fault.fails && !fault.carried_out) return -1;
    if (bus_blocks(slot)) return -1;
    order_std(slot);
    const size_t put = stream_write(s, static_cast<const uint8_t*>(buffer), count);
    if (s.error) return stream_failed(s);
    if (fault.fails) return transfer_failed(fault.error);
    // On a terminal each line is shown at once, except that standard output
    // waits while repairs are queued: it is shown with their batch.
    if (s.is_tty && (std::memchr(buffer, '\n', count) != nullptr || std::memchr(buffer, '\r', count) != nullptr) &&
        !(s.report && table().queued_ranges > 0))
        (void)stream_flush(s);
    f->position = wrap32(int64_t{f->position} + static_cast<int64_t>(put));
    return static_cast<int32_t>(put);
}

int32_t fs_seek(int slot, int32_t offset, Whence whence) {
    if (Stream* s = plain_stream(slot); s != nullptr && whence == Whence::Start && offset >= 0) {
        plain_seek(slot, *s, offset);
        return offset;
    }
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream) return -1;
    Stream& s = *f->stream;
    if (fs_fault(FsOp::Seek, slot) || bus_blocks(slot) || !s.seekable || s.fd < 0) {
        clear_indicators(s);
        return -1;
    }
    int64_t base = 0;
    if (whence == Whence::Current) base = s.pos;
    else if (whence == Whence::End) base = stream_end(s);
    const int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) {
        clear_indicators(s);
        return -1;
    }
    s.pos = target;
    s.eof = false;
    f->position = static_cast<int32_t>(target);
    return f->position;
}

int32_t fs_read_at(int slot, int32_t offset, void* buffer, size_t count) {
    // The short ways of fs_seek and fs_read one after the other, in one call.
    if (Stream* s = plain_stream(slot); s != nullptr && offset >= 0 && count <= kMaxTransfer) {
        plain_seek(slot, *s, offset);
        int32_t got = 0;
        if (plain_read(slot, *s, buffer, count, &got)) return got;
        return fs_read(slot, buffer, count);
    }
    if (fs_seek(slot, offset, Whence::Start) < 0) return kFsSeekFailed;
    return fs_read(slot, buffer, count);
}

int32_t fs_view_at(int slot, int32_t offset, uint8_t* spare, size_t count, const uint8_t** data) {
    if (Stream* s = plain_stream(slot); s != nullptr && offset >= 0 && count > 0 && count <= kMaxTransfer) {
        if (const int32_t got = plain_view(slot, *s, offset, count, data); got != 0) {
            s->eof = false;   // as the seek leaves it
            return got;
        }
    }
    if (fs_seek(slot, offset, Whence::Start) < 0) return kFsSeekFailed;
    return fs_view(slot, spare, count, data);
}

int32_t fs_peek_at(int slot, int32_t offset, size_t count, const uint8_t** data) {
    Stream* s = plain_stream(slot);
    if (s == nullptr || offset < 0 || count == 0 || count > kMaxTransfer) return 0;
    const int32_t got = plain_view(slot, *s, offset, count, data);
    if (got > 0) s->eof = false;   // as the seek leaves it
    return got;
}

void fs_set_read_stride(int slot, uint32_t stride) {
    FileSlot* f = slot_of(slot);
    // A stride that is no power of two (a block size such as 100) is read line by line.
    if (f != nullptr && f->stream) f->stream->stride = stride > 64 && (stride & (stride - 1)) == 0 ? stride : 64;
}

int32_t fs_tell(int slot) {
    FileSlot* f = slot_of(slot);
    if (f == nullptr) return -1;
    return f->position;
}

int32_t fs_size(int slot) {
    const int32_t here = fs_tell(slot);
    if (here < 0) return -1;
    if (fs_fault(FsOp::Size, slot)) return -1;
    const int32_t size = fs_seek(slot, 0, Whence::End);
    if (fs_seek(slot, here, Whence::Start) < 0) return -1;
    return size;
}

int fs_close(int slot) {
    FileSlot* f = slot_of(slot);
    if (f == nullptr) return -1;
    if (f->state == 2) return -1;   // the standard streams stay open
    if (fs_fault(FsOp::Close, slot)) return -1;
    note_bus();   // while the name of a file whose mapped page faulted is known
    if (f->stream_open != 0 && f->stream) {
        Stream& s = *f->stream;
        const bool flushed = stream_flush(s);
        const bool closed = s.fd < 0 || ::close(s.fd) == 0;
        if (!closed) g_errno = errno;
        s.fd = -1;
        if (!flushed || !closed) return -1;
    }
    f->stream.reset();
    f->state = 0;
    f->stream_open = 0;
    f->name.clear();
    f->name.shrink_to_fit();
    --table().open_count;
    return 0;
}

namespace {

// Standard output or error, when a line may go into its buffer the short way:
// no mapped page faulted, the two streams lead to different places, no write of
// a repair failed, and it is no terminal (where each line goes out at once).
// What does not change while the table lives is the stream's plain_line.
Stream* plain_out(int slot) {
    if (g_table == nullptr || g_bus_slot >= 0 || g_table->through_failed) return nullptr;
    if (slot != kSlotStdout && slot != kSlotStderr) return nullptr;
    FileSlot* f = g_table->at(slot).get();
    if (f == nullptr || !f->stream) return nullptr;
    Stream* s = f->stream.get();
    return s->plain_line ? s : nullptr;
}

// Whether window w of a plain standard stream takes count more bytes at the
// stream's position without a flush, as stream_write would put them there.
bool takes(const Stream& s, const Window& w, size_t count) {
    if (w.buf.size() < kBufferSize) return false;
    if (!s.seekable) return &w == &s.win[0] && w.len + count <= w.buf.size();
    return w.len > 0 && s.pos >= w.start && s.pos <= w.end() &&
           s.pos + static_cast<int64_t>(count) <= w.start + static_cast<int64_t>(room_from(s, w, w.start));
}

Window* room_window(Stream& s, size_t count) {
    for (Window& w : s.win)
        if (takes(s, w, count)) return &w;
    return nullptr;
}

}  // namespace

namespace {

// fs_room when the window at hand does not take the line the short way: kept
// out of line, so that the short way saves no registers for it.
[[gnu::noinline]] char* room_general(int slot, uint16_t count) {
    if (slot != kSlotStdout && slot != kSlotStderr) return nullptr;
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream) return nullptr;
    Stream& s = *f->stream;
    if (!s.can_write || s.fd < 0 || s.seekable || bus_blocks(slot)) return nullptr;
    order_std(slot);
    Window& w = s.win[0];
    // As stream_write: a full report waits for its batch of repairs, and after
    // a repair's bytes failed to reach the file it takes no more lines (the
    // caller's fs_write of the line drops it).
    if (s.report && through_failed()) return nullptr;
    if (!ensure_buffer(s, w) ||
        (w.len + count > w.buf.size() && !(s.report && hold_report(w, count)) && !window_flush(s, w))) {
        clear_indicators(s);
        return nullptr;
    }
    if (s.report && through_failed()) return nullptr;
    return reinterpret_cast<char*>(w.buf.data() + w.len);
}

// fs_commit of a line that did not go into the window of fs_room the short way.
[[gnu::noinline]] int32_t commit_general(int slot, uint16_t count) {
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream) return -1;
    Stream& s = *f->stream;
    Window& w = s.win[0];
    if (w.len + count > w.buf.size() || bus_blocks(slot)) return -1;
    const uint8_t* added = w.buf.data() + w.len;
    appended(w, count);
    if (s.is_tty && (std::memchr(added, '\n', count) != nullptr || std::memchr(added, '\r', count) != nullptr) &&
        !(s.report && table().queued_ranges > 0))
        (void)stream_flush(s);
    f->position = wrap32(int64_t{f->position} + count);
    return count;
}

}  // namespace

char* fs_room(int slot, uint16_t count) {
    if (Stream* s = plain_out(slot)) {
        if (Window* w = room_window(*s, count)) {
            s->room = w;
            const size_t at = s->seekable ? static_cast<size_t>(s->pos - w->start) : w->len;
            return reinterpret_cast<char*>(w->buf.data() + at);
        }
        // A file takes the line through fs_write, which makes its window.
        if (s->seekable) return nullptr;
    }
    return room_general(slot, count);
}

int32_t fs_commit(int slot, uint16_t count) {
    // The line was put at the position in the window fs_room gave, the short
    // way (it asked for at least count bytes).  fs_room gave a window only to a
    // plain standard stream, and what made it plain stays so for the table's
    // life (a standard stream is neither closed nor written through), except a
    // mapped page that faulted since and a repair write that failed since.
    if (g_table != nullptr && (slot == kSlotStdout || slot == kSlotStderr)) {
        FileSlot* f = g_table->at(slot).get();
        if (f != nullptr && f->stream && f->stream->room != nullptr) {
            Stream& plain = *f->stream;
            Window* given = plain.room;
            plain.room = nullptr;
            if (g_bus_slot < 0 && !g_table->through_failed && takes(plain, *given, count)) {
                f->position = wrap32(int64_t{f->position} + count);
                if (plain.seekable) wrote_at_position(plain, *given, count);
                else appended(*given, count);
                return count;
            }
        }
    }
    return commit_general(slot, count);
}

int fs_printf(int slot, const char* format, ...) {
    char small[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) return -1;
    if (static_cast<size_t>(n) < sizeof small) return fs_write(slot, small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    va_start(ap, format);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    return fs_write(slot, big.data(), static_cast<size_t>(n)) == n ? n : -1;
}

int fs_read_line(int slot, std::string& line) {
    line.clear();
    SlotTable& t = table();
    for (int s : {kSlotStderr, kSlotStdout})
        if (t.at(s)->stream) (void)stream_flush(*t.at(s)->stream);
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream) return -1;
    if (fs_fault(FsOp::Read, slot) || bus_blocks(slot)) return -1;
    Stream& s = *f->stream;
    bool any = false;
    for (;;) {
        uint8_t c;
        if (!s.seekable) {
            // Standard input keeps its own small buffer in win[0]: [line_pos .. line_len).
            Window& w = s.win[0];
            if (s.line_pos >= s.line_len) {
                if (!ensure_buffer(s, w)) return -1;
                if (err_wait_input(s.fd) != 0) return -1;   // a run being stopped waits for nothing
                const ssize_t r = raw_read(s.fd, w.buf.data(), kBufferSize, 0, false);
                if (r < 0) return -1;
                if (r == 0) return any ? 1 : 0;
                s.line_pos = 0;
                s.line_len = static_cast<size_t>(r);
            }
            c = w.buf[s.line_pos++];
        } else {
            if (stream_read(s, &c, 1) != 1) {
                const bool failed = s.error;
                clear_indicators(s);
                if (failed) return -1;
                return any ? 1 : 0;
            }
        }
        any = true;
        if (c == '\n') return 1;
        line.push_back(static_cast<char>(c));
    }
}

void fs_flush_all() {
    SlotTable& t = table();
    for (int i = kSlotStderr; i >= kSlotStdout; --i)
        if (t.at(i)->stream) (void)stream_flush(*t.at(i)->stream);
    for (int i = kFirstFileSlot; i < kSlotCount; ++i)
        if (t.at(i) && t.at(i)->state == 1 && t.at(i)->stream) (void)stream_flush(*t.at(i)->stream);
}

int fs_is_terminal(int slot) {
    FileSlot* f = slot_of(slot);
    return f != nullptr && f->stream && f->stream->is_tty ? 1 : 0;
}

int fs_same_file(int slot, const char* name) {
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream || f->stream->fd < 0) return 0;
    struct stat a{}, b{};
    if (::fstat(f->stream->fd, &a) != 0 || ::stat(name, &b) != 0) return 0;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 1 : 0;
}

int fs_lock(int slot, bool write) {
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream || f->stream->fd < 0) {
        errno = EBADF;
        return -1;
    }
    struct flock l{};
    l.l_type = write ? F_WRLCK : F_RDLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 0;   // the whole file, however long it grows
#ifdef F_OFD_SETLK
    if (::fcntl(f->stream->fd, F_OFD_SETLK, &l) == 0) return 0;
    if (errno != EINVAL) return -1;   // EINVAL: a kernel without them
    l = {};
    l.l_type = write ? F_WRLCK : F_RDLCK;
    l.l_whence = SEEK_SET;
#endif
    return ::fcntl(f->stream->fd, F_SETLK, &l) == 0 ? 0 : -1;
}

int fs_remove(const char* name) {
    g_errno = 0;
    if (fs_fault(FsOp::Delete)) return -1;
    if (::unlink(name) == 0) return 0;
    g_errno = errno;
    return -1;
}

int fs_rename(const char* from, const char* to) {
    g_errno = 0;
    if (::rename(from, to) == 0) return 0;
    g_errno = errno;
    return -1;
}

int fs_errno() { return g_errno; }

const char* fs_name(int slot) {
    FileSlot* f = slot_of(slot);
    return f != nullptr ? f->name.c_str() : "";
}

std::vector<std::string> fs_case_matches(const std::string& name) {
    const size_t start = base_start(name);
    const std::string dir = start == 0 ? "." : (start == 1 ? "/" : name.substr(0, start - 1));
    const std::string base = name.substr(start);
    std::vector<std::string> found;
    if (base.empty()) return found;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return found;
    while (const dirent* e = ::readdir(d))
        if (equal_ignoring_case(e->d_name, base.c_str())) found.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    for (std::string& f : found) f = name.substr(0, start) + f;
    return found;
}

void fs_set_fault_hook(FsFaultHook hook, FsFaultEffect effect) {
    table().fault = hook;
    table().fault_effect = effect;
}

void fs_reset(int in_fd, int out_fd, int err_fd) {
    if (g_table != nullptr) {
        for (int i = kFirstFileSlot; i < kSlotCount; ++i) {
            const auto& slot = g_table->at(i);
            if (slot && slot->state == 1 && slot->stream && slot->stream->fd >= 0) ::close(slot->stream->fd);
        }
        delete g_table;
    }
    g_bus_slot = -1;
    g_table = new SlotTable(in_fd, out_fd, err_fd);
}

bool fs_fault(FsOp op, int slot) {
    SlotTable& t = table();
    const FsFaultHook hook = t.fault;
    if (hook == nullptr) return false;
    t.fault_slot = slot;
    errno = EIO;
    const bool fails = hook(op);
    t.fault_slot = -1;
    if (!fails) return false;
    // A refused read, write or sync has the system's reason of one (EIO unless
    // the hook chose another); the other operations, none.
    g_errno = op == FsOp::Read || op == FsOp::Write || op == FsOp::Sync ? (errno != 0 ? errno : EIO) : 0;
    return true;
}

int fs_fault_slot() { return table().fault_slot; }

int fs_stream_fault(int slot) {
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream) return 0;
    Stream& s = *f->stream;
    (void)stream_flush(s);
    clear_indicators(s);
    return s.lost;
}

bool fs_fault_target(const char** name, const char** context) {
    if (g_fault_name == nullptr) return false;
    *name = g_fault_name;
    *context = g_fault_context;
    return true;
}

void fs_set_write_through(int slot) {
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream || f->state != 1 || !f->stream->can_write || !f->stream->seekable) return;
    (void)stream_flush(*f->stream);
    f->stream->through = true;
}

void fs_set_write_hook(FsWriteHook hook, void* ctx, const char* name) {
    SlotTable& t = table();
    t.write_hook = hook;
    t.write_hook_ctx = ctx;
    t.write_hook_name = name;
}

bool fs_write_failure(const char** name, const char** context, int* error) {
    const SlotTable& t = table();
    if (!t.through_failed) return false;
    *name = t.failed_name.c_str();
    *context = t.failed_context;
    *error = t.failed_errno;
    return true;
}

int fs_sync(int slot) {
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream || f->state != 1) return -1;
    Stream& s = *f->stream;
    if (bus_blocks(slot)) return -1;
    if (!stream_flush(s)) {
        clear_indicators(s);
        return -1;
    }
    if (fs_fault(FsOp::Sync)) return -1;
    while (::fdatasync(s.fd) != 0) {
        if (errno == EINTR) continue;
        g_errno = errno;
        return -1;
    }
    return 0;
}

int fs_truncate(int slot, int32_t size) {
    FileSlot* f = slot_of(slot);
    if (f == nullptr || !f->stream || f->state != 1 || size < 0) return -1;
    Stream& s = *f->stream;
    if (fs_fault(FsOp::Write)) return -1;
    if (bus_blocks(slot)) return -1;
    if (!stream_flush(s)) {
        clear_indicators(s);
        return -1;
    }
    if (::ftruncate(s.fd, size) != 0) {
        g_errno = errno;
        return -1;
    }
    // Nothing a window holds from beyond the new end stays.
    for (Window& w : s.win) {
        if (w.len > 0 && w.end() > size) w.len = w.start >= size ? 0 : static_cast<size_t>(size - w.start);
    }
    s.file_end = size;
    return 0;
}

bool fs_read_failure(const char** name, const char** context, int* error) {
    if (g_bus_slot < 0) return false;
    note_bus();
    SlotTable& t = table();
    t.read_reported = true;
    *name = t.read_failed_name.c_str();
    *context = t.read_failed_context;
    *error = EIO;
    return true;
}
