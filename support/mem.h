// Zero-filled allocation for the engines.  No exception leaves here: a failed
// allocation gives nothing, and the caller records code 110 with its context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "support/fs.h"

template <class T>
T* mem_new() {
    if (fs_fault(FsOp::Alloc)) return nullptr;
    return new (std::nothrow) T{};
}

// Makes buf n zero bytes.  An allocation of 0 bytes counts as failed.
inline bool mem_buffer(std::vector<uint8_t>& buf, size_t n) {
    if (n == 0 || fs_fault(FsOp::Alloc)) return false;
    try {
        buf.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Frees with the engine's own release operation (for std::unique_ptr).
template <auto FreeFn>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept { FreeFn(p); }
};
