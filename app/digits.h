// Numbers of a report line put together by hand: with /O or /I there is one
// line per memo, and a formatted print of its five numbers costs more than the
// rest of the line.
#pragma once

#include <cstdint>
#include <cstring>

inline constexpr char kBlanks16[17] = "                ";

// "0000" to "9999", and the same with the zeros before the first other digit
// blank ("   0" to "9999"): four characters of a number from one load.
inline constexpr struct DigitQuads {
    char padded[10000][4];
    char blanked[10000][4];
    constexpr DigitQuads() : padded(), blanked() {
        for (int i = 0; i < 10000; ++i) {
            int v = i;
            for (int k = 3; k >= 0; --k) {
                padded[i][k] = static_cast<char>('0' + v % 10);
                v /= 10;
            }
            bool leading = true;
            for (int k = 0; k < 4; ++k) {
                leading = leading && k < 3 && padded[i][k] == '0';   // the last digit stays
                blanked[i][k] = leading ? ' ' : padded[i][k];
            }
        }
    }
} kDigitQuads{};

// "%10u" of a 32-bit value: its first two digits (at most 42), then two groups
// of four.  Below 10^8 the first two are blanks, and so is the first group
// below 10^4; the first group shown has its leading zeros blank.
inline void put_ten(char* at, uint32_t v) {
    const uint32_t top = v / 100000000;
    const uint32_t rest = v - top * 100000000;
    const uint32_t high = rest / 10000;
    const uint32_t low = rest - high * 10000;
    if (top != 0) {
        at[0] = top >= 10 ? static_cast<char>('0' + top / 10) : ' ';
        at[1] = static_cast<char>('0' + top % 10);
        std::memcpy(at + 2, kDigitQuads.padded[high], 4);
        std::memcpy(at + 6, kDigitQuads.padded[low], 4);
        return;
    }
    std::memcpy(at, kBlanks16, 2);
    std::memcpy(at + 2, high != 0 ? kDigitQuads.blanked[high] : kBlanks16, 4);
    std::memcpy(at + 6, high != 0 ? kDigitQuads.padded[low] : kDigitQuads.blanked[low], 4);
}
