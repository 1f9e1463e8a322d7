#include "app/report.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/json.h"
#include "support/err.h"
#include "support/fs.h"

namespace {

struct Progress {
    int terminal = -1;   // not yet asked
    std::chrono::steady_clock::time_point shown{};
    char kept[160] = {};
    bool has_kept = false;
    bool quiet = false;   // --quiet: nothing is written
};

Progress g_progress;

bool on_terminal() {
    if (g_progress.terminal < 0) g_progress.terminal = fs_is_terminal(kSlotStderr);
    return g_progress.terminal == 1;
}

void write_text(const char* text, int n) {
    if (n > 0) (void)fs_write(kSlotStderr, text, static_cast<size_t>(n));
}

}  // namespace

namespace {

// A step line is written once per memo field of every record: it is put together
// here by hand, which costs a fraction of a formatted print.  Blanks and digits
// go in as whole blocks of fixed size, the length then moved on by what counts.
struct Line {
    // The longest line is under 128 bytes; the pieces below store whole 16- and
    // 24-byte blocks past their end, which the rest of the text takes.
    char text[192];
    int len = 0;

    // A number right-aligned in width columns (wider numbers take what they need).
    void number(int64_t value, int width) {
        char digits[48] = {};
        char* p = digits + 24;   // the digits end here, written backward
        const uint64_t u = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        if (u <= UINT32_MAX) {
            auto v = static_cast<uint32_t>(u);   // 32-bit division: the common case, and cheaper
            do {
                *--p = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v != 0);
        } else {
            uint64_t v = u;
            do {
                *--p = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v != 0);
        }
        if (value < 0) *--p = '-';
        const int n = static_cast<int>(digits + 24 - p);
        blanks(width - n);
        std::memcpy(text + len, p, 24);   // the digits and whatever follows them in digits
        len += n;
    }
    // At most width characters of a name, left-aligned and blank-filled to width.
    void name(const char* s, int width) {
        const int n = static_cast<int>(strnlen(s, static_cast<size_t>(width)));
        std::memcpy(text + len, s, static_cast<size_t>(n));
        len += n;
        blanks(width - n);
    }
    void put(char c) { text[len++] = c; }
    void put(std::string_view s) {
        std::memcpy(text + len, s.data(), s.size());
        len += static_cast<int>(s.size());
    }

  private:
    static constexpr char kBlanks[17] = "                ";
    void blanks(int n) {
        if (n <= 0) return;
        if (n <= 16) std::memcpy(text + len, kBlanks, 16);
        else std::memset(text + len, ' ', static_cast<size_t>(n));
        len += n;
    }
};

void step(const Line& line) {
    if (g_progress.quiet) return;
    if (on_terminal()) {
        const auto now = std::chrono::steady_clock::now();
        if (now - g_progress.shown < std::chrono::milliseconds(50)) {
            std::memcpy(g_progress.kept, line.text, static_cast<size_t>(line.len));
            g_progress.kept[line.len] = '\0';
            g_progress.has_kept = true;
            return;
        }
        g_progress.shown = now;
        g_progress.has_kept = false;
    }
    write_text(line.text, line.len);
}

}  // namespace

void progress_record(int32_t record, const char* field_name) {
    Line l;
    l.number(record, 10);
    l.put(' ');
    l.name(field_name, 10);
    l.put('\r');
    step(l);
}

void progress_waste(int32_t block) {
    Line l;
    l.name("", 10);
    l.put(' ');
    l.name("     waste", 10);
    l.put(' ');
    l.number(block, 10);
    l.put('\r');
    step(l);
}

// "%10ld %-10.10s %10ld": record, field name, block, the start of a block-order
// step line and of every report line.
static void record_field_block(Line& l, int32_t record, const char* field_name, int32_t block) {
    l.number(record, 10);
    l.put(' ');
    l.name(field_name, 10);
    l.put(' ');
    l.number(block, 10);
}

void progress_entry(int32_t record, const char* field_name, int32_t block) {
    Line l;
    record_field_block(l, record, field_name, block);
    l.put('\r');
    step(l);
}

void progress_set_quiet(bool quiet) { g_progress.quiet = quiet; }

void progress_line(const char* format, ...) {
    if (g_progress.quiet) return;
    if (g_progress.has_kept) {
        write_text(g_progress.kept, static_cast<int>(std::strlen(g_progress.kept)));
        g_progress.has_kept = false;
    }
    char line[160];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n > 0) write_text(line, std::min(n, static_cast<int>(sizeof line) - 1));
}

void print_fatal(const FatalReport& report) {
    (void)err_report(report.code, report.subject.c_str(), report.context.c_str(), report.errnum);
    if (fs_is_terminal(kSlotStderr) == 1) (void)fs_write(kSlotStderr, "\n", 1);
    fs_flush_all();
}

// No default in these switches: a new class or kind without a word fails the
// build (-Wswitch).
std::string_view class_word(MemoErrorClass cls) {
    switch (cls) {
        case MemoErrorClass::None: return "         ";
        case MemoErrorClass::Deleted: return "Deleted  ";
        case MemoErrorClass::Lost: return "Lost     ";
        case MemoErrorClass::TooBig: return "Too big  ";
        case MemoErrorClass::Dup: return "Dup      ";
        case MemoErrorClass::Overlap: return "Overlap  ";
        case MemoErrorClass::FreeLost: return "Free lost";
        case MemoErrorClass::FreeUsed: return "Free used";
        case MemoErrorClass::FreeLoop: return "Free loop";
    }
    return "?        ";   // a value no enumerator names
}

const char* kind_word(MemoKind kind) {
    switch (kind) {
        case MemoKind::Dbase3: return "III";
        case MemoKind::Dbase4: return "IV";
        case MemoKind::Fox: return "FOX";
    }
    return "?";   // the kind holds any byte a table gives
}

namespace {

struct ReportState {
    bool json = false;
    int32_t findings = 0;
    bool started = false;
    std::string table;
    bool table_known = false;
};

ReportState g_report;

}  // namespace


void report_start(bool json) {
    g_report = ReportState{};
    g_report.json = json;
    g_report.started = true;
}
int32_t report_findings() { return g_report.findings; }

void report_set_table(const char* name) {
    g_report.table = name != nullptr ? name : "";
    g_report.table_known = name != nullptr;
}

void print_table_error(const std::string& text) {
    ++g_report.findings;
    if (g_report.json) json_table_error(text);
    else (void)fs_printf(kSlotStdout, "\tTable error: %s\n", text.c_str());
}

void print_damaged_record(int32_t record, uint8_t first_byte) {
    ++g_report.findings;
    if (g_report.json) json_damaged_record(record, first_byte);
    else (void)fs_printf(kSlotStdout, "%10d Record damaged (first byte 0x%02X)\n", static_cast<int>(record), unsigned{first_byte});
}

void print_fatal_json(const FatalReport& report) {
    json_fatal(g_report.table_known ? g_report.table.c_str() : nullptr,
               err_text(report.code, report.subject.c_str(), report.context.c_str(), report.errnum).c_str(), 2);
}

void print_column_header() {
    if (g_report.json) return;
    fs_printf(kSlotStdout, "%10s %-10.10s %10s %10s %-4s %10s %10s %-s\n", "Record", "Field", "Block#", "File pos",
              "Type", "Length", "Blks", "Error");
}

void print_repair(const char* message) {
    if (g_report.json) json_repair(message);
    else (void)fs_printf(kSlotStdout, "\t%s\n", message);
}

void print_memo_line(const ReportLine& line) {
    if (line.cls != MemoErrorClass::None) ++g_report.findings;
    if (g_report.json) {
        json_memo_line(line);
        return;
    }
    // "%10ld %-10.10s %10ld %10ld %-4s", then "%10ld %10ld %-s\n" (or "?" for
    // the kind and both numbers when no block header goes with the line), put
    // together by hand: with /O or /I there is one line per memo.
    Line l;
    record_field_block(l, line.record, line.field, line.block);
    l.put(' ');
    l.number(line.position, 10);
    l.put(' ');
    if (line.read) {
        l.name(kind_word(line.read->kind), 4);
        l.number(line.read->length, 10);
        l.put(' ');
        l.number(line.read->blocks, 10);
    } else {
        l.name("?", 4);
        l.name("         ?", 10);
        l.put(' ');
        l.name("         ?", 10);
    }
    l.put(' ');
    l.put(class_word(line.cls));
    l.put('\n');
    (void)fs_write(kSlotStdout, l.text, static_cast<size_t>(l.len));
}

void print_overrun(const OverrunLine& line) {
    ++g_report.findings;
    if (g_report.json) {
        json_overrun_line(line);
        return;
    }
    (void)fs_printf(kSlotStdout, "\t   Record %d %s runs into %d memo(s) after it (block %d, %d bytes)\n",
                    static_cast<int>(line.record), line.field, static_cast<int>(line.memos),
                    static_cast<int>(line.block), static_cast<int>(line.length));
}
