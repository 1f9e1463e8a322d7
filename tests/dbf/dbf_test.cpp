// The table object: header forms, open and its refusals, positioning, record
// reads, rewrites and appends, the header rewrite, the description lines and
// the single header values.
#include <cerrno>

#include "tests/dbf/dbf_fixture.h"

namespace dbftest {
namespace {

// Three records of a two-field table: NAME C(5), QTY N(3).
Table small_table() {
    Table t = table3();
    t.version = 0x83;
    t.fields = {{"NAME", 'C', 5}, {"QTY", 'N', 3}};
    t.raw_records = {" ALPHA001", " BETA 002", "*GAMMA003"};
    return t;
}

TablePtr open_table(const std::string& path, OpenFor open_for, int expect = 0) {
    TablePtr t(dbf_alloc());
    EXPECT_EQ(dbf_open(t.get(), path.c_str(), open_for), expect) << err_now();
    return t;
}

std::string record_text(const DbfTable* t) {
    return std::string(reinterpret_cast<const char*>(dbf_record_buffer(t)), dbf_record_length(t));
}

std::string value_text(const FieldDescriptor* f) {
    return std::string(reinterpret_cast<const char*>(fld_value(f)), static_cast<size_t>(fld_length(f)));
}

// ---------------------------------------------------------------------------
// Open and the header forms

TEST(DbfOpen, Dbase3HeaderFieldsAndValues) {
    TempDir dir;
    Table spec = small_table();
    write_file(dir.file("T.DBF"), spec.bytes());
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
    EXPECT_EQ(dbf_file_type(t.get()), 0x83);
    EXPECT_EQ(dbf_header_length(t.get()), 97);
    EXPECT_EQ(dbf_record_length(t.get()), 9);
    EXPECT_EQ(dbf_record_count(t.get()), 3);
    EXPECT_EQ(dbf_field_count(t.get()), 2);
    EXPECT_EQ(dbf_file_size(t.get()), 97 + 27 + 1);
    EXPECT_EQ(Bytes(dbf_date(t.get()), dbf_date(t.get()) + 3), (Bytes{99, 12, 31}));
    EXPECT_STREQ(fld_name(dbf_field(t.get(), 0)), "NAME");
    EXPECT_EQ(fld_type(dbf_field(t.get(), 1)), 'N');
    // Values are bound into the record buffer after the delete flag; blank until read.
    EXPECT_EQ(fld_value(dbf_field(t.get(), 0)), dbf_record_buffer(t.get()) + 1);
    EXPECT_EQ(fld_value(dbf_field(t.get(), 1)), dbf_record_buffer(t.get()) + 6);
    EXPECT_EQ(record_text(t.get()), "         ");
    // Open leaves the file after the terminator it found; the position counter untouched.
    EXPECT_EQ(fs_tell(dbf_slot(t.get())), 97);
    EXPECT_EQ(t->position, 0);
    EXPECT_EQ(dbf_close(t.get()), 0);
}

TEST(DbfOpen, AnyVersionButTwoReadsTheDbase3Form) {
    for (const uint8_t v : std::initializer_list<uint8_t>{0x03, 0x83, 0x8B, 0xF5, 0x30, 0x00, 0xFF}) {
        SCOPED_TRACE(int{v});
        TempDir dir;
        Table spec = small_table();
        spec.version = v;
        write_file(dir.file("T.DBF"), spec.bytes());
        TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
        EXPECT_EQ(dbf_file_type(t.get()), v);
        EXPECT_EQ(dbf_field_count(t.get()), 2);
        EXPECT_EQ(dbf_record_count(t.get()), 3);
        (void)dbf_close(t.get());
    }
}

TEST(DbfOpen, FieldCountDerivedFromHeaderLength) {
    // The header length bounds the descriptors; bytes after the terminator are
    // none of them (225 = 5 descriptors, the terminator and 32 more bytes).
    struct Case {
        int extra;
        int header_length;
        int fields;
    };
    for (const Case c : {Case{0, 193, 5}, Case{32, 225, 5}, Case{30, 223, 5}, Case{31, 224, 5}, Case{-1, 33, 0}}) {
        SCOPED_TRACE(c.header_length);
        TempDir dir;
        Table spec = table3();
        if (c.extra >= 0) spec.fields = {{"A", 'C', 4}, {"B", 'C', 10}, {"C", 'C', 4}, {"D", 'C', 1}, {"E", 'C', 4}};
        if (c.extra > 0) spec.after_terminator = Bytes(static_cast<size_t>(c.extra), 0);
        spec.record_length = 100;   // room for whatever the extra bytes would describe
        write_file(dir.file("T.DBF"), spec.bytes());
        TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
        EXPECT_EQ(dbf_header_length(t.get()), c.header_length);
        EXPECT_EQ(dbf_field_count(t.get()), c.fields);
        (void)dbf_close(t.get());
    }
    // The setters alone, in both forms.
    DbfTable t{};
    dbf_set_header_length(&t, 193);
    EXPECT_EQ(t.field_count, 5);
    dbf_set_field_count(&t, 6);
    EXPECT_EQ(t.header_length, 225);
    dbf_set_file_type(&t, 2);
    dbf_set_header_length(&t, 193);
    EXPECT_EQ(t.field_count, 32);
    dbf_set_field_count(&t, 3);
    EXPECT_EQ(t.header_length, 8 + 48 + 1);
}

// A dBASE II table: 8-byte header, 32 descriptor slots of 16 bytes, records at 521.
Bytes dbase2_file(uint16_t count, uint16_t record_length, const std::vector<std::string>& records) {
    Bytes b(521, 0);
    b[0] = 2;
    put_short(&b[1], static_cast<int16_t>(count));
    b[3] = 7;    // month
    b[4] = 14;   // day
    b[5] = 85;   // year
    put_short(&b[6], static_cast<int16_t>(record_length));
    const Bytes d0 = {'N', 'A', 'M', 'E', 0, 0, 0, 0, 0, 0, 0, 'C', 6, 0, 0, 0};
    const Bytes d1 = {'P', 'R', 'I', 'C', 'E', 0, 0, 0, 0, 0, 0, 'N', 5, 0, 0, 2};
    std::copy(d0.begin(), d0.end(), b.begin() + 8);
    std::copy(d1.begin(), d1.end(), b.begin() + 24);
    b[40] = 0x0D;   // end of the field list as dBASE II marks it
    b[520] = 0x0D;
    for (const auto& r : records) b.insert(b.end(), r.begin(), r.end());
    b.push_back(0x1A);
    return b;
}

TEST(DbfOpen, Dbase2Form) {
    TempDir dir;
    write_file(dir.file("OLD.DBF"), dbase2_file(2, 12, {" BOLTS 12.50", "*NUTS   0.75"}));
    TablePtr t = open_table(dir.file("OLD.DBF"), OpenFor::Reading);
    EXPECT_EQ(dbf_file_type(t.get()), 2);
    EXPECT_EQ(dbf_header_length(t.get()), 521);
    EXPECT_EQ(dbf_field_count(t.get()), 32);
    EXPECT_EQ(dbf_record_length(t.get()), 12);
    EXPECT_EQ(dbf_record_count(t.get()), 2);
    // Held as year, month, day although the file keeps month, day, year.
    EXPECT_EQ(Bytes(dbf_date(t.get()), dbf_date(t.get()) + 3), (Bytes{85, 7, 14}));
    EXPECT_STREQ(fld_name(dbf_field(t.get(), 0)), "NAME");
    EXPECT_EQ(fld_length(dbf_field(t.get(), 1)), 5);
    EXPECT_EQ(fld_decimals(dbf_field(t.get(), 1)), 2);
    EXPECT_STREQ(fld_name(dbf_field(t.get(), 2)), "\r");   // every slot is a descriptor
    EXPECT_EQ(fld_length(dbf_field(t.get(), 31)), 0);
    ASSERT_EQ(dbf_goto(t.get(), 1, Whence::Start), 0);
    EXPECT_EQ(fs_tell(dbf_slot(t.get())), 521 + 12);
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    EXPECT_EQ(value_text(dbf_field(t.get(), 0)), "NUTS  ");
    EXPECT_EQ(value_text(dbf_field(t.get(), 1)), " 0.75");
    const std::string info = capture_stdout([&] { dbf_print_info(t.get(), kSlotStdout); });
    EXPECT_NE(info.find("\t    header size: 521 bytes\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\t    # of fields: 32\n"), std::string::npos) << info;
    (void)dbf_close(t.get());
}

TEST(DbfOpen, Dbase2RecordCountIsSixteenBits) {
    TempDir dir;
    const Bytes b = dbase2_file(0xFFFF, 12, {});
    write_file(dir.file("OLD.DBF"), b);
    TablePtr t = open_table(dir.file("OLD.DBF"), OpenFor::Reading);
    EXPECT_EQ(dbf_record_count(t.get()), 65535);
    (void)dbf_close(t.get());
}

TEST(DbfOpen, NamesAndExtensions) {
    TempDir dir;
    write_file(dir.file("PLAIN.DBF"), small_table().bytes());
    write_file(dir.file("OTHER.TAB"), small_table().bytes());
    {
        TablePtr t = open_table(dir.file("PLAIN"), OpenFor::Reading);
        EXPECT_EQ(std::string(dbf_name(t.get())), dir.file("PLAIN.DBF"));
        (void)dbf_close(t.get());
    }
    {
        TablePtr t = open_table(dir.file("OTHER.TAB"), OpenFor::Reading);
        EXPECT_EQ(std::string(dbf_name(t.get())), dir.file("OTHER.TAB"));
        (void)dbf_close(t.get());
    }
    {
        // The name becomes that of the file found; one not found keeps the name built.
        write_file(dir.file("lower.dbf"), small_table().bytes());
        TablePtr t = open_table(dir.file("lower"), OpenFor::Reading);
        EXPECT_EQ(std::string(dbf_name(t.get())), dir.file("lower.dbf"));
        (void)dbf_close(t.get());
        TablePtr u = open_table(dir.file("Plain"), OpenFor::Reading);
        EXPECT_EQ(std::string(dbf_name(u.get())), dir.file("PLAIN.DBF"));
        (void)dbf_close(u.get());
        TablePtr none = open_table(dir.file("none"), OpenFor::Reading, 11);
        EXPECT_EQ(std::string(dbf_name(none.get())), dir.file("none.DBF"));
        EXPECT_EQ(err_errno(), ENOENT);
    }
    {
        // A name beyond 80 characters is held whole.
        const std::string deep = dir.file(std::string(100, 'd'));
        std::filesystem::create_directory(deep);
        const std::string name = deep + "/" + std::string(60, 'n');
        write_file(name + ".DBF", small_table().bytes());
        TablePtr t = open_table(name, OpenFor::Update);
        EXPECT_EQ(std::string(dbf_name(t.get())), name + ".DBF");
        EXPECT_EQ(dbf_record_count(t.get()), 3);
        (void)dbf_close(t.get());
    }
}

TEST(DbfOpen, Failures) {
    TempDir dir;
    write_file(dir.file("EMPTY.DBF"), Bytes{});
    write_file(dir.file("SHORT.DBF"), Bytes{0x03, 1, 2, 3, 0, 0, 0, 0, 33, 0});
    write_file(dir.file("SHORT2.DBF"), Bytes{0x02, 1, 0, 1, 1});
    Table cut = small_table();
    Bytes cut_bytes = cut.bytes();
    cut_bytes.resize(32 + 40);   // the second descriptor is cut short
    write_file(dir.file("CUT.DBF"), cut_bytes);
    const std::string too_long = dir.file(std::string(4100, 'x'));

    struct Case {
        std::string name;
        int result;
        ErrView err;
    };
    const Case cases[] = {
        {dir.file("NONE"), 11, {11, "(none)", dir.file("NONE.DBF")}},
        {too_long, 11, {11, "(none)", too_long + ".DBF"}},
        {dir.file("EMPTY.DBF"), -1, {15, "dbf header info", dir.file("EMPTY.DBF")}},
        {dir.file("SHORT.DBF"), -1, {15, "dbf header info", dir.file("SHORT.DBF")}},
        {dir.file("SHORT2.DBF"), -1, {15, "dbf header info", dir.file("SHORT2.DBF")}},
        {dir.file("CUT.DBF"), -1, {15, "field", dir.file("CUT.DBF")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 120));
        TablePtr t(dbf_alloc());
        EXPECT_EQ(dbf_open(t.get(), c.name.c_str(), OpenFor::Reading), c.result);
        EXPECT_EQ(err_now(), c.err);
        if (c.result != 11) (void)dbf_close(t.get());
    }
}

// Header bytes of a dBASE III-form table laid out by hand: the 32-byte file
// header, the descriptors, then whatever the case puts after them, up to the
// header length (or the file's end, when the case cuts it).
struct HeaderCase {
    const char* what;
    std::vector<Field> fields;   // descriptors written from offset 32
    Bytes after;                 // bytes right after the last descriptor
    int header_length;
    int file_size;               // -1: the header length, then one record
    int fields_read;
    int terminator;              // where a rewrite puts the 0x0D; -1: none (none was read)
};

Bytes header_bytes(const HeaderCase& c, uint16_t record_length) {
    Bytes b(32, 0);
    b[0] = 0x30;
    put_short(&b[8], static_cast<int16_t>(c.header_length));
    put_short(&b[10], static_cast<int16_t>(record_length));
    put_long(&b[4], c.file_size < 0 ? 1 : 0);
    for (const Field& f : c.fields) {
        Bytes d(32, 0);
        std::memcpy(d.data(), f.name.data(), f.name.size());
        d[11] = static_cast<uint8_t>(f.type);
        d[16] = f.length;
        b.insert(b.end(), d.begin(), d.end());
    }
    b.insert(b.end(), c.after.begin(), c.after.end());
    if (c.file_size >= 0) {
        b.resize(static_cast<size_t>(c.file_size), 0);
        return b;
    }
    b.resize(static_cast<size_t>(c.header_length), 0);
    b.insert(b.end(), record_length, 'r');
    return b;
}

Bytes with_path(const std::string& path, size_t size) {
    Bytes b = {0x0D};
    b.insert(b.end(), path.begin(), path.end());
    b.resize(size, 0);
    return b;
}

// Descriptors end at the first slot led by 0x0D, at most as many as the header
// length allows; a header rewrite puts the terminator back where it was found
// (or at header length - 1) and writes nothing after it.
TEST(DbfOpen, DescriptorsEndAtTheTerminator) {
    const std::vector<Field> three = {{"NAME", 'C', 12}, {"NOTES", 'M', 4}, {"EXTRA", 'M', 4}};
    const std::vector<Field> two = {{"NAME", 'C', 12}, {"NOTES", 'M', 4}};
    const HeaderCase cases[] = {
        {"terminator, then 263 zero bytes", three, with_path("", 264), 32 + 96 + 264, -1, 3, 128},
        {"terminator, then a container path", three, with_path("..\\data\\sales.dbc", 264), 32 + 96 + 264, -1, 3, 128},
        {"terminator right at header length - 1", three, {0x0D}, 32 + 96 + 1, -1, 3, 128},
        {"count reached first, 0x0D after it inside the header", two, with_path("", 21), 32 + 64 + 21, -1, 2, 96},
        {"count reached first, header length a multiple of 32", two, {}, 96, -1, 2, -1},
        {"no terminator: none is added", two, {0x20}, 32 + 64 + 1, -1, 2, -1},
        {"no terminator, blanks up to the header end", two, Bytes(20, 0x20), 32 + 64 + 20, -1, 2, -1},
        {"no descriptor before the terminator", {}, with_path("\x01\x02", 40), 32 + 40, -1, 0, 32},
        {"terminator slot cut by the end of the file", two, {0x0D, 0, 0}, 32 + 96, 32 + 64 + 3, 2, 96},
        {"0x0D later in a slot is no terminator", {{"A\rB", 'C', 12}, {"NOTES", 'M', 4}}, {0x0D}, 32 + 64 + 1, -1, 2, 96},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t record_length = 1;
        for (int i = 0; i < c.fields_read; ++i)
            record_length = static_cast<uint16_t>(record_length + c.fields[static_cast<size_t>(i)].length);
        TempDir dir;
        const Bytes before = header_bytes(c, record_length);
        write_file(dir.file("T.DBF"), before);
        TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Update);
        ASSERT_EQ(dbf_field_count(t.get()), c.fields_read);
        ASSERT_EQ(t->fields.size(), static_cast<size_t>(c.fields_read));
        for (int i = 0; i < c.fields_read; ++i)
            EXPECT_EQ(fld_name(dbf_field(t.get(), i)), c.fields[static_cast<size_t>(i)].name.substr(0, 10));
        EXPECT_EQ(dbf_header_length(t.get()), c.header_length);
        ASSERT_EQ(dbf_write_header(t.get()), 0);
        (void)dbf_close(t.get());
        Bytes want = before;
        if (c.terminator >= 0) want[static_cast<size_t>(c.terminator)] = 0x0D;
        EXPECT_EQ(read_file(dir.file("T.DBF")), want);
    }
}

// A path read as descriptors would give lengths past the record: the table opens.
TEST(DbfOpen, PathAfterTheTerminatorIsNoDescriptor) {
    TempDir dir;
    Table spec = small_table();
    spec.version = 0x30;
    // Read as a slot, 0D and the path would give a field length of 'b' (98) at byte 16.
    const std::string path = "..\\data\\sales.dbc";
    spec.after_terminator = Bytes(path.begin(), path.end());
    spec.after_terminator.resize(263, 0);
    write_file(dir.file("T.DBF"), spec.bytes());
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
    EXPECT_EQ(dbf_field_count(t.get()), 2);
    ASSERT_EQ(dbf_goto(t.get(), 2, Whence::Start), 0);
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    EXPECT_EQ(value_text(dbf_field(t.get(), 0)), "GAMMA");
    (void)dbf_close(t.get());
}

// A dBASE III-form header is read with what its fields and the file size give
// (dbf/layout.h): the header's own values stay for the description, the
// findings say what differs, and a rewrite stores the values read with.
TEST(DbfOpen, HeaderJudgedAgainstItsFieldsAndTheFile) {
    using What = DbfFinding::What;
    struct Case {
        const char* what;
        int32_t header_length;   // -1: as the fields give it (193)
        int32_t record_length;   // -1: 24
        int64_t count;           // -1: the records'
        int cut;                 // bytes cut off the end of the file
        int result;
        ErrView err;             // subject filled in below
        int16_t fields_read;
        uint16_t read_header, read_record;
        int32_t records;
        std::vector<What> findings;
    };
    const Case cases[] = {
        {"sound", -1, -1, -1, 0, 0, {0, "field", ""}, 5, 193, 24, 3, {}},
        {"header shorter than 32 bytes", 31, -1, -1, 0, 0, {0, "field", ""}, 5, 193, 24, 3, {What::HeaderLength}},
        {"header length 0", 0, -1, -1, 0, 0, {0, "field", ""}, 5, 193, 24, 3, {What::HeaderLength}},
        {"header length flipped to 161: the fifth slot read past it", 161, -1, -1, 0, 0, {0, "field", ""}, 5, 193, 24,
         3, {What::HeaderLength}},
        {"header announcing 257 fields", 32 + 32 * 257 + 1, -1, -1, 0, 0, {0, "field", ""}, 5, 193, 24, 3,
         {What::HeaderLength}},
        {"record length 0", -1, 0, -1, 0, 0, {0, "field", ""}, 5, 193, 24, 3, {What::RecordLength}},
        {"lengths add up past record length - 1", -1, 23, -1, 0, 0, {0, "field", ""}, 5, 193, 24, 3,
         {What::RecordLength}},
        {"count past the end", -1, -1, 4, 0, 0, {0, "field", ""}, 5, 193, 24, 3, {What::CountPastEnd}},
        {"file cut inside the last record", -1, -1, -1, 10, 0, {0, "field", ""}, 5, 193, 24, 2, {What::CountPastEnd}},
        {"count 0xFFFFFFFF", -1, -1, 0xFFFFFFFF, 0, 0, {0, "field", ""}, 5, 193, 24, 3, {What::CountPastEnd}},
        {"records after the counted ones", -1, -1, 1, 0, 0, {0, "field", ""}, 5, 193, 24, 1, {What::RecordsAfter}},
        {"record length and count both wrong", -1, 23, 4, 0, 115, {115, "header", ""}, 0, 0, 0, 0,
         {What::RecordLength}},
        {"header length before the terminator and count wrong", 161, -1, 4, 0, 115, {115, "header", ""}, 0, 0, 0, 0,
         {What::HeaderLength}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Table spec = table3();
        spec.fields = {{"A", 'C', 4}, {"B", 'C', 10}, {"C", 'C', 4}, {"D", 'C', 1}, {"E", 'C', 4}};
        spec.raw_records = {" " + std::string(23, 'a'), " " + std::string(23, 'b'), " " + std::string(23, 'c')};
        Bytes b = spec.bytes();   // 193 + 3 * 24 + 1
        if (c.header_length >= 0) put_short(&b[8], static_cast<int16_t>(c.header_length));
        if (c.record_length >= 0) put_short(&b[10], static_cast<int16_t>(c.record_length));
        if (c.count >= 0) put_long(&b[4], static_cast<int32_t>(static_cast<uint32_t>(c.count)));
        b.resize(b.size() - static_cast<size_t>(c.cut));
        write_file(dir.file("T.DBF"), b);
        TablePtr t(dbf_alloc());
        EXPECT_EQ(dbf_open(t.get(), dir.file("T.DBF").c_str(), OpenFor::Update), c.result);
        ErrView want = c.err;
        want.subject = dir.file("T.DBF");
        EXPECT_EQ(err_now(), want);
        std::vector<What> got;
        for (const DbfFinding& f : dbf_findings(t.get())) got.push_back(f.what);
        EXPECT_EQ(got, c.findings);
        EXPECT_EQ(t->fields_found, 5);
        EXPECT_EQ(t->stored_header_length, get_short(&b[8]) & 0xFFFF);
        EXPECT_EQ(t->stored_record_length, get_short(&b[10]) & 0xFFFF);
        EXPECT_EQ(t->stored_record_count, static_cast<uint32_t>(get_long(&b[4])));
        EXPECT_EQ(dbf_field_count(t.get()), c.fields_read);
        EXPECT_EQ(t->fields.size(), static_cast<size_t>(c.fields_read));
        if (c.result != 0) {
            EXPECT_EQ(dbf_record_buffer(t.get()), nullptr);
            (void)dbf_close(t.get());
            continue;
        }
        EXPECT_EQ(dbf_header_length(t.get()), c.read_header);
        EXPECT_EQ(dbf_record_length(t.get()), c.read_record);
        EXPECT_EQ(dbf_record_count(t.get()), c.records);
        // The last record read is where the fields put it.
        ASSERT_EQ(dbf_goto(t.get(), c.records - 1, Whence::Start), 0);
        ASSERT_EQ(dbf_read_record(t.get()), 0);
        EXPECT_EQ(value_text(dbf_field(t.get(), 4)), std::string(4, static_cast<char>('a' + c.records - 1)));
        // The rewrite stores the values read with; the descriptors stay as they were.
        ASSERT_EQ(dbf_write_header(t.get()), 0);
        (void)dbf_close(t.get());
        const Bytes after = read_file(dir.file("T.DBF"));
        EXPECT_EQ(get_short(&after[8]), 193);
        EXPECT_EQ(get_short(&after[10]), 24);
        const bool repaired = c.findings.empty() || c.findings[0] != What::RecordsAfter;
        EXPECT_EQ(get_long(&after[4]), repaired ? c.records : 1);
        EXPECT_TRUE(std::equal(after.begin() + 12, after.end(), b.begin() + 12));
    }
}

// The dBASE II form keeps its checks: fields longer than the record are refused,
// and so is a record length of 0.
TEST(DbfOpen, Dbase2FieldsMustFitTheRecord) {
    struct Case {
        uint8_t field_length;
        uint16_t record_length;
        int result;
        ErrView err;
    };
    const Case cases[] = {
        {6, 6, 15, {15, "field", ""}}, {0, 0, 110, {110, "record", ""}}, {6, 7, 0, {0, "field", ""}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record_length);
        TempDir dir;
        Bytes b(521, 0);
        b[0] = 2;
        put_short(&b[6], static_cast<int16_t>(c.record_length));
        std::memcpy(&b[8], "NAME", 4);
        b[8 + 11] = 'C';
        b[8 + 12] = c.field_length;   // the slots after it are of length 0
        b[520] = 0x0D;
        write_file(dir.file("T.DBF"), b);
        TablePtr t(dbf_alloc());
        EXPECT_EQ(dbf_open(t.get(), dir.file("T.DBF").c_str(), OpenFor::Reading), c.result);
        ErrView want = c.err;
        want.subject = dir.file("T.DBF");
        EXPECT_EQ(err_now(), want);
        EXPECT_EQ(dbf_findings(t.get()).size(), 0u);
        (void)dbf_close(t.get());
    }
}

// dBASE 7 tables have 48-byte descriptors: refused before any is read.
TEST(DbfOpen, Dbase7TablesAreRefused) {
    for (const uint8_t version : {uint8_t{0x04}, uint8_t{0x8C}}) {
        SCOPED_TRACE(static_cast<int>(version));
        TempDir dir;
        Bytes b(68 + 48 + 1 + 10, ' ');
        std::fill(b.begin(), b.begin() + 68, uint8_t{0});
        b[0] = version;
        put_long(&b[4], 1);
        put_short(&b[8], 68 + 48 + 1);
        put_short(&b[10], 10);
        std::memcpy(&b[68], "NOTES", 5);   // a 48-byte descriptor: name of 32 bytes
        b[68 + 32] = 'M';
        b[68 + 33] = 10;
        b[68 + 48] = 0x0D;
        write_file(dir.file("T.DBF"), b);
        TablePtr t(dbf_alloc());
        EXPECT_EQ(dbf_open(t.get(), dir.file("T.DBF").c_str(), OpenFor::Reading), 114);
        EXPECT_EQ(err_now(), (ErrView{114, "dBASE 7", dir.file("T.DBF")}));
        EXPECT_EQ(t->fields_found, 0);
        EXPECT_TRUE(t->fields.empty());
        (void)dbf_close(t.get());
    }
    // 0x84 (Perl XBase's dBASE IV) is no dBASE 7 table.
    TempDir dir;
    Table spec = table3();
    spec.version = 0x84;
    spec.fields = {{"NOTES", 'M', 10}};
    spec.raw_records = {"          1"};
    write_file(dir.file("T.DBF"), spec.bytes());
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
    EXPECT_EQ(dbf_field_count(t.get()), 1);
    (void)dbf_close(t.get());
}

TEST(DbfOpen, TwoHundredFiftySixFieldsFit) {
    TempDir dir;
    Table spec = table3();
    for (int i = 0; i < 256; ++i) spec.fields.push_back({"F" + std::to_string(i), 'C', 1});
    spec.raw_records = {" " + std::string(255, 'x') + "y"};
    write_file(dir.file("WIDE.DBF"), spec.bytes());
    TablePtr t = open_table(dir.file("WIDE.DBF"), OpenFor::Reading);
    EXPECT_EQ(dbf_field_count(t.get()), 256);
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::Start), 0);
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    EXPECT_EQ(value_text(dbf_field(t.get(), 255)), "y");
    EXPECT_EQ(fld_value(dbf_field(t.get(), 255)), dbf_record_buffer(t.get()) + 256);
    (void)dbf_close(t.get());
}

TEST(DbfOpen, ReopenReplacesWhatTheTableHeld) {
    TempDir dir;
    write_file(dir.file("A.DBF"), small_table().bytes());
    Table other = table3();
    other.fields = {{"ONLY", 'M', 10}};
    other.raw_records = {" 0000000001"};
    write_file(dir.file("B.DBF"), other.bytes());
    TablePtr t = open_table(dir.file("A.DBF"), OpenFor::Reading);
    (void)dbf_close(t.get());
    ASSERT_EQ(dbf_open(t.get(), dir.file("B.DBF").c_str(), OpenFor::Reading), 0);
    EXPECT_EQ(dbf_field_count(t.get()), 1);
    EXPECT_EQ(t->fields.size(), 1u);
    EXPECT_EQ(dbf_field(t.get(), 1), nullptr);
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::Start), 0);
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    EXPECT_EQ(value_text(dbf_field(t.get(), 0)), "0000000001");
    (void)dbf_close(t.get());
}

// Every allocation of an open, failed in turn: the right context, and a table
// that holds nothing of what was built before the failure (the sanitizers watch).
TEST(DbfOpen, AllocationFailures) {
    TempDir dir;
    write_file(dir.file("T.DBF"), small_table().bytes());
    {
        const ktest::FaultScope fault(FsOp::Alloc, 1);
        EXPECT_EQ(dbf_alloc(), nullptr);
    }
    EXPECT_EQ(err_code(), ErrCode::Alloc);
    EXPECT_STREQ(err_context(), "dbf");

    // Each descriptor, then the record buffer (its length is known once the
    // descriptors are judged against the header).
    const char* contexts[] = {"field", "field", "record"};
    const int results[] = {-1, -1, 110};
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        TablePtr t(dbf_alloc());
        {
            const ktest::FaultScope fault(FsOp::Alloc, n);
            EXPECT_EQ(dbf_open(t.get(), dir.file("T.DBF").c_str(), OpenFor::Reading), results[n - 1]);
        }
        EXPECT_EQ(err_now(), (ErrView{110, contexts[n - 1], dir.file("T.DBF")}));
        EXPECT_TRUE(t->fields.empty());
        EXPECT_EQ(dbf_field_count(t.get()), 0);
        EXPECT_EQ(dbf_record_buffer(t.get()), nullptr);
        (void)dbf_close(t.get());
    }
}

TEST(DbfOpen, SizeAndHeaderFaults) {
    TempDir dir;
    write_file(dir.file("T.DBF"), small_table().bytes());
    struct Case {
        FsOp op;
        int nth;
        int result;
        ErrView err;
    };
    const Case cases[] = {
        {FsOp::Open, 1, 11, {11, "(none)", dir.file("T.DBF")}},
        {FsOp::Size, 1, 19, {19, "(none)", dir.file("T.DBF")}},
        {FsOp::Seek, 3, -1, {16, "dbf header info", dir.file("T.DBF")}},   // after the two of fs_size
        {FsOp::Read, 1, -1, {15, "dbf header info", dir.file("T.DBF")}},
        {FsOp::Read, 2, -1, {15, "dbf header info", dir.file("T.DBF")}},
        {FsOp::Seek, 4, 16, {16, "dbf header info", dir.file("T.DBF")}},   // the file's last byte
        {FsOp::Read, 3, 15, {15, "dbf header info", dir.file("T.DBF")}},
        {FsOp::Seek, 5, -1, {16, "field", dir.file("T.DBF")}},
        {FsOp::Read, 4, -1, {15, "field", dir.file("T.DBF")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op) * 100 + c.nth);
        TablePtr t(dbf_alloc());
        {
            const ktest::FaultScope fault(c.op, c.nth);
            EXPECT_EQ(dbf_open(t.get(), dir.file("T.DBF").c_str(), OpenFor::Reading), c.result);
        }
        EXPECT_EQ(err_now(), c.err);
        if (c.result != 11) (void)dbf_close(t.get());
    }
}

// ---------------------------------------------------------------------------
// Positioning and records

TEST(DbfGoto, ClampsAndSetsTheFilePosition) {
    TempDir dir;
    write_file(dir.file("T.DBF"), small_table().bytes());   // H 97, R 9, N 3
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
    struct Case {
        int32_t start;
        int32_t n;
        int whence;
        int32_t position;
    };
    const Case cases[] = {
        {0, 0, 0, 0},   {0, 2, 0, 2},      {0, 3, 0, 3},        {0, 4, 0, 3},          {0, -1, 0, 0},
        {0, INT32_MAX, 0, 3}, {0, INT32_MIN, 0, 0},
        {2, 1, 1, 3},   {2, -1, 1, 1},     {2, -5, 1, 0},       {2, 9, 1, 3},          {3, INT32_MAX, 1, 3},
        {1, INT32_MIN, 1, 0},
        {0, 0, 2, 3},   {0, -1, 2, 2},     {0, -3, 2, 0},       {0, -4, 2, 0},         {0, 1, 2, 3},
        {2, 1, 3, 1},   {2, 1, -7, 1},   // any other whence is absolute
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.n) + " " + std::to_string(c.whence));
        ASSERT_EQ(dbf_goto(t.get(), c.start, Whence::Start), 0);
        ASSERT_EQ(dbf_goto(t.get(), c.n, static_cast<Whence>(c.whence)), 0);
        EXPECT_EQ(t->position, c.position);
        EXPECT_EQ(fs_tell(dbf_slot(t.get())), 97 + 9 * c.position);
    }
    (void)dbf_close(t.get());
    const int32_t before = t->position;
    EXPECT_EQ(dbf_goto(t.get(), 0, Whence::Start), 16);
    EXPECT_EQ(err_now(), (ErrView{16, "record", dir.file("T.DBF")}));
    EXPECT_EQ(t->position, before);
}

TEST(DbfGoto, OffsetBeyondThirtyTwoBitsFailsInsteadOfWrapping) {
    TempDir dir;
    Table spec = table3();
    spec.fields = {{"F", 'C', 254}};
    spec.raw_records = {" " + std::string(254, 'a')};
    write_file(dir.file("T.DBF"), spec.bytes());
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
    t->record_count = 0x7FFFFFFF;   // 2^31 - 1 records of 255 bytes
    // 65 + 16843010 * 255 is 2^32 + 319: wrapped, it would land on record 1.
    EXPECT_EQ(dbf_goto(t.get(), 16843010, Whence::Start), 16);
    EXPECT_EQ(err_now(), (ErrView{16, "record", dir.file("T.DBF")}));
    EXPECT_EQ(t->position, 0);
    EXPECT_EQ(dbf_goto(t.get(), 0, Whence::Start), 0);
    EXPECT_EQ(dbf_read_record(t.get()), 0);
    (void)dbf_close(t.get());
}

TEST(DbfRecords, SequentialReadsThenPastTheEnd) {
    TempDir dir;
    write_file(dir.file("T.DBF"), small_table().bytes());
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::Start), 0);
    const char* want[] = {" ALPHA001", " BETA 002", "*GAMMA003"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(dbf_read_record(t.get()), 0);
        EXPECT_EQ(record_text(t.get()), want[i]);
        EXPECT_EQ(t->position, i + 1);
    }
    EXPECT_EQ(value_text(dbf_field(t.get(), 0)), "GAMMA");
    EXPECT_EQ(value_text(dbf_field(t.get(), 1)), "003");
    // At the record count only the 0x1A marker remains.
    EXPECT_EQ(dbf_read_record(t.get()), 15);
    EXPECT_EQ(err_now(), (ErrView{15, "record", dir.file("T.DBF")}));
    EXPECT_EQ(t->position, 3);
    // Back one record after a read: counter k, file at record k.
    ASSERT_EQ(dbf_goto(t.get(), 1, Whence::Start), 0);
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    ASSERT_EQ(dbf_goto(t.get(), -1, Whence::Current), 0);
    EXPECT_EQ(t->position, 1);
    EXPECT_EQ(fs_tell(dbf_slot(t.get())), 97 + 9);
    (void)dbf_close(t.get());
}

TEST(DbfRecords, RewriteInPlaceVersusAppend) {
    TempDir dir;
    write_file(dir.file("T.DBF"), small_table().bytes());
    const Bytes before = read_file(dir.file("T.DBF"));
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Update);

    // Rewrite record 1: nothing but its bytes change.
    ASSERT_EQ(dbf_goto(t.get(), 1, Whence::Start), 0);
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    fld_copy_value(dbf_field(t.get(), 0), reinterpret_cast<const uint8_t*>("DELTA"));
    ASSERT_EQ(dbf_goto(t.get(), -1, Whence::Current), 0);
    ASSERT_EQ(dbf_write_record(t.get()), 0);
    EXPECT_EQ(t->position, 2);
    EXPECT_EQ(dbf_record_count(t.get()), 3);
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::Current), 0);   // reposition between a write and a read
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    EXPECT_EQ(record_text(t.get()), "*GAMMA003");
    ASSERT_EQ(fs_close(dbf_slot(t.get())), 0);
    Bytes expect = before;
    std::memcpy(&expect[97 + 9 + 1], "DELTA", 5);
    EXPECT_EQ(read_file(dir.file("T.DBF")), expect);

    // Append at the record count: record, marker, count in the header.
    ASSERT_EQ(dbf_open(t.get(), dir.file("T.DBF").c_str(), OpenFor::Update), 0);
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::End), 0);
    EXPECT_EQ(t->position, 3);
    dbf_set_record_buffer(t.get(), reinterpret_cast<const uint8_t*>(" OMEGA004"));
    ASSERT_EQ(dbf_write_record(t.get()), 0);
    EXPECT_EQ(t->position, 4);
    EXPECT_EQ(dbf_record_count(t.get()), 4);
    EXPECT_EQ(fs_tell(dbf_slot(t.get())), 97 + 4 * 9);   // on the new marker
    ASSERT_EQ(dbf_write_record(t.get()), 0);              // the next append overwrites it
    EXPECT_EQ(dbf_record_count(t.get()), 5);
    (void)dbf_close(t.get());
    const Bytes after = read_file(dir.file("T.DBF"));
    ASSERT_EQ(after.size(), 97u + 5 * 9 + 1);
    EXPECT_EQ(std::string(after.begin() + 97 + 27, after.begin() + 97 + 45), " OMEGA004 OMEGA004");
    EXPECT_EQ(after.back(), 0x1A);
    EXPECT_EQ(get_long(&after[4]), 5);
    EXPECT_EQ(Bytes(after.begin() + 8, after.begin() + 97), Bytes(expect.begin() + 8, expect.begin() + 97));
}

// Records read together give the bytes, position and record buffer of reads one
// by one; past the end the read fails.
TEST(DbfRecords, ReadingSeveralRecordsAtOnce) {
    TempDir dir;
    write_file(dir.file("T.DBF"), small_table().bytes());
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
    ASSERT_EQ(dbf_goto(t.get(), 1, Whence::Start), 0);
    uint8_t two[18] = {};
    ASSERT_EQ(dbf_read_records(t.get(), two, 2), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(two), 18), " BETA 002*GAMMA003");
    EXPECT_EQ(t->position, 3);
    EXPECT_EQ(record_text(t.get()), "*GAMMA003");
    ASSERT_EQ(dbf_goto(t.get(), 2, Whence::Start), 0);
    EXPECT_EQ(dbf_read_records(t.get(), two, 2), static_cast<int>(ErrCode::Read));
    std::vector<uint8_t> big(70000);
    EXPECT_EQ(dbf_read_records(t.get(), big.data(), 7282), static_cast<int>(ErrCode::Param));   // 65538 bytes
}

// Records appended in one batch leave the file as the same appends one by one,
// for both header forms; away from the end the batch is refused and writes nothing.
TEST(DbfRecords, BatchAppendEndsLikeSingleAppends) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"T.DBF", small_table().bytes(), {" OMEGA004", "*PSI  005", " CHI  006"}},
        {"OLD.DBF", dbase2_file(2, 12, {" BOLTS 12.50", "*NUTS   0.75"}), {" WASHER 0.05", " SCREW 0.10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Bytes single;
        for (const bool batch : {false, true}) {
            write_file(dir.file(c.name), c.file);
            TablePtr t = open_table(dir.file(c.name), OpenFor::Update);
            if (batch) {
                std::string all;
                for (const std::string& r : c.records) all += r;
                const auto* bytes = reinterpret_cast<const uint8_t*>(all.data());
                ASSERT_EQ(dbf_goto(t.get(), 0, Whence::Start), 0);
                EXPECT_EQ(dbf_append_records(t.get(), bytes, 1), static_cast<int>(ErrCode::Param));
                ASSERT_EQ(dbf_goto(t.get(), 0, Whence::End), 0);
                ASSERT_EQ(dbf_append_records(t.get(), bytes, static_cast<uint16_t>(c.records.size())), 0);
            } else {
                ASSERT_EQ(dbf_goto(t.get(), 0, Whence::End), 0);
                for (const std::string& r : c.records) {
                    dbf_set_record_buffer(t.get(), reinterpret_cast<const uint8_t*>(r.data()));
                    ASSERT_EQ(dbf_write_record(t.get()), 0);
                }
            }
            EXPECT_EQ(dbf_record_count(t.get()), static_cast<int32_t>(2 + (c.name[0] == 'T') + c.records.size()));
            EXPECT_EQ(t->position, dbf_record_count(t.get()));
            (void)dbf_close(t.get());
            if (!batch) single = read_file(dir.file(c.name));
            else EXPECT_EQ(read_file(dir.file(c.name)), single);
        }
        EXPECT_EQ(single.back(), 0x1A);
    }
}

TEST(DbfRecords, AppendToADbase2TableUpdatesSixteenBitCount) {
    TempDir dir;
    write_file(dir.file("OLD.DBF"), dbase2_file(2, 12, {" BOLTS 12.50", "*NUTS   0.75"}));
    TablePtr t = open_table(dir.file("OLD.DBF"), OpenFor::Update);
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::End), 0);
    dbf_set_record_buffer(t.get(), reinterpret_cast<const uint8_t*>(" WASHER 0.05"));
    ASSERT_EQ(dbf_write_record(t.get()), 0);
    (void)dbf_close(t.get());
    const Bytes b = read_file(dir.file("OLD.DBF"));
    ASSERT_EQ(b.size(), 521u + 36 + 1);
    EXPECT_EQ(b[1], 3);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 7);   // month untouched
    EXPECT_EQ(std::string(b.begin() + 521 + 24, b.begin() + 521 + 36), " WASHER 0.05");
    EXPECT_EQ(b.back(), 0x1A);
}

TEST(DbfRecords, WriteOnReadOnlyTableFails) {
    TempDir dir;
    write_file(dir.file("T.DBF"), small_table().bytes());
    const Bytes before = read_file(dir.file("T.DBF"));
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
    ASSERT_EQ(dbf_goto(t.get(), 1, Whence::Start), 0);
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::End), 0);
    EXPECT_EQ(dbf_write_record(t.get()), 14);
    EXPECT_EQ(err_now(), (ErrView{14, "record", dir.file("T.DBF")}));
    EXPECT_EQ(t->position, 3);   // unchanged by the failed write
    EXPECT_EQ(dbf_record_count(t.get()), 3);
    EXPECT_EQ(dbf_write_header(t.get()), 14);
    EXPECT_EQ(err_now(), (ErrView{14, "dbf header info", dir.file("T.DBF")}));
    (void)dbf_close(t.get());
    EXPECT_EQ(read_file(dir.file("T.DBF")), before);
}

TEST(DbfRecords, AppendFaultsLeaveTheStateTheyReached) {
    TempDir dir;
    struct Case {
        int nth_write;
        int result;
        ErrView err;
        int32_t position;
        int32_t count;
    };
    const Case cases[] = {
        {1, 14, {14, "record", ""}, 3, 3},
        {2, 14, {14, "eof marker", ""}, 4, 3},
        {3, -1, {14, "record count", ""}, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nth_write);
        write_file(dir.file("T.DBF"), small_table().bytes());
        TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Update);
        ASSERT_EQ(dbf_goto(t.get(), 0, Whence::End), 0);
        {
            const ktest::FaultScope fault(FsOp::Write, c.nth_write);
            EXPECT_EQ(dbf_write_record(t.get()), c.result);
        }
        ErrView want = c.err;
        want.subject = dir.file("T.DBF");
        EXPECT_EQ(err_now(), want);
        EXPECT_EQ(t->position, c.position);
        EXPECT_EQ(dbf_record_count(t.get()), c.count);
        (void)dbf_close(t.get());
    }
    // The seek back onto the marker.
    write_file(dir.file("T.DBF"), small_table().bytes());
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Update);
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::End), 0);
    {
        const ktest::FaultScope fault(FsOp::Seek, 2);   // the count's seek, then the goto's
        EXPECT_EQ(dbf_write_record(t.get()), -1);
    }
    EXPECT_EQ(err_now(), (ErrView{16, "record", dir.file("T.DBF")}));
    EXPECT_EQ(dbf_record_count(t.get()), 4);
    (void)dbf_close(t.get());
}

TEST(DbfRecords, BoundBufferCarriesTheValues) {
    TempDir dir;
    write_file(dir.file("T.DBF"), small_table().bytes());
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
    auto owned = std::make_unique<uint8_t[]>(9);
    uint8_t* mine = owned.get();
    std::memcpy(mine, "-xxxxxyyy", 9);
    dbf_set_record_buffer(t.get(), std::move(owned));
    EXPECT_EQ(dbf_record_buffer(t.get()), mine);
    EXPECT_EQ(fld_value(dbf_field(t.get(), 0)), mine + 1);
    EXPECT_EQ(fld_value(dbf_field(t.get(), 1)), mine + 6);
    ASSERT_EQ(dbf_goto(t.get(), 2, Whence::Start), 0);
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mine), 9), "*GAMMA003");
    EXPECT_EQ(value_text(dbf_field(t.get(), 1)), "003");
    (void)dbf_close(t.get());
}   // the table releases mine

// ---------------------------------------------------------------------------
// Header rewrite

TEST(DbfWriteHeader, KeepsBytesTwelveToThirtyOneAsRead) {
    TempDir dir;
    Table spec = small_table();
    for (int i = 0; i < 20; ++i) spec.reserved[i] = static_cast<uint8_t>(0xA0 + i);
    spec.reserved[28 - 12] = 0x03;   // flag bits
    spec.reserved[29 - 12] = 0x57;   // code page
    spec.reserved[14 - 12] = 0x01;   // transaction
    spec.reserved[15 - 12] = 0x01;   // encryption
    write_file(dir.file("T.DBF"), spec.bytes());
    const Bytes before = read_file(dir.file("T.DBF"));
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Update);
    EXPECT_EQ(t->reserved[28 - 12], 0x03);
    dbf_set_file_type(t.get(), 0x8B);
    ASSERT_EQ(dbf_write_header(t.get()), 0);
    (void)dbf_close(t.get());
    Bytes expect = before;
    expect[0] = 0x8B;
    EXPECT_EQ(read_file(dir.file("T.DBF")), expect);
}

TEST(DbfWriteHeader, WritesTheHeldValuesAndTheTerminator) {
    TempDir dir;
    Table spec = small_table();
    spec.after_terminator = Bytes(30, 0x44);   // the terminator stays where it is, before them
    write_file(dir.file("T.DBF"), spec.bytes());
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Update);
    ASSERT_EQ(dbf_header_length(t.get()), 127);
    ASSERT_EQ(dbf_field_count(t.get()), 2);
    const uint8_t date[3] = {124, 2, 29};
    dbf_set_date(t.get(), date);
    t->record_count = -1;
    ASSERT_EQ(dbf_write_header(t.get()), 0);
    EXPECT_EQ(fs_tell(dbf_slot(t.get())), 97);
    (void)dbf_close(t.get());
    const Bytes b = read_file(dir.file("T.DBF"));
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 12), (Bytes{0x83, 124, 2, 29, 0xFF, 0xFF, 0xFF, 0xFF, 127, 0, 9, 0}));
    EXPECT_EQ(b[96], 0x0D);
    EXPECT_EQ(Bytes(b.begin() + 97, b.begin() + 127), Bytes(30, 0x44));
}

// A header whose descriptors no 0x0D ends is rewritten without one: a
// terminator added at its end would be taken by the next reading as the end of
// the descriptors, with the 263 bytes of room later FoxPro tables keep after it
// a second header length to try.  Here that one fits the file (three records
// counted, 29 held after them), so the next run would read every record 263
// bytes further on.
TEST(DbfWriteHeader, AddsNoTerminatorToAHeaderReadWithoutOne) {
    TempDir dir;
    Table spec = small_table();
    for (int i = 0; i < 29; ++i) spec.raw_records.push_back(" DELTA" + std::to_string(100 + i));
    Bytes b = spec.bytes();   // 97 + 32 * 9 + 0x1A
    ASSERT_EQ(b[96], 0x0D);
    b[96] = 0x00;
    put_long(&b[4], 3);
    b.push_back(' ');          // 97 + 263 + 3 * 9 = 387: the file's size
    ASSERT_EQ(b.size(), 97u + 263u + 27u);
    write_file(dir.file("T.DBF"), b);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Update);
        EXPECT_EQ(dbf_header_length(t.get()), 97);
        EXPECT_EQ(dbf_field_count(t.get()), 2);
        EXPECT_EQ(dbf_record_count(t.get()), 3);
        ASSERT_EQ(dbf_write_header(t.get()), 0);
        (void)dbf_close(t.get());
        EXPECT_EQ(read_file(dir.file("T.DBF")), b);
    }
    // A terminator found is written where it stands, as always.
    b[96] = 0x0D;
    put_long(&b[4], 32);
    b.pop_back();
    write_file(dir.file("T.DBF"), b);
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Update);
    ASSERT_EQ(dbf_write_header(t.get()), 0);
    (void)dbf_close(t.get());
    EXPECT_EQ(read_file(dir.file("T.DBF")), b);
}

TEST(DbfWriteHeader, Dbase2ReadThenWrittenInTheDbase3FormHasZeros) {
    TempDir dir;
    const Bytes b2 = dbase2_file(2, 12, {" BOLTS 12.50", "*NUTS   0.75"});
    write_file(dir.file("OLD.DBF"), b2);
    {
        TablePtr t = open_table(dir.file("OLD.DBF"), OpenFor::Update);
        ASSERT_EQ(dbf_write_header(t.get()), 0);   // same form: the same 8 bytes
        (void)dbf_close(t.get());
        EXPECT_EQ(read_file(dir.file("OLD.DBF")), b2);
    }
    TablePtr t = open_table(dir.file("OLD.DBF"), OpenFor::Update);
    dbf_set_file_type(t.get(), 0x83);
    ASSERT_EQ(dbf_write_header(t.get()), 0);
    (void)dbf_close(t.get());
    const Bytes b = read_file(dir.file("OLD.DBF"));
    const Bytes want = {0x83, 85, 7, 14, 2, 0, 0, 0, 0x09, 0x02, 12, 0};
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 12), want);
    EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 32), Bytes(20, 0));
    EXPECT_EQ(b[520], 0x0D);
}

TEST(DbfWriteHeader, Faults) {
    TempDir dir;
    write_file(dir.file("T.DBF"), small_table().bytes());
    struct Case {
        FsOp op;
        int nth;
        ErrView err;
    };
    const Case cases[] = {
        {FsOp::Seek, 1, {16, "dbf header info", dir.file("T.DBF")}},
        {FsOp::Write, 1, {14, "dbf header info", dir.file("T.DBF")}},
        {FsOp::Seek, 2, {16, "header terminator", dir.file("T.DBF")}},
        {FsOp::Write, 2, {14, "header terminator", dir.file("T.DBF")}},
    };
    for (const auto& c : cases) {
        TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Update);
        {
            const ktest::FaultScope fault(c.op, c.nth);
            EXPECT_EQ(dbf_write_header(t.get()), c.err.code);
        }
        EXPECT_EQ(err_now(), c.err);
        (void)dbf_close(t.get());
    }
}

// ---------------------------------------------------------------------------
// Description, close, delete

TEST(DbfPrintInfo, SixLines) {
    TempDir dir;
    write_file(dir.file("T.DBF"), small_table().bytes());
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
    const std::string name = dir.file("T.DBF");
    EXPECT_EQ(capture_stdout([&] { dbf_print_info(t.get(), kSlotStdout); }),
              "\t       DBF name: " + name + "\n"
              "\t       DBF size: 125 bytes\n"
              "\t    record size: 9 bytes\n"
              "\t    header size: 97 bytes\n"
              "\t   # of records: 3\n"
              "\t    # of fields: 2\n");
    // The count is the header's unsigned 32-bit number.
    t->stored_record_count = 0xFFFFFFFF;
    const std::string out = capture_stdout([&] { dbf_print_info(t.get(), kSlotStdout); });
    EXPECT_NE(out.find("\t   # of records: 4294967295\n"), std::string::npos) << out;
    (void)dbf_close(t.get());
}

TEST(DbfCloseDelete, ResultsAndErrors) {
    TempDir dir;
    write_file(dir.file("T.DBF"), small_table().bytes());
    TablePtr t = open_table(dir.file("T.DBF"), OpenFor::Reading);
    EXPECT_EQ(dbf_close(t.get()), 0);
    EXPECT_EQ(err_now(), (ErrView{0, "(none)", dir.file("T.DBF")}));
    EXPECT_EQ(dbf_close(t.get()), 12);
    EXPECT_EQ(err_now(), (ErrView{12, "(none)", dir.file("T.DBF")}));
    // Name, header values and descriptors outlive the close.
    EXPECT_EQ(dbf_record_count(t.get()), 3);
    EXPECT_STREQ(fld_name(dbf_field(t.get(), 1)), "QTY");
    EXPECT_EQ(dbf_delete(t.get()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("T.DBF")));
    EXPECT_EQ(dbf_delete(t.get()), 13);
    EXPECT_EQ(err_now(), (ErrView{13, "(none)", dir.file("T.DBF")}));
}

// ---------------------------------------------------------------------------
// Single header values

TEST(DbfHeaderValues, ReadAndWriteInBothForms) {
    TempDir dir;
    Bytes b(40, 0);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x10 + i);
    write_file(dir.file("H.DBF"), b);
    const int slot = fs_open(dir.file("H.DBF").c_str(), kModeUpdate | kModeBinary);
    ASSERT_GE(slot, kFirstFileSlot);
    err_set_subject("kept");

    int32_t count = 0;
    EXPECT_EQ(dbf_read_record_count(&count, slot, 3), 0);
    EXPECT_EQ(count, 0x17161514);
    EXPECT_EQ(dbf_read_record_count(&count, slot, 2), 0);   // 4 bytes at 1, low 16 bits kept
    EXPECT_EQ(count, 0x1211);
    uint16_t len = 0;
    EXPECT_EQ(dbf_read_record_length(&len, slot, 0x83), 0);
    EXPECT_EQ(len, 0x1B1A);
    EXPECT_EQ(dbf_read_record_length(&len, slot, 2), 0);
    EXPECT_EQ(len, 0x1716);
    EXPECT_EQ(dbf_read_head_length(&len, slot, 0xF5), 0);
    EXPECT_EQ(len, 0x1918);
    EXPECT_EQ(dbf_read_head_length(&len, -1, 2), 0);   // no file access in that form
    EXPECT_EQ(len, 521);
    EXPECT_STREQ(err_context(), "head length");
    uint8_t type = 0;
    EXPECT_EQ(dbf_read_file_type(&type, slot), 0);
    EXPECT_EQ(type, 0x10);

    EXPECT_EQ(dbf_write_record_count(0x01020304, slot, 3), 0);
    EXPECT_EQ(dbf_write_record_count(0x0A0B0C0D, slot, 2), 0);   // low 2 bytes at 1
    EXPECT_EQ(dbf_write_record_length(0xBEEF, slot, 3), 0);
    EXPECT_EQ(dbf_write_record_length(0xCAFE, slot, 2), 0);
    EXPECT_EQ(dbf_write_head_length(0x1234, slot, 3), 0);
    EXPECT_EQ(dbf_write_head_length(0x5678, -1, 2), 0);   // nothing written
    EXPECT_EQ(dbf_write_file_type(0x8B, slot), 0);
    EXPECT_STREQ(err_subject(), "kept");
    fs_close(slot);
    Bytes want = b;
    want[0] = 0x8B;
    want[1] = 0x0D;
    want[2] = 0x0C;
    want[4] = 0x04;   // the dBASE III count at 4..7, whose upper half
    want[5] = 0x03;   // the dBASE II record length then took at 6 and 7
    want[6] = 0xFE;
    want[7] = 0xCA;
    want[8] = 0x34;
    want[9] = 0x12;
    want[10] = 0xEF;
    want[11] = 0xBE;
    EXPECT_EQ(read_file(dir.file("H.DBF")), want);
}

TEST(DbfHeaderValues, ShortFilesAndBadSlots) {
    TempDir dir;
    write_file(dir.file("H.DBF"), Bytes{0x03, 1, 2, 3});
    const int slot = fs_open(dir.file("H.DBF").c_str(), kModeRead | kModeBinary);
    int32_t count = 0;
    uint16_t len = 0;
    uint8_t type = 0;
    struct Case {
        const char* what;
        std::function<int()> op;
        int code;
        const char* context;
    };
    const Case cases[] = {
        {"count III", [&] { return dbf_read_record_count(&count, slot, 3); }, 15, "record count"},
        {"count II reads 4 bytes", [&] { return dbf_read_record_count(&count, slot, 2); }, 15, "record count"},
        {"record length", [&] { return dbf_read_record_length(&len, slot, 3); }, 15, "record length"},
        {"head length", [&] { return dbf_read_head_length(&len, slot, 3); }, 15, "head length"},
        {"count write on read-only", [&] { return dbf_write_record_count(1, slot, 3); }, 14, "record count"},
        {"length write", [&] { return dbf_write_record_length(1, slot, 2); }, 14, "record length"},
        {"head write", [&] { return dbf_write_head_length(1, slot, 3); }, 14, "head length"},
        {"type write", [&] { return dbf_write_file_type(1, slot); }, 14, "file type"},
        {"type read, bad slot", [&] { return dbf_read_file_type(&type, 40); }, 16, "file type"},
        {"count, bad slot", [&] { return dbf_read_record_count(&count, -3, 3); }, 16, "record count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        count = 77;
        EXPECT_EQ(c.op(), c.code);
        EXPECT_EQ(static_cast<int>(err_code()), c.code);
        EXPECT_STREQ(err_context(), c.context);
        EXPECT_EQ(count, 77);
    }
    fs_close(slot);
}

}  // namespace
}  // namespace dbftest
