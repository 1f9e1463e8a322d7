#include "app/report.h"

#include <cstdlib>

#include "support/err.h"
#include "support/fs.h"

void fatal() {
    err_report(1);
    std::abort();   // not reached: err_report(1) ends the process
}

const char* kind_word(uint8_t kind) {
    switch (kind) {
        case kKindDbase3: return "III";
        case kKindDbase4: return "IV";
        case kKindFox: return "FOX";
        default: return "?";
    }
}

void print_column_header() {
    fs_printf(kSlotStdout, "%10s %-10.10s %10s %10s %-4s %10s %10s %-s\n", "Record", "Field", "Block#", "File pos",
              "Type", "Length", "Blks", "Error");
}

int print_memo_line(const MemoBlockHeader* h, int32_t record, const char* field_name, int32_t block,
                    uint16_t block_size, MemoErrorClass cls) {
    // The byte position is block * block size in 32 bits; it wraps for far blocks.
    const auto pos = static_cast<int32_t>(static_cast<uint32_t>(block) * block_size);
    fs_printf(kSlotStdout, "%10ld %-10.10s %10ld %10ld %-4s", static_cast<long>(record), field_name,
              static_cast<long>(block), static_cast<long>(pos), kind_word(mblk_kind(h)));
    const std::string_view word = kClassWords[static_cast<size_t>(cls)];
    if (mblk_kind(h) != 0)
        fs_printf(kSlotStdout, "%10ld %10ld %-.*s\n", static_cast<long>(mblk_length(h)),
                  static_cast<long>(mblk_blocks(h)), static_cast<int>(word.size()), word.data());
    else
        fs_printf(kSlotStdout, "%10s %10s %-.*s\n", "?", "?", static_cast<int>(word.size()), word.data());
    return 0;
}
