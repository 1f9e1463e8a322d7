// Helpers of the robustness tests: a private directory per case, table and memo
// files built from readable descriptions, and runs of the built program (or of
// korvelin_faults) with a given command line, standard input and environment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace robust {

// Calls fn(i) for every i below n on a few threads (the runs are separate
// processes, so they can overlap); fn must not use test assertions.
template <class Fn>
void parallel_for(size_t n, Fn fn) {
    const size_t workers = std::max<size_t>(1, std::min<size_t>(8, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (size_t w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            for (size_t i = next++; i < n; i = next++) fn(i);
        });
    for (auto& t : pool) t.join();
}

using Bytes = std::string;   // file contents, byte for byte

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put32be(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
}
inline void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

// A fresh directory under TMPDIR (or /tmp), removed at the end.
struct Dir {
    std::string path;
    Dir() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvelin-robust-XXXXXX";
        if (::mkdtemp(t.data()) != nullptr) path = t;
    }
    ~Dir() {
        std::error_code ec;
        if (!path.empty()) {
            // A case may leave an unreadable file or directory behind.
            std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
            for (const auto& e : std::filesystem::recursive_directory_iterator(path, ec))
                std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
            std::filesystem::remove_all(path, ec);
        }
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    // Every regular file of the directory by name, with its bytes.
    std::map<std::string, Bytes> files() const {
        std::map<std::string, Bytes> out;
        for (const auto& e : std::filesystem::directory_iterator(path))
            if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path().string());
        return out;
    }
    void clear() const {
        for (const auto& e : std::filesystem::directory_iterator(path)) std::filesystem::remove_all(e.path());
    }
    void put(const std::map<std::string, Bytes>& fs) const {
        for (const auto& [n, b] : fs) write_file(*this / n, b);
    }
};

struct Result {
    int status = -1;      // exit status; -1 when the process did not exit normally
    int signal = 0;       // the signal that ended it, if any
    std::string out;
    std::string err;
    bool timed_out = false;
};

// Runs exe with args in dir; standard input is the text given.  env entries
// ("NAME=value") are added to the environment.  A run that takes longer than
// limit_seconds is killed and reported as timed out.
inline Result run(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                  const std::string& input = "", const std::vector<std::string>& env = {},
                  unsigned limit_seconds = 60) {
    static std::atomic<int> serial{0};
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++serial);
    const std::string base = std::filesystem::temp_directory_path().string() + "/korvelin-run-" + tag;
    const std::string in_path = base + ".in", out_path = base + ".out", err_path = base + ".err";
    write_file(in_path, input);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int i = ::open(in_path.c_str(), O_RDONLY);
        const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(120);
        if (::chdir(dir.c_str()) != 0) ::_exit(121);
        for (const auto& v : env) ::putenv(const_cast<char*>(v.c_str()));
        ::alarm(limit_seconds);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(122);
    }
    Result r;
    int st = 0;
    while (pid > 0 && ::waitpid(pid, &st, 0) < 0) {
    }
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) {
        r.signal = WTERMSIG(st);
        r.timed_out = r.signal == SIGALRM;
    }
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    ::unlink(in_path.c_str());
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    return r;
}

// ---------------------------------------------------------------------------
// Table files in the dBASE III header form.

struct Field {
    std::string name;
    char type = 'C';
    uint8_t length = 10;
};

struct Table {
    uint8_t version = 0x8B;
    std::vector<Field> fields;
    std::vector<std::vector<std::string>> rows;   // one text per field, padded with blanks
    int64_t record_count = -1;                    // -1: rows.size()
    int32_t header_length = -1;                   // -1: 32 + 32 n + 1
    int32_t record_length = -1;                   // -1: 1 + sum of the lengths

    size_t hlen() const { return header_length >= 0 ? static_cast<size_t>(header_length) : 33 + 32 * fields.size(); }
    size_t rlen() const {
        if (record_length >= 0) return static_cast<size_t>(record_length);
        size_t n = 1;
        for (const auto& f : fields) n += f.length;
        return n;
    }
    // Offset of field k of record r (both from 0).
    size_t at(size_t r, size_t k) const {
        size_t off = hlen() + r * rlen() + 1;
        for (size_t i = 0; i < k; ++i) off += fields[i].length;
        return off;
    }
    Bytes bytes() const {
        Bytes b(32, '\0');
        b[0] = static_cast<char>(version);
        b[1] = 90;
        b[2] = 8;
        b[3] = 6;
        put32(b, 4, static_cast<uint32_t>(record_count >= 0 ? record_count : static_cast<int64_t>(rows.size())));
        put16(b, 8, static_cast<uint16_t>(hlen()));
        put16(b, 10, static_cast<uint16_t>(rlen()));
        for (const auto& f : fields) {
            Bytes d(32, '\0');
            std::memcpy(d.data(), f.name.data(), std::min<size_t>(f.name.size(), 10));
            d[11] = f.type;
            d[16] = static_cast<char>(f.length);
            b += d;
        }
        b += '\r';
        // Records start at the header length; a hostile header length shorter than
        // the descriptors leaves them in place (the records then follow them).
        if (b.size() < hlen()) b.resize(hlen(), '\0');
        for (const auto& row : rows) {
            Bytes rec = " ";
            for (size_t k = 0; k < fields.size(); ++k) {
                std::string v = k < row.size() ? row[k] : "";
                v.resize(fields[k].length, ' ');
                rec += v;
            }
            rec.resize(rlen(), ' ');
            b += rec;
        }
        return b + '\x1a';
    }
};

// A memo pointer as dBASE writes it: the block number right-aligned in 10 places.
inline std::string ptr(long block) {
    std::string s = std::to_string(block);
    return std::string(s.size() < 10 ? 10 - s.size() : 0, ' ') + s;
}

// ---------------------------------------------------------------------------
// Memo files: a list of blocks after the file header.

struct Memo {
    uint8_t kind = 0x8B;          // 0x83 and 0x8B: .DBT layouts; 0xF5: .FPT
    uint16_t block_size = 512;
    uint32_t next_free = 0;       // 0: one past the last block
    std::vector<Bytes> blocks;    // from the first memo block on, each padded to the block size

    size_t header_size() const {
        if (kind != 0xF5) return block_size;
        return 512 + ((block_size - 512 % block_size) % block_size);
    }
    size_t first_block() const { return header_size() / block_size; }
    // Appends a memo in the file's own layout, returns its first block number.
    long add_text(const std::string& text) {
        Bytes d;
        if (kind == 0x8B) {
            d = Bytes("\xff\xff\x08\x00", 4) + Bytes(4, '\0') + text;
            put32(d, 4, static_cast<uint32_t>(text.size() + 8));
        } else if (kind == 0xF5) {
            d = Bytes(8, '\0') + text;
            put32be(d, 0, 1);
            put32be(d, 4, static_cast<uint32_t>(text.size()));
        } else {
            d = text + "\x1a\x1a";
        }
        return add_raw(d);
    }
    long add_raw(Bytes d) {
        const long first = static_cast<long>(first_block() + blocks.size());
        if (d.empty()) d.push_back('\0');
        d.resize((d.size() + block_size - 1) / block_size * block_size, '\0');
        for (size_t i = 0; i < d.size(); i += block_size) blocks.push_back(d.substr(i, block_size));
        return first;
    }
    // A dBASE IV free block linking to next.
    long add_free(uint32_t next) {
        Bytes d(8, '\0');
        put32(d, 0, next);
        put32(d, 4, 0);
        return add_raw(d);
    }
    long total() const { return static_cast<long>(first_block() + blocks.size()); }
    Bytes bytes() const {
        Bytes h(header_size(), '\0');
        const uint32_t nf = next_free != 0 ? next_free : static_cast<uint32_t>(total());
        if (kind == 0xF5) {
            put32be(h, 0, nf);
            put32be(h, 4, block_size);
        } else {
            put32(h, 0, nf);
            put32(h, 20, block_size);
        }
        for (const auto& b : blocks) h += b;
        return h;
    }
};

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

inline size_t count_lines_ending(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (const auto& l : lines(text))
        if (l.size() >= word.size() && l.compare(l.size() - word.size(), word.size(), word) == 0) ++n;
    return n;
}

}  // namespace robust
