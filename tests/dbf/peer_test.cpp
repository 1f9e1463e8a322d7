// Real tables written at test time by Debian's python3-dbf (a black box): the
// engine opens them with the right header values, fields and records, and what
// it writes back stays readable by that package.
#include "tests/dbf/dbf_fixture.h"

#include <cstdlib>

namespace dbftest {
namespace {

bool have_python_dbf() { return std::system("/usr/bin/python3 -c 'import dbf' >/dev/null 2>&1") == 0; }

// Runs a python3-dbf script in dir; returns its standard output.
std::string run_python(const TempDir& dir, const std::string& script) {
    write_file(dir.file("make.py"), text(script));
    const std::string cmd = "cd '" + dir.path() + "' && /usr/bin/python3 make.py > out.txt 2> err.txt";
    const int rc = std::system(cmd.c_str());
    const Bytes err = read_file(dir.file("err.txt"));
    EXPECT_EQ(rc, 0) << std::string(err.begin(), err.end());
    const Bytes out = read_file(dir.file("out.txt"));
    return std::string(out.begin(), out.end());
}

std::string value_text(const FieldDescriptor* f) {
    return std::string(reinterpret_cast<const char*>(fld_value(f)), static_cast<size_t>(fld_length(f)));
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

struct FieldWant {
    const char* name;
    char type;
    int16_t length;
    int16_t decimals;
};

void expect_fields(const DbfTable* t, const std::vector<FieldWant>& want) {
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        const FieldDescriptor* f = dbf_field(t, static_cast<int>(i));
        EXPECT_STREQ(fld_name(f), want[i].name);
        EXPECT_EQ(fld_type(f), want[i].type);
        EXPECT_EQ(fld_length(f), want[i].length);
        EXPECT_EQ(fld_decimals(f), want[i].decimals);
    }
}

TEST(PeerTables, Dbase3WithMemos) {
    if (!have_python_dbf()) GTEST_SKIP() << "python3-dbf is not installed";
    TempDir dir;
    run_python(dir, R"(import dbf
t = dbf.Table('SALES.DBF', 'NAME C(10); QTY N(5,2); NOTES M; OK L; WHEN D', dbf_type='db3')
t.open(dbf.READ_WRITE)
t.append(('alpha', 1.5, 'first memo', True, dbf.Date(2020, 1, 2)))
t.append(('beta', 22.25, 'second memo text', False, None))
t.close()
)");
    const Bytes file = read_file(dir.file("SALES.DBF"));
    const Bytes memo = read_file(dir.file("SALES.DBT"));
    TablePtr t(dbf_alloc());
    ASSERT_EQ(dbf_open(t.get(), dir.file("SALES").c_str(), OpenFor::Update), 0) << err_now();
    EXPECT_EQ(dbf_file_type(t.get()), 0x83);
    EXPECT_EQ(dbf_header_length(t.get()), 32 + 5 * 32 + 1);
    EXPECT_EQ(dbf_record_length(t.get()), 1 + 10 + 5 + 10 + 1 + 8);
    EXPECT_EQ(dbf_record_count(t.get()), 2);
    EXPECT_EQ(dbf_field_count(t.get()), 5);
    EXPECT_EQ(dbf_file_size(t.get()), static_cast<int32_t>(file.size()));
    EXPECT_EQ(Bytes(dbf_date(t.get()), dbf_date(t.get()) + 3), Bytes(file.begin() + 1, file.begin() + 4));
    expect_fields(t.get(), {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 2}, {"NOTES", 'M', 10, 0}, {"OK", 'L', 1, 0},
                            {"WHEN", 'D', 8, 0}});

    struct RecordWant {
        const char* name;
        const char* qty;
        const char* memo;
        const char* ok;
        const char* when;
    };
    const RecordWant want[] = {{"alpha", "1.50", "first memo", "T", "20200102"},
                               {"beta", "22.25", "second memo text", "F", ""}};
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::Start), 0);
    for (const auto& w : want) {
        SCOPED_TRACE(w.name);
        ASSERT_EQ(dbf_read_record(t.get()), 0);
        EXPECT_EQ(dbf_record_buffer(t.get())[0], ' ');
        EXPECT_EQ(trim(value_text(dbf_field(t.get(), 0))), w.name);
        EXPECT_EQ(trim(value_text(dbf_field(t.get(), 1))), w.qty);
        EXPECT_EQ(trim(value_text(dbf_field(t.get(), 3))), w.ok);
        EXPECT_EQ(trim(value_text(dbf_field(t.get(), 4))), w.when);
        // The memo field names the 512-byte block of the memo file holding the text.
        const long block = std::strtol(trim(value_text(dbf_field(t.get(), 2))).c_str(), nullptr, 10);
        ASSERT_GT(block, 0);
        ASSERT_LE(static_cast<size_t>(block) * 512 + std::strlen(w.memo), memo.size());
        EXPECT_EQ(std::string(memo.begin() + block * 512, memo.begin() + block * 512 + static_cast<long>(std::strlen(w.memo))),
                  w.memo);
    }
    EXPECT_EQ(dbf_read_record(t.get()), 15);

    // Append a copy of the last record under a new name; the package reads it back.
    ASSERT_EQ(dbf_goto(t.get(), 1, Whence::Start), 0);
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    fld_copy_value(dbf_field(t.get(), 0), reinterpret_cast<const uint8_t*>("gamma     "));
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::End), 0);
    ASSERT_EQ(dbf_write_record(t.get()), 0);
    ASSERT_EQ(dbf_close(t.get()), 0);
    const std::string out = run_python(dir, R"(import dbf
t = dbf.Table('SALES.DBF')
t.open()
print(len(t), t[2].name.strip(), t[2].notes, t[1].qty)
t.close()
)");
    EXPECT_EQ(out, "3 gamma second memo text 22.25\n");
}

TEST(PeerTables, FoxProKeepsItsCodePage) {
    if (!have_python_dbf()) GTEST_SKIP() << "python3-dbf is not installed";
    TempDir dir;
    run_python(dir, R"(import dbf
t = dbf.Table('FOX.DBF', 'NAME C(8); AMT N(10,3); NOTES M', dbf_type='fp', codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append(('x', 3.125, 'fox memo'))
t.append(('y', -2.5, 'another'))
t.close()
)");
    const Bytes before = read_file(dir.file("FOX.DBF"));
    ASSERT_GE(before.size(), 32u);
    ASSERT_EQ(before[29], 0x03);   // the code page byte as the package writes it for cp1252
    TablePtr t(dbf_alloc());
    ASSERT_EQ(dbf_open(t.get(), dir.file("FOX.DBF").c_str(), OpenFor::Update), 0) << err_now();
    EXPECT_EQ(dbf_file_type(t.get()), 0xF5);
    // FoxPro leaves 263 bytes after the terminator; they hold no descriptors.
    EXPECT_EQ(dbf_header_length(t.get()), 32 + 3 * 32 + 1 + 263);
    EXPECT_EQ(dbf_field_count(t.get()), 3);
    EXPECT_EQ(dbf_record_length(t.get()), 1 + 8 + 10 + 10);
    EXPECT_EQ(dbf_record_count(t.get()), 2);
    expect_fields(t.get(), {{"NAME", 'C', 8, 0}, {"AMT", 'N', 10, 3}, {"NOTES", 'M', 10, 0}});
    ASSERT_EQ(dbf_goto(t.get(), 1, Whence::Start), 0);
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    EXPECT_EQ(trim(value_text(dbf_field(t.get(), 0))), "y");
    EXPECT_EQ(trim(value_text(dbf_field(t.get(), 1))), "-2.500");

    // A header rewrite keeps the package's bytes 12 to 31 (the code page at 29)
    // and its terminator where it was: the file is as the package wrote it.
    ASSERT_EQ(dbf_write_header(t.get()), 0);
    ASSERT_EQ(dbf_close(t.get()), 0);
    EXPECT_EQ(read_file(dir.file("FOX.DBF")), before);
    const std::string out = run_python(dir, R"(import dbf
t = dbf.Table('FOX.DBF')
t.open()
print(len(t), t.codepage.name, t[0].notes, t[1].amt)
t.close()
)");
    EXPECT_EQ(out, "2 cp1252 fox memo -2.5\n");
}

}  // namespace
}  // namespace dbftest
