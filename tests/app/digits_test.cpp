// The ten columns of a report line's number, put together by hand, are what
// "%10u" prints: every count of digits and its edges, and a spread of values
// across the whole 32-bit range.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/digits.h"

namespace {

std::string by_hand(uint32_t v) {
    char at[10];
    put_ten(at, v);
    return std::string(at, sizeof at);
}

std::string by_printf(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%10u", v);
    return text;
}

TEST(ReportDigits, TenColumnsAsPrintfWritesThem) {
    std::vector<uint32_t> values = {0, UINT32_MAX, UINT32_MAX - 1, 1u << 31, (1u << 31) - 1};
    for (uint64_t p = 1; p <= 1000000000; p *= 10)
        for (const uint64_t d : {p - 1, p, p + 1, 2 * p, 9 * p + 1}) values.push_back(static_cast<uint32_t>(d));
    for (uint64_t v = 7; v <= UINT32_MAX; v += 104729) values.push_back(static_cast<uint32_t>(v));
    for (const uint32_t v : values) ASSERT_EQ(by_hand(v), by_printf(v)) << v;
}

}  // namespace
