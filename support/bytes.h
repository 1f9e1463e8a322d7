// Integers in the byte order of the table, memo and index files: least significant
// byte first, whatever the host.  Big-endian fields (FoxPro memo files, the block
// number key of the work table) are reversed in place and then read or written
// through the same helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

inline void put_long(uint8_t* dst, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    dst[0] = static_cast<uint8_t>(u);
    dst[1] = static_cast<uint8_t>(u >> 8);
    dst[2] = static_cast<uint8_t>(u >> 16);
    dst[3] = static_cast<uint8_t>(u >> 24);
}

inline int32_t get_long(const uint8_t* src) {
    const uint32_t u = uint32_t{src[0]} | uint32_t{src[1]} << 8 | uint32_t{src[2]} << 16 | uint32_t{src[3]} << 24;
    return static_cast<int32_t>(u);   // FF FF FF FF is -1
}

inline void put_short(uint8_t* dst, int16_t value) {
    const auto u = static_cast<uint16_t>(value);
    dst[0] = static_cast<uint8_t>(u);
    dst[1] = static_cast<uint8_t>(u >> 8);
}

inline int16_t get_short(const uint8_t* src) {
    return static_cast<int16_t>(static_cast<uint16_t>(src[0] | src[1] << 8));
}

inline void reverse_bytes(uint8_t* buf, size_t count) {
    if (count < 2) return;
    for (size_t i = 0, j = count - 1; i < j; ++i, --j) std::swap(buf[i], buf[j]);
}

// Most significant byte first (the FoxPro memo fields, the work table's key).
inline int32_t get_long_be(const uint8_t* src) {
    const uint32_t u = uint32_t{src[0]} << 24 | uint32_t{src[1]} << 16 | uint32_t{src[2]} << 8 | uint32_t{src[3]};
    return static_cast<int32_t>(u);
}

inline void put_long_be(uint8_t* dst, int32_t value) {
    put_long(dst, value);
    reverse_bytes(dst, 4);
}
