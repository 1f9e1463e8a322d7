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

struct Expect {
    uint8_t kind;
    int32_t length, blocks;
    uint32_t link;
};

// Opens a memo file made of a header block and content at block 1.
struct BlockFile {
    TempDir dir;
    std::string path = dir.file("t.dbt");
    OpenMemo om;
    BlockFile(uint8_t kind, uint16_t block_size, const Bytes& at_block1, int update = 0) {
        const Bytes header = kind == kKindFox ? fox_header(9, block_size) : dbase_header(9, block_size);
        write_file(path, MemoImage(block_size, header).pad_to(block_size).block(1, at_block1).bytes);
        memo_set_block_size(om.m, block_size);
        EXPECT_EQ(om.open(path, kind, update), 0);
    }
    MemoBlockHeader* h() { return memo_block_header(om.m); }
};

TEST(MblkRead, LayoutAndValuesPerBlock) {
    struct Case {
        const char* what;
        uint8_t file_kind;
        uint16_t block_size;
        Bytes block;   // from the block start to the end of the file
        Expect e;
    };
    const Bytes pad512 = Bytes(512, 0);
    const Case cases[] = {
        {"dBASE IV FF FF 08 00 15 00 00 00", kKindDbase4, 512, hex("FF FF 08 00 15 00 00 00") + text_bytes("thirteen char") + pad512,
         {kKindDbase4, 13, 1, kLinkInUse}},
        {"dBASE IV header of length 0", kKindDbase4, 512, hex("FF FF 08 00 08 00 00 00") + pad512, {kKindDbase4, 0, 1, kLinkInUse}},
        {"dBASE IV free block 05 00 00 00 02 00 00 00", kKindDbase4, 512, hex("05 00 00 00 02 00 00 00") + pad512,
         {kKindDbase4, -6, 1, 5}},
        {"dBASE IV link whose low 16 bits are FF FF", kKindDbase4, 512, hex("FF FF 01 00 10 00 00 00") + pad512,
         {kKindDbase4, 8, 1, kLinkInUse}},
        {"dBASE IV header in a dBASE III file (FF FF)", kKindDbase3, 512, hex("FF FF 08 00 15 00 00 00") + pad512,
         {kKindDbase4, 13, 1, kLinkInUse}},
        {"FoxPro 00 00 00 01 00 00 01 F8", kKindFox, 512, hex("00 00 00 01 00 00 01 F8") + pad512, {kKindFox, 504, 1, kLinkInUse}},
        {"FoxPro 00 00 00 01 00 00 01 F9", kKindFox, 512, hex("00 00 00 01 00 00 01 F9") + pad512, {kKindFox, 505, 2, kLinkInUse}},
        {"FoxPro type 0 (picture) is in use", kKindFox, 64, hex("00 00 00 00 00 00 00 04 89 50 4E 47"), {kKindFox, 4, 1, kLinkInUse}},
        {"FoxPro type 2 (object) is in use", kKindFox, 64, hex("00 00 00 02 00 00 00 40") + Bytes(64, 7), {kKindFox, 64, 2, kLinkInUse}},
        {"FoxPro type 3 is not", kKindFox, 64, hex("00 00 00 03 00 00 00 04") + Bytes(60, 0), {kKindFox, 4, 1, 3}},
        {"FoxPro block of text bytes", kKindFox, 64, text_bytes("Hello, World"), {kKindFox, 0x6F2C2057, 0x6F2C2057 / 64 + 1, 0x48656C6C}},
        {"dBASE III file: N/A 1A 1A and zeros is text", kKindDbase3, 512, text_bytes("N/A") + hex("1A 1A") + Bytes(507, 0),
         {kKindDbase3, 3, 1, kLinkInUse}},
        {"dBASE III file: OK 1A 1A and zeros is text", kKindDbase3, 512, text_bytes("OK") + hex("1A 1A") + Bytes(508, 0),
         {kKindDbase3, 2, 1, kLinkInUse}},
        {"dBASE IV file: a zero byte in the first 8 marks a header", kKindDbase4, 512, text_bytes("N/A") + hex("1A 1A") + Bytes(507, 0),
         {kKindDbase4, 0x1A - 8, 1, 0x1A412F4E}},
        {"other kind: the zero-byte rule", 0x30, 512, text_bytes("OK") + hex("1A 1A") + Bytes(508, 0),
         {kKindDbase4, -8, 0, 0x1A1A4B4F}},
        {"dBASE IV file: text without a zero byte is dBASE III", kKindDbase4, 512, text_bytes("Some text") + hex("1A 1A") + pad512,
         {kKindDbase3, 9, 1, kLinkInUse}},
        {"0x1A first, no zero byte: length 0", kKindDbase3, 512, hex("1A 41 41 41 41 41 41 41 1A") + pad512, {kKindDbase3, 0, 1, kLinkInUse}},
        {"0x1A first, a zero byte, dBASE IV file: a header", kKindDbase4, 512, hex("1A 00 41 41 41 41 41 41") + pad512,
         {kKindDbase4, 0x41414141 - 8, (0x41414141 + 511) / 512, 0x4141001A}},
        {"511 text bytes: 1 block", kKindDbase3, 512, repeat('a', 511) + hex("1A 1A") + pad512, {kKindDbase3, 511, 1, kLinkInUse}},
        {"512 text bytes: 0x1A at the second piece's start", kKindDbase3, 512, repeat('a', 512) + hex("1A 1A") + pad512,
         {kKindDbase3, 512, 2, kLinkInUse}},
        // The last memo of a file that is not padded.
        {"last memo OK 1A 1A at the end of the file", kKindDbase3, 512, text_bytes("OK") + hex("1A 1A"), {kKindDbase3, 2, 1, kLinkInUse}},
        {"last memo N/A 1A 1A in a dBASE IV file", kKindDbase4, 512, text_bytes("N/A") + hex("1A 1A"), {kKindDbase3, 3, 1, kLinkInUse}},
        {"7 bytes FF FF 08 00 .. before the end: text", kKindDbase4, 512, hex("FF FF 08 00 0A 00 00"), {kKindDbase3, 7, 1, kLinkInUse}},
        {"1 byte before the end", kKindDbase3, 512, hex("41"), {kKindDbase3, 1, 1, kLinkInUse}},
        {"1 byte 0x1A before the end", kKindDbase3, 512, hex("1A"), {kKindDbase3, 0, 1, kLinkInUse}},
        {"8 bytes of text and no terminator", kKindDbase3, 512, text_bytes("ABCDEFGH"), {kKindDbase3, 8, 1, kLinkInUse}},
        {"last memo of 700 bytes ends in a short piece", kKindDbase3, 512, repeat('x', 700) + hex("1A 1A"), {kKindDbase3, 700, 2, kLinkInUse}},
        {"no terminator: length runs to the end of the file", kKindDbase3, 512, repeat('x', 1000), {kKindDbase3, 1000, 2, kLinkInUse}},
        {"no terminator, whole pieces", kKindDbase3, 64, repeat('x', 128), {kKindDbase3, 128, 3, kLinkInUse}},
        {"block size 100: the 0x1A in the third piece", kKindDbase3, 100, repeat('q', 250) + hex("1A") + repeat('r', 30),
         {kKindDbase3, 250, 3, kLinkInUse}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockFile f(c.file_kind, c.block_size, c.block);
        err_set_subject("subject");
        ASSERT_EQ(memo_read_block(f.om.m, 1), 0) << static_cast<int>(err_code());
        EXPECT_EQ(err_code(), ErrCode::None);
        EXPECT_STREQ(err_subject(), "subject");
        EXPECT_EQ(mblk_kind(f.h()), c.e.kind);
        EXPECT_EQ(mblk_header_size(f.h()), c.e.kind == kKindDbase3 ? 0 : 8);
        EXPECT_EQ(mblk_length(f.h()), c.e.length);
        EXPECT_EQ(mblk_blocks(f.h()), c.e.blocks);
        EXPECT_EQ(mblk_link(f.h()), c.e.link);
        // Uncached, the scan gives the same values.
        MemoBlockHeader* plain = mblk_alloc();
        ASSERT_EQ(mblk_read(plain, memo_slot(f.om.m), c.file_kind, c.block_size, memo_buffer(f.om.m), 1), 0);
        EXPECT_EQ(mblk_length(plain), c.e.length);
        mblk_free(plain);
    }
}

TEST(MblkRead, FoxTypeIsKept) {
    for (uint32_t type : {0u, 1u, 2u, 7u}) {
        SCOPED_TRACE(type);
        Bytes b = hex("00 00 00 00 00 00 00 03") + text_bytes("abc");
        b[3] = static_cast<uint8_t>(type);
        BlockFile f(kKindFox, 64, b);
        ASSERT_EQ(memo_read_block(f.om.m, 1), 0);
        EXPECT_EQ(mblk_fox_type(f.h()), type);
    }
}

TEST(MblkRead, Failures) {
    struct Case {
        const char* what;
        uint8_t file_kind;
        Bytes block;
        int32_t block_no;
        FsOp fault_op;
        int fault_nth;
        int result;
        ErrCode code;
    };
    const Case cases[] = {
        {"block at the end of the file", kKindDbase3, repeat('t', 512), 2, FsOp::Open, 0, 15, ErrCode::Read},
        {"block beyond the end of the file", kKindDbase4, text_bytes("OK"), 40, FsOp::Open, 0, 15, ErrCode::Read},
        {"FoxPro block with 7 bytes before the end", kKindFox, hex("00 00 00 01 00 00 00"), 1, FsOp::Open, 0, 15, ErrCode::Read},
        {"negative position", kKindDbase4, text_bytes("OK"), -1, FsOp::Open, 0, -1, ErrCode::Seek},
        {"position wrapping negative", kKindDbase4, text_bytes("OK"), 0x00400000, FsOp::Open, 0, -1, ErrCode::Seek},
        {"seek to the block fails", kKindDbase4, text_bytes("Some text"), 1, FsOp::Seek, 1, -1, ErrCode::Seek},
        {"header read fails", kKindDbase4, text_bytes("Some text"), 1, FsOp::Read, 1, 15, ErrCode::Read},
        {"seek back to a dBASE III block fails", kKindDbase3, text_bytes("Some text"), 1, FsOp::Seek, 2, 16, ErrCode::Seek},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockFile f(c.file_kind, 512, c.block);
        mblk_set_kind(f.h(), kKindFox);
        mblk_set_length(f.h(), 77, 512);
        f.h()->link = 3;
        err_set_subject("subject");
        int rc;
        {
            ScopedFault fault(c.fault_op, c.fault_nth);
            rc = memo_read_block(f.om.m, c.block_no);
        }
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(err_code(), c.code);
        EXPECT_STREQ(err_context(), "block header");
        EXPECT_STREQ(err_subject(), "subject");
        // A failed read keeps the values before; only a dBASE III block has
        // already taken its kind and link when the seek back fails.
        EXPECT_EQ(mblk_length(f.h()), 77);
        EXPECT_EQ(mblk_blocks(f.h()), 1);
        const bool seek_back = c.code == ErrCode::Seek && c.result == 16;
        EXPECT_EQ(mblk_kind(f.h()), seek_back ? kKindDbase3 : kKindFox);
        EXPECT_EQ(mblk_link(f.h()), seek_back ? kLinkInUse : 3u);
    }
}

TEST(MblkRead, PositionWrapsIn32Bits) {
    // 0x00800001 * 512 = 0x1_0000_0200: the block read is the one at byte 512.
    BlockFile f(kKindDbase4, 512, hex("FF FF 08 00 0B 00 00 00") + text_bytes("abc"));
    ASSERT_EQ(memo_read_block(f.om.m, 0x00800001), 0);
    EXPECT_EQ(mblk_length(f.h()), 3);
    EXPECT_EQ(mblk_position(0x00800001, 512), 512);
    EXPECT_EQ(mblk_position(-1, 512), -512);
}

TEST(MblkSetLength, BlockCounts) {
    struct Case {
        uint8_t kind;
        int32_t length;
        uint16_t block_size;
        int32_t blocks;
    };
    const Case cases[] = {
        {kKindDbase4, 1000, 512, 2},
        {kKindDbase3, 1000, 512, 2},
        {kKindDbase3, 2 * 512 - 1, 512, 2},
        {kKindDbase3, 1024, 512, 3},
        {kKindDbase3, 511, 512, 1},
        {kKindDbase3, 0, 512, 1},
        {kKindFox, 504, 512, 1},
        {kKindFox, 505, 512, 2},
        {kKindFox, 0, 64, 1},
        {kKindDbase4, -6, 512, 1},
        {kKindDbase4, -100000, 512, -194},
        // No wrap near the 32-bit limit: a huge length is a huge count.
        {kKindDbase4, std::numeric_limits<int32_t>::max() - 8, 512, 4194304},
        {kKindDbase3, std::numeric_limits<int32_t>::max(), 512, 4194304},
        {kKindDbase3, std::numeric_limits<int32_t>::max(), 1, std::numeric_limits<int32_t>::max()},
        {kKindDbase4, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.length) + " " + std::to_string(c.block_size));
        MemoBlockHeader* h = mblk_alloc();
        ASSERT_NE(h, nullptr);
        mblk_set_kind(h, c.kind);
        EXPECT_EQ(mblk_set_length(h, c.length, c.block_size), c.blocks);
        EXPECT_EQ(mblk_blocks(h), c.blocks);
        EXPECT_EQ(mblk_length(h), c.length);
        mblk_free(h);
    }
}

TEST(MblkAlloc, ZeroFilledOrCode110) {
    MemoBlockHeader* h = mblk_alloc();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mblk_kind(h), 0);
    EXPECT_EQ(mblk_length(h), 0);
    EXPECT_EQ(mblk_link(h), 0u);
    EXPECT_EQ(mblk_fox_type(h), 1u);   // a header never read is written as text
    mblk_free(h);
    ScopedFault fault(FsOp::Alloc, 1);
    EXPECT_EQ(mblk_alloc(), nullptr);
    EXPECT_EQ(err_code(), ErrCode::Alloc);
    EXPECT_STREQ(err_context(), "block header");
}

TEST(MblkWrite, EachKindWritesItsHeaderAndNothingElse) {
    struct Case {
        const char* what;
        uint8_t file_kind;
        Bytes block;          // block 1 before
        bool read_first;      // read block 1 before the rewrite
        uint8_t kind;         // else: the kind set
        int32_t length;
        Bytes expected;       // block 1 after
    };
    const Bytes text = repeat('t', 40);
    const Case cases[] = {
        {"dBASE III: one 0x1A at the block start plus 10", kKindDbase3, text, true, 0, 10,
         repeat('t', 10) + hex("1A") + repeat('t', 29)},
        {"dBASE III: the 0x1A may lie at the end of the file", kKindDbase3, text, true, 0, 40, text + hex("1A")},
        {"dBASE IV: FF FF 08 00 and length + 8", kKindDbase4, hex("FF FF 08 00 30 00 00 00") + text, true, 0, 20,
         hex("FF FF 08 00 1C 00 00 00") + text},
        {"FoxPro type 1", kKindFox, hex("00 00 00 01 00 00 00 28") + text, true, 0, 0x0123,
         hex("00 00 00 01 00 00 01 23") + text},
        {"FoxPro type 0 is written back", kKindFox, hex("00 00 00 00 00 00 00 28") + text, true, 0, 6,
         hex("00 00 00 00 00 00 00 06") + text},
        {"FoxPro type 2 is written back", kKindFox, hex("00 00 00 02 00 00 00 28") + text, true, 0, 6,
         hex("00 00 00 02 00 00 00 06") + text},
        {"FoxPro header never read: type 1", kKindFox, hex("00 00 00 00 00 00 00 28") + text, false, kKindFox, 6,
         hex("00 00 00 01 00 00 00 06") + text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes before, after;
        {
            BlockFile f(c.file_kind, 64, c.block, 1);
            before = read_file(f.path);
            if (c.read_first) ASSERT_EQ(memo_read_block(f.om.m, 1), 0);
            else mblk_set_kind(f.h(), c.kind);
            mblk_set_length(f.h(), c.length, 64);
            err_set_subject("subject");
            ASSERT_EQ(memo_write_block(f.om.m, 1), 0);
            EXPECT_STREQ(err_subject(), "subject");
            ASSERT_EQ(memo_close(f.om.m), 0);
            f.om.opened = false;
            after = read_file(f.path);
        }
        ASSERT_GE(after.size(), 64u);
        EXPECT_EQ(Bytes(after.begin(), after.begin() + 64), Bytes(before.begin(), before.begin() + 64));
        EXPECT_EQ(Bytes(after.begin() + 64, after.end()), c.expected);
    }
}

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
        BlockFile f(kKindDbase3, 64, repeat('t', 40), 1);
        const Bytes before = read_file(f.path);
        ASSERT_EQ(memo_read_block(f.om.m, 1), 0);
        mblk_set_length(f.h(), c.length, 64);
        err_set_subject("subject");
        int rc;
        {
            ScopedFault fault(c.op, c.nth);
            rc = mblk_write(f.h(), memo_slot(f.om.m), 64, c.block, f.om.m->scan_cache);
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

TEST(MblkSeek, DataOffsetAndContexts) {
    BlockFile f(kKindDbase4, 64, hex("FF FF 08 00 0B 00 00 00") + text_bytes("abc"));
    ASSERT_EQ(memo_read_block(f.om.m, 1), 0);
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
    for (uint16_t block_size : {uint16_t{64}, uint16_t{100}}) {
        SCOPED_TRACE(block_size);
        std::mt19937 rng(block_size);
        Bytes file = dbase_header(1, block_size);
        file.resize(size_t{block_size} * 300 + 37);
        for (size_t i = 32; i < file.size(); ++i) file[i] = static_cast<uint8_t>('a' + rng() % 26);
        for (int k = 0; k < 12; ++k) file[32 + rng() % (file.size() - 32)] = kMemoEnd;   // rare ends
        for (int k = 0; k < 40; ++k) file[32 + rng() % (file.size() - 32)] = 0;          // some headers
        TempDir dir;
        const std::string path = dir.file("c.dbt");
        write_file(path, file);
        OpenMemo om;
        memo_set_block_size(om.m, block_size);
        ASSERT_EQ(om.open(path, kKindDbase4, 1), 0);
        ASSERT_NE(om.m->scan_cache, nullptr);
        MemoBlockHeader* plain = mblk_alloc();
        const int32_t blocks = memo_total_blocks(om.m) + 2;
        for (int step = 0; step < 3000; ++step) {
            const int32_t b = static_cast<int32_t>(rng() % static_cast<uint32_t>(blocks));
            const unsigned what = rng() % 10;
            if (what == 0) {   // the memo repair: one 0x1A somewhere after the block
                if (memo_read_block(om.m, b) != 0) continue;
                MemoBlockHeader* h = memo_block_header(om.m);
                mblk_set_kind(h, kKindDbase3);
                mblk_set_length(h, static_cast<int32_t>(rng() % (3u * block_size)), block_size);
                ASSERT_EQ(memo_write_block(om.m, b), 0);
            } else if (what == 1) {   // a header rewrite of the other kinds
                MemoBlockHeader* h = memo_block_header(om.m);
                mblk_set_kind(h, rng() % 2 ? kKindDbase4 : kKindFox);
                mblk_set_length(h, static_cast<int32_t>(rng() % 40) - 8 + (rng() % 4 == 0 ? 0x1A : 0), block_size);
                ASSERT_EQ(memo_write_block(om.m, b), 0);
            } else if (what == 2) {
                memo_set_next_free(om.m, static_cast<int32_t>(rng()));
                ASSERT_EQ(memo_write_setup(om.m), 0);
            } else {
                SCOPED_TRACE("step " + std::to_string(step) + " block " + std::to_string(b));
                const int cached = memo_read_block(om.m, b);
                const int uncached = mblk_read(plain, memo_slot(om.m), kKindDbase4, block_size, memo_buffer(om.m), b);
                ASSERT_EQ(cached, uncached);
                if (cached != 0) continue;
                const MemoBlockHeader* h = memo_block_header(om.m);
                ASSERT_EQ(mblk_kind(h), mblk_kind(plain));
                ASSERT_EQ(mblk_length(h), mblk_length(plain));
                ASSERT_EQ(mblk_blocks(h), mblk_blocks(plain));
                ASSERT_EQ(mblk_link(h), mblk_link(plain));
            }
        }
        EXPECT_GT(mblk_cache_size(om.m->scan_cache), 0u);
        mblk_free(plain);
    }
}

// Cost: many pointers into one stretch without 0x1A read each byte about once.
// Counted in read calls through the fault seam, not timed.
int g_reads = 0;
bool count_reads(FsOp op) {
    if (op == FsOp::Read) ++g_reads;
    return false;
}

TEST(ScanCache, ManyPointersIntoOneStretchCostOnePass) {
    constexpr uint16_t kSize = 64;
    constexpr int32_t kBlocks = 4000;
    TempDir dir;
    const std::string path = dir.file("s.dbt");
    write_file(path, dbase_header(1, kSize) + repeat('x', size_t{kSize} * kBlocks - 32));
    OpenMemo om;
    memo_set_block_size(om.m, kSize);
    ASSERT_EQ(om.open(path, kKindDbase3, 1), 0);
    g_reads = 0;
    fs_set_fault_hook(&count_reads);
    // Pointers from the end of the stretch towards its start, then every block again.
    for (int32_t b = kBlocks - 1; b >= 1; b -= 3) ASSERT_EQ(memo_read_block(om.m, b), 0);
    for (int32_t b = 1; b < kBlocks; ++b) {
        ASSERT_EQ(memo_read_block(om.m, b), 0);
        ASSERT_EQ(mblk_length(memo_block_header(om.m)), (kBlocks - b) * kSize);
    }
    // The /T repair ends one memo in the middle; later scans see that end.
    mblk_set_length(memo_block_header(om.m), 10, kSize);
    ASSERT_EQ(memo_read_block(om.m, 100), 0);
    mblk_set_length(memo_block_header(om.m), 10, kSize);
    ASSERT_EQ(memo_write_block(om.m, 100), 0);
    for (int32_t b = 1; b < kBlocks; ++b) {
        ASSERT_EQ(memo_read_block(om.m, b), 0);
        const int32_t expected = b <= 100 ? (100 - b) * kSize + 10 : (kBlocks - b) * kSize;
        ASSERT_EQ(mblk_length(memo_block_header(om.m)), expected) << b;
    }
    fs_set_fault_hook(nullptr);
    const int reads_per_pointer = 3;   // header read, at most one piece of new bytes, one more
    EXPECT_LT(g_reads, kBlocks + reads_per_pointer * (kBlocks / 3 + 2 * kBlocks));
}

}  // namespace

namespace {

// A pointer whose position wraps to 0 scans the file header as text; a header
// rewrite that puts a 0x1A there must be seen by the next scan.
TEST(ScanCache, SeesTheFileHeaderRewrite) {
    TempDir dir;
    const std::string path = dir.file("h.dbt");
    write_file(path, repeat('A', 100) + hex("1A") + repeat('B', 27));
    OpenMemo om;
    memo_set_block_size(om.m, 64);
    ASSERT_EQ(om.open(path, kKindDbase3, 1), 0);
    ASSERT_EQ(memo_read_block(om.m, 0), 0);
    EXPECT_EQ(mblk_length(memo_block_header(om.m)), 100);
    memo_set_next_free(om.m, 0x41411A41);   // 41 1A 41 41
    ASSERT_EQ(memo_write_setup(om.m), 0);
    ASSERT_EQ(memo_read_block(om.m, 0), 0);
    EXPECT_EQ(mblk_length(memo_block_header(om.m)), 1);
}

}  // namespace
