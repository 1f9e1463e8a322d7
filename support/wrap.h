// 32-bit wrapping arithmetic.  Some sums and products of the file formats are
// defined as the 32-bit values they wrap to (positions, counts kept in a long):
// they are computed in 64 bits and narrowed here, never by signed overflow.
#pragma once

#include <cstdint>

// The value v takes in 32-bit two's complement arithmetic (v modulo 2^32).
inline constexpr int32_t wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

static_assert(wrap32(int64_t{0x7FFFFFFF} + 1) == INT32_MIN);
static_assert(wrap32(int64_t{-1} * 512) == -512);
static_assert(wrap32(int64_t{0x00800001} * 512) == 512);
