// Helpers of the robustness tests over the test library (tests/support/testlib.h):
// file contents held as strings (the form the fuzz target's checks take), and a
// run of the built program (or of korvelin_faults) with a command line, a
// standard input and environment entries.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/testlib.h"

namespace robust {

using Bytes = std::string;   // file contents, byte for byte
using ktest::Field;
using ktest::lines;
using ktest::MemoFile;
using ktest::parallel_for;
using ktest::ptr;
using ktest::RunResult;
using ktest::Table;
using ktest::TempDir;

inline Bytes read_file(const std::string& path) { return ktest::text_of(ktest::read_file(path)); }
inline void write_file(const std::string& path, const Bytes& b) { ktest::write_file(path, std::string_view(b)); }
inline void write_file(const std::string& path, const ktest::Bytes& b) { ktest::write_file(path, b); }
inline Bytes text(const ktest::Bytes& b) { return ktest::text_of(b); }

inline void put32(Bytes& b, size_t at, uint32_t v) { b.replace(at, 4, text(ktest::le32(v))); }
inline void put32be(Bytes& b, size_t at, uint32_t v) { b.replace(at, 4, text(ktest::be32(v))); }
inline void put16(Bytes& b, size_t at, uint16_t v) { b.replace(at, 2, text(ktest::le16(v))); }

// Every regular file of the directory by name, with its bytes.
inline std::map<std::string, Bytes> files_of(const TempDir& d) {
    std::map<std::string, Bytes> out;
    for (const auto& [name, b] : d.files()) out[name] = text(b);
    return out;
}
inline void put_files(const TempDir& d, const std::map<std::string, Bytes>& files) {
    for (const auto& [name, b] : files) write_file(d / name, b);
}

// Temporary work files get a fresh name on every run (a directory, then
// "korvelin-", the process id and a random part); in a text each such name
// becomes "_WORK", so that runs compare.
inline std::string work_names(const std::string& text) {
    static const std::regex name(R"([^ :]*korvelin-[0-9]+-[0-9a-f]{8})");
    return std::regex_replace(text, name, "_WORK");
}

// Runs exe with args in dir; standard input is the text given; env entries
// ("NAME=value") are added to the environment.  A run longer than limit_seconds
// is killed (timed_out()).  Temporary work files are made in a directory of the
// run's own (removed afterwards), and their names read "_WORK" in the output.
inline RunResult run(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                     const std::string& input = "", const std::vector<std::string>& env = {},
                     int limit_seconds = 60) {
    ktest::Invocation inv(args);
    inv.with_input(input).timeout(limit_seconds);
    const TempDir work_dir;
    bool own_tmpdir = false;
    for (const auto& e : env) {
        inv.with_env(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
        own_tmpdir |= e.rfind("TMPDIR=", 0) == 0;
    }
    if (!own_tmpdir) inv.with_env("TMPDIR", work_dir.path());
    RunResult r = ktest::run_program(exe, dir, inv);
    r.out = work_names(r.out);
    r.err = work_names(r.err);
    return r;
}

// The bytes of a memo file whose free chain starts past its last block.
inline Bytes chain_at_end(MemoFile m) {
    m.next_free(m.end_block());
    return text(m.bytes());
}

inline size_t count_lines_ending(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (const auto& l : lines(text))
        if (l.size() >= word.size() && l.compare(l.size() - word.size(), word.size(), word) == 0) ++n;
    return n;
}

}  // namespace robust
