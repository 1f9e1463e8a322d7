#include "dbf/fld.h"

#include "dbf/dbf.h"   // dbf_later_fox

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "support/bytes.h"
#include "support/err.h"
#include "support/fs.h"
#include "support/mem.h"
#include "support/number.h"

namespace {

// Byte offsets inside a descriptor of each form (see fld.h).
namespace fld2 {
[[maybe_unused]] inline constexpr size_t kName = 0, kType = 11, kLength = 12, kDecimals = 15, kSize = 16;
}
namespace fld3 {
[[maybe_unused]] inline constexpr size_t kName = 0, kType = 11, kLength = 16, kDecimals = 17, kFlag = 31, kSize = 32;
}
inline constexpr size_t kNameWidth = 10;
inline constexpr size_t kPointerWidth = 10;    // digits of a text memo pointer looked at
inline constexpr int16_t kBinaryPointerWidth = 4;
inline constexpr uint8_t kBlank = 0x20;

bool dbase2(uint8_t version) { return version == 2; }

// Where descriptor index lies: right after the 8-byte or 32-byte file header.
// Computed wide; a place outside what a seek can reach is -1.
int32_t descriptor_offset(uint8_t version, int index) {
    const int64_t off = dbase2(version) ? 8 + int64_t{16} * index : 32 + int64_t{32} * index;
    if (off < 0 || off > INT32_MAX) return -1;
    return static_cast<int32_t>(off);
}

// Tables of the later FoxPro form keep memo pointers of width 4 in binary, in
// fields of every memo type alike.
bool binary_pointer(const FieldDescriptor* f, uint8_t table_version) {
    return dbf_later_fox(table_version) && fld_is_memo(f, table_version) && f->length == kBinaryPointerWidth;
}

constexpr MemoPointer pointer(MemoPointer::State state, int32_t block, bool binary) {
    return MemoPointer{state, block, binary};
}

// The usual pointer, blanks then digits to the end of the 10 bytes with the
// last two digits: its block, read eight bytes at a time; none for any other
// text (read byte by byte below).  The blanks become zeros (0x20 | 0x10), the
// eight bytes are checked to be digits and turned into their number with three
// multiplications.
// bytes holds the first eight bytes as loaded from memory.
std::optional<int32_t> right_aligned(const uint8_t* value, uint64_t bytes) {
    if (static_cast<uint8_t>(value[8] - '0') > 9 || static_cast<uint8_t>(value[9] - '0') > 9) return std::nullopt;
    // Byte 0 in the low byte, whatever the host.
    uint64_t head = std::endian::native == std::endian::little ? bytes : __builtin_bswap64(bytes);
    const uint64_t other = head ^ 0x2020202020202020ull;        // a byte 0: a blank
    const int blanks = std::countr_zero(other) / 8;              // the leading ones; 8 when all are
    const uint64_t leading = blanks == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * blanks)) - 1;
    head |= 0x1010101010101010ull & leading;
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull, kSix = 0x0606060606060606ull;
    if ((head & kHigh) != kZeros || ((head + kSix) & kHigh) != kZeros) return std::nullopt;   // a byte not a digit
    // Eight digits, the first in the low byte, to their number.
    head = (head & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    head = (head & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    head = (head & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
    const uint64_t magnitude = head * 100 + static_cast<uint64_t>(value[8] - '0') * 10 + static_cast<uint64_t>(value[9] - '0');
    return static_cast<int32_t>(std::min<uint64_t>(magnitude, INT32_MAX));
}

// Read as the C library's strtoll reads the text (up to the first NUL) and then
// judged: every byte is looked at where it lies in the record, and the result is
// put together in registers.  Ten blanks, the usual empty pointer, are found with
// two loads.
MemoPointer decode_text(const uint8_t* value, size_t width) {
    constexpr MemoPointer kEmpty = pointer(MemoPointer::State::Empty, 0, false);
    constexpr MemoPointer kMalformed = pointer(MemoPointer::State::Malformed, 0, false);
    if (width == kPointerWidth) {
        uint64_t head;
        uint16_t tail;
        std::memcpy(&head, value, sizeof head);
        std::memcpy(&tail, value + sizeof head, sizeof tail);
        if (head == 0x2020202020202020ull && tail == 0x2020u) return kEmpty;
        if (const std::optional<int32_t> block = right_aligned(value, head)) {
            if (*block == 0) return kEmpty;
            return pointer(MemoPointer::State::Block, *block, false);
        }
    }
    // Blanks alone (up to the end or a NUL) hold no memo.
    size_t i = 0;
    while (i < width && value[i] == kBlank) ++i;
    if (i == width || value[i] == 0) return kEmpty;

    // White space, an optional sign, digits.  A NUL is none of these, so it ends
    // each step as the end of the C string would.
    while (i < width && is_space(static_cast<char>(value[i]))) ++i;
    bool negative = false;
    if (i < width && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    const size_t first_digit = i;
    uint64_t magnitude = 0;   // at most 10 digits: no overflow
    while (i < width && static_cast<uint8_t>(value[i] - '0') <= 9) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(value[i] - '0');
        ++i;
    }
    if (i == first_digit) return kMalformed;   // no digit after the white space and sign
    for (; i < width && value[i] != 0; ++i)
        if (value[i] != kBlank) return kMalformed;
    const int64_t signed_value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    const auto block = static_cast<int32_t>(std::clamp<int64_t>(signed_value, INT32_MIN, INT32_MAX));
    if (block == 0) return kEmpty;
    return pointer(MemoPointer::State::Block, block, false);
}

}  // namespace

FieldDescriptor* fld_alloc() {
    return mem_new_reported<FieldDescriptor>("field");
}

void fld_free(FieldDescriptor* f) { delete f; }

int fld_read(FieldDescriptor* f, int slot, uint8_t version, int index) {
    err_set_code(ErrCode::None);
    err_set_context("field");
    const int32_t off = descriptor_offset(version, index);
    if (off < 0 || fs_seek(slot, off, Whence::Start) != off) return err_set_code(ErrCode::Seek);

    std::array<uint8_t, 32> d{};
    const size_t size = dbase2(version) ? fld2::kSize : fld3::kSize;
    if (fs_read(slot, d.data(), size) != static_cast<int32_t>(size))
        return err_set_code(ErrCode::Read, fs_errno());

    // Only a whole descriptor changes f.
    size_t n = 0;
    while (n < kNameWidth && d[n] != 0) ++n;
    std::memset(f->name, 0, sizeof f->name);
    static_assert(fld2::kName == 0 && fld3::kName == 0);   // the name leads both forms
    std::memcpy(f->name, d.data(), n);
    if (dbase2(version)) {
        f->type = static_cast<char>(d[fld2::kType]);
        f->length = d[fld2::kLength];
        f->decimals = d[fld2::kDecimals];
        f->flag = 0;
    } else {
        f->type = static_cast<char>(d[fld3::kType]);
        f->length = d[fld3::kLength];
        f->decimals = d[fld3::kDecimals];
        f->flag = d[fld3::kFlag];
    }
    return 0;
}

int fld_write(const FieldDescriptor* f, int slot, uint8_t version, int index) {
    err_set_code(ErrCode::None);
    err_set_context("field");
    const int32_t off = descriptor_offset(version, index);
    if (off < 0 || fs_seek(slot, off, Whence::Start) != off) return err_set_code(ErrCode::Seek);

    // Field address and reserved bytes are written as zeros.
    std::array<uint8_t, 32> d{};
    std::memcpy(d.data(), f->name, strnlen(f->name, kNameWidth));
    size_t size;
    if (dbase2(version)) {
        d[fld2::kType] = static_cast<uint8_t>(f->type);
        d[fld2::kLength] = static_cast<uint8_t>(f->length);
        d[fld2::kDecimals] = static_cast<uint8_t>(f->decimals);
        size = fld2::kSize;   // the flag has no place in this form
    } else {
        d[fld3::kType] = static_cast<uint8_t>(f->type);
        d[fld3::kLength] = static_cast<uint8_t>(f->length);
        d[fld3::kDecimals] = static_cast<uint8_t>(f->decimals);
        d[fld3::kFlag] = f->flag;
        size = fld3::kSize;
    }
    if (fs_write(slot, d.data(), size) != static_cast<int32_t>(size))
        return err_set_code(ErrCode::Write);
    return 0;
}

void fld_bind_value(FieldDescriptor* f, const uint8_t* bytes) { f->value = const_cast<uint8_t*>(bytes); }

void fld_copy_value(FieldDescriptor* f, const uint8_t* bytes) {
    if (f->length > 0 && f->value != nullptr && bytes != nullptr)
        std::memcpy(f->value, bytes, static_cast<size_t>(f->length));
}

bool fld_is_memo(const FieldDescriptor* f, uint8_t table_version) {
    switch (f->type) {
    case 'M':
    case 'G':
    case 'P':
        return true;
    case 'W':
        return dbf_later_fox(table_version);
    default:
        return false;
    }
}

MemoPointer fld_memo_pointer(const FieldDescriptor* f, uint8_t table_version) {
    return fld_memo_pointer_at(f, f->value, table_version);
}

MemoPointer fld_memo_pointer_at(const FieldDescriptor* f, const uint8_t* value, uint8_t table_version) {
    const bool binary = binary_pointer(f, table_version);
    if (value == nullptr || f->length <= 0) return pointer(MemoPointer::State::Empty, 0, binary);
    if (!binary) return decode_text(value, std::min(kPointerWidth, static_cast<size_t>(f->length)));

    const int32_t block = get_long(value);
    constexpr int32_t kFourBlanks = 0x20202020;
    if (block == 0 || block == kFourBlanks) return pointer(MemoPointer::State::Empty, 0, true);
    return pointer(MemoPointer::State::Block, block, true);
}

void fld_clear_memo_pointer(FieldDescriptor* f, uint8_t table_version) {
    if (f->value == nullptr || f->length <= 0) return;
    const uint8_t fill = binary_pointer(f, table_version) ? 0 : kBlank;
    std::memset(f->value, fill, static_cast<size_t>(f->length));
}
