// Decimal numbers in text: the switches of the command line, the answers to the
// questions and the text form of memo pointers are all read the same way.
#pragma once

#include <cstdint>

// Reads a decimal number with the C library's strtoll, clamped to the 32-bit
// range (so it reads as strtol does on a 32-bit long): leading white space
// skipped, an optional sign, digits up to the first other character, saturating
// at the 32-bit limits.  *end (when given) is set to the character after the
// last digit, or to text itself when there is no digit.  The program runs in
// the "C" locale, so the white space is that of is_space.
int32_t parse_long(const char* text, const char** end = nullptr);

// White space as the C library's isspace sees it in the "C" locale.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
