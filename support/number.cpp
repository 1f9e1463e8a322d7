#include "support/number.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

int32_t parse_long(const char* text, const char** end) {
    // strtoll sets errno on overflow; a caller's errno stays as it was.
    const int saved = errno;
    char* stop = nullptr;
    const long long value = std::strtoll(text, &stop, 10);
    errno = saved;
    if (end != nullptr) *end = stop;
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}
