// Field descriptors: both forms read and written byte for byte, values bound and copied.
#include "tests/dbf/dbf_fixture.h"

#include <algorithm>

#include "support/mem.h"
#include "support/number.h"

namespace dbftest {
namespace {

using FieldPtr = std::unique_ptr<FieldDescriptor, FreeWith<fld_free>>;

// A file of 32 bytes of header, then the given descriptor bytes.
int open_with(const TempDir& dir, const Bytes& descriptor_bytes, int header = 32) {
    // The filler 0x55 makes a header that says nothing about the version, so the callers pass the
    // version to the field functions themselves. The length is exact: 31 descriptor bytes give a
    // file of 63 bytes. The caller gets an open slot and closes it.
    Bytes b(static_cast<size_t>(header) + descriptor_bytes.size(), 0x55);
    std::copy(descriptor_bytes.begin(), descriptor_bytes.end(), b.begin() + header);
    write_file(dir.file("T.DBF"), b);
    return fs_open(dir.file("T.DBF").c_str(), kModeUpdate | kModeBinary);
}

// Builds the 32-byte form from zeros, so a name shorter than 11 bytes is padded with NULs and a
// longer one is cut. The name is copied by count and not as a C string, which lets bytes after an
// embedded NUL reach the file, as the "AB\0XYZ" case needs.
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
        // Defaulted so that only the case that sets byte 31 has to name it.
        uint8_t flag = 0;
    };
    // Names with an embedded NUL are built with an explicit length, because the plain constructor
    // would stop at the first NUL. Length and decimals are single bytes widened to int16_t: 0xFF
    // must give 255, and 0x10 followed by 0x01 must give length 16 with 1 decimal, not 0x0110.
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
        // Starts zeroed, so the null check on value below shows that reading a descriptor binds no
        // record bytes.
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
    // In the 16-byte form the type is byte 11, the length byte 12 (0xC8 is 200) and the decimals
    // byte 15. Bytes 13 and 14 hold 0x11 and 0x22 so that taking the decimals from either would
    // show.
    Bytes d0 = {'N', 'A', 'M', 'E', 0, 0, 0, 0, 0, 0, 0, 'C', 0xC8, 0x11, 0x22, 0x03};
    Bytes d1 = {'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'N', 0x05, 0, 0, 0x02};
    b.insert(b.end(), d0.begin(), d0.end());
    b.insert(b.end(), d1.begin(), d1.end());
    write_file(dir.file("T.DBF"), b);
    const int slot = fs_open(dir.file("T.DBF").c_str(), kModeRead | kModeBinary);
    FieldDescriptor f{};
    // Preset to a nonzero value: this form has no flag byte, so the read itself must set the flag
    // to 0 instead of leaving the old one.
    f.flag = 9;
    ASSERT_EQ(fld_read(&f, slot, 2, 0), 0);
    EXPECT_STREQ(f.name, "NAME");
    EXPECT_EQ(f.type, 'C');
    EXPECT_EQ(f.length, 200);
    EXPECT_EQ(f.decimals, 3);
    EXPECT_EQ(f.flag, 0);
    EXPECT_EQ(fs_tell(slot), 24);
    // Reads into the same descriptor on purpose, so the shorter name "X" has to replace "NAME"
    // completely.
    ASSERT_EQ(fld_read(&f, slot, 2, 1), 0);
    EXPECT_STREQ(f.name, "X");
    EXPECT_EQ(f.length, 5);
    EXPECT_EQ(f.decimals, 2);
    fs_close(slot);
}

TEST(FldRead, ShortOrMissingDescriptorFailsAndLeavesItAlone) {
    TempDir dir;
    // The file ends at 32 + 31 = 63 bytes, while descriptor 0 needs bytes 32 to 63, so only the
    // last byte is absent.
    const int slot = open_with(dir, Bytes(31, 'A'));   // one byte short of a descriptor
    FieldDescriptor f{};
    // Recognisable values, to show that a failed read does not leave a half-filled descriptor
    // behind.
    std::strcpy(f.name, "KEEP");
    f.length = 7;
    // A failing read sets the code and the context "field" but keeps the subject its caller had
    // set, so the subject must be in place before the call.
    err_set_subject("subject of the caller");
    EXPECT_EQ(fld_read(&f, slot, 3, 0), 15);
    EXPECT_EQ(err_now(), (ErrView{15, "field", "subject of the caller"}));
    // Descriptor 5 would start at 32 + 5 * 32 = 192 in a file of 63 bytes. This gives the same
    // code as a partly present descriptor, unlike the closed slot below, which gives 16.
    EXPECT_EQ(fld_read(&f, slot, 3, 5), 15);   // wholly past the end
    EXPECT_STREQ(f.name, "KEEP");
    EXPECT_EQ(f.length, 7);
    fs_close(slot);
    EXPECT_EQ(fld_read(&f, slot, 3, 0), 16);   // a closed slot cannot seek
    EXPECT_EQ(err_now().context, "field");
}

TEST(FldWrite, Dbase3WritesThirtyTwoBytesSpelledOut) {
    TempDir dir;
    // Room for three descriptors filled with 0xEE. The middle one is written, so a wrong offset or
    // a wrong size would damage a neighbour on one side or the other.
    const int slot = open_with(dir, Bytes(96, 0xEE));
    FieldDescriptor f{};
    std::strcpy(f.name, "MEMO");
    f.type = 'M';
    // 266 is 0x010A, so byte 16 receives 0x0A. The high byte 0x01 is dropped and must not turn up
    // in byte 17, which holds the decimals.
    f.length = 266;   // only the low byte goes to the file
    f.decimals = 2;
    f.flag = 0x06;
    ASSERT_EQ(fld_write(&f, slot, 0x83, 1), 0);
    // The slot is closed before the file is read back, so the comparison sees the finished file.
    fs_close(slot);
    const Bytes b = read_file(dir.file("T.DBF"));
    // Bytes 12 to 15 and 18 to 30 are expected as zeros although the file held 0xEE there: the
    // write covers all 32 bytes and does not keep what was in the unused ones.
    const Bytes expect = {'M', 'E', 'M', 'O', 0, 0, 0, 0, 0, 0, 0, 'M', 0, 0, 0, 0,
                          0x0A, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06};
    EXPECT_EQ(Bytes(b.begin() + 64, b.begin() + 96), expect);
    EXPECT_EQ(Bytes(b.begin() + 32, b.begin() + 64), Bytes(32, 0xEE));   // descriptor 0 untouched
    EXPECT_EQ(Bytes(b.begin() + 96, b.end()), Bytes(32, 0xEE));
}

TEST(FldWrite, Dbase2WritesSixteenBytesWithoutTheFlag) {
    TempDir dir;
    Bytes b(8, 0x02);
    // Three 16-byte descriptors after the 8 leading bytes. Descriptor 1 covers bytes 24 to 39,
    // which is why the position after the write is 40.
    b.resize(8 + 48, 0xEE);
    write_file(dir.file("T.DBF"), b);
    const int slot = fs_open(dir.file("T.DBF").c_str(), kModeUpdate | kModeBinary);
    FieldDescriptor f{};
    // Ten letters are the longest name the tests store; byte 10 of the descriptor still has to be
    // the closing NUL.
    std::strcpy(f.name, "ABCDEFGHIJ");
    f.type = 'C';
    f.length = 12;
    f.decimals = 1;
    // This form has no place for the flag, so 0x99 must appear nowhere in the expected bytes.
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
    // 64 bytes hold a complete descriptor 0, so the first failure comes from the read-only mode
    // and not from the size of the file. The two causes keep separate codes: 14 for the refused
    // write, 16 for the closed slot.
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
    // Binding keeps only a pointer into the record, so the record must outlive its use through the
    // field. Offset 2 with length 4 leaves two guard bytes on each side.
    fld_bind_value(&f, record + 2);
    EXPECT_EQ(fld_value(&f), record + 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 8), "........");   // nothing copied
    // Longer than the field on purpose: with length 4 only A to D may be copied, and E or F would
    // overwrite the dots behind the field.
    const uint8_t src[] = {'A', 'B', 'C', 'D', 'E', 'F'};
    fld_copy_value(&f, src);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 8), "..ABCD..");
    EXPECT_EQ(fld_value(&f), record + 2);
}

// A memo field of the given type over the given value bytes (its width is theirs).
FieldDescriptor memo_field(Bytes& value, char type = 'M') {
    FieldDescriptor f{};
    f.type = type;
    f.length = static_cast<int16_t>(value.size());
    // The field borrows the vector's bytes, so the vector must stay alive and must not be resized
    // while the field is in use.
    f.value = value.data();
    return f;
}


TEST(FldMemoPointer, TextPointers) {
    using S = MemoPointer::State;
    struct Case {
        const char* what;
        Bytes value;
        S state;
        int32_t block;
    };
    // Three outcomes are told apart. Blanks alone, an early NUL or a number equal to zero give
    // Empty; a number with nothing but blanks after it gives Block; the rest is Malformed. White
    // space such as a tab may lead the digits but not follow them, and tabs alone are Malformed
    // where blanks alone are Empty. 9999999999 exceeds 32 bits and is clamped to 2147483647.
    const Case cases[] = {
        {"right-aligned digits", text("        12"), S::Block, 12},
        {"left-aligned digits", text("12        "), S::Block, 12},
        {"ten digits", text("0000000042"), S::Block, 42},
        {"sign and blanks", text("  +7      "), S::Block, 7},
        {"negative, judged by the caller", text("        -3"), S::Block, -3},
        {"tab and line feed lead as white space", text("\t\n      15"), S::Block, 15},
        {"saturates", text("9999999999"), S::Block, INT32_MAX},
        {"saturates below", text("-999999999"), S::Block, -999999999},
        {"only the first 10 bytes count", text("         5XYZ"), S::Block, 5},
        {"the 11th byte would be a digit", text("         12"), S::Block, 1},
        {"NUL ends the text", Bytes{'3', '4', 0, 'A', 'B', 0x20, 0x20, 0x20, 0x20, 0x20}, S::Block, 34},
        {"narrow field", text("  9"), S::Block, 9},
        {"ten blanks", text("          "), S::Empty, 0},
        {"ten zeros", text("0000000000"), S::Empty, 0},
        {"signed zero", text("  -0      "), S::Empty, 0},
        {"plus zero", text("+0"), S::Empty, 0},
        {"all NUL", Bytes(10, 0), S::Empty, 0},
        {"NUL first, letters after", Bytes{0, 'A', 'B', 'C', 'D', 0x20, 0x20, 0x20, 0x20, 0x20}, S::Empty, 0},
        {"blanks then NUL then digits", Bytes{0x20, 0x20, 0, '1', '2', 0x20, 0x20, 0x20, 0x20, 0x20}, S::Empty, 0},
        {"letters after a blank", text("      ABCD"), S::Malformed, 0},
        {"letters after digits", text("12AB      "), S::Malformed, 0},
        {"blank between digits", text("1 2       "), S::Malformed, 0},
        {"a lone minus", text("-         "), S::Malformed, 0},
        {"a plus and blanks", text("+   "), S::Malformed, 0},
        {"a text of tabs", Bytes(10, '\t'), S::Malformed, 0},
        {"tab after the digits", text("12\t       "), S::Malformed, 0},
        {"sign then blank then digits", text("- 5       "), S::Malformed, 0},
        {"high bytes", Bytes(10, 0xFF), S::Malformed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases are const while the field needs a pointer to writable bytes, so each case is
        // copied first.
        Bytes value = c.value;
        const FieldDescriptor f = memo_field(value);
        for (const uint8_t version : {uint8_t{0x03}, uint8_t{0x83}, uint8_t{0xF5}, uint8_t{0x30}}) {
            // This skips just the "+   " case: under 0x30 its four bytes would be read as the
            // number 0x2020202B, a Block and not Malformed.
            if (version == 0x30 && value.size() == 4) continue;   // binary there
            const MemoPointer p = fld_memo_pointer(&f, version);
            EXPECT_EQ(p.state, c.state) << int{version};
            EXPECT_EQ(p.block, c.block) << int{version};
            EXPECT_FALSE(p.binary);
        }
    }
}

// Pseudo-random numbers (xorshift64), the same in every run.
struct Xorshift {
    // Must be seeded with a nonzero value: shifting and XORing zero yields zero for ever.
    uint64_t state;
    uint64_t operator()() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// The text form read through the C library, as the format defines it: the text up to
// the first NUL of at most 10 bytes; blanks alone are no memo; strtoll (clamped to
// 32 bits) must find a digit and leave nothing but blanks after it.
MemoPointer text_pointer_by_strtoll(const Bytes& value) {
    // One byte more than the ten that count, zeroed, so the text is terminated even when all ten
    // are used.
    char text[11] = {};
    for (size_t i = 0; i < std::min<size_t>(value.size(), 10) && value[i] != 0; ++i)
        text[i] = static_cast<char>(value[i]);
    const size_t n = std::strlen(text);
    // Also true when the length is 0, so a value that starts with NUL is Empty whatever follows
    // it.
    if (std::strspn(text, " ") == n) return {MemoPointer::State::Empty, 0, false};
    const char* end = nullptr;
    const int32_t block = parse_long(text, &end);
    // parse_long leaves end at the first character it did not use, and at text itself when it
    // found no digit. For "12AB" the rest is "AB", with 0 leading blanks against a length of 2,
    // hence Malformed.
    if (end == text || std::strspn(end, " ") != std::strlen(end)) return {MemoPointer::State::Malformed, 0, false};
    // Tested after the check of the rest, so "0A" is Malformed and not Empty.
    if (block == 0) return {MemoPointer::State::Empty, 0, false};
    return {MemoPointer::State::Block, block, false};
}

TEST(FldMemoPointer, RandomTextsReadAsTheCLibraryReadsThem) {
    // Bytes that matter to the reading, each often enough to meet the others.
    const uint8_t alphabet[] = {' ', ' ', ' ', '\t', '\n', '\v', '\f', '\r', '+', '-', '0', '1', '5',
                                '9', '9', 0,   'A', 0xFF, 0x1A, '/', ':'};
    Xorshift next{0x1234567u};
    for (int round = 0; round < 300000; ++round) {
        Bytes value(1 + next() % 12);   // widths 1 to 12: narrow, usual and wide fields
        for (uint8_t& b : value) b = alphabet[next() % sizeof alphabet];
        const FieldDescriptor f = memo_field(value);
        // Version 0x83 keeps every width on the text path, including the values that happen to be
        // four bytes wide.
        const MemoPointer got = fld_memo_pointer(&f, 0x83);
        const MemoPointer want = text_pointer_by_strtoll(value);
        // An assertion that ends the test, so the first mismatch is reported with its bytes
        // instead of repeating over the remaining rounds.
        ASSERT_EQ(got.state, want.state) << std::string(value.begin(), value.end());
        ASSERT_EQ(got.block, want.block) << std::string(value.begin(), value.end());
        ASSERT_FALSE(got.binary);
    }
}

// The usual pointers, blanks then digits in all ten bytes, are read by a
// shorter way: pointers of that shape with every count of blanks, and with one
// byte of them changed to another that matters, read as the C library reads them.
TEST(FldMemoPointer, RightAlignedTextsReadAsTheCLibraryReadsThem) {
    // '/' and ':' are the direct neighbours of the digits, and 0x10, 0xB0 and 0xF0 share their low
    // four bits with '0' (0x30). A digit check that ignores some of the upper bits would accept
    // them.
    const uint8_t other[] = {' ', '\t', '+', '-', '0', '9', 0, 'A', '/', ':', 0x10, 0x3A, 0xB0, 0xF0};
    Xorshift next{0x9E3779B97F4A7C15u};
    for (int round = 0; round < 200000; ++round) {
        Bytes value(10, ' ');
        // Ranges from 0 to 10, so both ends occur: ten digits, which may overflow 32 bits and be
        // clamped, and ten blanks, which are Empty.
        const size_t blanks = next() % 11;
        for (size_t i = blanks; i < 10; ++i) value[i] = static_cast<uint8_t>('0' + next() % 10);
        // Every third round changes one byte at any position. The replacement can equal the byte
        // already there, so a few of these values stay in the plain shape.
        if (round % 3 == 0) value[next() % 10] = other[next() % sizeof other];
        const FieldDescriptor f = memo_field(value);
        const MemoPointer got = fld_memo_pointer(&f, 0x83);
        const MemoPointer want = text_pointer_by_strtoll(value);
        ASSERT_EQ(got.state, want.state) << std::string(value.begin(), value.end());
        ASSERT_EQ(got.block, want.block) << std::string(value.begin(), value.end());
    }
}

TEST(FldMemoPointer, BinaryPointersOnlyInTheLaterFoxFormAtWidthFour) {
    using S = MemoPointer::State;
    struct Case {
        const char* what;
        uint8_t version;
        Bytes value;
        char type;
        S state;
        int32_t block;
        bool binary;
    };
    // A pointer is binary only if three things agree: version 0x30, 0x31 or 0x32, a width of 4,
    // and a type that is a memo type in that version. Failing one of them, the bytes are read as
    // text, even for a type such as 'Q'. Bytes 02 01 00 00 give 0x0102 = 258. Four blanks are
    // Empty even in binary, not the number 0x20202020.
    const Case cases[] = {
        {"block 8", 0x30, {0x08, 0, 0, 0}, 'M', S::Block, 8, true},
        {"least significant byte first", 0x31, {0x02, 0x01, 0, 0}, 'M', S::Block, 258, true},
        {"version 0x32", 0x32, {0x00, 0x00, 0x01, 0x00}, 'M', S::Block, 65536, true},
        {"signed", 0x30, {0xFF, 0xFF, 0xFF, 0xFF}, 'M', S::Block, -1, true},
        {"0x80000000", 0x30, {0x00, 0x00, 0x00, 0x80}, 'M', S::Block, INT32_MIN, true},
        {"zero", 0x30, {0, 0, 0, 0}, 'M', S::Empty, 0, true},
        {"four blanks", 0x30, {0x20, 0x20, 0x20, 0x20}, 'M', S::Empty, 0, true},
        {"digits are a number, not text", 0x30, {'1', ' ', ' ', ' '}, 'M', S::Block, 0x20202031, true},
        {"width 10 in the same form is text", 0x30, text("        12"), 'M', S::Block, 12, false},
        {"width 4 in a FoxPro 0xF5 table is text", 0xF5, {0x20, 0x20, 0x20, '7'}, 'M', S::Block, 7, false},
        {"width 4 in a dBASE III table is text", 0x83, {0x08, 0, 0, 0}, 'M', S::Malformed, 0, false},
        {"width 4, version 0x33 is text", 0x33, {'0', '0', '0', '0'}, 'M', S::Empty, 0, false},
        {"general field", 0x30, {0x08, 0, 0, 0}, 'G', S::Block, 8, true},
        {"picture field", 0x31, {0x08, 0, 0, 0}, 'P', S::Block, 8, true},
        {"blob field", 0x32, {0x08, 0, 0, 0}, 'W', S::Block, 8, true},
        {"general field of width 10 is text", 0x30, text("         8"), 'G', S::Block, 8, false},
        {"picture field of width 4 in a FoxPro 0xF5 table is text", 0xF5, {0x20, 0x20, 0x20, '7'}, 'P', S::Block, 7,
         false},
        {"blob type in a FoxPro 0xF5 table is no memo field", 0xF5, {0x20, 0x20, 0x20, '7'}, 'W', S::Block, 7, false},
        {"varbinary is no memo field", 0x30, {0x20, 0x20, 0x20, '7'}, 'Q', S::Block, 7, false},
        {"lower case is no memo field", 0x30, {0x20, 0x20, 0x20, '7'}, 'g', S::Block, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes value = c.value;
        const FieldDescriptor f = memo_field(value, c.type);
        const MemoPointer p = fld_memo_pointer(&f, c.version);
        EXPECT_EQ(p.state, c.state);
        EXPECT_EQ(p.block, c.block);
        EXPECT_EQ(p.binary, c.binary);
    }
}

TEST(FldIsMemo, TextGeneralPictureEverywhereBlobOnlyInTheLaterFoxForm) {
    struct Case {
        char type;
        bool in_dbase3, in_fox, in_later_fox;
    };
    // The columns stand for versions 0x03 and 0x83, then 0xF5, 0x8B and 0x33, then 0x30 to 0x32.
    // 'W' is the one type whose answer depends on the version, and the letters are case-sensitive.
    const Case cases[] = {
        {'M', true, true, true},    {'G', true, true, true},    {'P', true, true, true},
        {'W', false, false, true},  {'V', false, false, false}, {'Q', false, false, false},
        {'C', false, false, false}, {'B', false, false, false}, {'m', false, false, false},
        {'g', false, false, false}, {'p', false, false, false}, {'w', false, false, false},
        {0, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.type));
        FieldDescriptor f{};
        f.type = c.type;
        // Width 10 is the text width, so the later versions must answer by type alone and not
        // require the binary width of 4.
        f.length = 10;
        EXPECT_EQ(fld_is_memo(&f, 0x03), c.in_dbase3);
        EXPECT_EQ(fld_is_memo(&f, 0x83), c.in_dbase3);
        EXPECT_EQ(fld_is_memo(&f, 0xF5), c.in_fox);
        EXPECT_EQ(fld_is_memo(&f, 0x8B), c.in_fox);
        EXPECT_EQ(fld_is_memo(&f, 0x33), c.in_fox);   // not of the later FoxPro form
        for (const uint8_t later : {uint8_t{0x30}, uint8_t{0x31}, uint8_t{0x32}})
            EXPECT_EQ(fld_is_memo(&f, later), c.in_later_fox) << int{later};
    }
}

TEST(FldMemoPointer, ClearWritesZerosOverBinaryBlanksOverText) {
    struct Case {
        const char* what;
        uint8_t version;
        size_t width;
        uint8_t fill;
    };
    const Case cases[] = {
        {"binary", 0x30, 4, 0x00},
        {"binary, version 0x32", 0x32, 4, 0x00},
        {"text in the same form", 0x30, 10, 0x20},
        {"text of width 4 elsewhere", 0x83, 4, 0x20},
        {"text of width 10", 0x03, 10, 0x20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One byte 'x' before and one after the field catch a clear that starts early or runs too
        // far.
        Bytes record(c.width + 2, 'x');
        FieldDescriptor f{};
        f.type = 'M';
        f.length = static_cast<int16_t>(c.width);
        f.value = record.data() + 1;
        fld_clear_memo_pointer(&f, c.version);
        Bytes want(c.width + 2, c.fill);
        want.front() = want.back() = 'x';   // nothing outside the field
        EXPECT_EQ(record, want);
        // Whichever fill was used, the same version must read it back as no memo. The fill itself
        // is settled by the comparison above, since zeros and blanks read as Empty in both forms.
        EXPECT_EQ(fld_memo_pointer(&f, c.version).state, MemoPointer::State::Empty);
    }
}

TEST(FldAlloc, ZeroFilledOrCode110) {
    FieldPtr f(fld_alloc());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name[0], 0);
    EXPECT_EQ(f->length, 0);
    EXPECT_EQ(f->value, nullptr);
    {
        // The inner block limits the forced allocation failure to the one call. The error it
        // records must still be readable after the scope has ended.
        const ktest::FaultScope fault(FsOp::Alloc, 1);
        EXPECT_EQ(fld_alloc(), nullptr);
    }
    EXPECT_EQ(err_code(), ErrCode::Alloc);
    EXPECT_STREQ(err_context(), "field");
}

}  // namespace
}  // namespace dbftest
