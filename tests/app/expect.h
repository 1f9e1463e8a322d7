// Expected output of the checker, built from its output formats one piece at a
// time: the start-up lines, the descriptions, the report lines, the progress
// lines of the three passes and the summary.  A test adds the pieces that its run
// must print, in order, and compares the whole text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixture/fixture.h"

namespace kx {

using kfix::fmt;

inline constexpr const char* kBreakKeys = "CTRL-C or CTRL-BREAK";

enum Cls { None = 0, Deleted, Lost, TooBig, Dup, Overlap, FreeLost, FreeUsed, FreeLoop };

inline const char* class_word(Cls c) {
    static const char* const words[] = {"         ", "Deleted  ", "Lost     ", "Too big  ", "Dup      ",
                                        "Overlap  ", "Free lost", "Free used", "Free loop"};
    return words[c];
}

inline const char* kind_word(uint8_t kind) {
    switch (kind) {
        case 0x83: return "III";
        case 0x8B: return "IV";
        case 0xF5: return "FOX";
        default: return "?";
    }
}

inline const char* memo_type_name(uint8_t kind) {
    switch (kind) {
        case 0x83: return "dBASE III";
        case 0x8B: return "dBASE IV";
        case 0xF5: return "FOXPRO";
        default: return "?";
    }
}

inline std::string banner() {
    return fmt("%s  Tolvenard  v%s  %s\n-- Checks up and cleans up dBASE III/IV memo fields\n", "KORVELIN", "145",
               "Aug 06 1990");
}

inline std::string dbf_info(const std::string& name, long size, unsigned record_size, unsigned header_size,
                            unsigned long records, int fields) {
    return fmt("\t       DBF name: %s\n", name.c_str()) + fmt("\t       DBF size: %ld bytes\n", size) +
           fmt("\t    record size: %u bytes\n", record_size) + fmt("\t    header size: %u bytes\n", header_size) +
           fmt("\t   # of records: %lu\n", records) + fmt("\t    # of fields: %d\n", fields);
}

inline std::string memo_fields(int n) { return fmt("\t  # memo fields: %d\n", n); }

inline std::string memo_info(const std::string& name, uint8_t kind, unsigned block_size, unsigned header_size,
                             long size, long next_free, long total) {
    return fmt("\t       DBT name: %s\n", name.c_str()) + fmt("\t       DBT type: %s\n", memo_type_name(kind)) +
           fmt("\t     block size: %u bytes\n", block_size) + fmt("\t    header size: %u bytes\n", header_size) +
           fmt("\t       DBT size: %ld bytes\n", size) + fmt("\tnext free block: %ld\n", next_free) +
           fmt("\t   total blocks: %ld\n", total);
}

inline std::string column_header() {
    return fmt("%10s %-10.10s %10s %10s %-4s %10s %10s %-s\n", "Record", "Field", "Block#", "File pos", "Type",
               "Length", "Blks", "Error");
}

// The shared block header as a report line shows it: kind 0 is a header that
// has never been read or set, shown as "?" in all three columns.
struct Hdr {
    uint8_t kind = 0;
    long length = 0;
    long blocks = 0;
};
inline constexpr Hdr kUnread{};

inline std::string line(long record, const std::string& field, long block, uint16_t block_size, Hdr h, Cls c) {
    const auto pos = static_cast<int32_t>(static_cast<uint32_t>(block) * block_size);
    std::string s = fmt("%10ld %-10.10s %10ld %10ld %-4s", record, field.c_str(), block, static_cast<long>(pos),
                        kind_word(h.kind));
    if (h.kind != 0)
        s += fmt("%10ld %10ld %-s\n", h.length, h.blocks, class_word(c));
    else
        s += fmt("%10s %10s %-s\n", "?", "?", class_word(c));
    return s;
}

// Blocks of a memo of that length in a block of that kind (dBASE III counts its
// terminator, the other kinds their 8-byte header).
inline long blocks_of(uint8_t kind, long length, long block_size) {
    const long extra = kind == 0x83 ? 1 : 8;
    return (length + extra + block_size - 1) / block_size;
}
inline Hdr iv(long length, long bs = 512) { return {0x8B, length, blocks_of(0x8B, length, bs)}; }
inline Hdr iii(long length, long bs = 512) { return {0x83, length, blocks_of(0x83, length, bs)}; }
inline Hdr fox(long length, long bs) { return {0xF5, length, blocks_of(0xF5, length, bs)}; }

// Progress lines on standard error.
inline std::string thread_head() {
    return fmt("\tThreading waste blocks ........... (Hit %s to break)\n", kBreakKeys);
}
inline std::string thread_step(long block) { return fmt("%10s %10s %10ld\r", "", "waste", block); }
inline std::string thread_wipe() { return fmt("%10s %10s %10s\r", "", "", ""); }
inline std::string read_head() { return fmt("\tReading .......................... (Hit %s to break)\n", kBreakKeys); }
inline std::string read_step(long record, const std::string& field) {
    return fmt("%10ld %-10.10s\r", record, field.c_str());
}
inline std::string read_wipe() { return fmt("%10s %-10.10s\r", "", ""); }
inline std::string order_head() {
    return fmt("\tOrdering/extensive testing ....... (Hit %s to break)\n", kBreakKeys);
}
inline std::string order_step(long record, const std::string& field, long block) {
    return fmt("%10ld %-10.10s %10ld\r", record, field.c_str(), block);
}
inline std::string order_wipe() { return fmt("%10s %10s %10s\r", "", "", ""); }

// Repair messages and the question.
inline std::string dbf_header_fixed() { return "\tDBF/data header updated and fixed.\n"; }
inline std::string memo_header_fixed() { return "\tDBT/memo header updated and fixed.\n"; }
inline std::string dbf_fixed() { return "\tErrors in DBF fixed.\n"; }
inline std::string dbt_fixed() { return "\tErrors in DBT fixed.\n"; }
inline std::string question(uint16_t block_size) {
    return fmt("\tWhat is the length of this memo (%u is a safe guess)? ",
               static_cast<unsigned>(static_cast<uint16_t>(block_size - 8)));
}

// Wasted space: the file in whole blocks - blocks used * block size - header size,
// in 32 bits; blocks rounded up by a division that truncates toward zero.
struct Waste {
    long bytes;
    long blocks;
};
inline Waste waste(long file_size, long used, uint16_t block_size, long header_size) {
    const long extent = (file_size + block_size - 1) / block_size * block_size;
    const auto b = static_cast<int32_t>(static_cast<uint32_t>(extent) -
                                        static_cast<uint32_t>(used) * block_size -
                                        static_cast<uint32_t>(header_size));
    const auto sum = static_cast<int32_t>(static_cast<uint32_t>(b) + block_size - 1u);
    return {b, sum / int32_t{block_size}};
}

// used is none with /S, wasted none with /S or /J.
inline std::string summary(long memos, std::optional<long> used, std::optional<Waste> wasted, long errors = 0,
                           long fixed = 0) {
    std::string out = "\n\n" + fmt("\t     # of memos: %ld\n", memos);
    if (used) out += fmt("\t    blocks used: %ld\n", *used);
    if (wasted) out += fmt("\t   wasted space: %ld byte(s) (%ld block(s))\n", wasted->bytes, wasted->blocks);
    if (errors != 0) {
        out += "\t NOTE: Block info above may be wrong if errors exist\n";
        out += fmt("\t   total errors: %ld %c\n", errors, 7);
        out += fmt("\t    total fixed: %ld\n", fixed);
    }
    return out;
}

// What a run's switches change in the preamble.
struct Pre {
    long limit = 0;           // /L; 0: total blocks
    uint8_t kind = 0;         // the run's memo kind; 0: the table's version byte
    uint16_t block_size = 0;  // the run's block size; 0: the memo file's own (512 for dBASE III)
};

// A table and its memo file as one case: the files, and the start of the
// expected standard output up to the column header.
struct Scenario {
    kfix::Table table;
    kfix::MemoFile memo;
    std::string base = "T";

    std::string table_name() const { return base + ".DBF"; }
    std::string memo_name(uint8_t kind) const { return base + (kind == 0xF5 ? ".FPT" : ".DBT"); }
    std::string memo_name() const { return memo_name(table.version); }

    void install(const kfix::Sandbox& box) const {
        box.write(table_name(), table.bytes());
        box.write(memo_name(), memo.bytes());
    }

    std::vector<std::string> memo_field_names() const {
        std::vector<std::string> names;
        for (const auto& f : table.fields)
            if (f.type == 'M') names.push_back(f.name);
        return names;
    }

    // Total blocks count every block that starts inside the file.
    long total_blocks(uint16_t bs) const {
        const long size = static_cast<long>(memo.bytes().size());
        return (size + bs - 1) / bs;
    }
    long header_size(uint8_t kind, uint16_t bs) const {
        if (kind != 0xF5) return bs;
        return 512 + (bs - 512 % bs) % bs;
    }

    uint16_t run_block_size(const Pre& p) const {
        if (p.block_size != 0) return p.block_size;
        const uint8_t k = p.kind != 0 ? p.kind : table.version;
        return k == 0x83 ? 512 : memo.block_size;
    }

    std::string preamble(const Pre& p = {}) const {
        const uint8_t k = p.kind != 0 ? p.kind : table.version;
        const uint16_t bs = run_block_size(p);
        const long total = total_blocks(bs);
        const long limit = p.limit != 0 ? p.limit : total;
        const Bytes tb = table.bytes();
        return banner() +
               dbf_info(table_name(), static_cast<long>(tb.size()), static_cast<unsigned>(table.record_length()),
                        static_cast<unsigned>(table.header_length()), table.records.size(),
                        static_cast<int>(table.fields.size())) +
               memo_fields(static_cast<int>(memo_field_names().size())) + "\n" +
               memo_info(memo_name(k), k, bs, static_cast<unsigned>(header_size(k, bs)),
                         static_cast<long>(memo.bytes().size()), limit, total) +
               "\n" + column_header();
    }

    // The record scan's progress: one line per memo field of each record scanned.
    std::string scan_progress(size_t first_record = 0) const {
        std::string s = read_head();
        for (size_t r = first_record; r < table.records.size(); ++r)
            for (const auto& n : memo_field_names()) s += read_step(static_cast<long>(r + 1), n);
        return s + read_wipe();
    }

    Waste wasted(long used, const Pre& p = {}) const {
        const uint8_t k = p.kind != 0 ? p.kind : table.version;
        const uint16_t bs = run_block_size(p);
        return waste(static_cast<long>(memo.bytes().size()), used, bs, header_size(k, bs));
    }

    using Bytes = kfix::Bytes;
};

// A memo file's bytes after its header rewrite: the next free block and the
// block size field are written (in the kind's byte order), nothing else.
inline kfix::Bytes after_memo_setup(kfix::Bytes before, uint8_t kind, long next_free, uint16_t block_size) {
    if (kind == 0xF5) {
        before = kfix::patched(before, 0, kfix::be32(static_cast<uint32_t>(next_free)));
        return kfix::patched(before, 4, kfix::be32(block_size));
    }
    before = kfix::patched(before, 0, kfix::le32(static_cast<uint32_t>(next_free)));
    return kfix::patched(before, 20, kfix::le32(block_size));
}

// Standard error of a run whose free chain ends at once and that makes no work table.
inline std::string plain_err(const Scenario& s, size_t first_record = 0) {
    return thread_head() + thread_wipe() + s.scan_progress(first_record);
}

}  // namespace kx
