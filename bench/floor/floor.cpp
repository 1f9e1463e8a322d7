// The floor of the benchmarks: the least work any memo checker must do, done in
// the cheapest way. It reads the table once, sequentially, takes the memo pointer
// of every memo field of every record, reads the 8-byte header of the block each
// pointer names (for dBASE III text, scans to its 0x1A terminator), and counts the
// sound memos and the blocks they use, judged as the checker judges them.
//
//   korvelin_bench_floor [--mode mmap|read|pread|fread] [--populate] TABLE.DBF MEMOFILE
//
// mmap (the default) maps both files; read reads the memo file through one 1 MiB
// window refilled by pread when a read leaves it (after a jump, only the piece
// needed: the cheapest way without a mapping); pread reads each memo's header (for dBASE
// III text, each block-sized piece up to the terminator) with one pread call;
// fread does the same with fseek and fread on a stdio stream. --populate asks the
// kernel to map every page up front (MAP_POPULATE). The table is mapped in every
// mode, so the modes differ only in how the memo file is reached.
//
// Output, one line: "memos N blocks B errors E".

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Mode { Mmap, Read, Pread, Fread };

[[noreturn]] void die(const char* what, const char* name) {
    std::fprintf(stderr, "korvelin_bench_floor: %s %s: %s\n", what, name, errno != 0 ? std::strerror(errno) : "");
    std::exit(1);
}

struct Mapped {
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int fd = -1;
};

Mapped map_file(const char* name, bool populate, bool map) {
    Mapped m;
    m.fd = ::open(name, O_RDONLY);
    if (m.fd < 0) die("cannot open", name);
    struct stat st {};
    if (::fstat(m.fd, &st) != 0) die("cannot stat", name);
    m.size = st.st_size;
    if (map && m.size > 0) {
        void* p = ::mmap(nullptr, static_cast<size_t>(m.size), PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0),
                         m.fd, 0);
        if (p == MAP_FAILED) die("cannot map", name);
        ::madvise(p, static_cast<size_t>(m.size), MADV_SEQUENTIAL);
        m.data = static_cast<const uint8_t*>(p);
    }
    return m;
}

uint32_t le16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
uint32_t le32(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }
uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

constexpr size_t kWindow = 1 << 20;
constexpr int64_t kPiece = 4096;

// Reaches the memo file in one of the four ways.
struct MemoReader {
    Mode mode = Mode::Mmap;
    Mapped m;
    std::FILE* f = nullptr;
    std::vector<uint8_t> piece;
    const char* name = "";
    // --mode read: one large window of the file, refilled by one pread when a read leaves it.
    std::vector<uint8_t> window;
    int64_t window_start = 0, window_len = 0;

    // Up to n bytes at pos into a buffer this reader owns (or into the mapping);
    // returns the count read.
    int64_t read(int64_t pos, int64_t n, const uint8_t** out) {
        if (pos >= m.size) return 0;
        if (n > m.size - pos) n = m.size - pos;
        if (mode == Mode::Mmap) {
            *out = m.data + pos;
            return n;
        }
        if (mode == Mode::Read) {
            // Refilled when pos lies outside, or too near its end for a block-sized piece.
            if (pos < window_start || pos + std::min<int64_t>(n, 512) > window_start + window_len) {
                if (window.empty()) window.resize(kWindow);
                // Reading on from the window: a whole window; a jump elsewhere: one piece.
                const int64_t end = window_start + window_len;
                const bool onward = window_len != 0 && pos >= end - 512 && pos < end + kPiece;
                const size_t want = onward || window_len == 0 ? kWindow : static_cast<size_t>(std::max<int64_t>(n, kPiece));
                const ssize_t got = ::pread(m.fd, window.data(), want, pos);
                if (got < std::min<int64_t>(n, 512)) die("cannot read", name);
                window_start = pos;
                window_len = got;
            }
            *out = window.data() + (pos - window_start);
            return std::min(n, window_start + window_len - pos);
        }
        if (static_cast<int64_t>(piece.size()) < n) piece.resize(static_cast<size_t>(n));
        if (mode == Mode::Pread) {
            const ssize_t got = ::pread(m.fd, piece.data(), static_cast<size_t>(n), pos);
            if (got != n) die("cannot read", name);
        } else {
            if (std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0) die("cannot seek in", name);
            if (std::fread(piece.data(), 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) die("cannot read", name);
        }
        *out = piece.data();
        return n;
    }
};

struct Counts {
    int64_t memos = 0, blocks = 0, errors = 0;
};

// A memo pointer: leading blanks, an optional sign, digits, then only blanks or
// the end of the field (a NUL ends it too). Returns false for a malformed one.
bool pointer(const uint8_t* p, int n, int64_t* block) {
    int i = 0;
    while (i < n && p[i] == ' ') ++i;
    bool neg = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) neg = p[i++] == '-';
    int64_t v = 0;
    const int digits_from = i;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
        if (v < 0x7FFFFFFF) v = v * 10 + (p[i] - '0');
        ++i;
    }
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    *block = neg ? -v : v;
    if (i == digits_from) {
        *block = 0;
        return n == 0 || p[0] == ' ' || p[0] == 0;   // no digit: no memo unless the text starts with another character
    }
    return i == n || p[i] == ' ' || p[i] == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Mode mode = Mode::Mmap;
    bool populate = false;
    std::vector<const char*> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mode" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v == "mmap") mode = Mode::Mmap;
            else if (v == "read") mode = Mode::Read;
            else if (v == "pread") mode = Mode::Pread;
            else if (v == "fread") mode = Mode::Fread;
            else names.clear(), names.push_back(nullptr);
        } else if (a == "--populate") {
            populate = true;
        } else {
            names.push_back(argv[i]);
        }
    }
    if (names.size() != 2 || names[0] == nullptr) {
        std::fprintf(stderr, "usage: korvelin_bench_floor [--mode mmap|read|pread|fread] [--populate] TABLE.DBF MEMOFILE\n");
        return 2;
    }

    const Mapped t = map_file(names[0], populate, true);
    if (t.size < 32) die("table too short:", names[0]);
    const uint8_t kind = t.data[0];
    const int64_t count = static_cast<int32_t>(le32(t.data + 4));
    const int64_t header_length = le16(t.data + 8);
    const int64_t record_length = le16(t.data + 10);
    struct MemoField {
        int64_t offset;
        int length;
    };
    std::vector<MemoField> memo_fields;
    int64_t offset = 1;
    for (int64_t d = 32; d + 32 <= header_length && d + 32 <= t.size && t.data[d] != 0x0D; d += 32) {
        const int length = t.data[d + 16];
        if (t.data[d + 11] == 'M') memo_fields.push_back({offset, length < 10 ? length : 10});
        offset += length;
    }
    if (offset > record_length) die("fields longer than the record:", names[0]);

    MemoReader r;
    r.mode = mode;
    r.name = names[1];
    r.m = map_file(names[1], populate, mode == Mode::Mmap);
    if (mode == Mode::Fread) {
        r.f = ::fdopen(r.m.fd, "rb");
        if (r.f == nullptr) die("cannot open", names[1]);
    }
    const uint8_t* h = nullptr;
    if (r.read(0, 24, &h) < 24) die("memo file header too short:", names[1]);
    const bool fox = kind == 0xF5;
    const bool dbase3 = kind == 0x83;
    const uint32_t bs = fox ? (be32(h + 4) & 0xFFFF) : dbase3 ? 512 : (le32(h + 20) & 0xFFFF);
    if (bs == 0) die("block size 0:", names[1]);
    const int64_t total_blocks = (r.m.size + bs - 1) / bs;

    Counts c;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t at = header_length + i * record_length;
        if (at + record_length > t.size) die("table shorter than its record count:", names[0]);
        const uint8_t* rec = t.data + at;
        for (const MemoField& f : memo_fields) {
            int64_t block = 0;
            if (!pointer(rec + f.offset, f.length, &block)) {
                ++c.errors;
                continue;
            }
            if (block == 0) continue;
            if (block < 0 || block >= total_blocks) {
                ++c.errors;
                continue;
            }
            const int64_t pos = block * bs;
            const uint8_t* b = nullptr;
            const int64_t got = r.read(pos, fox ? 8 : bs, &b);
            bool in_use = true;
            int64_t length = 0, blocks = 0;
            if (fox) {
                if (got < 8) {
                    ++c.errors;
                    continue;
                }
                in_use = be32(b) <= 2;
                length = static_cast<int32_t>(be32(b + 4));
                blocks = (length + 8 + bs - 1) / bs;
            } else {
                bool four = false;
                if (got >= 8) {
                    four = b[0] == 0xFF && b[1] == 0xFF;
                    if (!dbase3) four = four || std::memchr(b, 0, 8) != nullptr;
                }
                if (four) {
                    in_use = (le32(b) & 0xFFFF) == 0xFFFF;
                    length = static_cast<int64_t>(static_cast<int32_t>(le32(b + 4))) - 8;
                    blocks = (length + 8 + bs - 1) / bs;
                } else {
                    // Text up to the first 0x1A, or to the end of the file.
                    int64_t from = pos, n = got;
                    for (;;) {
                        const void* hit = std::memchr(b, 0x1A, static_cast<size_t>(n));
                        if (hit != nullptr) {
                            length = from + (static_cast<const uint8_t*>(hit) - b) - pos;
                            break;
                        }
                        from += n;
                        n = mode == Mode::Mmap ? r.m.size - from : mode == Mode::Read ? int64_t{kWindow} : bs;
                        n = r.read(from, n, &b);
                        if (n == 0) {
                            length = from - pos;
                            break;
                        }
                    }
                    blocks = (length + 1 + bs - 1) / bs;
                }
            }
            if (!in_use || length <= 0 || block + blocks > total_blocks) {
                ++c.errors;
                continue;
            }
            ++c.memos;
            c.blocks += blocks;
        }
    }
    std::printf("memos %" PRId64 " blocks %" PRId64 " errors %" PRId64 "\n", c.memos, c.blocks, c.errors);
    return 0;
}
