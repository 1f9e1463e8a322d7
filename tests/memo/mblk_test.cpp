// Memo block headers: the layout decision per block, the dBASE III end-of-memo
// scan, block counts, the header rewrite of each kind, and the scan cache.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "fixture.h"
#include "memo/mblk.h"
#include "memo/memo.h"
#include "support/err.h"
#include "support/fs.h"

namespace {

// Each test builds a small memo file, reads or rewrites its blocks through the memo engine, and
// compares the decoded header, the return code, the error state or the bytes on disk. BlockFile is
// the shared setup for the single-block tests: its constructor writes a file header and puts the
// case's bytes at block 1, then opens the file, and Expect holds the values a read should give.
// The scan cache tests open their own larger files, because they need long stretches of text and
// many block numbers. The error subject is set after the open and before the call under test, so a
// change made by that call shows.
struct Expect {
    MemoKind kind;
    int32_t length, blocks;
    uint32_t link;
};

// Opens a memo file made of a header block and content at block 1.
struct BlockFile {
    // Members are built in this order and destroyed in reverse: path needs dir to exist, and om
    // closes its slot while the directory object is still alive.
    TempDir dir;
    std::string path = dir.file("t.dbt");
    OpenMemo om;
    // The block size goes into the file header and is also passed to the open. The second is
    // needed because a dBASE III file ignores the field at offset 20 and would otherwise be read
    // in blocks of 512. The open is checked with EXPECT since a fatal gtest assertion cannot be
    // used in a constructor.
    BlockFile(MemoKind kind, uint16_t block_size, const Bytes& at_block1, OpenFor open_for = OpenFor::Reading) {
        const Bytes setup = kind == MemoKind::Fox ? fox_header(9, block_size) : dbase_header(9, block_size);
        // Padding the header to one block makes block 1 start at byte block_size. The file then
        // ends where the case's bytes end, which the cases about a short last memo depend on.
        write_file(path, ktest::MemoFile::image(block_size, setup).at_least(block_size).raw_block(1, at_block1).bytes());
        EXPECT_EQ(om.open(path, kind, open_for, block_size), 0);
    }
    MemoBlockHeader header;   // what the test's reads fill
    MemoBlockHeader* h() { return &header; }
};

// Checks which layout is chosen for a block and the values taken from it. A dBASE IV length is
// stored LSB first and includes the 8 header bytes: 15 00 00 00 is 21, so 13 bytes of data. A
// FoxPro length is stored most significant byte first and excludes them: 00 00 01 F8 is 504. A
// dBASE III block has no header, so its length is the distance to the first 0x1A or to the end of
// the file.
TEST(MblkRead, LayoutAndValuesPerBlock) {
    struct Case {
        const char* what;
        MemoKind file_kind;
        uint16_t block_size;
        Bytes block;   // from the block start to the end of the file
        Expect e;
    };
    // Zeros after the block keep the end of the file away from it, so these cases do not also test
    // a short read. The cases without this padding are about the file's end.
    const Bytes pad512 = Bytes(512, 0);
    // The same bytes can decode differently by file kind. N/A 1A 1A 00 00 00 is text of length 3
    // in a dBASE III file. In a dBASE IV file the zero byte among the first 8 makes it a header,
    // with link 0x1A412F4E and length 0x1A - 8 = 18. With fewer than 8 bytes before the end of the
    // file, a dBASE IV file's block is taken as text too.
    const Case cases[] = {
        {"dBASE IV FF FF 08 00 15 00 00 00", MemoKind::Dbase4, 512, hex("FF FF 08 00 15 00 00 00") + text_bytes("thirteen char") + pad512,
         {MemoKind::Dbase4, 13, 1, kLinkInUse}},
        {"dBASE IV header of length 0", MemoKind::Dbase4, 512, hex("FF FF 08 00 08 00 00 00") + pad512, {MemoKind::Dbase4, 0, 1, kLinkInUse}},
        {"dBASE IV free block 05 00 00 00 02 00 00 00", MemoKind::Dbase4, 512, hex("05 00 00 00 02 00 00 00") + pad512,
         {MemoKind::Dbase4, -6, 1, 5}},
        {"dBASE IV link whose low 16 bits are FF FF", MemoKind::Dbase4, 512, hex("FF FF 01 00 10 00 00 00") + pad512,
         {MemoKind::Dbase4, 8, 1, kLinkInUse}},
        {"dBASE IV header in a dBASE III file (FF FF)", MemoKind::Dbase3, 512, hex("FF FF 08 00 15 00 00 00") + pad512,
         {MemoKind::Dbase4, 13, 1, kLinkInUse}},
        {"FoxPro 00 00 00 01 00 00 01 F8", MemoKind::Fox, 512, hex("00 00 00 01 00 00 01 F8") + pad512, {MemoKind::Fox, 504, 1, kLinkInUse}},
        {"FoxPro 00 00 00 01 00 00 01 F9", MemoKind::Fox, 512, hex("00 00 00 01 00 00 01 F9") + pad512, {MemoKind::Fox, 505, 2, kLinkInUse}},
        {"FoxPro type 0 (picture) is in use", MemoKind::Fox, 64, hex("00 00 00 00 00 00 00 04 89 50 4E 47"), {MemoKind::Fox, 4, 1, kLinkInUse}},
        {"FoxPro type 2 (object) is in use", MemoKind::Fox, 64, hex("00 00 00 02 00 00 00 40") + Bytes(64, 7), {MemoKind::Fox, 64, 2, kLinkInUse}},
        {"FoxPro type 3 is not", MemoKind::Fox, 64, hex("00 00 00 03 00 00 00 04") + Bytes(60, 0), {MemoKind::Fox, 4, 1, 3}},
        {"FoxPro block of text bytes", MemoKind::Fox, 64, text_bytes("Hello, World"), {MemoKind::Fox, 0x6F2C2057, 0x6F2C2057 / 64 + 1, 0x48656C6C}},
        {"dBASE III file: N/A 1A 1A and zeros is text", MemoKind::Dbase3, 512, text_bytes("N/A") + hex("1A 1A") + Bytes(507, 0),
         {MemoKind::Dbase3, 3, 1, kLinkInUse}},
        {"dBASE III file: OK 1A 1A and zeros is text", MemoKind::Dbase3, 512, text_bytes("OK") + hex("1A 1A") + Bytes(508, 0),
         {MemoKind::Dbase3, 2, 1, kLinkInUse}},
        {"dBASE IV file: a zero byte in the first 8 marks a header", MemoKind::Dbase4, 512, text_bytes("N/A") + hex("1A 1A") + Bytes(507, 0),
         {MemoKind::Dbase4, 0x1A - 8, 1, 0x1A412F4E}},
        {"other kind: the zero-byte rule", MemoKind{0x30}, 512, text_bytes("OK") + hex("1A 1A") + Bytes(508, 0),
         {MemoKind::Dbase4, -8, 0, 0x1A1A4B4F}},
        {"dBASE IV file: text without a zero byte is dBASE III", MemoKind::Dbase4, 512, text_bytes("Some text") + hex("1A 1A") + pad512,
         {MemoKind::Dbase3, 9, 1, kLinkInUse}},
        {"0x1A first, no zero byte: length 0", MemoKind::Dbase3, 512, hex("1A 41 41 41 41 41 41 41 1A") + pad512, {MemoKind::Dbase3, 0, 1, kLinkInUse}},
        {"0x1A first, a zero byte, dBASE IV file: a header", MemoKind::Dbase4, 512, hex("1A 00 41 41 41 41 41 41") + pad512,
         {MemoKind::Dbase4, 0x41414141 - 8, (0x41414141 + 511) / 512, 0x4141001A}},
        {"511 text bytes: 1 block", MemoKind::Dbase3, 512, repeat('a', 511) + hex("1A 1A") + pad512, {MemoKind::Dbase3, 511, 1, kLinkInUse}},
        {"512 text bytes: 0x1A at the second piece's start", MemoKind::Dbase3, 512, repeat('a', 512) + hex("1A 1A") + pad512,
         {MemoKind::Dbase3, 512, 2, kLinkInUse}},
        // The last memo of a file that is not padded.
        {"last memo OK 1A 1A at the end of the file", MemoKind::Dbase3, 512, text_bytes("OK") + hex("1A 1A"), {MemoKind::Dbase3, 2, 1, kLinkInUse}},
        {"last memo N/A 1A 1A in a dBASE IV file", MemoKind::Dbase4, 512, text_bytes("N/A") + hex("1A 1A"), {MemoKind::Dbase3, 3, 1, kLinkInUse}},
        {"7 bytes FF FF 08 00 .. before the end: text", MemoKind::Dbase4, 512, hex("FF FF 08 00 0A 00 00"), {MemoKind::Dbase3, 7, 1, kLinkInUse}},
        {"1 byte before the end", MemoKind::Dbase3, 512, hex("41"), {MemoKind::Dbase3, 1, 1, kLinkInUse}},
        {"1 byte 0x1A before the end", MemoKind::Dbase3, 512, hex("1A"), {MemoKind::Dbase3, 0, 1, kLinkInUse}},
        {"8 bytes of text and no terminator", MemoKind::Dbase3, 512, text_bytes("ABCDEFGH"), {MemoKind::Dbase3, 8, 1, kLinkInUse}},
        {"last memo of 700 bytes ends in a short piece", MemoKind::Dbase3, 512, repeat('x', 700) + hex("1A 1A"), {MemoKind::Dbase3, 700, 2, kLinkInUse}},
        {"no terminator: length runs to the end of the file", MemoKind::Dbase3, 512, repeat('x', 1000), {MemoKind::Dbase3, 1000, 2, kLinkInUse}},
        {"no terminator, whole pieces", MemoKind::Dbase3, 64, repeat('x', 128), {MemoKind::Dbase3, 128, 3, kLinkInUse}},
        {"block size 100: the 0x1A in the third piece", MemoKind::Dbase3, 100, repeat('q', 250) + hex("1A") + repeat('r', 30),
         {MemoKind::Dbase3, 250, 3, kLinkInUse}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file, slot and header per case, so nothing read or cached by one case reaches the
        // next.
        BlockFile f(c.file_kind, c.block_size, c.block);
        err_set_subject("subject");
        ASSERT_EQ(memo_read_block(f.om.m, 1, f.h()), 0) << static_cast<int>(err_code());
        // Running into the end of the file while looking for 0x1A is a normal end for a dBASE III
        // memo, so no error code may be left behind by it.
        EXPECT_EQ(err_code(), ErrCode::None);
        EXPECT_STREQ(err_subject(), "subject");
        EXPECT_EQ(mblk_kind(f.h()), c.e.kind);
        // Callers find the data by this size: text starts at the block itself, the data of the
        // other two kinds 8 bytes later.
        EXPECT_EQ(mblk_header_size(f.h()), c.e.kind == MemoKind::Dbase3 ? 0 : 8);
        EXPECT_EQ(mblk_length(f.h()), c.e.length);
        EXPECT_EQ(mblk_blocks(f.h()), c.e.blocks);
        // Text blocks have no link field and report kLinkInUse, as do FoxPro types 0, 1 and 2. A
        // FoxPro type 3 comes back as the link 3, and a free dBASE IV block gives its stored link,
        // 5 in the case above.
        EXPECT_EQ(mblk_link(f.h()), c.e.link);
        // Uncached, the scan gives the same values.
        MemoBlockHeader plain;
        // This call passes no scan cache and fills a header of its own, so its length comes from
        // the bytes on disk and not from what the read before it remembered.
        ASSERT_EQ(mblk_read(&plain, memo_slot(f.om.m), c.file_kind, c.block_size, memo_buffer(f.om.m), 1), 0);
        EXPECT_EQ(mblk_length(&plain), c.e.length);
    }
}

// The link turns types 0, 1 and 2 into the same in-use value, so the type needs a field of its own
// or a later rewrite could not put it back.
TEST(MblkRead, FoxTypeIsKept) {
    for (uint32_t type : {0u, 1u, 2u, 7u}) {
        SCOPED_TRACE(type);
        Bytes b = hex("00 00 00 00 00 00 00 03") + text_bytes("abc");
        // The type is stored most significant byte first in bytes 0 to 3, so a small type sits in
        // byte 3.
        b[3] = static_cast<uint8_t>(type);
        BlockFile f(MemoKind::Fox, 64, b);
        ASSERT_EQ(memo_read_block(f.om.m, 1, f.h()), 0);
        EXPECT_EQ(mblk_fox_type(f.h()), type);
    }
}

// The return value tells which step failed: -1 for the seek to the block, 15 for the header read,
// 16 for the seek back to the start of a text block. Two cases need no fault for the seek error:
// block -1, and block 0x00400000, whose position 0x00400000 * 512 is 2147483648, one more than a
// signed 32-bit value can hold.
TEST(MblkRead, Failures) {
    struct Case {
        const char* what;
        MemoKind file_kind;
        Bytes block;
        int32_t block_no;
        FsOp fault_op;
        // Which call of fault_op fails, counted from 1. With 0 nothing is made to fail, so the
        // operation named beside it has no effect and the error comes from the block number or the
        // file's length.
        int fault_nth;
        int result;
        ErrCode code;
    };
    const Case cases[] = {
        {"block at the end of the file", MemoKind::Dbase3, repeat('t', 512), 2, FsOp::Open, 0, 15, ErrCode::Read},
        {"block beyond the end of the file", MemoKind::Dbase4, text_bytes("OK"), 40, FsOp::Open, 0, 15, ErrCode::Read},
        {"FoxPro block with 7 bytes before the end", MemoKind::Fox, hex("00 00 00 01 00 00 00"), 1, FsOp::Open, 0, 15, ErrCode::Read},
        {"negative position", MemoKind::Dbase4, text_bytes("OK"), -1, FsOp::Open, 0, -1, ErrCode::Seek},
        {"position wrapping negative", MemoKind::Dbase4, text_bytes("OK"), 0x00400000, FsOp::Open, 0, -1, ErrCode::Seek},
        {"seek to the block fails", MemoKind::Dbase4, text_bytes("Some text"), 1, FsOp::Seek, 1, -1, ErrCode::Seek},
        {"header read fails", MemoKind::Dbase4, text_bytes("Some text"), 1, FsOp::Read, 1, 15, ErrCode::Read},
        {"seek back to a dBASE III block fails", MemoKind::Dbase3, text_bytes("Some text"), 1, FsOp::Seek, 2, 16, ErrCode::Seek},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockFile f(c.file_kind, 512, c.block);
        // Fills the header with values that a read of these blocks would not give, so a partial
        // update shows. The kind is set before the length because the block count is worked out
        // from both: 77 + 8 = 85 bytes, 1 block of 512.
        mblk_set_kind(f.h(), MemoKind::Fox);
        mblk_set_length(f.h(), 77, 512);
        f.h()->link = 3;
        err_set_subject("subject");
        int rc;
        {
            // The scope starts after BlockFile has opened the file, so seeks and reads are counted
            // from the block read itself: seek 1 goes to the block, and seek 2 goes back to it
            // once its first bytes have proved to be text.
            const ktest::FaultScope fault(c.fault_op, c.fault_nth);
            rc = memo_read_block(f.om.m, c.block_no, f.h());
        }
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(err_code(), c.code);
        EXPECT_STREQ(err_context(), "block header");
        EXPECT_STREQ(err_subject(), "subject");
        // A failed read leaves the caller's header as it was, whatever step failed.
        EXPECT_EQ(mblk_length(f.h()), 77);
        EXPECT_EQ(mblk_blocks(f.h()), 1);
        EXPECT_EQ(mblk_kind(f.h()), MemoKind::Fox);
        EXPECT_EQ(mblk_link(f.h()), 3u);
    }
}

// Positions are never wrapped: 0x00800001 * 512 is 0x1_0000_0200, which a seek
// cannot reach, so the read fails instead of reading the block at byte 512.
TEST(MblkRead, NoReadAtAWrappedPosition) {
    BlockFile f(MemoKind::Dbase4, 512, hex("FF FF 08 00 0B 00 00 00") + text_bytes("abc"));
    // The product must be formed in 64 bits. Cut to 32 bits it would be 0x200, the start of block
    // 1, and the read below would return that block's valid header under a wrong number.
    EXPECT_EQ(mblk_position(0x00800001, 512), int64_t{0x100000200});
    EXPECT_EQ(mblk_position(-1, 512), -512);
    EXPECT_EQ(mblk_position(999999999, 512), int64_t{511999999488});
    // Block 0x00400000 lands on 2^31, just past the signed 32-bit range. Block -67108862 gives
    // -2^35 + 1024, which would wrap to the harmless-looking offset 1024. Both have to fail at the
    // seek, like the plain negative block.
    for (const int32_t block : {0x00800001, 0x00400000, -67108862, -1}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(memo_read_block(f.om.m, block, f.h()), -1);
        EXPECT_EQ(err_code(), ErrCode::Seek);
    }
    // The last position a seek can name is still read.
    EXPECT_EQ(memo_read_block(f.om.m, 1, f.h()), 0);
    // 0B is 11, less 8 header bytes leaves 3. The refused seeks before have not spoiled the slot
    // for a valid block.
    EXPECT_EQ(mblk_length(f.h()), 3);
}

// For kinds with a header the count is length + 8 rounded up to whole blocks; for dBASE III it is
// length / block_size + 1, which leaves room for the 0x1A. So 1024 bytes of dBASE III text take 3
// blocks of 512, while 1023 take 2.
TEST(MblkSetLength, BlockCounts) {
    struct Case {
        MemoKind kind;
        int32_t length;
        uint16_t block_size;
        int32_t blocks;
    };
    // Negative lengths divide towards zero: (-100000 + 8 + 99) / 100 is -998. Near the top the sum
    // needs more than 32 bits: 2147483647 + 511 over 512 is 4194304. A dBASE III memo of the
    // largest length in blocks of 1 byte would need one block more than int32_t can hold, so the
    // count stops at the maximum. Block size 0 gives 0 and no division.
    const Case cases[] = {
        {MemoKind::Dbase4, 1000, 512, 2},
        {MemoKind::Dbase3, 1000, 512, 2},
        {MemoKind::Dbase3, 2 * 512 - 1, 512, 2},
        {MemoKind::Dbase3, 1024, 512, 3},
        {MemoKind::Dbase3, 511, 512, 1},
        {MemoKind::Dbase3, 0, 512, 1},
        {MemoKind::Fox, 504, 512, 1},
        {MemoKind::Fox, 505, 512, 2},
        {MemoKind::Fox, 0, 64, 1},
        // Block sizes that are no power of two.
        {MemoKind::Dbase4, 1000, 100, 11},
        {MemoKind::Fox, 40, 48, 1},
        {MemoKind::Fox, 41, 48, 2},
        {MemoKind::Dbase4, -100000, 100, -998},
        {MemoKind::Dbase4, -6, 512, 1},
        {MemoKind::Dbase4, -100000, 512, -194},
        // No wrap near the 32-bit limit: a huge length is a huge count.
        {MemoKind::Dbase4, std::numeric_limits<int32_t>::max() - 8, 512, 4194304},
        {MemoKind::Dbase3, std::numeric_limits<int32_t>::max(), 512, 4194304},
        {MemoKind::Dbase3, std::numeric_limits<int32_t>::max(), 1, std::numeric_limits<int32_t>::max()},
        {MemoKind::Dbase4, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.length) + " " + std::to_string(c.block_size));
        MemoBlockHeader h;
        // The kind has to be there before the length is set, since the count for 1024 bytes
        // differs between text and the header kinds.
        mblk_set_kind(&h, c.kind);
        EXPECT_EQ(mblk_set_length(&h, c.length, c.block_size), c.blocks);
        EXPECT_EQ(mblk_blocks(&h), c.blocks);
        EXPECT_EQ(mblk_length(&h), c.length);
        // mblk_make takes kind and length in one call and must agree with the two separate
        // setters, negative and huge lengths included.
        const MemoBlockHeader made = mblk_make(c.kind, c.length, c.block_size);
        EXPECT_EQ(mblk_blocks(&made), c.blocks);
        EXPECT_EQ(mblk_header_size(&made), c.kind == MemoKind::Dbase3 ? 0 : 8);
    }
}

TEST(MblkHeader, NeverReadIsWrittenAsText) {
    const MemoBlockHeader h;
    EXPECT_EQ(mblk_kind(&h), MemoKind{});
    EXPECT_EQ(mblk_length(&h), 0);
    EXPECT_EQ(mblk_link(&h), 0u);
    // The type starts at 1 and not at zero, because 0 means a picture; a FoxPro header filled in
    // by hand and then written would otherwise mark text as one.
    EXPECT_EQ(mblk_fox_type(&h), 1u);   // a header never read is written as text
}

// Compares the whole file before and after a rewrite, so a byte changed outside the header or the
// end marks fails the test. For dBASE III the rewrite puts 0x1A at the block start plus length,
// and a second one after it if that byte lies in the same block and inside the file.
TEST(MblkWrite, EachKindWritesItsHeaderAndNothingElse) {
    struct Case {
        const char* what;
        MemoKind file_kind;
        Bytes block;          // block 1 before
        bool read_first;      // read block 1 before the rewrite
        MemoKind kind;         // else: the kind set
        int32_t length;
        Bytes expected;       // block 1 after
    };
    const Bytes text = repeat('t', 40);
    // With 40 bytes of text, length 10 puts the marks at 10 and 11. At 39 the second would fall on
    // the file's end and is left out. At 40 the first itself makes the file one byte longer. At 63
    // in a 64-byte block the second would hit the first byte of block 2. For dBASE IV, length 20
    // is written as 20 + 8 = 0x1C.
    const Case cases[] = {
        {"dBASE III: 1A 1A at the block start plus 10", MemoKind::Dbase3, text, true, MemoKind{}, 10,
         repeat('t', 10) + hex("1A 1A") + repeat('t', 28)},
        {"dBASE III: the second 0x1A only inside the file", MemoKind::Dbase3, text, true, MemoKind{}, 39,
         repeat('t', 39) + hex("1A")},
        {"dBASE III: the 0x1A may lie at the end of the file", MemoKind::Dbase3, text, true, MemoKind{}, 40, text + hex("1A")},
        {"dBASE III: the second 0x1A never in the next block", MemoKind::Dbase3, repeat('t', 70), true, MemoKind{}, 63,
         repeat('t', 63) + hex("1A") + repeat('t', 6)},
        {"dBASE IV: FF FF 08 00 and length + 8", MemoKind::Dbase4, hex("FF FF 08 00 30 00 00 00") + text, true, MemoKind{}, 20,
         hex("FF FF 08 00 1C 00 00 00") + text},
        {"FoxPro type 1", MemoKind::Fox, hex("00 00 00 01 00 00 00 28") + text, true, MemoKind{}, 0x0123,
         hex("00 00 00 01 00 00 01 23") + text},
        {"FoxPro type 0 is written back", MemoKind::Fox, hex("00 00 00 00 00 00 00 28") + text, true, MemoKind{}, 6,
         hex("00 00 00 00 00 00 00 06") + text},
        {"FoxPro type 2 is written back", MemoKind::Fox, hex("00 00 00 02 00 00 00 28") + text, true, MemoKind{}, 6,
         hex("00 00 00 02 00 00 00 06") + text},
        {"FoxPro header never read: type 1", MemoKind::Fox, hex("00 00 00 00 00 00 00 28") + text, false, MemoKind::Fox, 6,
         hex("00 00 00 01 00 00 00 06") + text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes before, after;
        {
            BlockFile f(c.file_kind, 64, c.block, OpenFor::Update);
            before = read_file(f.path);
            // Reading first gives the header the kind and the FoxPro type found on disk, which the
            // write then puts back. Without the read just the kind is set, and the type keeps its
            // starting value 1.
            if (c.read_first) ASSERT_EQ(memo_read_block(f.om.m, 1, f.h()), 0);
            else mblk_set_kind(f.h(), c.kind);
            mblk_set_length(f.h(), c.length, 64);
            err_set_subject("subject");
            ASSERT_EQ(memo_write_block(f.om.m, 1, *f.h()), 0);
            EXPECT_STREQ(err_subject(), "subject");
            ASSERT_EQ(memo_close(f.om.m), 0);
            // The slot is closed already; clearing the flag keeps the destructor of OpenMemo from
            // closing it a second time.
            f.om.opened = false;
            after = read_file(f.path);
        }
        // The comparisons below take iterators at offset 64, which would lie past the end of a
        // shorter file, so this check has to stop the test.
        ASSERT_GE(after.size(), 64u);
        EXPECT_EQ(Bytes(after.begin(), after.begin() + 64), Bytes(before.begin(), before.begin() + 64));
        EXPECT_EQ(Bytes(after.begin() + 64, after.end()), c.expected);
    }
}

// Whatever step fails, the file must keep its bytes. Length -5 at block 1 would put the end mark
// at 64 - 5 = 59, inside the block before, and is refused with 16 just as a failed seek to the
// memo's end is.
TEST(MblkWrite, Failures) {
    struct Case {
        const char* what;
        int32_t block;
        int32_t length;
        FsOp op;
        int nth;
        int result;
        ErrCode code;
    };
    const Case cases[] = {
        {"seek to the block fails", 1, 5, FsOp::Seek, 1, -1, ErrCode::Seek},
        {"negative block position", -3, 5, FsOp::Open, 0, -1, ErrCode::Seek},
        {"seek to the memo's end fails", 1, 5, FsOp::Seek, 2, 16, ErrCode::Seek},
        {"a negative length would end the memo before", 1, -5, FsOp::Open, 0, 16, ErrCode::Seek},
        {"short write", 1, 5, FsOp::Write, 1, 14, ErrCode::Write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockFile f(MemoKind::Dbase3, 64, repeat('t', 40), OpenFor::Update);
        const Bytes before = read_file(f.path);
        ASSERT_EQ(memo_read_block(f.om.m, 1, f.h()), 0);
        mblk_set_length(f.h(), c.length, 64);
        err_set_subject("subject");
        int rc;
        {
            const ktest::FaultScope fault(c.op, c.nth);
            // Calls mblk_write directly, so the slot, block size, file size and scan cache are
            // passed by hand. The fault scope covers this call alone: seek 1 is the one to the
            // block, seek 2 the one to the memo's end.
            rc = mblk_write(f.h(), memo_slot(f.om.m), 64, c.block, memo_file_size(f.om.m), f.om.m->scan_cache.get());
        }
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(err_code(), c.code);
        EXPECT_STREQ(err_context(), "block header");
        EXPECT_STREQ(err_subject(), "subject");
        ASSERT_EQ(memo_close(f.om.m), 0);
        f.om.opened = false;
        EXPECT_EQ(read_file(f.path), before);
    }
}

// The data of a block with a header starts at 1 * 64 + 8 = 72, the block itself at 64. Both seek
// functions answer a negative block with 16, where a block read answers -1. They set different
// error contexts, and the context is there after a seek that succeeds too.
TEST(MblkSeek, DataOffsetAndContexts) {
    BlockFile f(MemoKind::Dbase4, 64, hex("FF FF 08 00 0B 00 00 00") + text_bytes("abc"));
    ASSERT_EQ(memo_read_block(f.om.m, 1, f.h()), 0);
    ASSERT_EQ(mblk_seek_data(f.h(), memo_slot(f.om.m), 64, 1), 0);
    EXPECT_STREQ(err_context(), "block header data");
    EXPECT_EQ(fs_tell(memo_slot(f.om.m)), 72);
    EXPECT_EQ(mblk_seek_data(f.h(), memo_slot(f.om.m), 64, -2), 16);
    EXPECT_EQ(mblk_seek(memo_slot(f.om.m), 64, -2), 16);
    EXPECT_STREQ(err_context(), "block header");
    ASSERT_EQ(mblk_seek(memo_slot(f.om.m), 64, 1), 0);
    EXPECT_EQ(fs_tell(memo_slot(f.om.m)), 64);
}

// ---------------------------------------------------------------------------
// The scan cache never changes a result: random reads and writes on a file with
// long stretches without 0x1A, each read compared with an uncached one.
TEST(ScanCache, GivesTheUncachedResultsThroughWrites) {
    // One size is a power of two and the other is not, so arithmetic that works for just one of
    // them is caught. The size also seeds the generator, which makes a failing step repeatable.
    for (uint16_t block_size : {uint16_t{64}, uint16_t{100}}) {
        SCOPED_TRACE(block_size);
        std::mt19937 rng(block_size);
        Bytes file = dbase_header(1, block_size);
        // 300 full blocks and 37 bytes more, so the last block is short and scans also meet the
        // end of the file in mid-block.
        file.resize(size_t{block_size} * 300 + 37);
        // Filling starts at byte 32 to leave the file header intact. Lower-case letters hold
        // neither 0x1A nor zero, so ends and headers appear where the next two loops put them.
        for (size_t i = 32; i < file.size(); ++i) file[i] = static_cast<uint8_t>('a' + rng() % 26);
        for (int k = 0; k < 12; ++k) file[32 + rng() % (file.size() - 32)] = kMemoEnd;   // rare ends
        for (int k = 0; k < 40; ++k) file[32 + rng() % (file.size() - 32)] = 0;          // some headers
        TempDir dir;
        const std::string path = dir.file("c.dbt");
        write_file(path, file);
        OpenMemo om;
        MemoBlockHeader hb;
        ASSERT_EQ(om.open(path, MemoKind::Dbase4, OpenFor::Update, block_size), 0);
        // Without a cache the test would compare two uncached reads and prove nothing.
        ASSERT_NE(om.m->scan_cache, nullptr);
        MemoBlockHeader plain;
        // Two numbers beyond the block count let the random choice pick blocks past the end as
        // well, where both reads must fail alike.
        const int32_t blocks = memo_total_blocks(om.m) + 2;
        for (int step = 0; step < 3000; ++step) {
            const int32_t b = static_cast<int32_t>(rng() % static_cast<uint32_t>(blocks));
            // About one step in ten goes to each of the three kinds of write and the other seven
            // to comparisons, so what the cache remembers is changed often between reads.
            const unsigned what = rng() % 10;
            if (what == 0) {   // the memo repair: one 0x1A somewhere after the block
                if (memo_read_block(om.m, b, &hb) != 0) continue;
                MemoBlockHeader* h = (&hb);
                mblk_set_kind(h, MemoKind::Dbase3);
                // The new end falls in this block or one of the next two: 0 to 191 bytes on with
                // blocks of 64. It may therefore cut a stretch that an earlier scan found to run
                // further.
                mblk_set_length(h, static_cast<int32_t>(rng() % (3u * block_size)), block_size);
                ASSERT_EQ(memo_write_block(om.m, b, hb), 0);
            } else if (what == 1) {   // a header rewrite of the other kinds
                MemoBlockHeader* h = (&hb);
                mblk_set_kind(h, rng() % 2 ? MemoKind::Dbase4 : MemoKind::Fox);
                // Adding 0x1A now and then makes it likelier that the stored length holds that
                // byte: a FoxPro length of 26, or a dBASE IV length of 18 stored as 26. A text
                // scan that starts in an earlier block has to stop at such a header byte.
                mblk_set_length(h, static_cast<int32_t>(rng() % 40) - 8 + (rng() % 4 == 0 ? 0x1A : 0), block_size);
                ASSERT_EQ(memo_write_block(om.m, b, hb), 0);
            } else if (what == 2) {
                // The random number may contain the byte 0x1A, and block 0 is among the blocks
                // read, so this rewrite can move the end that a scan of the file header finds.
                memo_set_next_free(om.m, static_cast<int32_t>(rng()));
                ASSERT_EQ(memo_write_setup(om.m), 0);
            } else {
                SCOPED_TRACE("step " + std::to_string(step) + " block " + std::to_string(b));
                const int cached = memo_read_block(om.m, b, &hb);
                const int uncached = mblk_read(&plain, memo_slot(om.m), MemoKind::Dbase4, block_size, memo_buffer(om.m), b);
                ASSERT_EQ(cached, uncached);
                // A failed read leaves its header as it was, so hb and plain hold values of
                // earlier steps here and may differ.
                if (cached != 0) continue;
                const MemoBlockHeader* h = (&hb);
                ASSERT_EQ(mblk_kind(h), mblk_kind(&plain));
                ASSERT_EQ(mblk_length(h), mblk_length(&plain));
                ASSERT_EQ(mblk_blocks(h), mblk_blocks(&plain));
                ASSERT_EQ(mblk_link(h), mblk_link(&plain));
            }
        }
        EXPECT_GT(mblk_cache_size(om.m->scan_cache.get()), 0u);
    }
}

// Cost: many pointers into one stretch without 0x1A read each byte about once.
// Counted in read calls through the fault seam, not timed.

TEST(ScanCache, ManyPointersIntoOneStretchCostOnePass) {
    constexpr uint16_t kSize = 64;
    constexpr int32_t kBlocks = 4000;
    TempDir dir;
    const std::string path = dir.file("s.dbt");
    // The text starts right after the 32 header bytes and makes the file exactly 4000 * 64 bytes
    // long, so no scan meets a 0x1A before the end.
    write_file(path, dbase_header(1, kSize) + repeat('x', size_t{kSize} * kBlocks - 32));
    OpenMemo om;
    MemoBlockHeader hb;
    ASSERT_EQ(om.open(path, MemoKind::Dbase3, OpenFor::Update, kSize), 0);
    long reads = 0;
    {
        const ktest::FaultScope count(FsOp::Read, 0);   // fails nothing, counts reads
        // Pointers from the end of the stretch towards its start, then every block again.
        for (int32_t b = kBlocks - 1; b >= 1; b -= 3) ASSERT_EQ(memo_read_block(om.m, b, &hb), 0);
        for (int32_t b = 1; b < kBlocks; ++b) {
            ASSERT_EQ(memo_read_block(om.m, b, &hb), 0);
            // Each memo runs to the end of the file: block 100 has 3900 * 64 = 249600 bytes.
            ASSERT_EQ(mblk_length((&hb)), (kBlocks - b) * kSize);
        }
        // The /T repair ends one memo in the middle; later scans see that end.
        mblk_set_length((&hb), 10, kSize);
        // Reads block 100 again so that hb has this block's own values before the length is
        // shortened to 10 and written back.
        ASSERT_EQ(memo_read_block(om.m, 100, &hb), 0);
        mblk_set_length((&hb), 10, kSize);
        ASSERT_EQ(memo_write_block(om.m, 100, hb), 0);
        for (int32_t b = 1; b < kBlocks; ++b) {
            ASSERT_EQ(memo_read_block(om.m, b, &hb), 0);
            // The new end lies 10 bytes into block 100. Block 1 now stops there, at 99 * 64 + 10 =
            // 6346 bytes, while block 101 still runs to the end with 3899 * 64.
            const int32_t expected = b <= 100 ? (100 - b) * kSize + 10 : (kBlocks - b) * kSize;
            ASSERT_EQ(mblk_length((&hb)), expected) << b;
        }
        reads = count.seen();
    }
    const int reads_per_pointer = 3;   // header read, at most one piece of new bytes, one more
    // The limit is 4000 + 3 * (1333 + 8000) = 31999 reads for the three passes. Scanning from each
    // block to the end one block at a time would take about 8 million reads for a single full
    // pass.
    EXPECT_LT(reads, kBlocks + reads_per_pointer * (kBlocks / 3 + 2 * kBlocks));
}

}  // namespace

namespace {

// A pointer whose position wraps to 0 scans the file header as text; a header
// rewrite that puts a 0x1A there must be seen by the next scan.
TEST(ScanCache, SeesTheFileHeaderRewrite) {
    TempDir dir;
    const std::string path = dir.file("h.dbt");
    // The file has no real header: its block size field holds text, so the open below passes 64.
    // The first 0x1A is at offset 100.
    write_file(path, repeat('A', 100) + hex("1A") + repeat('B', 27));
    OpenMemo om;
    MemoBlockHeader hb;
    ASSERT_EQ(om.open(path, MemoKind::Dbase3, OpenFor::Update, 64), 0);
    ASSERT_EQ(memo_read_block(om.m, 0, &hb), 0);
    // This scan leaves the end at 100 for the cache to remember. If the header rewrite did not
    // reach the cache, the second read would answer 100 again instead of 1.
    EXPECT_EQ(mblk_length((&hb)), 100);
    memo_set_next_free(om.m, 0x41411A41);   // 41 1A 41 41
    ASSERT_EQ(memo_write_setup(om.m), 0);
    ASSERT_EQ(memo_read_block(om.m, 0, &hb), 0);
    EXPECT_EQ(mblk_length((&hb)), 1);
}

}  // namespace
