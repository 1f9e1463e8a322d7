/*
 * Builds each object of the JSON Lines report as an ordered_json, whose members keep their order
 * of insertion, and passes it to one writer that puts it on standard output as a line. Names that
 * come as bytes go through put_name first, because the library's default dump throws on a string
 * that is not valid UTF-8. Absent values become null, except for a few summary members that are
 * left out when they do not apply. No state is kept between calls, so lines appear in the order of
 * the calls.
 */
#include "app/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/report.h"
#include "support/fs.h"
#include "support/text.h"

namespace {

using nlohmann::ordered_json;

// Whether bytes are well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<uint8_t>(s[i]);
        size_t n = 0;
        uint32_t cp = 0, min = 0;
        if (c < 0x80) { ++i; continue; }
        // C0 and C1 could only start an overlong form of a value below 0x80, and F5 upwards only a
        // value above 0x10FFFF, so they end in the last branch, as does a stray continuation byte
        // (80 to BF).
        if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1Fu; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0Fu; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07u; min = 0x10000; }
        else return false;
        // The n bytes after the lead byte must exist: for a name ending in E2 82, two bytes remain
        // and n is 2, so the cut-off sequence is refused before the loop reads past the end.
        if (s.size() - i <= n) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<uint8_t>(s[i + k]);
            if ((d & 0xC0u) != 0x80u) return false;
            cp = cp << 6 | (d & 0x3Fu);
        }
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below its min of
        // 0x800, and F4 90 80 80 to 0x110000.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// Puts a name from the files into o under key, as the header of json.h says.
void put_name(ordered_json& o, const char* key, std::string_view bytes) {
    if (valid_utf8(bytes)) {
        o[key] = std::string(bytes);
        return;
    }
    o[key] = latin1_to_utf8(bytes);
    o[std::string(key) + "_latin1"] = true;
}

// Without an indent, dump puts the object on a single line and escapes line breaks inside strings,
// so the newline added here is the only one.
void write_line(const ordered_json& o) {
    const std::string text = o.dump() + "\n";
    (void)fs_write(kSlotStdout, text.data(), text.size());
}

// A value of 0 is written as 0 and only an empty optional as null, so a reader can tell none from
// not counted.
template <typename T>
ordered_json or_null(const std::optional<T>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace

void json_memo_line(const ReportLine& line) {
    ordered_json o;
    o["line"] = "memo";
    o["record"] = line.record;
    // The report shows at most 10 characters of the name; so does the object.
    // A work record keeps the name blank-padded to 10 characters; the name is without them.
    std::string_view field(line.field, strnlen(line.field, 10));
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    put_name(o, "field", field);
    if (line.field_type != 0)
        o["field_type"] = std::string(1, line.field_type);
    else
        o["field_type"] = nullptr;
    o["block"] = line.block;
    o["position"] = line.position;
    if (line.read) {
        o["type"] = kind_word(line.read->kind);
        o["length"] = line.read->length;
        o["blocks"] = line.read->blocks;
    } else {
        o["type"] = nullptr;
        o["length"] = nullptr;
        o["blocks"] = nullptr;
    }
    if (line.cls == MemoErrorClass::None) {
        o["class"] = nullptr;
    } else {
        std::string_view word = class_word(line.cls);
        while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
        o["class"] = std::string(word);
    }
    write_line(o);
}

// The name is written as given, without the trimming json_memo_line does, so the caller must pass
// it unpadded.
void json_overrun_line(const OverrunLine& line) {
    ordered_json o;
    o["line"] = "overrun";
    o["record"] = line.record;
    put_name(o, "field", std::string_view(line.field, strnlen(line.field, 10)));
    o["block"] = line.block;
    o["length"] = line.length;
    o["memos"] = line.memos;
    write_line(o);
}

// The message bypasses put_name, so it must be valid UTF-8; otherwise the dump in write_line
// throws.
void json_repair(const char* message) {
    ordered_json o;
    o["line"] = "repair";
    o["repair"] = message;
    write_line(o);
}

void json_table_error(const std::string& text) {
    ordered_json o;
    o["line"] = "table";
    o["error"] = text;
    write_line(o);
}

void json_damaged_record(int32_t record, uint8_t first_byte) {
    ordered_json o;
    o["line"] = "record";
    o["record"] = record;
    o["error"] = "damaged";
    o["first_byte"] = first_byte;
    write_line(o);
}

void json_fatal(const char* table, const char* message, int status) {
    ordered_json o;
    o["line"] = "fatal";
    if (table != nullptr) put_name(o, "table", table);
    else o["table"] = nullptr;
    // The message holds file names: bytes, as every name here.
    put_name(o, "message", message);
    o["status"] = status;
    write_line(o);
}

void json_summary(const JsonSummary& s) {
    ordered_json o;
    o["line"] = "summary";
    o["memos"] = s.memos;
    o["blocks_used"] = or_null(s.blocks_used);
    o["wasted_bytes"] = or_null(s.wasted_bytes);
    o["wasted_blocks"] = or_null(s.wasted_blocks);
    o["errors"] = s.errors;
    o["fixed"] = s.fixed;
    put_name(o, "table", s.table);
    o["table_version"] = s.table_version;
    put_name(o, "memo", s.memo);
    o["memo_kind"] = s.memo_kind;
    if (s.undo_file) put_name(o, "undo_file", *s.undo_file);
    else o["undo_file"] = nullptr;
    if (s.repairs_refused) o["repairs_refused"] = true;
    if (s.salvaged) {
        ordered_json g;
        g["memos"] = s.salvaged->memos;
        g["bytes"] = s.salvaged->bytes;
        // put_name works on the inner object, so a dir_latin1 flag lands inside salvaged, beside
        // dir.
        put_name(g, "dir", s.salvaged->dir);
        o["salvaged"] = g;
    }
    write_line(o);
}

void json_undo(const JsonUndo& u) {
    ordered_json o;
    o["line"] = "undo";
    put_name(o, "undo_file", u.undo_file);
    put_name(o, "table", u.table);
    o["table_ranges"] = u.table_ranges;
    put_name(o, "memo", u.memo);
    o["memo_ranges"] = u.memo_ranges;
    o["entries"] = u.entries;
    o["forced"] = u.forced;
    write_line(o);
}
