#include "app/report.h"

#include <array>
#include <bit>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/digits.h"
#include "app/json.h"
#include "support/err.h"
#include "support/fs.h"

namespace {

// A step line is written once per memo field of every record: it is put together
// here by hand, which costs a fraction of a formatted print.  Blanks and digits
// go in as whole blocks of fixed size, the length then moved on by what counts.
struct Line {
    // The longest line is under 128 bytes; the pieces below store whole 16- and
    // 24-byte blocks past their end, which the rest of the room takes.
    static constexpr int kRoom = 192;
    char* text;
    int len = 0;

    explicit Line(char* room) : text(room) {}

    // A number right-aligned in width columns (wider numbers take what they need).
    void number(int64_t value, int width) {
        if (width == 10 && value >= 0 && value <= UINT32_MAX) {
            ten_digits(static_cast<uint32_t>(value));
            return;
        }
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
    void name(const char* s, int width) { name(s, static_cast<int>(strnlen(s, static_cast<size_t>(width))), width); }
    // The n characters of s, left-aligned and blank-filled to width.
    void name(const char* s, int n, int width) {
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
    void ten_digits(uint32_t v) {
        put_ten(text + len, v);
        len += 10;
    }
    void blanks(int n) {
        if (n <= 0) return;
        if (n <= 16) std::memcpy(text + len, kBlanks16, 16);
        else std::memset(text + len, ' ', static_cast<size_t>(n));
        len += n;
    }
};

// A line with its own room.
struct OwnLine : Line {
    char room[kRoom];
    OwnLine() : Line(room) {}
};

void write_text(const char* text, int n) {
    if (n > 0) (void)fs_write(kSlotStderr, text, static_cast<size_t>(n));
}

// "%10ld %-10.10s %10ld": record, field name, block, the start of a block-order
// step line and of every report line.
void record_field_block(Line& l, int32_t record, const char* field_name, int name_length, int32_t block) {
    l.number(record, 10);
    l.put(' ');
    l.name(field_name, name_length, 10);
    l.put(' ');
    l.number(block, 10);
}

// The three step lines.  Each has a fixed layout while its numbers are not
// negative (at most 10 digits then):
//   Record  "%10ld %-10.10s\r"           record in 0..9, name in 11..20
//   Waste   "%10s %10s %10ld\r"          "" and "waste", block in 22..31
//   Entry   "%10ld %-10.10s %10ld\r"     record in 0..9, name in 11..20, block in 22..31
enum class Form : uint8_t { None, Record, Waste, Entry };

// What one step line shows.
struct Step {
    Form form = Form::None;
    int32_t record = 0;
    int32_t block = 0;
    char name[10] = {};
    uint8_t name_length = 0;
};

constexpr int kNameAt = 11, kRecordEnd = 10, kBlockEnd = 32;

// The step line written last, kept so that the next one of its form changes
// only the digits and the name that differ.
struct KeptLine {
    Step shown;            // form None: nothing kept (or a line of a negative number)
    char text[40] = {};
    int len = 0;
};

// Whether two steps show the same name: the bytes past a name's length are
// zeros, so the whole arrays compare, in two loads each.
bool same_name(const Step& a, const Step& b) {
    static_assert(sizeof a.name == 10);
    uint64_t a8, b8;
    uint16_t a2, b2;
    std::memcpy(&a8, a.name, 8);
    std::memcpy(&b8, b.name, 8);
    std::memcpy(&a2, a.name + 8, 2);
    std::memcpy(&b2, b.name + 8, 2);
    return a8 == b8 && a2 == b2;
}

// A step line goes to standard error's buffer whole: the kept line is copied as
// a block of fixed size, of which its length counts.
void write_step(const KeptLine& k) {
    char* room = fs_room(kSlotStderr, sizeof k.text);
    if (room == nullptr) {
        write_text(k.text, k.len);
        return;
    }
    std::memcpy(room, k.text, sizeof k.text);
    (void)fs_commit(kSlotStderr, static_cast<uint16_t>(k.len));
}

// Puts now in the place of was, both right-aligned and ending before end: digits
// are written from the right until the rest of both numbers agree, and the
// places of digits that was had beyond now's become blanks.
void change_digits(char* end, uint32_t was, uint32_t now) {
    char* p = end;
    do {
        *--p = static_cast<char>('0' + now % 10);
        now /= 10;
        was /= 10;
    } while (now != was && now != 0);
    if (now == 0)
        for (; was != 0; was /= 10) *--p = ' ';
}

struct Progress {
    int terminal = -1;   // not yet asked
    std::chrono::steady_clock::time_point shown{};
    Step kept;           // on a terminal: the last step not shown (form None: none)
    KeptLine line;
    bool quiet = false;  // --quiet: nothing is written
};

Progress g_progress;

bool on_terminal() {
    if (g_progress.terminal < 0) g_progress.terminal = fs_is_terminal(kSlotStderr);
    return g_progress.terminal == 1;
}

// Writes the step line of s: the kept line changed in place when it has the
// same form, else put together whole.
void show(const Step& s) {
    KeptLine& k = g_progress.line;
    if (s.record < 0 || s.block < 0) {   // wider than the fixed layout: put together whole, nothing kept
        OwnLine l;
        if (s.form == Form::Waste) {
            l.name("", 10);
            l.put(' ');
            l.name("     waste", 10);
            l.put(' ');
            l.number(s.block, 10);
        } else {
            l.number(s.record, 10);
            l.put(' ');
            l.name(s.name, s.name_length, 10);
            if (s.form == Form::Entry) {
                l.put(' ');
                l.number(s.block, 10);
            }
        }
        l.put('\r');
        write_text(l.text, l.len);
        k.shown.form = Form::None;
        return;
    }
    if (k.shown.form != s.form) {
        // A new layout: zeros in the number places, which the changes below fill in.
        static constexpr std::string_view kRecord = "         0           \r";
        static constexpr std::string_view kWaste = "                waste          0\r";
        static constexpr std::string_view kEntry = "         0                     0\r";
        static_assert(kRecord.size() == 22 && kWaste.size() == kBlockEnd + 1 && kEntry.size() == kBlockEnd + 1);
        const std::string_view layout = s.form == Form::Record ? kRecord : s.form == Form::Waste ? kWaste : kEntry;
        std::memcpy(k.text, layout.data(), layout.size());
        k.len = static_cast<int>(layout.size());
        k.shown = Step{s.form, 0, 0, {}, 0};
    }
    if (s.form != Form::Waste) {
        if (s.record != k.shown.record)
            change_digits(k.text + kRecordEnd, static_cast<uint32_t>(k.shown.record), static_cast<uint32_t>(s.record));
        if (s.name_length != k.shown.name_length || !same_name(s, k.shown)) {
            std::memset(k.text + kNameAt, ' ', 10);
            std::memcpy(k.text + kNameAt, s.name, s.name_length);
        }
    }
    if (s.form != Form::Record && s.block != k.shown.block)
        change_digits(k.text + kBlockEnd, static_cast<uint32_t>(k.shown.block), static_cast<uint32_t>(s.block));
    k.shown = s;
    write_step(k);
}

// Whether a step line is to be written now: always, except on a terminal, where
// one is shown at most every 50 ms.
bool due() {
    if (!on_terminal()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - g_progress.shown < std::chrono::milliseconds(50)) return false;
    g_progress.shown = now;
    g_progress.kept.form = Form::None;
    return true;
}

// One step: nothing is looked at or put together before it is known that the
// line is written; a step not shown on a terminal keeps only its values.
void step(Form form, int32_t record, const char* field_name, int32_t block) {
    if (g_progress.quiet) return;
    Step s{form, record, block, {}, 0};
    const bool now = due();
    Step& to = now ? s : g_progress.kept;
    if (!now) to = s;
    if (field_name != nullptr) {   // at most 10 characters, a few bytes each time: copied one by one
        uint8_t n = 0;
        for (; n < sizeof to.name && field_name[n] != '\0'; ++n) to.name[n] = field_name[n];
        to.name_length = n;
    }
    if (now) show(s);
}

}  // namespace

void progress_record(int32_t record, const char* field_name) { step(Form::Record, record, field_name, 0); }

void progress_waste(int32_t block) { step(Form::Waste, 0, nullptr, block); }

void progress_waste_round(const std::vector<int32_t>& loop, size_t from, int64_t count) {
    if (g_progress.quiet || count <= 0 || loop.empty()) return;
    const size_t n = loop.size();
    if (on_terminal()) {
        progress_waste(loop[static_cast<size_t>((from + static_cast<uint64_t>(count - 1)) % n)]);
        return;
    }
    // Each step line changes only the digits that differ: millions of them cost
    // no read and little time.
    size_t at = from % n;
    for (int64_t i = 0; i < count; ++i) {
        progress_waste(loop[at]);
        at = at + 1 == n ? 0 : at + 1;
    }
}

void progress_entry(int32_t record, const char* field_name, int32_t block) {
    step(Form::Entry, record, field_name, block);
}

void progress_set_quiet(bool quiet) { g_progress.quiet = quiet; }

bool progress_quiet() { return g_progress.quiet; }

void progress_line(const char* format, ...) {
    if (g_progress.quiet) return;
    if (g_progress.kept.form != Form::None) {
        show(g_progress.kept);
        g_progress.kept.form = Form::None;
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

namespace {

// The Type column's four characters for a block header's kind.
uint32_t kind_column(MemoKind kind) {
    const char* four = "?   ";   // the kind holds any byte a table gives
    switch (kind) {
        case MemoKind::Dbase3: four = "III "; break;
        case MemoKind::Dbase4: four = "IV  "; break;
        case MemoKind::Fox: four = "FOX "; break;
    }
    uint32_t column;
    std::memcpy(&column, four, 4);
    return column;
}

// The Field column's ten characters: a field's name as a line gives it (see
// ReportLine), up to its first NUL, then blanks.
void put_field_column(char* at, const char* field) {
    char ten[10];
    std::memcpy(ten, field, 10);
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t first;
        uint16_t last;
        std::memcpy(&first, ten, 8);
        std::memcpy(&last, ten + 8, 2);
        // The lowest bit set in nul is the top bit of the first NUL byte.
        const uint64_t nul = (first - 0x0101010101010101ull) & ~first & 0x8080808080808080ull;
        if (nul != 0) {
            const uint64_t kept = ((nul & (~nul + 1)) - 1) >> 7;   // the bytes before that NUL
            first = (first & kept) | (0x2020202020202020ull & ~kept);
            last = 0x2020;
        } else if ((last & 0xFF) == 0) {
            last = 0x2020;
        } else if ((last >> 8) == 0) {
            last = static_cast<uint16_t>(last | 0x2000);
        }
        std::memcpy(at, &first, 8);
        std::memcpy(at + 8, &last, 2);
    } else {
        const size_t n = strnlen(ten, 10);
        std::memcpy(at, ten, n);
        std::memset(at + n, ' ', 10 - n);
    }
}

// The Class column's nine characters of each class, as class_word gives them:
// taken from here, a line costs no call and no switch.
constexpr size_t kClassCount = static_cast<size_t>(MemoErrorClass::FreeLoop) + 1;
const std::array<std::array<char, 9>, kClassCount> kClassColumns = [] {
    std::array<std::array<char, 9>, kClassCount> columns{};
    for (size_t i = 0; i < kClassCount; ++i)
        std::memcpy(columns[i].data(), class_word(static_cast<MemoErrorClass>(i)).data(), 9);
    return columns;
}();

// A report line whose numbers are none negative nor wider than 32 bits (every
// line of a sound file): each piece has its fixed place in the 80 bytes.
//   record 0..9, name 11..20, block 22..31, position 33..42, kind 44..47,
//   length 48..57, blocks 59..68, class 70..78, line feed 79
bool fixed_line(Line& l, const ReportLine& line) {
    const auto fits = [](int64_t v) { return v >= 0 && v <= int64_t{UINT32_MAX}; };
    if (!fits(line.record) || !fits(line.block) || !fits(line.position) ||
        (line.read && (!fits(line.read->length) || !fits(line.read->blocks))))
        return false;
    char* t = l.text;
    put_ten(t, static_cast<uint32_t>(line.record));
    t[10] = ' ';
    put_field_column(t + 11, line.field);
    t[21] = ' ';
    put_ten(t + 22, static_cast<uint32_t>(line.block));
    t[32] = ' ';
    put_ten(t + 33, static_cast<uint32_t>(line.position));
    t[43] = ' ';
    if (line.read) {
        const uint32_t kind = kind_column(line.read->kind);
        std::memcpy(t + 44, &kind, 4);
        put_ten(t + 48, static_cast<uint32_t>(line.read->length));
        put_ten(t + 59, static_cast<uint32_t>(line.read->blocks));
    } else {
        std::memcpy(t + 44, "?            ?          ?", 25);
    }
    t[58] = ' ';
    t[69] = ' ';
    const auto cls = static_cast<size_t>(line.cls);
    std::memcpy(t + 70, cls < kClassCount ? kClassColumns[cls].data() : class_word(line.cls).data(), 9);
    t[79] = '\n';
    l.len = 80;
    return true;
}

}  // namespace

void print_memo_line(const ReportLine& line) {
    if (line.cls != MemoErrorClass::None) ++g_report.findings;
    if (g_report.json) {
        json_memo_line(line);
        return;
    }
    // "%10ld %-10.10s %10ld %10ld %-4s", then "%10ld %10ld %-s\n" (or "?" for
    // the kind and both numbers when no block header goes with the line), put
    // together by hand: with /O or /I there is one line per memo.
    // The line is put together where it goes: at the end of standard output's buffer.
    char* room = fs_room(kSlotStdout, Line::kRoom);
    OwnLine own;
    Line l(room != nullptr ? room : own.room);
    if (fixed_line(l, line)) {
        if (room != nullptr) (void)fs_commit(kSlotStdout, static_cast<uint16_t>(l.len));
        else (void)fs_write(kSlotStdout, l.text, static_cast<size_t>(l.len));
        return;
    }
    record_field_block(l, line.record, line.field, static_cast<int>(strnlen(line.field, 10)), line.block);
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
    if (room != nullptr) (void)fs_commit(kSlotStdout, static_cast<uint16_t>(l.len));
    else (void)fs_write(kSlotStdout, l.text, static_cast<size_t>(l.len));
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
