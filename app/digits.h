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

// "%10u" of a 32-bit value (at most 10 digits) at at.  The value times
// ceil(2^57 / 10^8) holds its first two digits above bit 57 and the rest as a
// fraction below it; each multiplication of the fraction by 100 brings the next
// two above (exact for every 32-bit value).  The zeros before the first other
// digit (the last digit stays) then become blanks, eight of them in one step.
inline void put_ten(char* at, uint32_t v) {
    constexpr uint64_t kFraction = (uint64_t{1} << 57) - 1;
    uint64_t t = uint64_t{v} * 1441151881u;
    std::memcpy(at, kDigitPairs.text + 2 * (t >> 57), 2);
    for (int i = 2; i < 10; i += 2) {
        t = (t & kFraction) * 100;
        std::memcpy(at + i, kDigitPairs.text + 2 * (t >> 57), 2);
    }
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t first;   // the first eight characters, the first in the low byte
        std::memcpy(&first, at, sizeof first);
        const uint64_t other = first ^ 0x3030303030303030ull;   // a byte not 0: a digit other than 0
        const int zeros = std::countr_zero(other) / 8;          // 8 when all are zeros
        if (zeros == 8) {
            std::memcpy(at, kBlanks16, 8);
            if (at[8] == '0') at[8] = ' ';
        } else if (zeros > 0) {
            const uint64_t mask = (uint64_t{1} << (zeros * 8)) - 1;
            first = (first & ~mask) | (0x2020202020202020ull & mask);
            std::memcpy(at, &first, sizeof first);
        }
    } else {
        for (int i = 0; i < 9 && at[i] == '0'; ++i) at[i] = ' ';
    }
}
