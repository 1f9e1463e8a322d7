#include "support/number.h"

int32_t parse_long(const char* text, const char** end) {
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') {
        if (end != nullptr) *end = text;
        return 0;
    }
    // Past the 32-bit range only the saturation matters: the value stops growing.
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value < kLimit) value = value * 10 + (*p - '0');
    if (end != nullptr) *end = p;
    if (negative) return value >= kLimit ? INT32_MIN : static_cast<int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}
