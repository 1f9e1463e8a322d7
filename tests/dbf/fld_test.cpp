// Field descriptors: both forms read and written byte for byte, values bound and copied.
#include "tests/dbf/dbf_fixture.h"

#include "support/mem.h"

namespace dbftest {
namespace {

using FieldPtr = std::unique_ptr<FieldDescriptor, FreeWith<fld_free>>;

// A file of 32 bytes of header, then the given descriptor bytes.
int open_with(const TempDir& dir, const Bytes& descriptor_bytes, int header = 32) {
    Bytes b(static_cast<size_t>(header) + descriptor_bytes.size(), 0x55);
    std::copy(descriptor_bytes.begin(), descriptor_bytes.end(), b.begin() + header);
    write_file(dir.file("T.DBF"), b);
    return fs_open(dir.file("T.DBF").c_str(), kModeUpdate | kModeBinary);
}

Bytes descriptor3(const std::string& name11, char type, uint8_t b16, uint8_t b17, uint8_t b31) {
    Bytes d(32, 0);
    std::memcpy(d.data(), name11.data(), std::min<size_t>(name11.size(), 11));
    d[11] = static_cast<uint8_t>(type);
    d[12] = 0x77;   // field address, never looked at
    d[16] = b16;
    d[17] = b17;
    d[20] = 0x66;   // reserved, never looked at
    d[31] = b31;
    return d;
}

TEST(FldRead, Dbase3DescriptorBytes) {
    struct Case {
        const char* what;
        std::string name_bytes;
        uint8_t b16, b17, b31;
        const char* name;
        int16_t length, decimals;
        uint8_t flag = 0;
    };
    const Case cases[] = {
        {"length and decimals", std::string("QTY\0\0\0\0\0\0\0\0", 11), 0x0A, 0x02, 0, "QTY", 10, 2},
        {"length 0xFF is 255, not -1", std::string("BIG", 3), 0xFF, 0, 0, "BIG", 255, 0},
        {"byte 17 is decimals, never a high length byte", std::string("N16", 3), 0x10, 0x01, 0, "N16", 16, 1},
        {"decimals 0xFF unsigned", std::string("D", 1), 1, 0xFF, 0, "D", 1, 255},
        {"eleven letters: ten kept, byte 10 ignored", "ABCDEFGHIJK", 4, 0, 0, "ABCDEFGHIJ", 4, 0},
        {"name ends at the first NUL", std::string("AB\0XYZ", 6), 4, 0, 0, "AB", 4, 0},
        {"flag byte 31 carried", std::string("F", 1), 4, 0, 0x04, "F", 4, 0, 0x04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const int slot = open_with(dir, descriptor3(c.name_bytes, 'N', c.b16, c.b17, c.b31));
        ASSERT_GE(slot, kFirstFileSlot);
        FieldDescriptor f{};
        EXPECT_EQ(fld_read(&f, slot, 0x83, 0), 0);
        EXPECT_STREQ(f.name, c.name);
        EXPECT_EQ(f.type, 'N');
        EXPECT_EQ(f.length, c.length);
        EXPECT_EQ(f.decimals, c.decimals);
        EXPECT_EQ(f.flag, c.flag);
        EXPECT_EQ(f.value, nullptr);
        EXPECT_EQ(fs_tell(slot), 64);   // descriptor 0 is bytes 32 to 63
        fs_close(slot);
    }
}

TEST(FldRead, Dbase2DescriptorAtEightPlusSixteen) {
    TempDir dir;
    // Bytes 8..23 are descriptor 0, 24..39 descriptor 1.
    Bytes b(8, 0x02);
    Bytes d0 = {'N', 'A', 'M', 'E', 0, 0, 0, 0, 0, 0, 0, 'C', 0xC8, 0x11, 0x22, 0x03};
    Bytes d1 = {'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'N', 0x05, 0, 0, 0x02};
    b.insert(b.end(), d0.begin(), d0.end());
    b.insert(b.end(), d1.begin(), d1.end());
    write_file(dir.file("T.DBF"), b);
    const int slot = fs_open(dir.file("T.DBF").c_str(), kModeRead | kModeBinary);
    FieldDescriptor f{};
    f.flag = 9;
    ASSERT_EQ(fld_read(&f, slot, 2, 0), 0);
    EXPECT_STREQ(f.name, "NAME");
    EXPECT_EQ(f.type, 'C');
    EXPECT_EQ(f.length, 200);
    EXPECT_EQ(f.decimals, 3);
    EXPECT_EQ(f.flag, 0);
    EXPECT_EQ(fs_tell(slot), 24);
    ASSERT_EQ(fld_read(&f, slot, 2, 1), 0);
    EXPECT_STREQ(f.name, "X");
    EXPECT_EQ(f.length, 5);
    EXPECT_EQ(f.decimals, 2);
    fs_close(slot);
}

TEST(FldRead, ShortOrMissingDescriptorFailsAndLeavesItAlone) {
    TempDir dir;
    const int slot = open_with(dir, Bytes(31, 'A'));   // one byte short of a descriptor
    FieldDescriptor f{};
    std::strcpy(f.name, "KEEP");
    f.length = 7;
    err_set_subject("subject of the caller");
    EXPECT_EQ(fld_read(&f, slot, 3, 0), 15);
    EXPECT_EQ(err_now(), (ErrView{15, "field", "subject of the caller"}));
    EXPECT_EQ(fld_read(&f, slot, 3, 5), 15);   // wholly past the end
    EXPECT_STREQ(f.name, "KEEP");
    EXPECT_EQ(f.length, 7);
    fs_close(slot);
    EXPECT_EQ(fld_read(&f, slot, 3, 0), 16);   // a closed slot cannot seek
    EXPECT_EQ(err_now().context, "field");
}

TEST(FldWrite, Dbase3WritesThirtyTwoBytesSpelledOut) {
    TempDir dir;
    const int slot = open_with(dir, Bytes(96, 0xEE));
    FieldDescriptor f{};
    std::strcpy(f.name, "MEMO");
    f.type = 'M';
    f.length = 266;   // only the low byte goes to the file
    f.decimals = 2;
    f.flag = 0x06;
    ASSERT_EQ(fld_write(&f, slot, 0x83, 1), 0);
    fs_close(slot);
    const Bytes b = read_file(dir.file("T.DBF"));
    const Bytes expect = {'M', 'E', 'M', 'O', 0, 0, 0, 0, 0, 0, 0, 'M', 0, 0, 0, 0,
                          0x0A, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06};
    EXPECT_EQ(Bytes(b.begin() + 64, b.begin() + 96), expect);
    EXPECT_EQ(Bytes(b.begin() + 32, b.begin() + 64), Bytes(32, 0xEE));   // descriptor 0 untouched
    EXPECT_EQ(Bytes(b.begin() + 96, b.end()), Bytes(32, 0xEE));
}

TEST(FldWrite, Dbase2WritesSixteenBytesWithoutTheFlag) {
    TempDir dir;
    Bytes b(8, 0x02);
    b.resize(8 + 48, 0xEE);
    write_file(dir.file("T.DBF"), b);
    const int slot = fs_open(dir.file("T.DBF").c_str(), kModeUpdate | kModeBinary);
    FieldDescriptor f{};
    std::strcpy(f.name, "ABCDEFGHIJ");
    f.type = 'C';
    f.length = 12;
    f.decimals = 1;
    f.flag = 0x99;
    ASSERT_EQ(fld_write(&f, slot, 2, 1), 0);
    EXPECT_EQ(fs_tell(slot), 40);
    fs_close(slot);
    const Bytes got = read_file(dir.file("T.DBF"));
    const Bytes expect = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 0, 'C', 12, 0, 0, 1};
    EXPECT_EQ(Bytes(got.begin() + 24, got.begin() + 40), expect);
    EXPECT_EQ(Bytes(got.begin() + 8, got.begin() + 24), Bytes(16, 0xEE));
    EXPECT_EQ(Bytes(got.begin() + 40, got.end()), Bytes(16, 0xEE));
}

TEST(FldWrite, FailuresOnReadOnlyAndClosedSlots) {
    TempDir dir;
    write_file(dir.file("T.DBF"), Bytes(64, 0));
    FieldDescriptor f{};
    int slot = fs_open(dir.file("T.DBF").c_str(), kModeRead | kModeBinary);
    EXPECT_EQ(fld_write(&f, slot, 3, 0), 14);
    EXPECT_EQ(err_now().context, "field");
    fs_close(slot);
    EXPECT_EQ(fld_write(&f, slot, 3, 0), 16);
}

TEST(FldValue, BindStoresTheAddressCopyMovesExactlyLength) {
    FieldDescriptor f{};
    f.length = 4;
    uint8_t record[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
    fld_put_value(&f, record + 2, 1);
    EXPECT_EQ(fld_value(&f), record + 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 8), "........");   // nothing copied
    const uint8_t src[] = {'A', 'B', 'C', 'D', 'E', 'F'};
    fld_put_value(&f, src, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 8), "..ABCD..");
    EXPECT_EQ(fld_value(&f), record + 2);
}

TEST(FldAlloc, ZeroFilledOrCode110) {
    FieldPtr f(fld_alloc());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name[0], 0);
    EXPECT_EQ(f->length, 0);
    EXPECT_EQ(f->value, nullptr);
    Fault::arm(FsOp::Alloc, 1);
    FieldDescriptor* none = fld_alloc();
    Fault::clear();
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(err_code(), ErrCode::Alloc);
    EXPECT_STREQ(err_context(), "field");
}

}  // namespace
}  // namespace dbftest
