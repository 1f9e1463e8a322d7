// The fuzz target's input, as the fuzz target and the replay test decode it:
// four sections separated by the marker "|KV|":
//   switches   blank-separated words, each kept only when it is one of the
//              switches /F /T /B /I /S /L /X /O /3 /4 /7 /R /J (with a number)
//              or the long options --json, --quiet, --exit-code (written
//              exactly so); a word !k makes the k-th call of the file-slot
//              fault seam fail, with EIO, or with ENOSPC when an n follows the
//              number (!kn); a + after it (!k+, !kn+) makes a failing read or
//              write carried out before it reports its failure
//   table      bytes of T.DBF (at most 64 KiB)
//   memo       bytes of the memo file the run opens (at most 64 KiB): T.FPT for
//              a FoxPro memo file (the kind /3 /4 /7 forces, else the version
//              byte's), else T.DBT; the other name gets other bytes (memo_files),
//              which the run must leave alone; no memo file at all when the
//              section is missing
//   stdin      the operator's answer lines (at most 4 KiB)
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
    int fail_errno = EIO;            // its error number
    bool fail_carried_out = false;   // a failing read or write moves its bytes first
    uint8_t forced_kind = 0;         // of the last /3 /4 /7, 0 for none
    std::string_view table;
    bool has_memo = false;
    std::string_view memo;
    std::string_view stdin_text;
    bool fix_dbf = false;            // /F or /B among the switches
    bool fix_memo = false;           // /T or /B among the switches
    bool json = false;               // --json: the report is JSON lines
    bool quiet = false;              // --quiet: no progress lines
    bool exit_code = false;          // --exit-code: status 1 when a line has a class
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
        if (w == "--json" || w == "--quiet" || w == "--exit-code") {
            out.json |= w == "--json";
            out.quiet |= w == "--quiet";
            out.exit_code |= w == "--exit-code";
            out.args.push_back(std::move(w));
            continue;
        }
        if (w.size() >= 2 && w[0] == '!') {
            char* end = nullptr;
            out.fail_at = std::strtol(w.c_str() + 1, &end, 10);
            out.fail_errno = *end == 'n' ? ENOSPC : EIO;
            if (*end == 'n') ++end;
            out.fail_carried_out = *end == '+';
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
        if (c == '3') out.forced_kind = 0x83;
        if (c == '4') out.forced_kind = 0x8B;
        if (c == '7') out.forced_kind = 0xF5;
        out.args.push_back(std::move(w));
    }
    out.table = parts[1].substr(0, kMaxFile);
    out.has_memo = parts.size() > 2;
    if (out.has_memo) out.memo = parts[2].substr(0, kMaxFile);
    if (parts.size() > 3) out.stdin_text = parts[3].substr(0, kMaxStdin);
    return true;
}

// Whether the run opens T.FPT (a FoxPro memo file) rather than T.DBT: the kind
// /3 /4 /7 forces, else the one the table's version byte names (0x30 to 0x32
// name a FoxPro memo file too).
inline bool opens_fpt(const Input& in) {
    if (in.forced_kind != 0) return in.forced_kind == 0xF5;
    if (in.table.empty()) return false;
    const auto v = static_cast<uint8_t>(in.table[0]);
    return v == 0xF5 || v == 0x30 || v == 0x31 || v == 0x32;
}

// The bytes of the memo file the run must not open: the input's memo bytes,
// each one complemented, and one more, so that they differ from those of the
// file it opens whatever the input.
inline std::string other_memo(const Input& in) {
    std::string other(in.memo);
    for (char& c : other) c = static_cast<char>(~static_cast<unsigned char>(c));
    other.push_back('\xA5');
    return other;
}

// The bytes of T.DBT and of T.FPT as an input lays them out.
struct MemoFiles {
    std::string dbt, fpt;
};
inline MemoFiles memo_files(const Input& in) {
    if (opens_fpt(in)) return {other_memo(in), std::string(in.memo)};
    return {std::string(in.memo), other_memo(in)};
}

// ---------------------------------------------------------------------------
// What the run's report says, as far as the file checks need it.

// One report line: "%10ld %-10.10s %10ld %10ld %-4s%10ld %10ld %s" (record, field,
// block, file position, kind, length, blocks, class word); numbers may be wider.
struct ReportLine {
    long long record = 0;
    std::string field;   // the 10 characters of the field column
    long long block = 0;
    long long position = 0;
    std::string kind;    // "III", "IV", "FOX" or "?"
    std::string word;    // the class word, 9 characters
    bool record_fixed = false;   // "Errors in DBF fixed." followed the lines of its record
};

// The length question asked after a "Too big" line, and what became of it.
struct Question {
    size_t line = 0;   // index of its "Too big" line in Report::lines
    enum class Outcome { Taken, Refused, NoInput, Unknown } outcome = Outcome::Unknown;
};

struct Report {
    std::vector<ReportLine> lines;
    std::vector<Question> questions;
    long long block_size = 0;   // of the memo file, 0 when not shown
    bool chain_fault = false;   // a "Free lost", "Free used" or "Free loop" line
};

inline constexpr std::string_view kQuestion = "\tWhat is the length of this memo (";
inline constexpr std::string_view kQuestionEnd = " is a safe guess)? ";

inline bool parse_number(std::string_view t, long long& out) {
    if (t.empty() || t.size() > 20) return false;
    size_t i = t[0] == '-' ? 1 : 0;
    if (i == t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
    }
    out = t[0] == '-' ? -v : v;
    return true;
}

inline bool parse_report_line(std::string_view line, ReportLine& r) {
    static constexpr std::string_view kWords[] = {"         ", "Deleted  ", "Lost     ", "Too big  ", "Dup      ",
                                                  "Overlap  ", "Free lost", "Free used", "Free loop"};
    if (line.size() < 22 + 9 || line[10] != ' ' || line[21] != ' ') return false;
    const std::string_view word = line.substr(line.size() - 9);
    if (std::find(std::begin(kWords), std::end(kWords), word) == std::end(kWords)) return false;
    std::string_view head = line.substr(0, 10);
    while (!head.empty() && head[0] == ' ') head.remove_prefix(1);
    if (!parse_number(head, r.record)) return false;
    r.field = std::string(line.substr(11, 10));
    r.word = std::string(word);
    std::vector<std::string_view> tokens;
    std::string_view rest = line.substr(21, line.size() - 9 - 21);
    while (!rest.empty()) {
        while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
        size_t n = 0;
        while (n < rest.size() && rest[n] != ' ') ++n;
        if (n > 0) tokens.push_back(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    if (tokens.size() != 5) return false;
    r.kind = std::string(tokens[2]);
    return parse_number(tokens[0], r.block) && parse_number(tokens[1], r.position);
}

inline Report parse_report(std::string_view out) {
    Report rep;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string_view::npos) end = out.size();
        std::string_view line = out.substr(at, end - at);
        // A field name may hold line ends: a report line then spans several lines.
        ReportLine r;
        bool parsed = parse_report_line(line, r);
        for (size_t more = 0, next = end; !parsed && more < 10 && next < out.size(); ++more) {
            next = out.find('\n', next + 1);
            if (next == std::string_view::npos) next = out.size();
            if (parse_report_line(out.substr(at, next - at), r)) {
                parsed = true;
                end = next;
            }
        }
        if (parsed && line.substr(0, kQuestion.size()) != kQuestion) {
            at = end + 1;
            rep.chain_fault |= r.word.substr(0, 5) == "Free ";
            rep.lines.push_back(std::move(r));
            continue;
        }
        at = end + 1;
        if (line == "\tErrors in DBF fixed.") {
            // The record rewrite follows the judgement of all the record's fields.
            for (auto it = rep.lines.rbegin(); it != rep.lines.rend() && it->record == rep.lines.back().record &&
                                               it->record > 0 && !it->record_fixed;
                 ++it)
                it->record_fixed = true;
            continue;
        }
        if (line.substr(0, kQuestion.size()) == kQuestion) {
            Question q;
            q.line = rep.lines.empty() ? 0 : rep.lines.size() - 1;
            const size_t asked = line.find(kQuestionEnd);
            if (asked != std::string_view::npos) {
                const std::string_view after = line.substr(asked + kQuestionEnd.size());
                if (after == "\tErrors in DBT fixed.") q.outcome = Question::Outcome::Taken;
                else if (after == "\tAnswer not taken: memo left as it is.") q.outcome = Question::Outcome::Refused;
                else if (after.empty()) q.outcome = Question::Outcome::NoInput;
            }
            if (!rep.lines.empty() && rep.lines.back().word == "Too big  ") rep.questions.push_back(q);
            else rep.questions.push_back({0, Question::Outcome::Unknown});
            continue;
        }
        constexpr std::string_view kBlockSize = "\t     block size: ";
        if (line.substr(0, kBlockSize.size()) == kBlockSize && rep.block_size == 0) {
            std::string_view n = line.substr(kBlockSize.size());
            n = n.substr(0, n.find(' '));
            long long v = 0;
            if (parse_number(n, v)) rep.block_size = v;
            continue;
        }
    }
    return rep;
}

// The operator's answer lines, one per question, as the run reads them.
inline std::vector<std::string_view> answer_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return lines;
}

// The length an answer gives: only decimal digits with blanks, tabs and carriage
// returns around them, saturating; -1 for any other line.
inline long long answer_length(std::string_view a) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!a.empty() && blank(a.front())) a.remove_prefix(1);
    while (!a.empty() && blank(a.back())) a.remove_suffix(1);
    if (a.empty()) return -1;
    long long v = 0;
    for (const char c : a) {
        if (c < '0' || c > '9') return -1;
        v = std::min<long long>(v * 10 + (c - '0'), 2147483647);
    }
    return v;
}

// ---------------------------------------------------------------------------
// The table's record layout, read the way the table engine reads it.

struct Field {
    std::string name;   // padded with blanks to the report's 10 columns
    char type = 0;
    size_t offset = 0;  // in the record
    size_t length = 0;
};

struct Layout {
    bool known = false;
    size_t header = 0, record = 0;
    uint8_t version = 0;
    std::vector<Field> fields;
};

// The number after `label` in a report ("header length 160, its fields give
// 161"), as text and JSON lines both hold it; -1 when the report has none.
inline long long given_by_fields(std::string_view report, std::string_view label) {
    const size_t at = report.find(label);
    if (at == std::string_view::npos) return -1;
    const std::string_view give = ", its fields give ";
    const size_t g = report.find(give, at + label.size());
    if (g == std::string_view::npos) return -1;
    long long v = 0;
    size_t i = g + give.size(), digits = 0;
    while (i < report.size() && report[i] >= '0' && report[i] <= '9' && digits < 9) v = v * 10 + (report[i++] - '0'), ++digits;
    return digits > 0 ? v : -1;
}

// The table's layout as its header gives it or, where the report names a
// header or record length its fields give, with that length; then the
// descriptors run up to their terminator, also past the stored header length.
inline Layout table_layout(std::string_view t, std::string_view report = {}) {
    Layout l;
    if (t.size() < 32) return l;
    const auto u8 = [&](size_t i) { return static_cast<uint8_t>(t[i]); };
    l.version = u8(0);
    const bool two = l.version == 2;
    l.header = two ? size_t{521} : (size_t{u8(8)} | (size_t{u8(9)} << 8));
    l.record = two ? (size_t{u8(6)} | (size_t{u8(7)} << 8)) : (size_t{u8(10)} | (size_t{u8(11)} << 8));
    const long long header_given = two ? -1 : given_by_fields(report, "Table error: header length ");
    const long long record_given = two ? -1 : given_by_fields(report, "Table error: record length ");
    const long long json_header = two ? -1 : given_by_fields(report, "\"header length ");
    const long long json_record = two ? -1 : given_by_fields(report, "\"record length ");
    const bool judged = header_given >= 0 || record_given >= 0 || json_header >= 0 || json_record >= 0;
    if (header_given >= 0 || json_header >= 0) l.header = static_cast<size_t>(std::max(header_given, json_header));
    if (record_given >= 0 || json_record >= 0) l.record = static_cast<size_t>(std::max(record_given, json_record));
    const int count = two ? 32 : judged ? 256 : static_cast<int>(l.header / 32) - 1;
    if (count < 0 || count > 256 || l.record == 0) return l;
    size_t offset = 1;
    for (int i = 0; i < count; ++i) {
        const size_t at = two ? 8 + 16 * static_cast<size_t>(i) : 32 + 32 * static_cast<size_t>(i);
        const size_t size = two ? 16 : 32;
        if (!two && at < t.size() && u8(at) == 0x0D) break;
        if (at + size > t.size()) return l;   // the engine fails: nothing is written
        Field f;
        size_t n = 0;
        while (n < 10 && t[at + n] != '\0') ++n;
        f.name = std::string(t.substr(at, n)) + std::string(10 - n, ' ');
        f.type = t[at + 11];
        f.length = two ? u8(at + 12) : u8(at + 16);
        f.offset = offset;
        if (offset + f.length > l.record) return l;
        offset += f.length;
        l.fields.push_back(std::move(f));
    }
    l.known = true;
    return l;
}

// The offset of the terminator byte that the header rewrite of a table opened
// whole writes (0x0D): where the engine finds one among the descriptor slots, else
// at the header length - 1; -1 when the engine cannot open the table.
inline long terminator_offset(std::string_view t) {
    if (t.empty()) return -1;
    const auto u8 = [&](size_t i) { return static_cast<uint8_t>(t[i]); };
    if (u8(0) == 2) return 520;
    if (t.size() < 32) return -1;
    const long header = static_cast<long>(size_t{u8(8)} | (size_t{u8(9)} << 8));
    const long count = header / 32 - 1;
    if (count < 0 || count > 256) return -1;
    for (long i = 0; i < count; ++i) {
        const size_t at = 32 + 32 * static_cast<size_t>(i);
        if (at >= t.size()) return -1;
        if (u8(at) == 0x0D) return static_cast<long>(at);
    }
    const size_t after = 32 + 32 * static_cast<size_t>(count);
    if (static_cast<long>(after) < header && after < t.size() && u8(after) == 0x0D) return static_cast<long>(after);
    return header - 1;
}

// Header values that the table checks may correct on a repair: the record count
// (bytes 4 to 7), the header length (8, 9) and the record length (10, 11) of a
// dBASE III-form header, when the report has a table error line, text or JSON.
// A byte of one of them may then differ from the input under /F.
inline bool header_value_may_be_corrected(size_t offset, std::string_view table, std::string_view report) {
    if (table.empty() || static_cast<uint8_t>(table[0]) == 2 || offset < 4 || offset > 11) return false;
    return report.find("\tTable error: ") != std::string_view::npos ||
           report.find("\"line\":\"table\"") != std::string_view::npos;
}

// What the harness knows of a run besides its report.
struct RunFacts {
    int status = 0;
    // The input's seam call failed a read or write of a file that was carried
    // out: the bytes of that write may be in the file without the line that
    // would have told of them.
    bool carried_out_write = false;
};

// What a run may have done to the files, given its switches and its report; an
// empty text when the files are as they may be, else what is wrong.
//
//  - without /F or /B the table is as it was.  With them it keeps its size (a
//    header rewrite may put the header's terminator past the end of a short
//    file), and past its header a byte changes only inside a memo field of a
//    record whose line calls that field "Deleted" or "Lost"; such a field is then
//    cleared whole: blanks, or zeros for a binary 4-byte pointer (a field of width
//    4 in a table of version 0x30 to 0x32).
//  - without /F, /T or /B the memo file is as it was.  With them it keeps its size
//    (a header rewrite writes what changes of 32 bytes, also over a shorter
//    file, which may grow up to 32 bytes); its header may
//    change in the next free block (bytes 0 to 3), the FoxPro block size (4 to 7)
//    and the dBASE block size (20 to 23), but the next free block stays as it was
//    unless a "Free lost", "Free used" or "Free loop" line reports the free chain.
//  - with /T or /B a memo reported "Too big" changes only when the answer to its
//    question was taken ("Errors in DBT fixed."): a dBASE IV or FoxPro memo in the
//    8 bytes of its block header (at the file position its line shows), a dBASE III
//    memo only by the end-of-memo byte 0x1A at the length answered and, inside the
//    file and the same block, one more 0x1A right after it.
//  - when the report ends with "Repairs refused" nothing was written.
//  Memo fields are those of types M, G and P, and W in a table of version 0x30 to 0x32.
//  - under /F and /B the table header keeps its bytes but for the version byte a
//    forced kind stores and the terminator, and every field that a line calls
//    Deleted or Lost is cleared once "Errors in DBF fixed." follows its record's
//    lines (a run that reached its end rewrote every such record); every taken
//    answer is in the memo file, unless a later one wrote over it;
//  - the memo file the run must not open stays as it was laid out.
//  With --json the report is not text: the checks that need it (which fields a
//  line reports, where the length repairs wrote, whether the free chain was
//  reported) are left out, the others stay.
inline std::string check_files(const Input& in, const std::string& table, const std::string& memo_dbt,
                               const std::string& memo_fpt, const std::string& report, const RunFacts& facts = {}) {
    const Report rep = in.json ? Report{} : parse_report(report);
    // Refused repairs write nothing.
    if (!in.json && report.find("\tRepairs refused: ") != std::string::npos) {
        const MemoFiles laid = memo_files(in);
        if (table != in.table) return "the table changed although the repairs were refused";
        if (in.has_memo && (memo_dbt != laid.dbt || memo_fpt != laid.fpt))
            return "the memo file changed although the repairs were refused";
    }
    const bool completed = facts.status == 0 || facts.status == 1;
    if (!in.fix_dbf) {
        if (table != in.table) return "the table changed without /F or /B";
    } else {
        const Layout l = table_layout(in.table, report);
        size_t header = 32;
        if (in.table.size() >= 12)
            header = static_cast<uint8_t>(in.table[0]) == 2
                         ? 521
                         : static_cast<size_t>(static_cast<uint8_t>(in.table[8]) |
                                               (static_cast<uint8_t>(in.table[9]) << 8));
        // Where the table is read with the header length its fields give, its
        // records start there.
        if (l.known && l.header != header && given_by_fields(report, "header length ") >= 0) header = l.header;
        // The header rewrite puts its terminator at the header length - 1, which
        // may lie past the end of a short file.
        if (table.size() != in.table.size() && !(table.size() == header && header > in.table.size()))
            return "the table changed its size";
        // The header rewrite stores the values as read: only the version byte may
        // become the one a forced kind names (not in a table of the later FoxPro
        // form nor in a dBASE II table), and the terminator byte 0x0D.
        // A header length the table checks correct moves the terminator to the
        // end of the header as rewritten, or to the slot after the last field.
        const long terminator = terminator_offset(in.table);
        const bool corrected = header_value_may_be_corrected(8, in.table, report);
        const long rewritten_end =
            table.size() >= 10 ? static_cast<long>(static_cast<uint8_t>(table[8]) | (static_cast<uint8_t>(table[9]) << 8)) - 1
                               : -1;
        const auto version = in.table.empty() ? 0 : static_cast<uint8_t>(in.table[0]);
        for (size_t i = 0; i < std::min({std::max<size_t>(header, 32), in.table.size(), table.size()}); ++i) {
            if (table[i] == in.table[i] || header_value_may_be_corrected(i, in.table, report)) continue;
            if (corrected && table[i] == '\x0d' && (static_cast<long>(i) == rewritten_end || (i >= 32 && i % 32 == 0)))
                continue;
            if (i == 0 && in.forced_kind != 0 && !(version >= 0x30 && version <= 0x32) && version != 2 &&
                static_cast<uint8_t>(table[0]) == in.forced_kind)
                continue;
            if (static_cast<long>(i) == terminator && table[i] == '\x0d') continue;
            return "a table header byte changed that the header rewrite keeps";
        }
        const bool names_readable = l.known;
        const bool binary_table = l.version >= 0x30 && l.version <= 0x32;
        for (size_t i = std::max<size_t>(header, 32); i < in.table.size(); ++i) {
            if (table[i] == in.table[i]) continue;
            if (!names_readable) {
                if (table[i] != ' ' && !(binary_table && table[i] == '\0'))
                    return "a table byte past the header became other than a blank or zero";
                continue;
            }
            const size_t record = (i - l.header) / l.record, at = (i - l.header) % l.record;
            const Field* field = nullptr;
            for (const Field& f : l.fields)
                if (at >= f.offset && at < f.offset + f.length) field = &f;
            const bool memo_field = field != nullptr && (field->type == 'M' || field->type == 'G' ||
                                                         field->type == 'P' || (binary_table && field->type == 'W'));
            if (!memo_field)
                return "a table byte past the header changed outside the memo fields";
            bool reported = false;
            for (const ReportLine& r : rep.lines)
                reported |= r.record == static_cast<long long>(record) + 1 && r.field == field->name &&
                            (r.word == "Deleted  " || r.word == "Lost     ");
            if (!reported && !in.json) return "a memo field changed that no Deleted or Lost line reports";
            const char fill = binary_table && field->length == 4 ? '\0' : ' ';
            const size_t start = l.header + record * l.record + field->offset;
            for (size_t k = start; k < start + field->length && k < table.size(); ++k)
                if (table[k] != fill) return "a cleared memo field holds other than its fill bytes";
        }
        // What must change: every field a line of the record scan calls Deleted or
        // Lost is cleared once its record is rewritten ("Errors in DBF fixed."),
        // and a run that reached its end rewrote every such record.  The lines of
        // a record name its memo fields in their order.
        if (names_readable && !in.json) {
            long long record = -1;
            size_t next_field = 0;
            for (const ReportLine& r : rep.lines) {
                if (r.record <= 0 || r.field == "waste     ") continue;
                if (r.record != record) {
                    record = r.record;
                    next_field = 0;
                }
                const bool bad = r.word == "Deleted  " || r.word == "Lost     ";
                size_t f = next_field;
                while (f < l.fields.size() && l.fields[f].name != r.field) ++f;
                if (f == l.fields.size()) break;   // not a field of this layout: the block order's lines
                next_field = f + 1;
                if (!bad) continue;
                if (!r.record_fixed) {
                    if (completed) return "a run that reached its end left a Deleted or Lost record unrewritten";
                    continue;
                }
                // A name several fields share names any of them (the line cannot
                // tell which): one of them from here on is the one cleared.
                const auto cleared = [&](const Field& field) {
                    const char fill = binary_table && field.length == 4 ? '\0' : ' ';
                    const size_t start = l.header + static_cast<size_t>(r.record - 1) * l.record + field.offset;
                    for (size_t k = start; k < start + field.length && k < table.size(); ++k)
                        if (table[k] != fill) return false;
                    return true;
                };
                size_t g = f;
                while (g < l.fields.size() && !(l.fields[g].name == r.field && cleared(l.fields[g]))) ++g;
                if (g == l.fields.size()) return "a field reported Deleted or Lost and fixed was not cleared";
                next_field = g + 1;
            }
        }
    }
    if (!in.has_memo) return "";

    // The memo file the run must not open keeps its bytes.
    const MemoFiles laid = memo_files(in);
    if ((opens_fpt(in) ? memo_dbt : memo_fpt) != (opens_fpt(in) ? laid.dbt : laid.fpt))
        return "the memo file of the other kind changed";

    // Where the length repairs may write, and what.
    struct Repair {
        size_t from, to;   // bytes [from, to) may change
        bool terminator;   // only to 0x1A
        std::string must;  // the bytes a taken answer writes from must_at on (the first 0x1A only, for dBASE III)
        size_t must_at = 0;
    };
    std::vector<Repair> repairs;
    const auto be32 = [](long long v) {
        std::string b(4, '\0');
        for (int k = 0; k < 4; ++k) b[static_cast<size_t>(k)] = static_cast<char>((static_cast<uint64_t>(v) >> (24 - 8 * k)) & 0xFF);
        return b;
    };
    const auto le32 = [](long long v) {
        std::string b(4, '\0');
        for (int k = 0; k < 4; ++k) b[static_cast<size_t>(k)] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * k)) & 0xFF);
        return b;
    };
    if (in.fix_memo && !in.json) {
        // A question with no answer read (the end of the input, or a failed read)
        // takes no line; every other one takes the next line.
        const auto answers = answer_lines(in.stdin_text);
        size_t next_answer = 0;
        for (size_t i = 0; i < rep.questions.size(); ++i) {
            const Question& question = rep.questions[i];
            if (question.outcome == Question::Outcome::Unknown) return "a length question without its Too big line or its outcome";
            // The last question of a run that failed on a write carried out may
            // have been answered and written without its line.
            const bool maybe = question.outcome == Question::Outcome::NoInput && facts.carried_out_write &&
                               facts.status == 2 && i + 1 == rep.questions.size() && next_answer < answers.size();
            if (question.outcome == Question::Outcome::NoInput && !maybe) continue;
            const size_t q = next_answer++;
            if (question.outcome != Question::Outcome::Taken && !maybe) continue;
            const ReportLine& line = rep.lines[question.line];
            if (line.position < 0) return "a length repair at a negative file position";
            const auto pos = static_cast<size_t>(line.position);
            const long long n = q < answers.size() ? answer_length(answers[q]) : -1;
            if (line.kind != "III") {
                // A FoxPro block keeps its type word as read; the length follows it.
                std::string must;
                if (!maybe && n >= 0 && line.kind == "FOX") must = be32(n);
                if (!maybe && n >= 0 && line.kind == "IV") must = std::string("\xff\xff\x08\x00", 4) + le32(n + 8);
                repairs.push_back({pos, pos + 8, false, must, line.kind == "FOX" ? pos + 4 : pos});
                continue;
            }
            if (n < 0) {
                if (maybe) continue;
                return "a length answer that is not a number was taken";
            }
            const auto end = pos + static_cast<size_t>(n);
            const bool same_block =
                rep.block_size <= 0 || (static_cast<size_t>(n) + 1) % static_cast<uint64_t>(rep.block_size) != 0;
            repairs.push_back({end, end + (same_block ? 2 : 1), true, maybe ? "" : "\x1a", end});
        }
    }
    // What must change: every taken answer is in the file, but where a later
    // taken answer wrote over it.
    const std::string& opened = opens_fpt(in) ? memo_fpt : memo_dbt;
    for (size_t i = 0; i < repairs.size(); ++i) {
        const Repair& r = repairs[i];
        for (size_t k = 0; k < r.must.size(); ++k) {
            const size_t at = r.must_at + k;
            bool over = false;
            for (size_t j = i + 1; j < repairs.size(); ++j) over |= at >= repairs[j].from && at < repairs[j].to;
            if (over) continue;
            if (at >= opened.size() || opened[at] != r.must[k]) return "a taken length answer is not in the memo file";
        }
    }
    for (const std::string* m : {&opened}) {
        if (!in.fix_dbf && !in.fix_memo) {
            if (*m != in.memo) return "the memo file changed without /F, /T or /B";
            continue;
        }
        // The header rewrite writes what changes of the first 32 bytes, also of a
        // shorter file, which then ends at the last byte it changed.
        if (m->size() < in.memo.size() || m->size() > std::max<size_t>(in.memo.size(), 32))
            return "the memo file changed its size";
        for (size_t i = 0; i < in.memo.size(); ++i) {
            const char now = (*m)[i], was = in.memo[i];
            if (now == was) continue;
            // At a block size below 32 a memo's block can start inside the header's
            // first 32 bytes, and its length repair writes there as its line shows.
            bool repaired = false;
            for (const Repair& r : repairs)
                repaired |= i >= r.from && i < r.to && (!r.terminator || now == '\x1a');
            if (repaired) continue;
            if (i < 4) {
                if (!rep.chain_fault && !in.json) return "the next free block changed although the free chain is sound";
                continue;
            }
            if (i < 8 || (i >= 20 && i < 24)) continue;
            if (in.json && in.fix_memo) continue;   // a length repair may lie anywhere
            return "a memo byte changed outside the header and the repairs the report shows";
        }
    }
    return "";
}

// What the run wrote to its standard streams and its exit status:
//  - the status is 0 or 2, or 1 with --exit-code;
//  - with --json every standard output line is one JSON object, ended by a line end;
//  - with --quiet standard error holds nothing but a fatal report (one piece of
//    text with no line end, status 2) and, with --json, the length questions
//    and what became of their answers.
inline std::string check_output(const Input& in, int status, std::string_view out, std::string_view err) {
    if (status != 0 && status != 2 && !(status == 1 && in.exit_code))
        return "exited with status " + std::to_string(status);
    if (in.json) {
        std::string_view rest = out;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            if (end == std::string_view::npos) return "a standard output line without its line end under --json";
            const auto j = nlohmann::json::parse(rest.substr(0, end), nullptr, false);
            if (j.is_discarded() || !j.is_object()) return "a standard output line that is not one JSON object";
            rest.remove_prefix(end + 1);
        }
    }
    if (in.quiet) {
        std::string left(err);
        if (in.json) {
            // The questions (answered or not) and "Answer not taken" lines.
            static constexpr std::string_view kNotTaken = "\tAnswer not taken: memo left as it is.\n";
            for (size_t at; (at = left.find(kQuestion)) != std::string::npos;) {
                const size_t end = left.find(kQuestionEnd, at);
                if (end == std::string::npos) return "a length question without its end on standard error";
                left.erase(at, end + kQuestionEnd.size() - at);
                if (left.compare(at, 1, "\n") == 0) left.erase(at, 1);
                else if (left.compare(at, kNotTaken.size(), kNotTaken) == 0) left.erase(at, kNotTaken.size());
            }
        }
        if (!left.empty() && (status != 2 || left.find_first_of("\r\n") != std::string::npos))
            return "standard error holds more than a fatal report under --quiet";
    }
    return "";
}

}  // namespace fuzz_input
