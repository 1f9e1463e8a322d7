// Table creation: the new file byte for byte, its first appends, refusals and faults.
#include "tests/dbf/dbf_fixture.h"

namespace dbftest {
namespace {

// The structure is zeroed first and at most 10 characters are copied, so a shorter name is padded
// with zero bytes. The byte comparisons below rely on that padding.
FieldDescriptor descriptor(const char* name, char type, int16_t length, int16_t decimals = 0, uint8_t flag = 0) {
    FieldDescriptor f{};
    std::strncpy(f.name, name, 10);
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    f.flag = flag;
    return f;
}

// The work table of block-order testing: five character fields of 4, 10, 4, 1, 4.
struct WorkFields {
    // Record length is 1 + 4 + 10 + 4 + 1 + 4 = 24, the first byte coming before the fields.
    // Header length is 32 + 5 * 32 + 1 = 193. The tests below use both figures.
    FieldDescriptor d[5] = {descriptor("RECNO", 'C', 4), descriptor("FIELD", 'C', 10), descriptor("BLOCK", 'C', 4),
                            descriptor("TYPE", 'C', 1), descriptor("LENGTH", 'C', 4)};
    // The pointers refer to this object's own d, so a copied WorkFields would still point into the
    // one it was copied from.
    FieldDescriptor* list[5] = {&d[0], &d[1], &d[2], &d[3], &d[4]};
};

// Follows one table from creation through an append, a reopening and a second append, checking the
// file's bytes at each stage against sizes worked out from the field widths.
TEST(DbfCreate, WorkedExampleAndFirstAppends) {
    TempDir dir;
    WorkFields w;
    TablePtr t(dbf_alloc());
    // The name is given without an extension, and .DBF is added to it.
    ASSERT_EQ(dbf_create(t.get(), dir.file("_BLOCKS").c_str(), 3, w.list, 5, IfExists::Replace), 0) << err_now();
    EXPECT_EQ(std::string(dbf_name(t.get())), dir.file("_BLOCKS.DBF"));
    EXPECT_EQ(dbf_header_length(t.get()), 193);
    EXPECT_EQ(dbf_record_length(t.get()), 24);
    EXPECT_EQ(dbf_record_count(t.get()), 0);
    EXPECT_EQ(dbf_field_count(t.get()), 5);
    // An empty table is its header alone; the 0x1A end mark appears with the first append.
    EXPECT_EQ(dbf_file_size(t.get()), 193);
    EXPECT_EQ(t->position, 0);
    // The table's descriptors are its own, read back from the file.
    EXPECT_NE(dbf_field(t.get(), 0), &w.d[0]);
    EXPECT_STREQ(fld_name(dbf_field(t.get(), 4)), "LENGTH");
    // Field 1 starts at offset 5: one leading byte, then the 4 bytes of RECNO.
    EXPECT_EQ(fld_value(dbf_field(t.get(), 1)), dbf_record_buffer(t.get()) + 5);

    // Read while the table is still open, so creation must already have put the whole header into
    // the file.
    Bytes file = read_file(dir.file("_BLOCKS.DBF"));
    ASSERT_EQ(file.size(), 193u);
    // The date and the record count stay zero, since no date was set and nothing has been
    // appended. Header length is at byte 8 and record length at byte 10, low byte first.
    Bytes header(32, 0);
    header[0] = 3;
    header[8] = 193;
    header[10] = 24;
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 32), header);
    // The second descriptor lies at 32 + 32 = 64. The name takes 11 bytes, the type is at offset
    // 11 and the length at offset 16.
    const Bytes d1 = {'F', 'I', 'E', 'L', 'D', 0, 0, 0, 0, 0, 0, 'C', 0, 0, 0, 0,
                      10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(file.begin() + 64, file.begin() + 96), d1);
    EXPECT_EQ(file[192], 0x0D);

    // The caller binds its own descriptors to the table's values and appends.
    for (int i = 0; i < 5; ++i) fld_bind_value(&w.d[i], fld_value(dbf_field(t.get(), i)));
    // In an empty table record 0 is also the place of the first append.
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::Start), 0);
    // Each value is padded to its field's full width, as NOTES is to 10 characters.
    const char* values[] = {"0001", "NOTES     ", "0007", "M", "0512"};
    // After the binding above, copying through the caller's descriptors fills the table's own
    // record buffer, which the next write puts out.
    for (int i = 0; i < 5; ++i) fld_copy_value(&w.d[i], reinterpret_cast<const uint8_t*>(values[i]));
    ASSERT_EQ(dbf_write_record(t.get()), 0);
    EXPECT_EQ(dbf_record_count(t.get()), 1);
    EXPECT_EQ(t->position, 1);
    // Closing the slot directly bypasses dbf_close, so the record count and the end mark checked
    // below must have been written by the append itself.
    ASSERT_EQ(fs_close(dbf_slot(t.get())), 0);
    file = read_file(dir.file("_BLOCKS.DBF"));
    // 193 for the header, 24 for the record and 1 for the end mark.
    ASSERT_EQ(file.size(), 218u);
    EXPECT_EQ(std::string(file.begin() + 193, file.begin() + 217), " 0001NOTES     0007M0512");
    EXPECT_EQ(file[217], 0x1A);
    EXPECT_EQ(get_long(&file[4]), 1);

    // Reopened, the record reads back by number and a second append follows it.
    ASSERT_EQ(dbf_open(t.get(), dir.file("_BLOCKS.DBF").c_str(), OpenFor::Update), 0);
    EXPECT_EQ(dbf_file_size(t.get()), 218);
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::Start), 0);
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fld_value(dbf_field(t.get(), 1))), 10), "NOTES     ");
    // Positions past the last record, so that the write appends instead of replacing record 0.
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::End), 0);
    ASSERT_EQ(dbf_write_record(t.get()), 0);
    (void)dbf_close(t.get());
    file = read_file(dir.file("_BLOCKS.DBF"));
    // 193 + 2 * 24 + 1. The second record starts at 217, over the old end mark, and a new mark
    // follows it.
    ASSERT_EQ(file.size(), 242u);
    EXPECT_EQ(file[241], 0x1A);
    EXPECT_EQ(get_long(&file[4]), 2);
}

TEST(DbfCreate, DateFlagsAndDescriptorBytesAsHeld) {
    TempDir dir;
    FieldDescriptor d[2] = {descriptor("AMOUNT", 'N', 12, 2, 0x04), descriptor("NOTE", 'M', 10)};
    FieldDescriptor* list[2] = {&d[0], &d[1]};
    TablePtr t(dbf_alloc());
    // Year, month and day, in the order in which this form stores them at bytes 1 to 3.
    const uint8_t date[3] = {126, 12, 22};
    dbf_set_date(t.get(), date);
    // A name that already has an extension keeps it; no .DBF is added.
    ASSERT_EQ(dbf_create(t.get(), dir.file("N.TAB").c_str(), 0x83, list, 2, IfExists::Replace), 0);
    EXPECT_EQ(std::string(dbf_name(t.get())), dir.file("N.TAB"));
    EXPECT_EQ(fld_decimals(dbf_field(t.get(), 0)), 2);
    EXPECT_EQ(dbf_field(t.get(), 0)->flag, 0x04);
    (void)dbf_close(t.get());
    const Bytes b = read_file(dir.file("N.TAB"));
    ASSERT_EQ(b.size(), 32u + 64 + 1);
    // Header length is 32 + 2 * 32 + 1 = 97 and record length is 1 + 12 + 10 = 23.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 12), (Bytes{0x83, 126, 12, 22, 0, 0, 0, 0, 97, 0, 23, 0}));
    EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 32), Bytes(20, 0));
    // Within a descriptor, length is at offset 16, decimals at 17 and the flag in the last byte,
    // 31.
    EXPECT_EQ(b[32 + 16], 12);
    EXPECT_EQ(b[32 + 17], 2);
    EXPECT_EQ(b[32 + 31], 0x04);
}

TEST(DbfCreate, ZeroFields) {
    TempDir dir;
    TablePtr t(dbf_alloc());
    // A null list is accepted because the count is 0; with a count of 1 it is refused, as a later
    // test shows.
    ASSERT_EQ(dbf_create(t.get(), dir.file("E").c_str(), 3, nullptr, 0, IfExists::Replace), 0);
    EXPECT_EQ(dbf_header_length(t.get()), 33);
    EXPECT_EQ(dbf_field_count(t.get()), 0);
    // Just the leading byte that comes before the fields.
    EXPECT_EQ(dbf_record_length(t.get()), 1);
    EXPECT_EQ(dbf_file_size(t.get()), 33);
    (void)dbf_close(t.get());
    EXPECT_EQ(read_file(dir.file("E.DBF")).size(), 33u);
}

TEST(DbfCreate, ExistingFiles) {
    TempDir dir;
    WorkFields w;
    write_file(dir.file("OLD.DBF"), text("something that was here before"));
    {
        TablePtr t(dbf_alloc());
        // Refuse returns 21 and must leave the old bytes alone, which the read below confirms.
        EXPECT_EQ(dbf_create(t.get(), dir.file("OLD").c_str(), 3, w.list, 5, IfExists::Refuse), 21);
        EXPECT_EQ(err_now(), (ErrView{21, "create", dir.file("OLD.DBF")}));
        EXPECT_EQ(read_file(dir.file("OLD.DBF")), text("something that was here before"));
    }
    {
        TablePtr t(dbf_alloc());
        ASSERT_EQ(dbf_create(t.get(), dir.file("OLD").c_str(), 3, w.list, 5, IfExists::Replace), 0);
        (void)dbf_close(t.get());
        // Exactly the new header's size, so the old content was replaced and not added to.
        EXPECT_EQ(read_file(dir.file("OLD.DBF")).size(), 193u);
    }
    {
        TablePtr t(dbf_alloc());   // refusing, but nothing there
        ASSERT_EQ(dbf_create(t.get(), dir.file("NEW").c_str(), 3, w.list, 5, IfExists::Refuse), 0);
        (void)dbf_close(t.get());
    }
    {
        TablePtr t(dbf_alloc());
        // Replace does not create missing directories. The reported name already carries the added
        // extension.
        EXPECT_EQ(dbf_create(t.get(), dir.file("NO/SUCH/DIR/X").c_str(), 3, w.list, 5, IfExists::Replace), 10);
        EXPECT_EQ(err_now(), (ErrView{10, "(none)", dir.file("NO/SUCH/DIR/X.DBF")}));
    }
}

// dBASE II tables are always made with the whole header of that form.
TEST(DbfCreate, Dbase2FormHasThirtyTwoSlotsAndRecordsAt521) {
    TempDir dir;
    FieldDescriptor d[2] = {descriptor("PART", 'C', 6), descriptor("PRICE", 'N', 5, 2, 0x55)};
    FieldDescriptor* list[2] = {&d[0], &d[1]};
    TablePtr t(dbf_alloc());
    // Given as year, month, day like any other date here, but this form stores month, day, year,
    // as the header bytes below show.
    const uint8_t date[3] = {84, 3, 9};
    dbf_set_date(t.get(), date);
    ASSERT_EQ(dbf_create(t.get(), dir.file("OLD").c_str(), 2, list, 2, IfExists::Replace), 0) << err_now();
    // 8 header bytes, 32 slots of 16 bytes and the terminator: 8 + 512 + 1 = 521, however few
    // fields are given.
    EXPECT_EQ(dbf_header_length(t.get()), 521);
    // Unused slots count as fields of length 0, so the field count is 32 although two were passed.
    EXPECT_EQ(dbf_field_count(t.get()), 32);
    EXPECT_EQ(dbf_record_length(t.get()), 12);
    EXPECT_EQ(fld_length(dbf_field(t.get(), 2)), 0);
    EXPECT_EQ(dbf_field(t.get(), 1)->flag, 0);   // no place for it in this form
    ASSERT_EQ(dbf_goto(t.get(), 0, Whence::Start), 0);
    // Twelve bytes to match the record length: a blank, BOLTS padded to 6, then the 5 of PRICE.
    dbf_set_record_buffer(t.get(), reinterpret_cast<const uint8_t*>(" BOLTS 12.50"));
    ASSERT_EQ(dbf_write_record(t.get()), 0);
    (void)dbf_close(t.get());
    const Bytes b = read_file(dir.file("OLD.DBF"));
    ASSERT_EQ(b.size(), 521u + 12 + 1);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{2, 1, 0, 3, 9, 84, 12, 0}));
    // The second slot is at 8 + 16 = 24. The name takes 11 bytes, then come type and length, and
    // decimals sit in the last byte.
    EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 40),
              (Bytes{'P', 'R', 'I', 'C', 'E', 0, 0, 0, 0, 0, 0, 'N', 5, 0, 0, 2}));
    // The 30 unused slots, 30 * 16 = 480 bytes, are zero up to the terminator at 520.
    EXPECT_EQ(Bytes(b.begin() + 40, b.begin() + 520), Bytes(480, 0));
    EXPECT_EQ(b[520], 0x0D);
    EXPECT_EQ(std::string(b.begin() + 521, b.begin() + 533), " BOLTS 12.50");
    EXPECT_EQ(b[533], 0x1A);
}

TEST(DbfCreate, RefusedFieldListsWriteNothing) {
    TempDir dir;
    FieldDescriptor big = descriptor("BIG", 'C', 255);
    FieldDescriptor bad = descriptor("BAD", 'C', 256);
    FieldDescriptor neg = descriptor("NEG", 'C', -1);
    // Many entries may share one descriptor, since the list is only read to make the table's own.
    std::vector<FieldDescriptor*> wide(257, &big);
    FieldDescriptor* list33[33];
    std::fill(std::begin(list33), std::end(list33), &big);
    FieldDescriptor* with_null[2] = {&big, nullptr};
    FieldDescriptor* one_bad[1] = {&bad};
    FieldDescriptor* one_neg[1] = {&neg};
    struct Case {
        const char* what;
        uint8_t type;
        FieldDescriptor* const* list;
        int16_t count;
    };
    // Each case breaks one limit. The 33 fields are refused because of type 2; the other form
    // takes up to 256.
    const Case cases[] = {
        {"negative count", 3, wide.data(), -1},
        {"more than 256 fields", 3, wide.data(), 257},
        {"more than 32 fields in the dBASE II form", 2, list33, 33},
        {"missing descriptor", 3, with_null, 2},
        {"no list", 3, nullptr, 1},
        {"length 256", 3, one_bad, 1},
        {"negative length", 3, one_neg, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TablePtr t(dbf_alloc());
        EXPECT_EQ(dbf_create(t.get(), dir.file("R").c_str(), c.type, c.list, c.count, IfExists::Replace), 113);
        EXPECT_EQ(err_now(), (ErrView{113, "field", dir.file("R.DBF")}));
        // The list is checked before the file is opened, so a refusal leaves nothing behind even
        // under Replace.
        EXPECT_FALSE(std::filesystem::exists(dir.file("R.DBF")));
    }
    // The largest list that fits: 256 fields, record length 1 + 256 * 255 = 65281.
    TablePtr t(dbf_alloc());
    std::vector<FieldDescriptor*> fits(256, &big);
    ASSERT_EQ(dbf_create(t.get(), dir.file("R").c_str(), 3, fits.data(), 256, IfExists::Replace), 0) << err_now();
    // Above 32767, so the record length must not pass through a signed 16-bit value.
    EXPECT_EQ(dbf_record_length(t.get()), 65281);
    EXPECT_EQ(dbf_header_length(t.get()), 32 + 32 * 256 + 1);
    (void)dbf_close(t.get());
}

TEST(DbfCreate, WriteFaults) {
    TempDir dir;
    WorkFields w;
    struct Case {
        FsOp op;
        int nth;
        int result;
        const char* context;
        int code;
    };
    // The order of writing is five descriptors, then the header, then the terminator, so writes 1
    // to 5 report "field", 6 the header and 7 the terminator. The seeks listed follow the same
    // numbering. A failed write or seek returns -1 and leaves its code in the error state, while a
    // failed open returns the code itself.
    const Case cases[] = {
        {FsOp::Write, 1, -1, "field", 14},
        {FsOp::Write, 5, -1, "field", 14},
        {FsOp::Write, 6, -1, "dbf header info", 14},
        {FsOp::Write, 7, -1, "header terminator", 14},
        {FsOp::Seek, 1, -1, "field", 16},
        {FsOp::Seek, 6, -1, "dbf header info", 16},
        {FsOp::Seek, 7, -1, "header terminator", 16},
        {FsOp::Open, 1, 10, "(none)", 10},
        {FsOp::Open, 2, 11, "(none)", 11},   // the reopening
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.context) + " " + std::to_string(c.nth));
        TablePtr t(dbf_alloc());
        {
            // The inner block ends the fault before the checks and the closing of the slot, so
            // these run undisturbed.
            const ktest::FaultScope fault(c.op, c.nth);
            EXPECT_EQ(dbf_create(t.get(), dir.file("W").c_str(), 3, w.list, 5, IfExists::Replace), c.result);
        }
        EXPECT_EQ(err_now(), (ErrView{c.code, c.context, dir.file("W.DBF")}));
        (void)fs_close(dbf_slot(t.get()));
    }
}

// Any one file operation failing during create and a run of appends: a
// non-zero result with a code set, never a crash; the table still frees.
TEST(DbfCreate, EveryOperationFailedInTurn) {
    TempDir dir;
    WorkFields w;
    int total = 0;
    // Round n fails the nth operation. The loop ends at the first n beyond the last operation,
    // when nothing fires.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        TablePtr t(dbf_alloc());
        ASSERT_NE(t, nullptr);
        int rc = 0;
        bool fired = false;
        {
            const ktest::FaultScope fault = ktest::FaultScope::any(n);
            rc = dbf_create(t.get(), dir.file("W").c_str(), 3, w.list, 5, IfExists::Replace);
            // Stops at the first failure, so that rc keeps the result of the call that failed.
            for (int i = 0; rc == 0 && i < 3; ++i) {
                rc = dbf_goto(t.get(), 0, Whence::End);
                if (rc == 0) rc = dbf_write_record(t.get());
            }
            if (rc == 0) rc = dbf_close(t.get());
            // Has to be read while the fault scope still exists.
            fired = fault.fired();
        }
        if (!fired) {
            EXPECT_EQ(rc, 0);
            total = n;
            break;
        }
        // A failed round may leave slots open. Closing them here keeps them from piling up and
        // using up the slots in later rounds.
        for (int s = kFirstFileSlot; s < kSlotCount; ++s) (void)fs_close(s);
        if (rc == 0) {
            // Only the close after the descriptors and header are written may fail
            // unseen; then the table is whole all the same.
            const Bytes b = read_file(dir.file("W.DBF"));
            EXPECT_EQ(b.size(), 193u + 3 * 24 + 1);
            // EXPECT_EQ does not stop the test, so the size is checked again before reading four
            // bytes at offset 4.
            if (b.size() >= 8) {
                EXPECT_EQ(get_long(&b[4]), 3);
            }
            continue;
        }
        EXPECT_NE(err_code(), ErrCode::None);
        EXPECT_STREQ(err_subject(), dir.file("W.DBF").c_str());
    }
    // Guards against a loop that ends early because faults are not being counted, which would pass
    // without testing much.
    EXPECT_GT(total, 20);
    // The last round ran without a fault, so its file must be complete: 193 + 72 + 1 = 266 bytes.
    const Bytes b = read_file(dir.file("W.DBF"));
    EXPECT_EQ(b.size(), 193u + 3 * 24 + 1);
}

}  // namespace
}  // namespace dbftest
