// Text of the files for readers that expect UTF-8: the bytes of a field name or
// memo text read as Latin-1, each byte the character of the same number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline std::string latin1_to_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        if (b < 0x80) {
            text.push_back(ch);
        } else {
            text.push_back(static_cast<char>(0xC0 | b >> 6));
            text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return text;
}
