// Generator of large tables with memo fields for the benchmarks.
//
//   korvelin_bench_gen [options] BASE
//
// writes BASE.DBF and its memo file BASE.DBT (dBASE III, dBASE IV) or BASE.FPT
// (FoxPro). The table has the fields ID N(8), NAME C(24), AMOUNT N(12,2), DAY D(8)
// and, for each memo field, a memo field NOTESn M(10) followed by a TAGn C(6).
// Memo lengths follow a fixed mix drawn from a seeded generator, so the same
// options always give the same bytes: --mix standard (5 in 100 memo fields
// empty, lengths up to 6000 bytes) or --mix short (a quarter of them empty, the
// others 10 to 500 bytes, so each memo takes one dBASE block and the work per
// record shows). With --findings K one memo pointer in K is
// made into something the checker reports, cycling through: a pointer beyond the
// end of the memo file, a pointer with letters in it, a deleted block, and a
// pointer that repeats the one before; and the last memo of the table runs past
// the end of the file (a dBASE III memo without its terminator, or a header whose
// length claims more than the file holds). Only the last one does, as in a
// truncated file: a memo claiming that much in the middle of the file would make
// the block-order pass report every memo after it as overlapping. --hostile S writes the hard case for the dBASE III end-of-memo scan:
// one stretch of S bytes without any 0x1A, with every memo pointer leading into
// it, spread evenly. --shuffle writes the records in a shuffled order (the memo
// file stays as it was), so the record scan meets the memos in no particular block
// order, as in a table whose memos were rewritten over the years.
//
// On standard output it prints what it wrote and what a correct checker counts:
// the sound memos and the blocks they use, and the findings by class.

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

enum class Kind { Dbase3, Dbase4, Fox };

struct Options {
    Kind kind = Kind::Dbase3;
    int64_t records = 100000;
    int memo_fields = 2;
    uint32_t block_size = 0;   // 0: the kind's usual size
    int64_t findings = 0;      // one finding every this many memos; 0: none
    uint64_t seed = 1;
    int64_t memo_length = -1;  // fixed memo length; -1: the mix
    bool short_mix = false;    // --mix short
    int64_t hostile = 0;       // dBASE III: bytes of one stretch without a terminator
    bool shuffle = false;      // records in a shuffled order, so memo pointers jump about the memo file
    std::string base;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "korvelin_bench_gen: %s\n"
                 "usage: korvelin_bench_gen [--kind 3|4|fox] [--records N] [--memo-fields M]\n"
                 "       [--block-size B] [--findings K] [--seed S] [--memo-length L]\n"
                 "       [--mix standard|short]\n"
                 "       [--shuffle] [--hostile BYTES] BASE\n",
                 why);
    std::exit(2);
}

int64_t number(const char* text, int64_t lo, int64_t hi, const char* what) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) usage(what);
    return v;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--kind") {
            const std::string k = value();
            if (k == "3") o.kind = Kind::Dbase3;
            else if (k == "4") o.kind = Kind::Dbase4;
            else if (k == "fox" || k == "7") o.kind = Kind::Fox;
            else usage("--kind takes 3, 4 or fox");
        } else if (a == "--records") {
            o.records = number(value(), 0, 100000000, "bad --records");
        } else if (a == "--memo-fields") {
            o.memo_fields = static_cast<int>(number(value(), 1, 16, "bad --memo-fields (1 to 16)"));
        } else if (a == "--block-size") {
            o.block_size = static_cast<uint32_t>(number(value(), 16, 32768, "bad --block-size"));
        } else if (a == "--findings") {
            o.findings = number(value(), 0, INT64_MAX, "bad --findings");
        } else if (a == "--seed") {
            o.seed = static_cast<uint64_t>(number(value(), 0, INT64_MAX, "bad --seed"));
        } else if (a == "--memo-length") {
            o.memo_length = number(value(), 1, 1 << 20, "bad --memo-length");
        } else if (a == "--mix") {
            const std::string m = value();
            if (m == "standard") o.short_mix = false;
            else if (m == "short") o.short_mix = true;
            else usage("--mix takes standard or short");
        } else if (a == "--shuffle") {
            o.shuffle = true;
        } else if (a == "--hostile") {
            o.hostile = number(value(), 1, int64_t{1} << 30, "bad --hostile");
        } else if (!a.empty() && a[0] == '-') {
            usage(("unknown option " + a).c_str());
        } else if (o.base.empty()) {
            o.base = a;
        } else {
            usage("only one BASE");
        }
    }
    if (o.base.empty()) usage("no BASE given");
    if (o.kind == Kind::Dbase3) {
        if (o.block_size != 0 && o.block_size != 512) usage("dBASE III memo files have 512-byte blocks");
        o.block_size = 512;
    } else if (o.block_size == 0) {
        o.block_size = o.kind == Kind::Fox ? 64 : 512;
    }
    if (o.hostile != 0 && o.kind != Kind::Dbase3) usage("--hostile is for dBASE III files");
    if (o.hostile != 0 && o.findings != 0) usage("--hostile and --findings do not mix");
    if (o.shuffle && o.hostile != 0) usage("--shuffle is for ordinary tables");
    if (o.shuffle && o.records > 20000000) usage("--shuffle holds every record in memory: at most 20,000,000");
    return o;
}

// splitmix64: small, fast and the same everywhere.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int64_t range(int64_t lo, int64_t hi) {   // lo .. hi inclusive
        return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
};

// A buffered output file that dies loudly on any failure.
struct Out {
    std::FILE* f = nullptr;
    std::string name;
    uint64_t pos = 0;
    std::vector<char> buf;

    void open(const std::string& n) {
        name = n;
        f = std::fopen(n.c_str(), "wb");
        if (f == nullptr) fail("cannot create");
        buf.resize(1 << 20);
        std::setvbuf(f, buf.data(), _IOFBF, buf.size());
    }
    [[noreturn]] void fail(const char* what) const {
        std::fprintf(stderr, "korvelin_bench_gen: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
        std::exit(1);
    }
    void write(const void* p, size_t n) {
        if (n != 0 && std::fwrite(p, 1, n, f) != n) fail("cannot write");
        pos += n;
    }
    void zeros(size_t n) {
        static const char z[4096] = {};
        while (n > 0) {
            const size_t k = n < sizeof z ? n : sizeof z;
            write(z, k);
            n -= k;
        }
    }
    void seek(uint64_t p) {
        if (std::fseek(f, static_cast<long>(p), SEEK_SET) != 0) fail("cannot seek in");
        pos = p;
    }
    void close() {
        if (std::fclose(f) != 0) fail("cannot close");
        f = nullptr;
    }
};

void put16le(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put32be(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

struct Field {
    const char* name;
    char type;
    uint8_t length;
    uint8_t decimals;
};

// Memo text: slices of a fixed pool of printable words, so every byte is text
// (never 0x00 or 0x1A) and a memo never begins with FF FF.
struct TextPool {
    std::string text;
    explicit TextPool(uint64_t seed) {
        static const char* const words[] = {"invoice", "delivered", "customer", "called", "about", "the",
                                            "order",   "payment",   "late",     "stock",  "returned", "of",
                                            "and",     "to",        "warehouse", "note",  "shipped", "in",
                                            "account", "balance",   "reminder",  "sent",  "phone",   "on"};
        Rng r{seed ^ 0x5EEDull};
        while (text.size() < (1u << 17)) {
            text += words[r.next() % (sizeof words / sizeof words[0])];
            text += (r.next() % 12 == 0) ? "\r\n" : " ";
        }
    }
    // n bytes starting at a position chosen by r (n may exceed the pool: it wraps).
    void emit(Out& o, Rng& r, uint64_t n) const {
        uint64_t at = r.next() % (text.size() / 2);
        while (n > 0) {
            const uint64_t k = std::min<uint64_t>(n, text.size() - at);
            o.write(text.data() + at, k);
            n -= k;
            at = 0;
        }
    }
};

// The fixed mix of memo lengths: 5 in 100 memo fields are empty.
int64_t draw_length(Rng& r) {
    const int64_t p = r.range(0, 99);
    if (p < 5) return 0;
    if (p < 55) return r.range(10, 400);
    if (p < 90) return r.range(401, 1000);
    if (p < 99) return r.range(1001, 2000);
    return r.range(2001, 6000);
}

// The short mix: a quarter of the memo fields empty, the others 10 to 500 bytes.
int64_t draw_short_length(Rng& r) {
    if (r.range(0, 3) == 0) return 0;
    return r.range(10, 500);
}

enum Finding { Beyond, Letters, DeletedBlock, TooBig, Duplicate, FindingCount };
// No default: a new finding without a name fails the build (-Wswitch).
const char* finding_name(Finding f) {
    switch (f) {
        case Beyond: return "lost (beyond the end)";
        case Letters: return "lost (letters)";
        case DeletedBlock: return "deleted";
        case TooBig: return "too big";
        case Duplicate: return "dup (repeated pointer)";
        case FindingCount: break;
    }
    return "?";
}

struct Totals {
    int64_t sound = 0;          // memos a checker judges sound with no switch
    int64_t blocks_used = 0;    // their blocks
    int64_t dup_pairs = 0;      // pointers repeating the one before (sound, counted twice)
    int64_t by_finding[FindingCount] = {};
};

struct Generator {
    Options o;
    Out dbf, memo;
    Rng rng{0};
    TextPool pool{0};
    uint32_t bs = 0;
    uint64_t next_block = 0;    // next free block of the memo file
    Totals t;
    int64_t memo_index = 0;     // memo fields written with a memo so far
    int32_t last_block = 0;     // block of the last sound memo
    uint32_t last_blocks = 0;

    explicit Generator(const Options& opts) : o(opts), rng{opts.seed}, pool(opts.seed), bs(opts.block_size) {}

    uint8_t version() const { return o.kind == Kind::Dbase3 ? 0x83 : o.kind == Kind::Dbase4 ? 0x8B : 0xF5; }

    uint64_t first_block() const {
        if (o.kind != Kind::Fox) return 1;
        const uint64_t header = 512 + ((bs - 512 % bs) % bs);
        return header / bs;
    }

    std::vector<Field> fields() const {
        static const char* const memo_names[16] = {"NOTES1", "NOTES2", "NOTES3", "NOTES4", "NOTES5", "NOTES6",
                                                   "NOTES7", "NOTES8", "NOTES9", "NOTES10", "NOTES11", "NOTES12",
                                                   "NOTES13", "NOTES14", "NOTES15", "NOTES16"};
        static const char* const tag_names[16] = {"TAG1", "TAG2", "TAG3", "TAG4", "TAG5", "TAG6", "TAG7", "TAG8",
                                                  "TAG9", "TAG10", "TAG11", "TAG12", "TAG13", "TAG14", "TAG15",
                                                  "TAG16"};
        std::vector<Field> f = {{"ID", 'N', 8, 0}, {"NAME", 'C', 24, 0}, {"AMOUNT", 'N', 12, 2}, {"DAY", 'D', 8, 0}};
        for (int m = 0; m < o.memo_fields; ++m) {
            f.push_back({memo_names[m], 'M', 10, 0});
            f.push_back({tag_names[m], 'C', 6, 0});
        }
        return f;
    }

    void write_dbf_header(const std::vector<Field>& f, uint32_t record_length) {
        std::vector<uint8_t> h(32 + 32 * f.size() + 1, 0);
        h[0] = version();
        h[1] = 126;   // last update 2026-12-22, as years since 1900
        h[2] = 12;
        h[3] = 22;
        put32le(&h[4], static_cast<uint32_t>(o.records));
        put16le(&h[8], static_cast<uint32_t>(h.size()));
        put16le(&h[10], record_length);
        for (size_t i = 0; i < f.size(); ++i) {
            uint8_t* d = &h[32 + 32 * i];
            std::memcpy(d, f[i].name, std::strlen(f[i].name));
            d[11] = static_cast<uint8_t>(f[i].type);
            d[16] = f[i].length;
            d[17] = f[i].decimals;
        }
        h.back() = 0x0D;
        dbf.write(h.data(), h.size());
    }

    // Reserves the memo file header; it is written at the end, when the next
    // free block is known.
    void start_memo() {
        memo.zeros(first_block() * bs);
        next_block = first_block();
    }

    void finish_memo() {
        uint8_t h[32] = {};
        const uint32_t next = static_cast<uint32_t>(next_block);
        if (o.kind == Kind::Fox) {
            put32be(&h[0], next);
            put32be(&h[4], bs);
        } else {
            put32le(&h[0], next);
            if (o.kind == Kind::Dbase4) {
                put32le(&h[20], bs);
                h[16] = 0x00;
                h[18] = 0x02;   // the bytes dBASE IV keeps at 18-19
                h[19] = 0x01;
            } else {
                h[16] = 0x03;
            }
        }
        memo.seek(0);
        memo.write(h, sizeof h);
    }

    // Pads the memo file to the end of the current memo's last block.
    void pad_to_block() {
        const uint64_t end = next_block * bs;
        if (memo.pos > end) {
            std::fprintf(stderr, "korvelin_bench_gen: internal error: memo past its blocks\n");
            std::exit(1);
        }
        memo.zeros(end - memo.pos);
    }

    uint32_t blocks_for(uint64_t length) const {
        const uint64_t extra = o.kind == Kind::Dbase3 ? 1 : 8;
        return static_cast<uint32_t>((length + extra + bs - 1) / bs);
    }

    // Writes one sound memo of the given length at the next free block and returns its block.
    uint32_t write_memo(uint64_t length) {
        const uint32_t block = static_cast<uint32_t>(next_block);
        const uint32_t blocks = blocks_for(length);
        uint8_t h[8];
        if (o.kind == Kind::Dbase4) {
            h[0] = 0xFF, h[1] = 0xFF, h[2] = 0x08, h[3] = 0x00;
            put32le(&h[4], static_cast<uint32_t>(length + 8));
            memo.write(h, 8);
        } else if (o.kind == Kind::Fox) {
            put32be(&h[0], 1);
            put32be(&h[4], static_cast<uint32_t>(length));
            memo.write(h, 8);
        }
        pool.emit(memo, rng, length);
        if (o.kind == Kind::Dbase3) {
            // dBASE III ends a memo with 1A 1A; the second one only where the block has room.
            const uint8_t term[2] = {0x1A, 0x1A};
            const uint64_t room = static_cast<uint64_t>(blocks) * bs - length;
            memo.write(term, room >= 2 ? 2 : 1);
        }
        next_block += blocks;
        pad_to_block();
        t.sound += 1;
        t.blocks_used += blocks;
        last_block = static_cast<int32_t>(block);
        last_blocks = blocks;
        return block;
    }

    // A block that a checker judges "Deleted".
    uint32_t write_deleted_block() {
        const uint32_t block = static_cast<uint32_t>(next_block);
        uint8_t h[8] = {};
        if (o.kind == Kind::Dbase4) {
            put32le(&h[0], block + 1);   // a free block: link to the next one, not FF FF
            put32le(&h[4], bs);
        } else if (o.kind == Kind::Fox) {
            put32be(&h[0], 3);           // a block type that holds no memo (0, 1 and 2 do)
            put32be(&h[4], 0);
        } else {
            // A dBASE IV header whose length word is below its own 8 bytes: a length
            // below 0 (a length of exactly 0 is a sound empty memo).
            h[0] = 0xFF, h[1] = 0xFF, h[2] = 0x08, h[3] = 0x00;
            put32le(&h[4], 0);
        }
        memo.write(h, 8);
        next_block += 1;
        pad_to_block();
        return block;
    }

    // A memo whose header claims a length that runs past the end of the memo file.
    uint32_t write_too_big() {
        const uint32_t block = static_cast<uint32_t>(next_block);
        uint8_t h[8];
        const uint32_t claimed = 0x7FFF0000u;
        if (o.kind == Kind::Dbase4) {
            h[0] = 0xFF, h[1] = 0xFF, h[2] = 0x08, h[3] = 0x00;
            put32le(&h[4], claimed);
        } else {
            put32be(&h[0], 1);
            put32be(&h[4], claimed);
        }
        memo.write(h, 8);
        pool.emit(memo, rng, bs - 8);   // the rest of its one block
        next_block += 1;
        pad_to_block();
        return block;
    }

    // dBASE III: the last memo of the file has no terminator and fills its blocks
    // to the end of the file, so its scan runs to the end and it needs one block more.
    uint32_t write_unterminated_last() {
        const uint32_t block = static_cast<uint32_t>(next_block);
        pool.emit(memo, rng, 2 * bs);
        next_block += 2;
        return block;
    }

    void pointer_text(char* dst, int64_t value) {
        char tmp[16];
        std::snprintf(tmp, sizeof tmp, "%10" PRId64, value);
        std::memcpy(dst, tmp, 10);
    }

    // Fills the 10 bytes of one memo field; last says whether it is the very last memo field of the table.
    void memo_field(char* dst, bool last) {
        const int64_t length = o.memo_length >= 0 ? o.memo_length
                               : o.short_mix      ? draw_short_length(rng)
                                                  : draw_length(rng);
        if (length == 0) {
            std::memset(dst, ' ', 10);
            return;
        }
        ++memo_index;
        if (o.findings > 0 && memo_index % o.findings == 0) {
            Finding f = static_cast<Finding>((memo_index / o.findings - 1) % FindingCount);
            if (f == TooBig) f = Beyond;   // only the last memo runs past the end (below)
            if (f == Duplicate && t.sound == 0) f = Beyond;
            ++t.by_finding[f];
            switch (f) {
            case Beyond:
                pointer_text(dst, 999999999);
                return;
            case Letters:
                std::memcpy(dst, "      12AB", 10);
                return;
            case DeletedBlock:
                pointer_text(dst, write_deleted_block());
                return;
            case TooBig:
                pointer_text(dst, write_too_big());
                return;
            case Duplicate:
                ++t.dup_pairs;
                ++t.sound;
                t.blocks_used += last_blocks;
                pointer_text(dst, last_block);
                return;
            case FindingCount:
                break;
            }
        }
        if (last && o.findings > 0) {
            ++t.by_finding[TooBig];
            pointer_text(dst, o.kind == Kind::Dbase3 ? write_unterminated_last() : write_too_big());
            return;
        }
        pointer_text(dst, write_memo(static_cast<uint64_t>(length)));
    }

    void fixed_fields(char* r, int64_t i) {
        char tmp[64];
        std::snprintf(tmp, sizeof tmp, "%8" PRId64, (i + 1) % 100000000);
        std::memcpy(r, tmp, 8);
        std::snprintf(tmp, sizeof tmp, "%-24s", (std::string("Customer ") + std::to_string(rng.next() % 100000)).c_str());
        std::memcpy(r + 8, tmp, 24);
        std::snprintf(tmp, sizeof tmp, "%12.2f", static_cast<double>(rng.next() % 10000000) / 100.0);
        std::memcpy(r + 32, tmp, 12);
        std::snprintf(tmp, sizeof tmp, "%04d%02d%02d", 1985 + static_cast<int>(i % 40), 1 + static_cast<int>(i % 12),
                      1 + static_cast<int>(i % 28));
        std::memcpy(r + 44, tmp, 8);
    }

    void run_normal() {
        const std::vector<Field> f = fields();
        uint32_t record_length = 1;
        for (const Field& x : f) record_length += x.length;
        write_dbf_header(f, record_length);
        start_memo();
        std::vector<char> rec(record_length);
        std::vector<char> all;   // --shuffle: every record, written in a shuffled order at the end
        if (o.shuffle) all.reserve(static_cast<size_t>(o.records) * record_length);
        for (int64_t i = 0; i < o.records; ++i) {
            rec[0] = ' ';
            fixed_fields(&rec[1], i);
            size_t at = 1 + 52;
            for (int m = 0; m < o.memo_fields; ++m) {
                memo_field(&rec[at], i + 1 == o.records && m + 1 == o.memo_fields);
                at += 10;
                char tag[16];
                std::snprintf(tag, sizeof tag, "T%-5d", static_cast<int>(rng.next() % 1000));
                std::memcpy(&rec[at], tag, 6);
                at += 6;
            }
            if (o.shuffle) all.insert(all.end(), rec.begin(), rec.end());
            else dbf.write(rec.data(), rec.size());
        }
        if (o.shuffle) {
            std::vector<uint32_t> order(static_cast<size_t>(o.records));
            for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
            Rng shuffler{o.seed ^ 0x5AFFull};
            for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[shuffler.next() % i]);
            for (uint32_t r : order) dbf.write(&all[static_cast<size_t>(r) * record_length], record_length);
        }
        const uint8_t eof = 0x1A;
        dbf.write(&eof, 1);
    }

    // One stretch of o.hostile text bytes without a 0x1A, ending inside a block
    // at the end of the file; the pointers lead into it, evenly spread, so every
    // memo runs to the end of the file and is sound.
    void run_hostile() {
        const std::vector<Field> f = fields();
        uint32_t record_length = 1;
        for (const Field& x : f) record_length += x.length;
        write_dbf_header(f, record_length);
        start_memo();
        uint64_t length = static_cast<uint64_t>(o.hostile) + 100;
        if (length % bs == 0) ++length;   // ending inside a block keeps every memo within the file
        pool.emit(memo, rng, length);
        const uint64_t stretch_blocks = (length + bs - 1) / bs;
        next_block = first_block() + stretch_blocks;
        const int64_t pointers = o.records * o.memo_fields;
        std::vector<char> rec(record_length);
        int64_t k = 0;
        for (int64_t i = 0; i < o.records; ++i) {
            rec[0] = ' ';
            fixed_fields(&rec[1], i);
            size_t at = 1 + 52;
            for (int m = 0; m < o.memo_fields; ++m, ++k) {
                const uint64_t b = first_block() + static_cast<uint64_t>(k) * stretch_blocks / static_cast<uint64_t>(pointers);
                pointer_text(&rec[at], static_cast<int64_t>(b));
                const uint64_t remaining = length - (b - first_block()) * bs;
                ++t.sound;
                t.blocks_used += blocks_for(remaining);
                at += 10;
                std::memcpy(&rec[at], "HOSTIL", 6);
                at += 6;
            }
            dbf.write(rec.data(), rec.size());
        }
        const uint8_t eof = 0x1A;
        dbf.write(&eof, 1);
    }

    int run() {
        dbf.open(o.base + ".DBF");
        memo.open(o.base + (o.kind == Kind::Fox ? ".FPT" : ".DBT"));
        if (o.hostile != 0) run_hostile();
        else run_normal();
        const uint64_t memo_size = memo.pos;
        if (next_block * bs > 0x7FFFFFFFull) {
            std::fprintf(stderr, "korvelin_bench_gen: the memo file would reach %" PRIu64
                         " bytes; block positions are 32-bit\n", next_block * bs);
            return 1;
        }
        finish_memo();
        dbf.close();
        memo.close();
        std::printf("table       %s.DBF: %" PRId64 " records, %d memo fields, kind 0x%02X\n", o.base.c_str(),
                    o.records, o.memo_fields, version());
        std::printf("memo file   %" PRIu64 " bytes, block size %u, %" PRIu64 " blocks\n", memo_size, bs,
                    (memo_size + bs - 1) / bs);
        std::printf("expected    # of memos: %" PRId64 "\n", t.sound);
        std::printf("expected    blocks used: %" PRId64 "\n", t.blocks_used);
        int64_t errors = 0;
        for (int f = 0; f < FindingCount; ++f) {
            if (f != Duplicate) errors += t.by_finding[f];
            if (t.by_finding[f] != 0)
                std::printf("planted     %s: %" PRId64 "\n", finding_name(static_cast<Finding>(f)), t.by_finding[f]);
        }
        std::printf("expected    total errors: %" PRId64 "\n", errors);
        return 0;
    }
};

}  // namespace

// Printed by --version; run.sh regenerates its tables when it changes.
constexpr const char* kVersion = "korvelin_bench_gen 2";

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    const Options o = parse(argc, argv);
    Generator g(o);
    return g.run();
}
