// The fuzz target's input, as the fuzz target and the replay test decode it:
// four sections separated by the marker "|KV|":
//   switches   blank-separated words, each kept only when it is one of the
//              switches /F /T /B /I /S /L /X /O /3 /4 /7 /R /J (with a number);
//              a word !k makes the k-th call of the file-slot fault seam fail
//   table      bytes of T.DBF (at most 64 KiB)
//   memo       bytes of T.DBT and of T.FPT (at most 64 KiB); no memo file at all
//              when the section is missing
//   stdin      the operator's answer lines (at most 4 KiB)
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_input {

inline constexpr std::string_view kMarker = "|KV|";
inline constexpr size_t kMaxFile = 64 * 1024;
inline constexpr size_t kMaxStdin = 4 * 1024;
inline constexpr size_t kMaxArgs = 12;
inline constexpr size_t kMaxArgLength = 16;
// /L asks for as many threading steps as its number; larger values only cost time.
inline constexpr long kMaxBlockLimit = 200000;

struct Input {
    std::vector<std::string> args;   // the switches, without the table name
    long fail_at = 0;                // the seam call to fail, 0 for none
    std::string_view table;
    bool has_memo = false;
    std::string_view memo;
    std::string_view stdin_text;
    bool fix_dbf = false;            // /F or /B among the switches
    bool fix_memo = false;           // /T or /B among the switches
};

inline std::vector<std::string_view> split(std::string_view in) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = in.find(kMarker);
        if (at == std::string_view::npos || parts.size() == 3) {
            parts.push_back(in);
            return parts;
        }
        parts.push_back(in.substr(0, at));
        in.remove_prefix(at + kMarker.size());
    }
}

// False when the input has no table section.
inline bool decode(std::string_view data, Input& out) {
    const auto parts = split(data);
    if (parts.size() < 2) return false;
    const std::string_view text = parts[0];
    size_t i = 0;
    while (i < text.size() && out.args.size() < kMaxArgs) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t')) ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\n' && text[j] != '\t') ++j;
        std::string w(text.substr(i, std::min(j - i, kMaxArgLength)));
        i = j;
        w.erase(std::find(w.begin(), w.end(), '\0'), w.end());
        if (w.size() >= 2 && w[0] == '!') {
            out.fail_at = std::strtol(w.c_str() + 1, nullptr, 10);
            continue;
        }
        if (w.size() < 2 || w[0] != '/' || std::strchr("FfTtBbIiSsLlXxOo347RrJj", w[1]) == nullptr) continue;
        if (w[1] == 'L' || w[1] == 'l') {
            const long n = std::strtol(w.c_str() + 2, nullptr, 10);
            if (n > kMaxBlockLimit) w = "/L" + std::to_string(kMaxBlockLimit);
        }
        const char c = static_cast<char>(w[1] | 0x20);
        out.fix_dbf |= c == 'f' || c == 'b';
        out.fix_memo |= c == 't' || c == 'b';
        out.args.push_back(std::move(w));
    }
    out.table = parts[1].substr(0, kMaxFile);
    out.has_memo = parts.size() > 2;
    if (out.has_memo) out.memo = parts[2].substr(0, kMaxFile);
    if (parts.size() > 3) out.stdin_text = parts[3].substr(0, kMaxStdin);
    return true;
}

// What a run may have done to the files, given its switches; an empty text when
// the files are as they may be, else what is wrong.
//  - without /F or /B the table is as it was; with them it keeps its size, and
//    past its header only memo pointers were blanked: every changed byte there is
//    a blank;
//  - without /F, /T or /B the memo file is as it was; with /F alone it keeps its
//    size and only its next free block (bytes 0 to 3), the FoxPro block size
//    (4 to 7) and the dBASE block size (20 to 23) may change; with /T or /B also
//    the 8 header bytes of each memo that the report calls "Too big" (at the file
//    position its line shows), and any byte may have become a dBASE III memo end
//    (0x1A), the one byte such a repair writes.
inline std::string check_files(const Input& in, const std::string& table, const std::string& memo_dbt,
                               const std::string& memo_fpt, const std::string& report) {
    if (!in.fix_dbf) {
        if (table != in.table) return "the table changed without /F or /B";
    } else {
        size_t header = 32;
        if (in.table.size() >= 12)
            header = static_cast<uint8_t>(in.table[0]) == 2
                         ? 521
                         : static_cast<size_t>(static_cast<uint8_t>(in.table[8]) |
                                               (static_cast<uint8_t>(in.table[9]) << 8));
        // The header rewrite puts its terminator where it found one, else at the
        // header length - 1, which may lie past the end of a short file.
        if (table.size() != in.table.size() && !(table.size() == header && header > in.table.size()))
            return "the table changed its size";
        // Tables of version byte 0x30 to 0x32 clear binary pointers with zero bytes.
        const uint8_t version = in.table.empty() ? 0 : static_cast<uint8_t>(in.table[0]);
        const bool zeros = version >= 0x30 && version <= 0x32;
        for (size_t i = std::max<size_t>(header, 32); i < in.table.size(); ++i)
            if (table[i] != in.table[i] && table[i] != ' ' && !(zeros && table[i] == '\0'))
                return "a table byte past the header became other than a blank (or a zero of a binary pointer)";
    }
    if (!in.has_memo) return "";
    if (in.fix_memo) {
        // The memo repair rewrites the header of each memo reported "Too big":
        // 8 bytes at the position its report line shows, or, for a dBASE III memo,
        // one 0x1A at the length the operator gave (possibly past the end).
        std::vector<uint32_t> too_big;
        size_t at = 0;
        while (at < report.size()) {
            size_t end = report.find('\n', at);
            if (end == std::string::npos) end = report.size();
            const std::string_view line(report.data() + at, end - at);
            if (line.size() >= 79 && line.substr(line.size() - 9) == "Too big  ")
                too_big.push_back(static_cast<uint32_t>(std::strtol(std::string(line.substr(33, 10)).c_str(), nullptr, 10)));
            at = end + 1;
        }
        for (const std::string* m : {&memo_dbt, &memo_fpt})
            for (size_t i = 0; i < m->size(); ++i) {
                const char was = i < in.memo.size() ? in.memo[i] : '\0';
                if ((*m)[i] == was || (*m)[i] == '\x1a' || i < 8 || (i >= 20 && i < 24)) continue;
                bool in_header = false;
                for (const uint32_t p : too_big) in_header |= i >= p && i < static_cast<size_t>(p) + 8;
                if (!in_header) return "with /T a memo byte changed outside the headers of the memos found too big";
            }
        return "";
    }
    for (const std::string* m : {&memo_dbt, &memo_fpt}) {
        if (!in.fix_dbf) {
            if (*m != in.memo) return "the memo file changed without /F, /T or /B";
            continue;
        }
        // The header rewrite writes the first 32 bytes, also of a shorter file.
        if (m->size() != std::max<size_t>(in.memo.size(), 32) && m->size() != in.memo.size())
            return "the memo file changed its size with /F";
        for (size_t i = 0; i < in.memo.size(); ++i)
            if ((*m)[i] != in.memo[i] && !(i < 8 || (i >= 20 && i < 24)))
                return "a memo byte other than the header's next free block and block size changed with /F";
    }
    return "";
}

}  // namespace fuzz_input
