// Helpers of the memo engine tests: a temporary directory, files built from
// readable byte descriptions, a capture of standard output and an fs fault seam.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "memo/memo.h"
#include "support/err.h"
#include "support/fs.h"

using Bytes = std::vector<uint8_t>;

// "FF FF 08 00" -> its bytes.
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string b;
    while (in >> b) out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes repeat(uint8_t byte, size_t n) { return Bytes(n, byte); }

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A memo file image: the header bytes at 0, then each block's bytes at block * size.
// The file ends where the last piece ends (no padding unless a piece carries it).
struct MemoImage {
    uint16_t block_size = 512;
    Bytes bytes;
    explicit MemoImage(uint16_t size, const Bytes& header = {}) : block_size(size), bytes(header) {}
    MemoImage& block(int32_t n, const Bytes& content) {
        const size_t at = static_cast<size_t>(n) * block_size;
        if (bytes.size() < at + content.size()) bytes.resize(at + content.size(), 0);
        std::copy(content.begin(), content.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return *this;
    }
    MemoImage& pad_to(size_t n) {
        if (bytes.size() < n) bytes.resize(n, 0);
        return *this;
    }
};

// dBASE header of 24+ bytes: next free block at 0, block size at 20 (LSB first).
inline Bytes dbase_header(int32_t next_free, uint32_t block_size) {
    Bytes h(32, 0);
    for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(static_cast<uint32_t>(next_free) >> (8 * i));
    for (int i = 0; i < 4; ++i) h[20 + i] = static_cast<uint8_t>(block_size >> (8 * i));
    return h;
}

// FoxPro header: next free block and block size, most significant byte first.
inline Bytes fox_header(int32_t next_free, uint32_t block_size) {
    Bytes h(32, 0);
    for (int i = 0; i < 4; ++i) h[3 - i] = static_cast<uint8_t>(static_cast<uint32_t>(next_free) >> (8 * i));
    for (int i = 0; i < 4; ++i) h[7 - i] = static_cast<uint8_t>(block_size >> (8 * i));
    return h;
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/memo_test_XXXXXX";
        const char* d = mkdtemp(tmpl);
        path_ = d != nullptr ? d : "/tmp";
    }
    ~TempDir() { (void)std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Standard output of the fs layer while the object lives.
class CaptureStdout {
public:
    CaptureStdout() : path_(dir_.file("out")) {
        fs_flush_all();
        std::fflush(stdout);
        saved_ = dup(1);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    std::string text() {
        restore();
        const Bytes b = read_file(path_);
        return std::string(b.begin(), b.end());
    }
    ~CaptureStdout() { restore(); }

private:
    void restore() {
        if (saved_ < 0) return;
        fs_flush_all();
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

// Fails the n-th call (1-based) of one kind of fs operation while set.
struct FaultPlan {
    static inline FsOp op = FsOp::Read;
    static inline int countdown = 0;
    static bool hook(FsOp o) {
        if (o != op || countdown <= 0) return false;
        return --countdown == 0;
    }
};

class ScopedFault {
public:
    ScopedFault(FsOp op, int nth) {
        FaultPlan::op = op;
        FaultPlan::countdown = nth;
        fs_set_fault_hook(&FaultPlan::hook);
    }
    ~ScopedFault() { fs_set_fault_hook(nullptr); }
};

// The memo file object with its slot closed and released at scope end.
struct OpenMemo {
    MemoFile* m = memo_alloc();
    bool opened = false;
    int open(const std::string& path, MemoKind kind, int update = 0, uint16_t block_size = 0) {
        const int rc = memo_open(m, path.c_str(), kind, update, block_size);
        opened = m->slot >= kFirstFileSlot;
        return rc;
    }
    ~OpenMemo() {
        if (opened) (void)fs_close(m->slot);
        memo_free(m);
    }
};
