// Numbers of a report line put together by hand: with /O or /I there is one
// line per memo, and a formatted print of its five numbers costs more than the
// rest of the line.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// "00" to "99".
inline constexpr struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
} kDigitPairs{};

inline constexpr char kBlanks16[17] = "                ";

namespace digits_detail {

inline uint64_t pair(uint32_t v) {   // v below 100
    uint16_t p;
    std::memcpy(&p, kDigitPairs.text + 2 * v, 2);
    return p;
}

// The eight digits of v (below 10^8) as characters, the first in the low byte.
// v splits into two halves of four digits in the two 32-bit lanes of one word,
// those into pairs of digits in its 16-bit lanes, and those into digits in its
// bytes: a lane's quotient comes from one multiplication and a shift that are
// exact over the lane's range, and no lane's product reaches the next lane.
inline uint64_t eight_digits(uint32_t v) {
    const uint64_t halves = uint64_t{v / 10000} | uint64_t{v % 10000} << 32;     // each below 10^4
    const uint64_t hundreds = ((halves * 5243) >> 19) & 0x0000007F0000007Full;  // n / 100 for n < 43699
    const uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;          // each below 100
    const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;        // n / 10 for n < 179
    return (tens | (pairs - tens * 10) << 8) | 0x3030303030303030ull;
}

// The zeros of text (characters, the first in the low byte) before its first
// other digit become blanks, at most in the bytes of limit (0x80 in each byte
// that may become one).  In text ^ "0..." a digit other than 0 is a byte not
// 0, and the bits below the lowest bit set there cover the whole bytes before
// it and at most three of its own.
inline uint64_t blank_zeros(uint64_t text, uint64_t limit) {
    const uint64_t other = text ^ 0x3030303030303030ull;
    const uint64_t zeros = ((((other & (~other + 1)) - 1) & limit) >> 7) * 0xFF;
    return (text & ~zeros) | (0x2020202020202020ull & zeros);
}

}  // namespace digits_detail

// "%10u" of a value below 10^4 (the lengths and block counts of most lines).
inline void put_ten_small(char* at, uint32_t v) {
    using namespace digits_detail;
    std::memcpy(at, kBlanks16, 8);
    if constexpr (std::endian::native == std::endian::little) {
        // The last digit stays.
        const auto four = static_cast<uint32_t>(blank_zeros(pair(v / 100) | pair(v % 100) << 16, 0x00808080));
        std::memcpy(at + 6, &four, 4);
    } else {
        std::memcpy(at + 6, kDigitPairs.text + 2 * (v / 100), 2);
        std::memcpy(at + 8, kDigitPairs.text + 2 * (v % 100), 2);
        for (int i = 6; i < 9 && at[i] == '0'; ++i) at[i] = ' ';
    }
}

// "%10u" of a 32-bit value (at most 10 digits): its first two digits (at most
// 42), then the eight below them.
inline void put_ten_wide(char* at, uint32_t v) {
    using namespace digits_detail;
    const uint32_t top = v / 100000000;
    const uint64_t low = eight_digits(v - top * 100000000);
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t first = blank_zeros(pair(top) | low << 16, 0x8080808080808080ull);   // characters 0 to 7
        auto last = static_cast<uint16_t>(low >> 48);                                      // 8 and 9
        // The ninth is a zero to blank when the eight before it were.
        if (first == 0x2020202020202020ull && (last & 0xFF) == '0') last ^= 0x10;
        std::memcpy(at, &first, 8);
        std::memcpy(at + 8, &last, 2);
    } else {
        std::memcpy(at, kDigitPairs.text + 2 * top, 2);
        for (int i = 0; i < 8; ++i) at[2 + i] = static_cast<char>(low >> (8 * i));
        for (int i = 0; i < 9 && at[i] == '0'; ++i) at[i] = ' ';
    }
}

// "%10u" of a 32-bit value.
inline void put_ten(char* at, uint32_t v) {
    if (v < 10000) put_ten_small(at, v);
    else put_ten_wide(at, v);
}
