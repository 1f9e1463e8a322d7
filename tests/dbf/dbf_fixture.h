// Shared helpers of the table engine tests: a fresh temporary directory, table
// files built from readable descriptions, file bytes, captured standard output
// and a fault seam that fails one chosen file operation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dbf/dbf.h"
#include "dbf/fld.h"
#include "support/bytes.h"
#include "support/err.h"
#include "support/fs.h"
#include "support/mem.h"

namespace dbftest {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Field {
    std::string name;
    char type = 'C';
    uint8_t length = 0;
    uint8_t decimals = 0;
    uint8_t flag = 0;
};

// A dBASE III-form table: header, descriptors, terminator, records, marker.
// Header and record lengths follow from the fields unless given.
struct Table3 {
    uint8_t version = 0x03;
    uint8_t date[3] = {99, 12, 31};
    std::vector<Field> fields;
    std::vector<std::string> records;      // each record_length bytes (delete flag first)
    int64_t record_count = -1;             // -1: records.size()
    int32_t header_length = -1;            // -1: 32 + 32 n + 1
    int32_t record_length = -1;            // -1: 1 + sum of lengths
    Bytes after_terminator;                // bytes between terminator and header end
    bool marker = true;
    uint8_t reserved[20] = {};             // header bytes 12 to 31

    uint16_t hlen() const {
        return static_cast<uint16_t>(header_length >= 0 ? header_length
                                                        : 32 + 32 * static_cast<int>(fields.size()) + 1 +
                                                              static_cast<int>(after_terminator.size()));
    }
    uint16_t rlen() const {
        if (record_length >= 0) return static_cast<uint16_t>(record_length);
        int n = 1;
        for (const auto& f : fields) n += f.length;
        return static_cast<uint16_t>(n);
    }
    Bytes bytes() const {
        Bytes b(32, 0);
        b[0] = version;
        std::memcpy(&b[1], date, 3);
        put_long(&b[4], static_cast<int32_t>(record_count >= 0 ? record_count : static_cast<int64_t>(records.size())));
        put_short(&b[8], static_cast<int16_t>(hlen()));
        put_short(&b[10], static_cast<int16_t>(rlen()));
        std::memcpy(&b[12], reserved, 20);
        for (const auto& f : fields) {
            Bytes d(32, 0);
            std::memcpy(d.data(), f.name.data(), std::min<size_t>(f.name.size(), 11));
            d[11] = static_cast<uint8_t>(f.type);
            d[16] = f.length;
            d[17] = f.decimals;
            d[31] = f.flag;
            b.insert(b.end(), d.begin(), d.end());
        }
        b.push_back(0x0D);
        b.insert(b.end(), after_terminator.begin(), after_terminator.end());
        b.resize(std::max<size_t>(hlen(), 32), 0);   // records start at the header length
        for (const auto& r : records) b.insert(b.end(), r.begin(), r.end());
        if (marker) b.push_back(0x1A);
        return b;
    }
};

// A fresh directory per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/dbf_test_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs fn with standard output (slot 1) led into a file; returns what it printed.
inline std::string capture_stdout(const std::function<void()>& fn) {
    std::fflush(stdout);
    fs_flush_all();
    char tmpl[] = "/tmp/dbf_out_XXXXXX";
    const int fd = mkstemp(tmpl);
    const int saved = dup(1);
    dup2(fd, 1);
    fn();
    fs_flush_all();
    dup2(saved, 1);
    close(saved);
    close(fd);
    const Bytes b = read_file(tmpl);
    unlink(tmpl);
    return std::string(b.begin(), b.end());
}

// Fails the n-th call (from 1) of one kind of operation, or of any kind.
struct Fault {
    static inline int countdown = 0;
    static inline bool any = false;
    static inline FsOp op = FsOp::Open;
    static inline int seen = 0;
    static bool hook(FsOp o) {
        if (!any && o != op) return false;
        ++seen;
        return --countdown == 0;
    }
    static void arm(FsOp o, int nth) {
        op = o;
        any = false;
        countdown = nth;
        seen = 0;
        fs_set_fault_hook(&hook);
    }
    static void arm_any(int nth) {
        any = true;
        countdown = nth;
        seen = 0;
        fs_set_fault_hook(&hook);
    }
    static void clear() { fs_set_fault_hook(nullptr); }
};

// The error state after a failure, compared as one value.
struct ErrView {
    int code;
    std::string context;
    std::string subject;
    bool operator==(const ErrView&) const = default;
};
inline ErrView err_now() {
    return {static_cast<int>(err_code()), err_context() != nullptr ? err_context() : "(none)",
            err_subject() != nullptr ? err_subject() : "(none)"};
}
inline std::ostream& operator<<(std::ostream& os, const ErrView& e) {
    return os << "{" << e.code << ", \"" << e.context << "\", \"" << e.subject << "\"}";
}

using TablePtr = std::unique_ptr<DbfTable, FreeWith<dbf_free>>;

}  // namespace dbftest
