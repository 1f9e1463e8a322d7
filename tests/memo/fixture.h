// Helpers of the memo engine tests over the test library (tests/support/testlib.h):
// memo file headers of any field values, and the memo file object closed and
// released at scope end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "memo/mblk.h"
#include "memo/memo.h"
#include "support/err.h"
#include "support/fs.h"
#include "tests/support/testlib.h"

// Values of a memo file and a block header that only these tests read: the
// engine works on the fields themselves.
inline uint8_t* memo_buffer(MemoFile* m) { return m->piece.data(); }
inline MemoKind mblk_kind(const MemoBlockHeader* h) { return h->kind; }
inline uint16_t mblk_header_size(const MemoBlockHeader* h) { return h->header_size; }
inline uint32_t mblk_fox_type(const MemoBlockHeader* h) { return h->fox_type; }

using ktest::Bytes;
using ktest::hex;
using ktest::read_file;
using ktest::repeat;
using ktest::TempDir;
using ktest::write_file;

inline Bytes text_bytes(const std::string& s) { return ktest::bytes_of(s); }
inline Bytes operator+(Bytes a, const Bytes& b) { return ktest::cat(std::move(a), b); }

// A 32-byte dBASE header: next free block at 0, a 32-bit block size at 20 (LSB first).
inline Bytes dbase_header(int32_t next_free, uint32_t block_size) {
    return ktest::patched(ktest::patched(Bytes(32, 0), 0, ktest::le32(static_cast<uint32_t>(next_free))), 20,
                          ktest::le32(block_size));
}

// A 32-byte FoxPro header: next free block and block size, most significant byte first.
inline Bytes fox_header(int32_t next_free, uint32_t block_size) {
    return ktest::patched(ktest::patched(Bytes(32, 0), 0, ktest::be32(static_cast<uint32_t>(next_free))), 4,
                          ktest::be32(block_size));
}

// The memo file object with its slot closed and released at scope end.
struct OpenMemo {
    MemoFile* m = memo_alloc();
    bool opened = false;
    int open(const std::string& path, MemoKind kind, OpenFor open_for = OpenFor::Reading, uint16_t block_size = 0) {
        const int rc = memo_open(m, path.c_str(), kind, open_for, block_size);
        opened = m->slot >= kFirstFileSlot;
        return rc;
    }
    ~OpenMemo() {
        if (opened) (void)fs_close(m->slot);
        memo_free(m);
    }
};
