// --json against the text report: the same run made twice, once as text and
// once with --json, on the same input files.  Every JSON line is parsed back
// by a JSON reader, and the objects must say what the text says: the report
// lines column by column, the repair messages in their places, the summary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/testlib.h"

namespace {

using nlohmann::json;

// One item of the report, as the text shows it or as a JSON object gives it.
struct Item {
    std::string what;   // "memo", "overrun" or "repair"
    std::string text;   // the report line's columns, or the repair message
    bool operator==(const Item&) const = default;
};

void PrintTo(const Item& i, std::ostream* os) { *os << i.what << ": [" << i.text << "]"; }

struct Summary {
    long memos = 0;
    std::optional<long> blocks_used, wasted_bytes, wasted_blocks;
    long errors = 0;
    std::optional<long> fixed;   // the text shows it only when there were errors
    std::string table, memo, memo_kind;
};

// The bytes of a name member: the text itself, or with "<key>_latin1" the
// bytes whose numbers are the text's characters.
std::string name_bytes(const json& o, const std::string& key) {
    const std::string text = o.at(key);
    if (!o.value(key + "_latin1", false)) return text;
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
            i += 1;
        } else {
            // Characters up to U+00FF take two bytes in UTF-8: 110000xx 10xxxxxx.
            EXPECT_TRUE(c == 0xC2 || c == 0xC3) << "not a Latin-1 character";
            if (i + 1 >= text.size()) break;
            bytes.push_back(static_cast<char>((c & 0x03) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
            i += 2;
        }
    }
    return bytes;
}

std::string number_or_q(const json& v, int width) {
    return v.is_null() ? ktest::fmt("%*s", width, "?") : ktest::fmt("%*lld", width, v.get<long long>());
}

// The text of a report line rebuilt from its object, column by column, so that
// it compares with the line the text run printed.
std::string columns(const json& o) {
    const std::string field = name_bytes(o, "field");
    std::string type = o["type"].is_null() ? "?" : o["type"].get<std::string>();
    std::string cls = o["class"].is_null() ? "" : o["class"].get<std::string>();
    return ktest::fmt("%10lld %-10.10s %10lld %10lld %-4s%s %s %-9s", o["record"].get<long long>(), field.c_str(),
                      o["block"].get<long long>(), o["position"].get<long long>(), type.c_str(),
                      number_or_q(o["length"], 10).c_str(), number_or_q(o["blocks"], 10).c_str(), cls.c_str());
}

// The text report's items and summary.
void read_text(std::string out, std::vector<Item>& items, Summary& s) {
    // The memo length question has no line end of its own: what follows it goes on its line.
    out = std::regex_replace(out, std::regex("\tWhat is the length of this memo \\(\\d+ is a safe guess\\)\\? \n?"), "");
    const std::vector<std::string> lines = ktest::lines(out);
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind("    Record Field", 0) != 0) {
        std::smatch m;
        if (std::regex_match(lines[i], m, std::regex("\t       DBF name: (.*)"))) s.table = m[1];
        if (std::regex_match(lines[i], m, std::regex("\t       DBT name: (.*)"))) s.memo = m[1];
        if (std::regex_match(lines[i], m, std::regex("\t       DBT type: (.*)")))
            s.memo_kind = m[1] == "dBASE III" ? "III" : m[1] == "dBASE IV" ? "IV" : m[1] == "FOXPRO" ? "FOX" : "?";
        ++i;
    }
    for (++i; i < lines.size() && !lines[i].empty(); ++i) {
        if (lines[i].rfind("\t   Record ", 0) == 0) items.push_back({"overrun", lines[i].substr(1)});
        else if (lines[i][0] == '\t') items.push_back({"repair", lines[i].substr(1)});
        else items.push_back({"memo", lines[i]});
    }
    for (; i < lines.size(); ++i) {
        std::smatch m;
        const std::string& l = lines[i];
        if (std::regex_match(l, m, std::regex("\t     # of memos: (-?\\d+)"))) s.memos = std::stol(m[1]);
        if (std::regex_match(l, m, std::regex("\t    blocks used: (-?\\d+)"))) s.blocks_used = std::stol(m[1]);
        if (std::regex_match(l, m, std::regex("\t   wasted space: (-?\\d+) byte\\(s\\) \\((-?\\d+) block\\(s\\)\\)"))) {
            s.wasted_bytes = std::stol(m[1]);
            s.wasted_blocks = std::stol(m[2]);
        }
        if (std::regex_match(l, m, std::regex("\t   total errors: (-?\\d+) \x07"))) s.errors = std::stol(m[1]);
        if (std::regex_match(l, m, std::regex("\t    total fixed: (-?\\d+)"))) s.fixed = std::stol(m[1]);
    }
}

std::optional<long> opt(const json& v) { return v.is_null() ? std::nullopt : std::optional<long>(v.get<long>()); }

// The JSON run's items and summary; every line must parse and be an object.
void read_json(const std::string& out, std::vector<Item>& items, Summary& s, bool& has_summary) {
    has_summary = false;
    for (const std::string& line : ktest::lines(out)) {
        SCOPED_TRACE(line);
        ASSERT_FALSE(has_summary) << "a line after the summary";
        const json o = json::parse(line);   // throws on anything but one valid JSON text
        ASSERT_TRUE(o.is_object());
        const std::string what = o.at("line");
        if (what == "memo") {
            for (const char* k : {"record", "field", "block", "position", "type", "length", "blocks", "class"})
                EXPECT_TRUE(o.contains(k)) << k;
            items.push_back({"memo", columns(o)});
        } else if (what == "overrun") {
            items.push_back({"overrun", ktest::fmt("   Record %lld %s runs into %lld memo(s) after it (block %lld, %lld bytes)",
                                                   o.at("record").get<long long>(), name_bytes(o, "field").c_str(),
                                                   o.at("memos").get<long long>(), o.at("block").get<long long>(),
                                                   o.at("length").get<long long>())});
        } else if (what == "repair") {
            items.push_back({"repair", o.at("repair")});
        } else {
            ASSERT_EQ(what, "summary");
            has_summary = true;
            s.memos = o.at("memos");
            s.blocks_used = opt(o.at("blocks_used"));
            s.wasted_bytes = opt(o.at("wasted_bytes"));
            s.wasted_blocks = opt(o.at("wasted_blocks"));
            s.errors = o.at("errors");
            if (s.errors != 0) s.fixed = o.at("fixed").get<long>();
            s.table = name_bytes(o, "table");
            s.memo = name_bytes(o, "memo");
            s.memo_kind = o.at("memo_kind");
            EXPECT_TRUE(o.at("table_version").is_number_unsigned());
        }
    }
}

struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string files;   // a readable description (tests/golden/README.md)
    std::string input;   // standard input, answers to the memo length question
};

// A memo file of five blocks: sound memos at 1 and 2, a memo at 3 that runs
// past the end, and a free chain that leads out of the file.
const std::string kFiles = R"(
table T.DBF 0x8B
  field NAME C 6
  field NOTES M 10
  field MORE M 10
  record Anna "         1" ""
  record Bert "        99" "         2"
  record Cleo "         1" "        xy"
  record Dora "         3" ""
  record Emil "         2" "         0"
memo T.DBT 0x8B 512 4
  dbase4 1 "hello"
  dbase4 2 "world"
  dbase4-header 3 1000
  free 4 77
  blocks 5
)";

const std::string kClean = R"(
table T.DBF 0x83
  field NOTES M 10
  pointers NOTES 1 - 2
memo T.DBT 0x83 512 3
  dbase3 1 "one"
  dbase3 2 "two"
  blocks 3
)";

TEST(Json, LinesSayWhatTheTextReportSays) {
    const std::vector<Case> cases = {
        {"clean", {"T.DBF"}, kClean, ""},
        {"clean, every memo", {"T.DBF", "/I", "/O"}, kClean, ""},
        {"findings", {"T.DBF"}, kFiles, ""},
        {"findings in block order", {"T.DBF", "/X", "/I"}, kFiles, ""},
        {"listing in block order", {"T.DBF", "/O"}, kFiles, ""},
        {"repairs with an answer", {"T.DBF", "/B"}, kFiles, "600\n"},
        {"memo repair without an answer", {"T.DBF", "/T"}, kFiles, ""},
        {"speed mode", {"T.DBF", "/S"}, kFiles, ""},
        {"from record 3", {"T.DBF", "/J3"}, kFiles, ""},
        {"block limit", {"T.DBF", "/L2", "/I"}, kFiles, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto files = ktest::describe(c.files, &error);
        ASSERT_EQ(error, "");

        ktest::TempDir text_dir, json_dir;
        text_dir.put(files);
        json_dir.put(files);
        std::vector<std::string> json_args = c.args;
        json_args.insert(json_args.begin() + 1, "--json");
        const ktest::RunResult text = ktest::run_program(KORVELIN_EXE, text_dir.path(),
                                                         ktest::Invocation(c.args).with_input(c.input));
        const ktest::RunResult js = ktest::run_program(KORVELIN_EXE, json_dir.path(),
                                                       ktest::Invocation(json_args).with_input(c.input));
        ASSERT_EQ(text.status, 0);
        ASSERT_EQ(js.status, 0);
        // The same run: the same files after it (the undo files name their own
        // directories, so only their presence is compared), the same progress on
        // standard error.
        auto json_files = json_dir.files(), text_files = text_dir.files();
        EXPECT_EQ(json_files.erase("T.DBF.undo"), text_files.erase("T.DBF.undo"));
        EXPECT_EQ(json_files, text_files);

        std::vector<Item> text_items, json_items;
        Summary ts, jsum;
        read_text(text.out, text_items, ts);
        bool has_summary = false;
        ASSERT_NO_FATAL_FAILURE(read_json(js.out, json_items, jsum, has_summary));
        EXPECT_TRUE(has_summary);
        EXPECT_EQ(json_items, text_items);
        EXPECT_EQ(jsum.memos, ts.memos);
        EXPECT_EQ(jsum.blocks_used, ts.blocks_used);
        EXPECT_EQ(jsum.wasted_bytes, ts.wasted_bytes);
        EXPECT_EQ(jsum.wasted_blocks, ts.wasted_blocks);
        EXPECT_EQ(jsum.errors, ts.errors);
        EXPECT_EQ(jsum.fixed, ts.fixed);
        EXPECT_EQ(jsum.table, ts.table);
        EXPECT_EQ(jsum.memo, ts.memo);
        EXPECT_EQ(jsum.memo_kind, ts.memo_kind);

        // The question goes to standard error, after the progress lines it interrupts.
        const std::string question = "\tWhat is the length of this memo (504 is a safe guess)? ";
        const bool asked = text.out.find(question) != std::string::npos;
        EXPECT_EQ(js.out.find(question), std::string::npos);
        EXPECT_EQ(js.err.find(question) != std::string::npos, asked);
        // Without an answer a line end follows the question.
        const std::string err = std::regex_replace(
            js.err, std::regex("\tWhat is the length of this memo \\(504 is a safe guess\\)\\? \n?"), "");
        EXPECT_EQ(err, text.err);
    }
}

// Names are bytes: a field name and a file name that are not UTF-8 come back
// byte for byte from their Latin-1 text; UTF-8 names stay as they are, unflagged.
TEST(Json, NamesThatAreNotUtf8ComeBackByteForByte) {
    const std::string table = "T\xE9.DBF", memo = "T\xE9.DBT";
    const std::string latin = "N\xD6TES", utf8 = "N\xC3\x96";
    ktest::Table t{0x8B, {{latin, 'M', 10}, {utf8, 'M', 10}}};
    t.records = {{ktest::ptr(7), ktest::ptr(8)}};
    ktest::MemoFile m{ktest::kDbase4, 512, 65535};
    m.dbase4(1, "x").blocks(2);
    ktest::TempDir dir;
    dir.write(table, t.bytes());
    dir.write(memo, m.bytes());
    const ktest::RunResult r = ktest::run_program(KORVELIN_EXE, dir.path(), ktest::Invocation({table, "--json"}));
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> lines = ktest::lines(r.out);
    ASSERT_EQ(lines.size(), 3u);

    const json a = json::parse(lines[0]), b = json::parse(lines[1]), s = json::parse(lines[2]);
    EXPECT_EQ(name_bytes(a, "field"), latin);
    EXPECT_TRUE(a.at("field_latin1"));
    EXPECT_EQ(a.at("class"), "Lost");
    EXPECT_EQ(b.at("field"), utf8);
    EXPECT_FALSE(b.contains("field_latin1"));
    EXPECT_EQ(name_bytes(s, "table"), table);
    EXPECT_EQ(name_bytes(s, "memo"), memo);
    EXPECT_EQ(s.at("table_version"), 0x8B);
    EXPECT_EQ(s.at("memo_kind"), "IV");
    EXPECT_EQ(s.at("errors"), 2);
}

}  // namespace
