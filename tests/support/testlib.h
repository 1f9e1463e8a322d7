// The test-support library of every test folder: file bytes, a temporary
// directory, a runner of the built program (or of a piece of test code) in a
// child process, table and memo file encoders, a fault scope over the fs_*
// seam, and the reader of the readable file descriptions of tests/golden.
//
// Nothing here uses the program's engines: every byte is laid out below from
// the file formats, so a fault of an engine cannot hide in a fixture.
//
// Table (.DBF, dBASE III header form):
//     ktest::Table t{0x83, {{"NAME", 'C', 8}, {"NOTES", 'M', 10}}};
//     t.records = {{"Anna", ktest::ptr(1)}, {"Bert", ""}};
//     dir.write("T.DBF", t.bytes());
//   A record is one text per field; a shorter text is padded with blanks, a
//   longer one is cut to the field length, so raw bytes (NULs included) go in as
//   they are.  t.raw_records, when not empty, are written instead, byte for byte.
//   t.deleted lists records (from 0) flagged '*'; stored_count, header_length and
//   record_length override the values the header would hold.
//
// Memo file (.DBT of dBASE III or IV, .FPT of FoxPro):
//     ktest::MemoFile m{ktest::kDbase4, 512, 5};   // kind, block size, next free block
//     m.dbase4(1, "first memo").dbase3(2, "old text").free_block(3, 5).blocks(6);
//   The constructor writes the file header (next free block and block size in
//   the kind's byte order; the header takes block 0, or 512 bytes rounded up to
//   whole blocks for FoxPro) and the file is then exactly as long as the bytes
//   placed: blocks(n) sets the size to n whole blocks, size(n) to n bytes.
//     dbase3(b, text)          text, then 1A 1A       dbase3_raw(b, text)  text only
//     dbase4(b, text)          FF FF 08 00, length + 8 (LSB first), text
//     dbase4_header(b, len)    only that header, for a stored length of len
//     fox(b, type, text)       type (MSB first), length (MSB first), text
//     fox_header(b, type, len) only that header
//     free_block(b, next, n)   dBASE IV free block: next free block, then n (LSB first)
//     raw(offset, bytes) / raw_block(b, bytes)   any bytes anywhere
//     append(text), append_raw(bytes), append_free(next)   at the next whole block,
//                              returning its number; next_free(b) sets the header's
//                              next free block
//
// Runner: the program runs in a directory that is also its working directory
// (so the work files _BLOCKS.DBF and _BLOCKS.NDX land there); its streams are
// caught in files of a private directory, so a listing of the working
// directory shows only what the program left there.
//     ktest::RunResult r = ktest::run_program(KORVELIN_EXE, dir.path(), {"T.DBF", "/F"});
//     ktest::RunResult r = ktest::run_program(exe, dir.path(), ktest::Invocation({"T.DBF", "/T"}).with_input("100\n"));
//   r.status (exit status, or -1 with r.signal set), r.out, r.err.  Standard
//   input is the given text, or /dev/null when none is given.  The environment
//   is the test's own without _BLOCKS; with_env sets a variable, without_env
//   removes one.  A run longer than its timeout is killed (r.signal SIGALRM).
//   merge_streams() sends both streams to one file, as on a terminal.
//   answer_after(prompt, line) feeds standard input through a pipe, one line at
//   a time, each once its prompt is in the standard output file.
//   run_in_child(body) runs test code in a child the same way (streams caught,
//   exit through the ordinary exit path with status 0 when body returns).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/err.h"
#include "support/fs.h"

namespace ktest {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kDbase3 = 0x83;
inline constexpr uint8_t kDbase4 = 0x8B;
inline constexpr uint8_t kFox = 0xF5;

// ---------------------------------------------------------------------------
// Bytes

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }
// "FF FF 08 00" -> its bytes.
Bytes hex(std::string_view text);
inline Bytes repeat(uint8_t byte, size_t n) { return Bytes(n, byte); }
inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// printf into a string.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline uint32_t get_le32(const Bytes& b, size_t off) {
    return uint32_t{b[off]} | uint32_t{b[off + 1]} << 8 | uint32_t{b[off + 2]} << 16 | uint32_t{b[off + 3]} << 24;
}
inline uint16_t get_le16(const Bytes& b, size_t off) { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); }

// Bytes into an image at an offset; the image grows with zeros as needed.
void put_bytes(Bytes& b, size_t off, const Bytes& src);
inline Bytes patched(Bytes base, size_t offset, const Bytes& b) {
    put_bytes(base, offset, b);
    return base;
}
inline Bytes patched(Bytes base, size_t offset, std::string_view s) {
    return patched(std::move(base), offset, bytes_of(s));
}
// "" when equal; otherwise the sizes and the first differing offsets.
std::string diff(const Bytes& expected, const Bytes& actual);

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& b);
inline void write_file(const std::string& path, std::string_view s) { write_file(path, bytes_of(s)); }

// A memo pointer as a dBASE writer stores it: the block number right-aligned.
std::string ptr(long block, int width = 10);

// A fatal report as the program writes it: the message of the code (from the
// program's own table, so the texts are stated once), ": ", then subject and context.
std::string report(ErrCode code, const std::string& subject_and_context);

// Lines of a text, without their line feeds.
std::vector<std::string> lines(const std::string& text);

// ---------------------------------------------------------------------------
// Temporary directory

// A fresh directory under TMPDIR (or /tmp), removed with everything in it at the
// end (unreadable files and directories a test left behind included).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string operator/(const std::string& name) const { return file(name); }

    void write(const std::string& name, const Bytes& b) const { write_file(file(name), b); }
    void write(const std::string& name, std::string_view s) const { write_file(file(name), s); }
    Bytes read(const std::string& name) const { return read_file(file(name)); }
    bool exists(const std::string& name) const;
    // Names in the directory, sorted.
    std::vector<std::string> list() const;
    // Every regular file of the directory by name, with its bytes.
    std::map<std::string, Bytes> files() const;
    void put(const std::map<std::string, Bytes>& files) const;
    // Removes everything in the directory.
    void clear() const;

  private:
    std::string path_;
};

// ---------------------------------------------------------------------------
// Runner

struct Invocation {
    std::vector<std::string> args;                 // after the program name
    std::optional<std::string> input;              // standard input; none: /dev/null
    std::vector<std::pair<std::string, std::optional<std::string>>> env;   // set, or remove
    int timeout_seconds = 60;
    bool merged = false;                           // standard error into the standard output file
    // Answers given through a pipe, each only once its prompt has reached the
    // standard output file (the prompt's n-th appearance for the n-th answer).
    std::vector<std::pair<std::string, std::string>> answers;

    Invocation(std::vector<std::string> a = {}) : args(std::move(a)) {}   // NOLINT: implicit on purpose
    Invocation& with_input(std::string text) {
        input = std::move(text);
        return *this;
    }
    Invocation& with_env(std::string name, std::string value) {
        env.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    Invocation& without_env(std::string name) {
        env.emplace_back(std::move(name), std::nullopt);
        return *this;
    }
    Invocation& answer_after(std::string prompt, std::string line) {
        answers.emplace_back(std::move(prompt), std::move(line));
        return *this;
    }
    Invocation& merge_streams() {
        merged = true;
        return *this;
    }
    Invocation& timeout(int seconds) {
        timeout_seconds = seconds;
        return *this;
    }
};

struct RunResult {
    int status = -1;          // exit status, -1 when the process did not exit normally
    int signal = 0;           // the signal that ended it, if one did
    int unseen_prompts = 0;   // answers written although their prompt did not appear in time
    std::string out;
    std::string err;
    bool timed_out() const;
};

// Runs exe with the invocation's arguments in dir (its working directory).
RunResult run_program(const std::string& exe, const std::string& dir, const Invocation& inv);

// Runs exe in dir on a pseudo-terminal, as an operator sees it: both streams on
// the terminal, or with stdout_to_null standard error only (standard output to
// /dev/null).  RunResult::out is what reached the terminal (which turns each
// line feed into CR LF); standard input is the terminal, never written to.
RunResult run_on_terminal(const std::string& exe, const std::string& dir, const std::vector<std::string>& args,
                          bool stdout_to_null = false);

// Runs body in a child process with standard output and standard error caught;
// the child exits with status 0 through the ordinary exit path (so what happens
// at process exit can be seen) once body returns.
RunResult run_in_child(const std::function<void()>& body);

// Standard output (descriptor 1, the fs_* slot 1) of fn, as text.
std::string capture_stdout(const std::function<void()>& fn);

// Calls fn(i) for every i below n on a few threads (runs are separate
// processes, so they can overlap); fn must not use test assertions.
void parallel_for(size_t n, const std::function<void(size_t)>& fn);

// ---------------------------------------------------------------------------
// Fault scope over the fs_* seam

// While it lives, the n-th call (from 1) of the seam fails: of one kind of
// operation, or of any kind (FaultScope::any).  Calls seen are counted, so
// FaultScope(op, 0) only counts.
class FaultScope {
  public:
    FaultScope(FsOp op, long nth);
    static FaultScope any(long nth);
    ~FaultScope();
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
    FaultScope(FaultScope&&) noexcept;

    long seen() const;    // calls of the counted kind so far
    bool fired() const;   // the n-th call has been failed

  private:
    FaultScope(std::optional<FsOp> op, long nth);
    bool owner_ = true;
};

// ---------------------------------------------------------------------------
// Table

struct Field {
    std::string name;
    char type = 'C';
    uint8_t length = 10;
    uint8_t decimals = 0;
    uint8_t flag = 0;   // descriptor byte 31
};

// dBASE III table header, 32 bytes, integers least significant byte first:
//   0 version, 1-3 date (year, month, day), 4 record count, 8 header length,
//   10 record length, 12-31 reserved; then one 32-byte descriptor per field
//   (0 name NUL-padded, 11 type, 16 length, 17 decimals, 31 flags), then 0x0D;
//   records (delete flag, then the values), then the end-of-file marker 0x1A.
struct Table {
    uint8_t version = kDbase3;
    std::vector<Field> fields;
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> raw_records;   // written as they are instead of records
    uint8_t date[3] = {90, 8, 6};
    bool eof_marker = true;
    std::optional<uint32_t> stored_count;   // record count to store instead of the records'
    std::optional<uint16_t> header_length;  // records start there; default 32 + 32 n + 1 + extra
    std::optional<uint16_t> record_length;  // default 1 + sum of the field lengths
    Bytes after_terminator;                 // bytes between the terminator and the records
    std::vector<size_t> deleted;            // records (from 0) whose delete flag is '*'
    uint8_t reserved[20] = {};              // header bytes 12 to 31

    Table() = default;
    Table(uint8_t v, std::vector<Field> f, std::vector<std::vector<std::string>> r = {})
        : version(v), fields(std::move(f)), records(std::move(r)) {}

    size_t header_size() const;
    size_t record_size() const;
    size_t record_count() const { return raw_records.empty() ? records.size() : raw_records.size(); }
    size_t field_start(size_t f) const;   // within a record
    size_t offset(size_t record, size_t field) const { return record_offset(record) + field_start(field); }
    size_t record_offset(size_t record) const { return header_size() + record * record_size(); }
    Bytes bytes() const;
};

// ---------------------------------------------------------------------------
// Memo file

struct MemoFile {
    uint8_t kind = kDbase4;
    uint16_t block_size = 512;
    Bytes data;

    // Writes the file header: dBASE kinds: next free block at 0 and (dBASE IV)
    // the block size at 20, least significant byte first, one block long;
    // FoxPro: next free block at 0 and block size at 4, most significant byte
    // first, 512 bytes rounded up to whole blocks.  A dBASE III header leaves
    // bytes 20-23 zero, as dBASE III writers do (its block size is always 512).
    MemoFile() : MemoFile(kDbase4, 512, 1) {}
    MemoFile(uint8_t k, uint16_t bs, uint32_t next_free);

    // A file image of any header bytes, for headers no writer makes: the file is
    // the header, then whatever is placed.
    static MemoFile image(uint16_t block_size, Bytes header) {
        MemoFile m;
        m.block_size = block_size;
        m.data = std::move(header);
        return m;
    }

    size_t header_size() const;
    size_t block_offset(uint32_t block) const { return size_t{block} * block_size; }
    // The first block past the bytes placed so far.
    uint32_t end_block() const {
        return block_size == 0 ? 0 : static_cast<uint32_t>((data.size() + block_size - 1) / block_size);
    }

    MemoFile& raw(size_t offset, const Bytes& b) {
        put_bytes(data, offset, b);
        return *this;
    }
    MemoFile& raw(size_t offset, std::string_view s) { return raw(offset, bytes_of(s)); }
    MemoFile& raw_block(uint32_t block, const Bytes& b) { return raw(block_offset(block), b); }
    MemoFile& raw_block(uint32_t block, std::string_view s) { return raw(block_offset(block), bytes_of(s)); }
    MemoFile& next_free(uint32_t block);

    MemoFile& dbase3(uint32_t block, std::string_view text);
    MemoFile& dbase3_raw(uint32_t block, std::string_view text) { return raw_block(block, text); }
    MemoFile& dbase4_header(uint32_t block, uint32_t length);
    MemoFile& dbase4(uint32_t block, std::string_view text);
    MemoFile& fox_header(uint32_t block, uint32_t type, uint32_t length);
    MemoFile& fox(uint32_t block, uint32_t type, std::string_view text);
    MemoFile& free_block(uint32_t block, uint32_t next, uint32_t second = 1);
    // A memo in the file's own layout at the first whole block past the bytes
    // placed, the file then ending on a whole block; returns its block number.
    uint32_t append(std::string_view text);
    // The same with bytes as they are (at least one block), or a dBASE IV free
    // block: next free block, then 0.
    uint32_t append_raw(const Bytes& bytes);
    uint32_t append_raw(std::string_view bytes) { return append_raw(bytes_of(bytes)); }
    uint32_t append_free(uint32_t next);

    MemoFile& blocks(size_t n) { return size(n * block_size); }
    MemoFile& size(size_t n) {
        data.resize(n, 0);
        return *this;
    }
    MemoFile& at_least(size_t n) {
        if (data.size() < n) data.resize(n, 0);
        return *this;
    }
    const Bytes& bytes() const { return data; }
};

// ---------------------------------------------------------------------------
// Readable file descriptions (the input files of tests/golden cases)

// The files a description makes, by name.  The text is line by line; '#'
// starts a comment; words are separated by blanks; a word in double quotes may
// hold blanks and the escapes \n \r \t \\ \" \0 and \xHH; "text"*N is the
// text N times, and quoted pieces written together make one word ("ab"*2"c").  Numbers are decimal, or hexadecimal after 0x.
//
//   table T.DBF 0x8B               a table of that version byte, then its lines:
//     field NOTES M 10 [decimals]    a field descriptor
//     record "Anna" "         1"     one record, one text per field
//     pointers NOTES 1 2 - 12        shorthand: one record per number (ptr(n)), "-" blank
//     deleted 1                      record (from 0) flagged '*'
//     count 7 | hlen 100 | rlen 20 | date 90 8 6 | no-eof
//     raw 28 "\x03" | size 200      bytes patched over the encoded table, its length
//   memo T.DBT 0x8B 512 14         a memo file: kind, block size, next free block
//     dbase3 1 "text" | dbase3-raw 1 "text" | dbase4 1 "text" | dbase4-header 1 1000
//     fox 2 1 "text" | fox-header 2 1 1000 | free 3 5 [n]
//     raw-block 4 "bytes" | raw 100 "bytes" | hex 100 FF FF 08
//     blocks 14 | size 7000
//   file NAME "bytes"                any file; "hex ...", "raw OFFSET bytes" and
//                                    "size N" lines may follow
//   dir NAME                         an empty directory
// A malformed description is reported through *error (line number and text).
std::map<std::string, Bytes> describe(const std::string& text, std::string* error,
                                      std::vector<std::string>* dirs = nullptr);

// The words of one line of a description, quotes and escapes decoded.
struct Words {
    std::vector<std::string> w;
    std::string error;
};
Words split(const std::string& line);

// A hex dump of 16 bytes a line ("00000010  20 20 ... |text|"), runs of equal
// lines shown once and then "*", the length on the last line.
std::string hex_dump(const Bytes& b);

}  // namespace ktest
