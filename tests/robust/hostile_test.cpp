// The catalogue of hostile files: one table of cases, each a table and memo file
// (or something else where the memo file should be), a command line and the
// answer lines, with the result the run must give: its exit status and, for a
// fatal end, the exact report at the end of standard error, plus lines that
// standard output must hold.  Truncations of the table and of the memo file at
// every length of their headers and at record and block boundaries are generated
// into the same table.  Every run must end by itself (no signal, no hang); CI runs
// this under AddressSanitizer and UndefinedBehaviorSanitizer as well.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/robust/robust_util.h"

using namespace robust;

namespace {

struct Expect {
    int status = 0;
    std::string err_end;                 // with status 2: the fatal report, exactly
    std::vector<std::string> out_has;    // each must appear in standard output
    long lost = -1;                      // when not -1: report lines of class Lost
};

struct Case {
    std::string name;
    std::function<void(const TempDir&)> make;
    std::vector<std::string> args;       // the table name first
    std::string input;
    Expect expect;
    bool needs_non_root = false;         // permissions do not stop root
    std::vector<std::string> env = {};   // "NAME=value" entries for the run
};

// The base fixture: a dBASE IV table of three records whose NOTES point at the
// three memos of a memo file of 512-byte blocks.
Table base_table() {
    Table t;
    t.version = 0x8B;
    t.fields = {{"NAME", 'C', 8}, {"NOTES", 'M', 10}};
    t.records = {{"one", ptr(1)}, {"two", ptr(2)}, {"three", ptr(3)}};
    return t;
}

MemoFile base_memo() {
    MemoFile m(0x8B, 512, 0);
    m.append("first memo");
    m.append("second memo");
    m.append("third memo");
    m.next_free(m.end_block());
    return m;
}

std::function<void(const TempDir&)> files(Table t, Bytes memo) {
    return [t, memo](const TempDir& d) {
        write_file(d / "T.DBF", t.bytes());
        write_file(d / "T.DBT", memo);
    };
}

std::function<void(const TempDir&)> raw(Bytes table, Bytes memo, const std::string& memo_name = "T.DBT") {
    return [table, memo, memo_name](const TempDir& d) {
        write_file(d / "T.DBF", table);
        write_file(d / memo_name, memo);
    };
}

Expect fatal(const std::string& report) { return Expect{2, report, {}, -1}; }
Expect done(std::vector<std::string> out = {}, long lost = -1) { return Expect{0, "", std::move(out), lost}; }

const std::string kReadHeader = ktest::report(ErrCode::Read, "T.DBF dbf header info");
const std::string kLayout = ktest::report(ErrCode::Layout, "T.DBF header");
std::string table_error(const std::string& text) { return "\tTable error: " + text + "\n"; }
const std::string kReadField = ktest::report(ErrCode::Read, "T.DBF field");

// A table cut inside its header: inside a descriptor, the descriptor cannot be
// read; at the start of one, the fields read hold no record of the stored length;
// with every descriptor (the terminator too or not), the file holds no record.
Expect header_cut(size_t len, size_t descriptors_end, size_t count) {
    if (len < 32) return fatal(kReadHeader);
    if (len < descriptors_end && (len - 32) % 32 != 0) return fatal(kReadField);
    if (len < descriptors_end) return Expect{2, kLayout, {}, -1};
    return done({table_error("the header counts " + std::to_string(count) + " records, the file holds 0")}, 0);
}

std::vector<Case> catalogue() {
    std::vector<Case> c;
    const Table t0 = base_table();
    const MemoFile m0file = base_memo();
    const Bytes m0 = text(m0file.bytes());

    c.push_back({"sound files", files(t0, m0), {"T"}, "", done({"\t     # of memos: 3\n"}, 0)});

    // --- table header values ---------------------------------------------------
    // A header length the descriptors and the file size do not bear out is read
    // as they give it.
    for (int hl : {0, 1, 31}) {
        Table t = t0;
        t.header_length = hl;
        c.push_back({"header length " + std::to_string(hl), files(t, m0), {"T"}, "",
                     done({table_error("header length " + std::to_string(hl) + ", its fields give 97"),
                           "\t     # of memos: 3\n"}, 0)});
    }
    {
        Table t = t0;
        t.fields.clear();
        t.records = {{}};
        t.header_length = 32;
        c.push_back({"header length 32: no fields", files(t, m0), {"T"}, "",
                     Expect{2, ktest::report(ErrCode::Param, "T.DBF no memo fields in file"),
                            {table_error("header length 32, its fields give 33")}, -1}});
    }
    {
        Table t = t0;
        t.fields.clear();
        for (int i = 0; i < 257; ++i) t.fields.push_back({"C" + std::to_string(i), 'C', 1});
        t.fields.back() = {"NOTES", 'M', 10};
        t.records = {{}};
        // No terminator among the 256 slots a table holds: read as the header
        // says, the 256 fields before the memo field.
        c.push_back({"257 fields", files(t, m0), {"T"}, "",
                     fatal(ktest::report(ErrCode::Param, "T.DBF no memo fields in file"))});
        t.fields.erase(t.fields.begin());
        t.records = {std::vector<std::string>(255, "x")};
        t.records[0].push_back(ptr(1));
        c.push_back({"256 fields", files(t, m0), {"T"}, "", done({"\t    # of fields: 256\n"}, 0)});
    }
    {
        Table t = t0;
        t.header_length = 32 * 2000 + 1;   // field count 1999, far beyond the file
        // The records follow the header length, after zeros: read as stored.
        c.push_back({"header announces 1999 fields", files(t, m0), {"T"}, "", done({"\t     # of memos: 3\n"}, 0)});
    }
    {
        Table t = t0;
        // The records are written that short too: neither the fields' record
        // length nor the stored one reads the file.
        t.record_length = 5;   // the fields need 19
        c.push_back({"field lengths over the record length", files(t, m0), {"T"}, "",
                     Expect{2, kLayout, {table_error("record length 5, its fields give 19")}, -1}});
        t.record_length = 18;  // one byte short
        c.push_back({"field lengths one over the record length", files(t, m0), {"T"}, "",
                     Expect{2, kLayout, {table_error("record length 18, its fields give 19")}, -1}});
    }
    {
        Table t = t0;
        t.record_length = 0;
        c.push_back({"record length 0", files(t, m0), {"T"}, "",
                     Expect{2, kLayout, {table_error("record length 0, its fields give 19")}, -1}});
        t.record_length = 1;
        c.push_back({"record length 1", files(t, m0), {"T"}, "",
                     Expect{2, kLayout, {table_error("record length 1, its fields give 19")}, -1}});
        Table z = t0;
        z.fields = {{"NOTES", 'M', 0}};
        z.records = {{""}, {""}};
        c.push_back({"record length 1, memo field of length 0", files(z, m0), {"T"}, "",
                     done({"\t     # of memos: 0\n"}, 0)});
    }
    {
        Table t = t0;
        // The count is unsigned; the records the file holds are read.
        t.stored_count = 0x7FFFFFFF;
        c.push_back({"record count 2^31-1 over 3 records", files(t, m0), {"T"}, "",
                     done({table_error("the header counts 2147483647 records, the file holds 3"),
                           "\t     # of memos: 3\n"}, 0)});
        t.stored_count = 0xFFFFFFFF;
        c.push_back({"record count -1", files(t, m0), {"T"}, "",
                     done({table_error("the header counts 4294967295 records, the file holds 3"),
                           "\t     # of memos: 3\n"}, 0)});
        t.stored_count = 0x80000000;
        c.push_back({"record count -2^31", files(t, m0), {"T", "/F"}, "",
                     done({table_error("the header counts 2147483648 records, the file holds 3"),
                           "\t     # of memos: 3\n", "\t    total fixed: 1\n"}, 0)});
    }
    {
        // dBASE II form: the header is taken to be 521 bytes with 32 descriptors.
        Bytes t2(8, '\0');
        t2[0] = 2;
        put16(t2, 1, 1);
        put16(t2, 6, 11);
        Bytes d(16, '\0');
        std::memcpy(d.data(), "NOTES", 5);
        d[11] = 'M';
        d[12] = 10;
        t2 += d;
        c.push_back({"dBASE II form cut inside the descriptors", raw(t2 + "\r", m0), {"T"}, "",
                     fatal(kReadField)});
        Bytes full = t2;
        full.resize(521, '\0');
        full += " " + ptr(2) + "\x1a";
        c.push_back({"dBASE II form, one descriptor and 31 empty", raw(full, m0), {"T"}, "",
                     done({"\t    header size: 521 bytes\n", "\t     # of memos: 1\n"}, 0)});
    }
    {
        Table t = t0;
        t.records[1][1] = "   12AB   ";
        t.records[2][1] = "\xff\xfe\x01\x1a\x00garb";
        c.push_back({"pointers with letters and control bytes", files(t, m0), {"T", "/F"}, "",
                     done({"\tErrors in DBF fixed.\n"}, 2)});
    }

    // --- memo file: missing, not a file, header values ----------------------------
    c.push_back({"memo file missing", [t0](const TempDir& d) { write_file(d / "T.DBF", t0.bytes()); }, {"T"}, "",
                 fatal(ktest::report(ErrCode::Open, "T.DBT (No such file or directory)"))});
    c.push_back({"memo file is a directory",
                 [t0](const TempDir& d) {
                     write_file(d / "T.DBF", t0.bytes());
                     ::mkdir((d / "T.DBT").c_str(), 0755);
                 },
                 {"T", "/B"}, "", fatal(ktest::report(ErrCode::Open, "T.DBT (Is a directory)"))});
    c.push_back({"memo file unreadable",
                 [t0, m0](const TempDir& d) {
                     write_file(d / "T.DBF", t0.bytes());
                     write_file(d / "T.DBT", m0);
                     ::chmod((d / "T.DBT").c_str(), 0);
                 },
                 {"T"}, "", fatal(ktest::report(ErrCode::Open, "T.DBT (Permission denied)")), true});
    c.push_back({"work table name taken by a directory",
                 [t0, m0](const TempDir& d) {
                     files(t0, m0)(d);
                     ::mkdir((d / "_BLOCKS.DBF").c_str(), 0755);
                 },
                 {"T", "/X"}, "", fatal(ktest::report(ErrCode::Create, "_BLOCKS.DBF (Is a directory)")), false, {"_BLOCKS=1"}});
    c.push_back({"work table name taken by a directory, temporary work files",
                 [t0, m0](const TempDir& d) {
                     files(t0, m0)(d);
                     ::mkdir((d / "_BLOCKS.DBF").c_str(), 0755);
                 },
                 {"T", "/X"}, "", done({"\t     # of memos: 3\n"}, 0)});
    c.push_back({"work index name taken by a directory",
                 [t0, m0](const TempDir& d) {
                     files(t0, m0)(d);
                     ::mkdir((d / "_BLOCKS.NDX").c_str(), 0755);
                 },
                 {"T", "/O"}, "", fatal(ktest::report(ErrCode::Create, "_BLOCKS.NDX (Is a directory)")), false, {"_BLOCKS=1"}});
    c.push_back({"table is a directory", [](const TempDir& d) { ::mkdir((d / "T.DBF").c_str(), 0755); }, {"T"}, "",
                 fatal(ktest::report(ErrCode::Open, "T.DBF (Is a directory)"))});
    {
        Bytes b = m0;
        put32(b, 20, 0);
        c.push_back({"block size 0 in the header", raw(text(t0.bytes()), b), {"T"}, "",
                     fatal(ktest::report(ErrCode::ParamValue, "T.DBT block size 0"))});
        c.push_back({"block size 0 in the header, /R512", raw(text(t0.bytes()), b), {"T", "/R512"}, "", done({}, 0)});
        c.push_back({"block size 0 in the header, /R65536", raw(text(t0.bytes()), b), {"T", "/R65536"}, "",
                     fatal(ktest::report(ErrCode::ParamValue, "T.DBT block size 0"))});
        put32(b, 20, 1);
        c.push_back({"block size 1 in the header", raw(text(t0.bytes()), b), {"T", "/X"}, "",
                     done({"\t     block size: 1 bytes\n"})});
        put32(b, 20, 0x10000);   // only the low 16 bits count
        c.push_back({"block size 65536 in the header", raw(text(t0.bytes()), b), {"T"}, "",
                     fatal(ktest::report(ErrCode::ParamValue, "T.DBT block size 0"))});
    }
    for (const auto& [r, size] : std::vector<std::pair<std::string, int>>{
             {"/R1", 1}, {"/R65537", 1}, {"/R2", 2}, {"/R7", 7}, {"/R65535", 65535}})
        c.push_back({"block size through " + r, files(t0, m0), {"T", r, "/X", "/O"}, "",
                     done({"\t     block size: " + std::to_string(size) + " bytes\n"})});
    c.push_back({"/R0 is no override", files(t0, m0), {"T", "/R0"}, "", done({"\t     block size: 512 bytes\n"}, 0)});
    {
        Bytes b = m0;
        put32(b, 20, 0);
        c.push_back({"dBASE III memo with block size 0 in the header", raw(text(t0.bytes()), b), {"T", "/3"}, "",
                     done({"\t     block size: 512 bytes\n"})});
        MemoFile f(0xF5, 64, 0);
        f.append("fox");
        Bytes fb = chain_at_end(f);
        put32be(fb, 4, 0);
        Table ft = t0;
        ft.version = 0xF5;
        ft.records = {{"a", ptr(8)}};
        c.push_back({"FoxPro memo with block size 0", raw(text(ft.bytes()), fb, "T.FPT"), {"T"}, "",
                     fatal(ktest::report(ErrCode::ParamValue, "T.FPT block size 0"))});
        put32be(fb, 4, 1);
        c.push_back({"FoxPro memo with block size 1", raw(text(ft.bytes()), fb, "T.FPT"), {"T", "/X"}, "",
                     done({"\t    header size: 512 bytes\n"})});
        put32be(fb, 4, 1000);   // header size 1000: the memo at 512 lies inside it
        c.push_back({"FoxPro memo with block size 1000", raw(text(ft.bytes()), fb, "T.FPT"), {"T"}, "", done()});
    }

    // --- block numbers near 2^31, negative, and positions beyond 4 GiB ------------
    {
        Table t = t0;
        t.records = {{"max", "2147483647"}, {"over", "9999999999"}, {"neg", ptr(-1)}, {"min", "-214748364"},
                  {"wrap0", ptr(8388608)}, {"wrap1", ptr(8388609)}};
        // Positions are never wrapped: past 2^31 - 1 no block can be read, and a
        // negative block is lost; none of them reads another memo's block.
        c.push_back({"far and negative block numbers", files(t, m0), {"T", "/L2147483647", "/X", "/O"}, "",
                     done({"         1 NOTES      2147483647 1099511627264 ?            ?          ? Lost     \n",
                           "         3 NOTES              -1       -512 ?            ?          ? Lost     \n",
                           "         5 NOTES         8388608 4294967296 ?            ?          ? Lost     \n",
                           "         6 NOTES         8388609 4294967808 ?            ?          ? Lost     \n",
                           "\t     # of memos: 0\n"},
                          6)});
        c.push_back({"far and negative block numbers, default limit", files(t, m0), {"T", "/F"}, "", done()});
        c.push_back({"far and negative block numbers, speed", files(t, m0), {"T", "/S", "/L2147483647"}, "",
                     done({"\t     # of memos: 2\n"}, 4)});
        c.push_back({"limit -1", files(t0, m0), {"T", "/L-1"}, "", done({}, 3)});
        c.push_back({"limit -2147483648 /T", files(t0, m0), {"T", "/L-2147483648", "/T"}, "", done({}, 3)});
    }
    {
        Table t = t0;
        t.records = {{"big", ptr(1)}};
        MemoFile m(0x8B, 512, 0);
        Bytes h("\xff\xff\x08\x00\xff\xff\xff\x7f", 8);   // length 2^31 - 1
        m.append_raw(h);
        c.push_back({"memo length 2^31-1", files(t, chain_at_end(m)), {"T", "/B", "/X"}, "40\n", done({"Too big  "})});
        Bytes h2("\xff\xff\x08\x00\x00\x00\x00\x80", 8);  // length below -2^31 + 8
        MemoFile m2(0x8B, 512, 0);
        m2.append_raw(h2);
        c.push_back({"memo length -2^31-8", files(t, chain_at_end(m2)), {"T", "/F", "/O"}, "", done({"IV  2147483640    4194304 Too big  "})});
        MemoFile f(0xF5, 1, 0);
        Bytes fh(8, '\0');
        put32be(fh, 0, 1);
        put32be(fh, 4, 0x7FFFFFFF);
        f.append_raw(fh);
        Table ft = t0;
        ft.version = 0xF5;
        ft.records = {{"a", ptr(512)}};
        c.push_back({"FoxPro memo length 2^31-1 at block size 1", raw(text(ft.bytes()), chain_at_end(f), "T.FPT"),
                     {"T", "/T", "/L2147483647"}, "2147483647\n", done({"Too big  "})});
    }

    {
        // The operator's answer ends a dBASE III memo only where it fits: its
        // terminator inside the file.  A memo running to the end of the file
        // takes at most one byte less than its length; any other answer is
        // refused before anything is written, however far it points.
        MemoFile m(0x83, 512, 0);
        m.raw(20, ktest::le32(512));   // a block size where dBASE IV keeps it
        m.append_raw(std::string(512, 'x'));   // no terminator: too big
        const Bytes mb = chain_at_end(m);
        Table t = t0;
        t.version = 0x83;
        t.records = {{"a", ptr(1)}};
        for (const char* answer :
             {"1000\n", "512\n", "-5\n", "\n", "abc\n", "99999999999999999999\n", "2147483136\n"})
            c.push_back({std::string("dBASE III answer ") + answer, files(t, mb), {"T", "/B"}, answer,
                         done({"\tAnswer not taken: memo left as it is.\n"})});
        c.push_back({"dBASE III answer 511", files(t, mb), {"T", "/T"}, "511\n", done({"\tErrors in DBT fixed.\n"})});
    }

    // --- free chains -------------------------------------------------------------
    {
        MemoFile m = m0file;
        m.append_free(5);   // 4 -> 5
        m.append_free(4);   // 5 -> 4
        m.next_free(4);
        c.push_back({"free chain loop through the whole limit", files(t0, text(m.bytes())), {"T"}, "", done({"Free loop"})});
        c.push_back({"free chain loop, /L100000", files(t0, text(m.bytes())), {"T", "/L100000", "/B"}, "",
                     done({"Free loop", "\t   total errors: 1 \a\n"})});
        m.next_free(0xFFFF);
        c.push_back({"chain start 65535", files(t0, text(m.bytes())), {"T"}, "", done({}, 0)});
        m.next_free(0xFFFFFFFF);
        c.push_back({"chain start -1", files(t0, text(m.bytes())), {"T"}, "", done({"Free lost"})});
        m.next_free(0x80000000);
        // A negative link is lost; its position is never wrapped to the file header.
        c.push_back({"chain start -2^31", files(t0, text(m.bytes())), {"T"}, "",
                     done({"waste      -2147483648 -1099511627776 ?            ?          ? Free lost"})});
        m.next_free(1000);
        c.push_back({"chain start beyond the limit", files(t0, text(m.bytes())), {"T"}, "", done({"Free lost"})});
        m.next_free(2);
        c.push_back({"chain start in a memo", files(t0, text(m.bytes())), {"T"}, "", done({"Free used"})});
        MemoFile self = m0file;
        self.append_free(4);   // 4 -> 4
        self.next_free(4);
        c.push_back({"free block linking to itself", files(t0, text(self.bytes())), {"T", "/L2000"}, "", done({"Free loop"})});
    }

    // --- names -----------------------------------------------------------------
    {
        const Bytes tb = text(t0.bytes()), mb = m0;
        c.push_back({"names with a blank and a byte above 127",
                     [tb, mb](const TempDir& d) {
                         write_file(d / "my t\xe9" "ble.dbf", tb);
                         write_file(d / "my t\xe9" "ble.DBT", mb);
                     },
                     {"my t\xe9" "ble.dbf"}, "", done({"\t       DBT name: my t\xe9" "ble.DBT\n"}, 0)});
        c.push_back({"directory with a dot, table without extension",
                     [tb, mb](const TempDir& d) {
                         ::mkdir((d / "sub.dir").c_str(), 0755);
                         write_file(d / "sub.dir/T.DBF", tb);
                         write_file(d / "sub.dir/T.DBT", mb);
                     },
                     {"sub.dir/T", "/F"}, "", done({"\t       DBT name: sub.dir/T.DBT\n"}, 0)});
        c.push_back({"backslash in a file name",
                     [tb, mb](const TempDir& d) {
                         write_file(d / "dir.x\\T.DBF", tb);
                         write_file(d / "dir.x\\T.DBT", mb);
                     },
                     {"dir.x\\T", "/B"}, "", done({"\t       DBF name: dir.x\\T.DBF\n"}, 0)});
        c.push_back({"name ending in a dot",
                     [tb, mb](const TempDir& d) {
                         write_file(d / "T.", tb);
                         write_file(d / "T.DBT", mb);
                     },
                     {"T.", "/F"}, "", done({"\t       DBF name: T.\n", "\t       DBT name: T.DBT\n"}, 0)});
        const std::string long_name(100, 'N');
        c.push_back({"table name of 100 characters",
                     [tb, mb, long_name](const TempDir& d) {
                         write_file(d / (long_name + ".DBF"), tb);
                         write_file(d / (long_name + ".DBT"), mb);
                     },
                     {long_name}, "", done({}, 0)});
        c.push_back({"table name of 76 characters",
                     [tb, mb](const TempDir& d) {
                         write_file(d / (std::string(76, 'M') + ".DBF"), tb);
                         write_file(d / (std::string(76, 'M') + ".DBT"), mb);
                     },
                     {std::string(76, 'M')}, "", done({}, 0)});
        c.push_back({"empty table name", files(t0, m0), {""}, "",
                     fatal(ktest::report(ErrCode::Open, ".DBF (No such file or directory)"))});
        Table t = t0;
        t.fields[1].name = "NOTESNOTESX";   // 11 bytes: no NUL inside the name field
        c.push_back({"field name without its NUL", files(t, m0), {"T", "/I"}, "", done({" NOTESNOTES "}, 0)});
        t.fields[1].name = std::string("\x1b[2J\xff\x01\x7f", 7);
        c.push_back({"field name of control bytes", files(t, m0), {"T", "/X", "/O"}, "", done({}, 0)});
    }
    {
        // Memo texts with every byte value, in a dBASE III file read by the end scan.
        MemoFile m(0x83, 512, 0);
        m.raw(20, ktest::le32(512));   // a block size where dBASE IV keeps it
        Bytes all;
        for (int i = 1; i < 256; ++i)
            if (i != 0x1A) all += static_cast<char>(i);
        m.append_raw(all + all + "\x1a");
        Table t = t0;
        t.version = 0x83;
        t.records = {{"a", ptr(1)}};
        c.push_back({"dBASE III memo of every byte value", files(t, chain_at_end(m)), {"T", "/I"}, "", done({"III        508          1"})});
    }

    // --- truncations -------------------------------------------------------------
    {
        const Bytes tb = text(t0.bytes()), mb = m0;
        const size_t hl = t0.header_size(), rl = t0.record_size(), n = t0.records.size();
        for (size_t len = 0; len <= hl; ++len)
            c.push_back({"table cut at " + std::to_string(len), raw(tb.substr(0, len), mb), {"T"}, "",
                         header_cut(len, 32 + 32 * t0.fields.size(), n)});
        for (size_t rec = 1; rec <= n; ++rec) {
            const size_t len = hl + rec * rl;
            const std::string holds = "the header counts 3 records, the file holds ";
            c.push_back({"table cut after record " + std::to_string(rec), raw(tb.substr(0, len), mb), {"T", "/F"}, "",
                         rec < n ? done({table_error(holds + std::to_string(rec))}, 0) : done({}, 0)});
            c.push_back({"table cut inside record " + std::to_string(rec), raw(tb.substr(0, len - 1), mb), {"T"}, "",
                         done({table_error(holds + std::to_string(rec - 1))}, 0)});
        }
        const size_t mh = m0file.header_size();
        for (size_t len = 0; len <= mh; ++len) {
            if (len < 24) {
                c.push_back({"memo cut at " + std::to_string(len), raw(tb, mb.substr(0, len)), {"T"}, "",
                             fatal(ktest::report(ErrCode::Read, "T.DBT dbt setup"))});
            } else if (len < mh) {
                c.push_back({"memo cut at " + std::to_string(len), raw(tb, mb.substr(0, len)), {"T", "/T"}, "",
                             done({"Free lost", "\t   total errors: 4 \a\n"}, 3)});
            }
        }
        for (long blocks = 1; blocks <= static_cast<long>(m0file.end_block()); ++blocks) {
            const size_t len = static_cast<size_t>(blocks) * m0file.block_size;
            c.push_back({"memo cut after block " + std::to_string(blocks - 1), raw(tb, mb.substr(0, len)), {"T"}, "",
                         done({}, 4 - blocks)});
            c.push_back({"memo cut inside block " + std::to_string(blocks), raw(tb, mb.substr(0, len + 5)), {"T", "/X"},
                         "", done()});
        }
    }
    {
        // A table of the later FoxPro form: binary pointers of width 4, and 263 bytes
        // after the terminator that hold no descriptors.  Cut at every length of
        // its header, the open ends at the descriptors (the terminator included)
        // and the rewrite of /F on what is left ends in a report, never a crash.
        Table t;
        t.version = 0x30;
        t.fields = {{"NAME", 'C', 8}, {"NOTES", 'M', 4}};
        t.header_length = 33 + 32 * 2 + 263;
        MemoFile m(0xF5, 64, 0);
        for (const char* memo_text : {"first memo", "second memo"}) {
            Bytes p(4, '\0');
            put32(p, 0, m.append(memo_text));
            t.records.push_back({memo_text, p});
        }
        const Bytes tb = text(t.bytes()), mb = chain_at_end(m);
        c.push_back({"later FoxPro table", raw(tb, mb, "T.FPT"), {"T", "/I"}, "",
                     done({"FOX         10          1", "\t    # of fields: 2\n"}, 0)});
        for (size_t len = 0; len <= t.header_size(); ++len) {
            Expect e = header_cut(len, 32 + 32 * 2, 2);
            if (len >= 96) e.out_has = {table_error("the header counts 2 records, the file holds 0")};
            // Cut right after two records' bytes past the terminator, the file fits
            // the header length the terminator gives: its zeros read as records.
            if (len == 97 + 2 * 13)
                e.out_has = {table_error("header length 360, its fields give 97"), " Record damaged (first byte 0x00)\n"};
            c.push_back({"later FoxPro table cut at " + std::to_string(len), raw(tb.substr(0, len), mb, "T.FPT"),
                         {"T", "/F"}, "", e});
        }
    }
    return c;
}

TEST(HostileFiles, Catalogue) {
    const auto cases = catalogue();
    const bool root = ::geteuid() == 0;
    std::vector<RunResult> results(cases.size());
    parallel_for(cases.size(), [&](size_t i) {
        const Case& k = cases[i];
        if (k.needs_non_root && root) return;
        TempDir d;
        if (!d.ok()) return;
        k.make(d);
        results[i] = run(KORVELIN_EXE, k.args, d.path(), k.input, k.env, 30);
    });
    size_t ran = 0, skipped = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        const RunResult& r = results[i];
        SCOPED_TRACE(k.name);
        if (k.needs_non_root && root) {
            ++skipped;
            continue;
        }
        ++ran;
        if (r.timed_out() || r.signal != 0 || r.status < 0) {
            ADD_FAILURE() << (r.timed_out() ? "no end within 30 s" : "ended by signal " + std::to_string(r.signal))
                          << "\n" << r.err;
            continue;
        }
        if (k.expect.status >= 0) {
            EXPECT_EQ(r.status, k.expect.status) << r.err;
        } else {
            EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status;
        }
        if (r.status == 2) {
            // A fatal end is always a report of its own: message, subject, context.
            EXPECT_TRUE(r.err.find("Error in ") != std::string::npos || r.err.find("Table ") != std::string::npos)
                << r.err;
            if (!k.expect.err_end.empty()) {
                const std::string& e = k.expect.err_end;
                EXPECT_TRUE(r.err.size() >= e.size() && r.err.compare(r.err.size() - e.size(), e.size(), e) == 0)
                    << "standard error ends: " << r.err.substr(r.err.size() > 120 ? r.err.size() - 120 : 0);
            }
        }
        for (const auto& s : k.expect.out_has) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
        if (k.expect.lost >= 0) {
            EXPECT_EQ(count_lines_ending(r.out, "Lost     "), static_cast<size_t>(k.expect.lost)) << r.out;
        }
    }
    std::printf("[ catalogue ] %zu cases, %zu run, %zu skipped (running as root)\n", cases.size(), ran, skipped);
    RecordProperty("cases", static_cast<int>(cases.size()));
}

// A table or memo file that has a work file's name is not replaced by a kept
// work file: the run stops with a fatal report before creating anything, and the
// table and memo file are left as they were.  With temporary work files (no
// _BLOCKS) the names are free and the table is checked.
TEST(HostileFiles, TableNamedLikeAWorkFileSurvives) {
    const Bytes tb = text(base_table().bytes()), mb = text(base_memo().bytes());
    for (const char* table : {"_BLOCKS", "_BLOCKS.NDX"}) {
        SCOPED_TRACE(table);
        TempDir d;
        const std::string base = std::string(table).substr(0, 7);
        write_file(d / (std::string(table) == "_BLOCKS" ? "_BLOCKS.DBF" : table), tb);
        write_file(d / (base + ".DBT"), mb);
        const auto before = files_of(d);
        const RunResult r = run(KORVELIN_EXE, {table, "/X"}, d.path(), "", {"_BLOCKS=1"});
        EXPECT_EQ(r.status, 2) << r.err;
        const std::string work = std::string(table) == "_BLOCKS" ? "_BLOCKS.DBF" : "_BLOCKS.NDX";
        const std::string report = ktest::report(ErrCode::Exists, work + " create");
        EXPECT_TRUE(r.err.size() >= report.size() && r.err.compare(r.err.size() - report.size(), report.size(), report) == 0)
            << r.err;
        EXPECT_EQ(files_of(d), before);

        const RunResult temporary = run(KORVELIN_EXE, {table, "/X"}, d.path());
        EXPECT_EQ(temporary.status, 0) << temporary.err;
        EXPECT_NE(temporary.out.find("\t     # of memos: 3\n"), std::string::npos) << temporary.out;
        EXPECT_EQ(files_of(d), before);
    }
}

}  // namespace
