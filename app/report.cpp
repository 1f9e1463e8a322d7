#include "app/report.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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
    if (n > 0) (void)fs_write(kSlotStderr, text, static_cast<uint16_t>(std::min(n, 0xFFFF)));
}

}  // namespace

namespace {

// A step line is written once per memo field of every record: it is put together
// here by hand, which costs a fraction of a formatted print.
struct Line {
    char text[128];
    int len = 0;

    // A number right-aligned in width columns (wider numbers take what they need).
    void number(int64_t value, int width) {
        char digits[21];
        int n = 0;
        uint64_t u = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (value < 0) digits[n++] = '-';
        for (int pad = width - n; pad > 0; --pad) text[len++] = ' ';
        while (n > 0) text[len++] = digits[--n];
    }
    // At most width characters of a name, left-aligned and blank-filled to width.
    void name(const char* s, int width) {
        const int n = static_cast<int>(strnlen(s, static_cast<size_t>(width)));
        std::memcpy(text + len, s, static_cast<size_t>(n));
        len += n;
        for (int pad = width - n; pad > 0; --pad) text[len++] = ' ';
    }
    void put(char c) { text[len++] = c; }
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

void fatal() {
    err_report(1);
    std::abort();   // not reached: err_report(1) ends the process
}

const char* kind_word(MemoKind kind) {
    switch (kind) {
        case MemoKind::Dbase3: return "III";
        case MemoKind::Dbase4: return "IV";
        case MemoKind::Fox: return "FOX";
        default: return "?";
    }
}

namespace {

struct ReportState {
    bool json = false;
    int32_t findings = 0;
};

ReportState g_report;

}  // namespace

void report_start(bool json) { g_report = ReportState{json, 0}; }
int32_t report_findings() { return g_report.findings; }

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
    const std::string_view word = kClassWords[static_cast<size_t>(line.cls)];
    for (char c : word) l.put(c);
    l.put('\n');
    (void)fs_write(kSlotStdout, l.text, static_cast<uint16_t>(l.len));
}
