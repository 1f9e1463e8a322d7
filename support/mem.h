// Zero-filled allocation for the engines.  No exception leaves here: a failed
// allocation gives nothing, and code 110 is recorded with its context (by
// mem_new_reported, or by the caller).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "support/err.h"
#include "support/fs.h"

template <class T>
T* mem_new() {
    if (fs_fault(FsOp::Alloc)) return nullptr;
    return new (std::nothrow) T{};
}

// An engine's allocation operation: the error state starts afresh with the given
// context, and a failed allocation records code 110 there.
template <class T>
T* mem_new_reported(const char* context) {
    err_set_code(ErrCode::None);
    err_set_context(context);
    T* p = mem_new<T>();
    if (p == nullptr) err_set_code(ErrCode::Alloc);
    return p;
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
