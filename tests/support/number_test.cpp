// The decimal number reader behind the switches, the answers and text memo pointers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/number.h"

namespace {

struct NumberCase {
    const char* text;
    int32_t value;
    int consumed;   // characters up to the end of the number; 0 when there is no digit
};

TEST(ParseLong, ReadsLikeStrtolOnA32BitLong) {
    const std::vector<NumberCase> cases = {
        {"", 0, 0},
        {"abc", 0, 0},
        {"2000", 2000, 4},
        {"150x", 150, 3},
        {"  42", 42, 4},
        {"\t\n\v\f\r 7", 7, 7},
        {"+7", 7, 2},
        {"-7", -7, 2},
        {"-", 0, 0},
        {"+", 0, 0},
        {"- 5", 0, 0},
        {" -x", 0, 0},
        {"0005", 5, 4},
        {"0x10", 0, 1},
        {"1e3", 1, 1},
        {"2147483647", INT32_MAX, 10},
        {"2147483648", INT32_MAX, 10},
        {"99999999999", INT32_MAX, 11},
        {"123456789012345678901234567890", INT32_MAX, 30},
        {"-2147483648", INT32_MIN, 11},
        {"-2147483649", INT32_MIN, 11},
        {"-99999999999", INT32_MIN, 12},
        {"000000000000000000000000000065536", 65536, 33},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(parse_long(c.text, &end), c.value) << '"' << c.text << '"';
        EXPECT_EQ(end - c.text, c.consumed) << '"' << c.text << '"';
        EXPECT_EQ(parse_long(c.text), c.value);
    }
}

}  // namespace
