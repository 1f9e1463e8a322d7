// How each block is read: the layout decided from the block's own bytes, files
// that end inside their last block, short dBASE III memos followed by zeros, and
// FoxPro picture and object blocks.  Each case runs with /I /F, so a sound memo
// shows its line and keeps its pointer, and a bad one has its pointer blanked.
#include <gtest/gtest.h>

#include <functional>

#include "tests/app/expect.h"

using namespace kx;
using kfix::Bytes;
using kfix::ptr;

namespace {

struct LayoutCase {
    const char* what;
    uint8_t kind;                                  // table version byte and memo kind
    uint16_t bs;
    std::function<void(kfix::MemoFile&)> layout;   // after the header, next free 65535
    long block;                                    // the one record's pointer
    Cls cls;
    Hdr shown;
};

const std::vector<LayoutCase>& layout_cases() {
    static const std::vector<LayoutCase> cases{
        // The layout comes from each block's bytes.
        {"dBASE IV file, block without a header is dBASE III text", 0x8B, 512,
         [](kfix::MemoFile& m) { m.dbase4(1, "first").dbase3(2, "Hello, world").blocks(4); }, 2, None, iii(12)},
        {"dBASE III file, block with FF FF 08 00 is dBASE IV", 0x83, 512,
         [](kfix::MemoFile& m) { m.dbase4(1, "with a header").blocks(3); }, 1, None, iv(13)},
        {"dBASE III file, OK 1A 1A then zeros is a sound memo", 0x83, 512,
         [](kfix::MemoFile& m) { m.dbase3(1, "OK").dbase3(2, "second").blocks(3); }, 1, None, iii(2)},
        {"dBASE IV file, OK 1A 1A then zeros reads as a dBASE IV header", 0x8B, 512,
         [](kfix::MemoFile& m) { m.dbase3(1, "OK").dbase3(2, "second").blocks(3); }, 1, Deleted,
         Hdr{0x8B, -8, 0}},
        {"dBASE III memo of 511 characters takes 1 block", 0x83, 512,
         [](kfix::MemoFile& m) { m.dbase3(1, std::string(511, 'a')).blocks(3); }, 1, None, iii(511)},
        {"dBASE III memo of 512 characters takes 2 blocks", 0x83, 512,
         [](kfix::MemoFile& m) { m.dbase3(1, std::string(512, 'a')).blocks(4); }, 1, None, iii(512)},
        // Files that end inside their last block.
        {"dBASE IV file ends right after its last memo", 0x8B, 512,
         [](kfix::MemoFile& m) { m.dbase4(1, "first").dbase4(2, "last memo"); }, 2, None, iv(9)},
        {"FoxPro file ends right after its last memo", 0xF5, 64,
         [](kfix::MemoFile& m) { m.fox(8, 1, "abc").fox(9, 1, "last"); }, 9, None, fox(4, 64)},
        {"dBASE III last memo unpadded", 0x83, 512,
         [](kfix::MemoFile& m) { m.dbase3(1, "first").blocks(2).dbase3(2, "Last memo text"); }, 2, None,
         iii(14)},
        {"dBASE III last memo without terminator", 0x83, 512,
         [](kfix::MemoFile& m) { m.dbase3(1, "first").blocks(2).dbase3_raw(2, "Last memo text"); }, 2, None,
         iii(14)},
        {"dBASE III final memo shorter than 8 bytes", 0x83, 512,
         [](kfix::MemoFile& m) { m.dbase3(1, "first").blocks(2).dbase3(2, "OK"); }, 2, None, iii(2)},
        {"dBASE IV file, final block of 4 bytes is dBASE III text", 0x8B, 512,
         [](kfix::MemoFile& m) { m.dbase4(1, "first").blocks(2).dbase3(2, "OK"); }, 2, None, iii(2)},
        {"dBASE IV file, final block FF FF 08 00 alone is dBASE III text", 0x8B, 512,
         [](kfix::MemoFile& m) { m.dbase4(1, "first").blocks(2).raw_block(2, Bytes{0xFF, 0xFF, 0x08, 0x00}); }, 2,
         None, iii(4)},
        {"FoxPro final block shorter than 8 bytes cannot be read", 0xF5, 64,
         [](kfix::MemoFile& m) { m.fox(8, 1, "abc").blocks(9).raw_block(9, Bytes{0, 0, 0, 1}); }, 9, Lost,
         kUnread},
        // FoxPro block types.
        {"FoxPro type 0 (picture) is in use", 0xF5, 64,
         [](kfix::MemoFile& m) { m.fox(8, 0, "binary").blocks(10); }, 8, None, fox(6, 64)},
        {"FoxPro type 2 (object) is in use", 0xF5, 64,
         [](kfix::MemoFile& m) { m.fox(8, 2, std::string(100, 'o')).blocks(10); }, 8, None, fox(100, 64)},
        {"FoxPro type 3 is not a memo", 0xF5, 64, [](kfix::MemoFile& m) { m.fox(8, 3, "three").blocks(10); },
         8, Deleted, fox(5, 64)},
    };
    return cases;
}

TEST(AppLayout, EachBlockReadInItsOwnLayout) {
    for (const LayoutCase& c : layout_cases()) {
        SCOPED_TRACE(c.what);
        kfix::Sandbox box;
        Scenario s;
        s.table = kfix::Table{c.kind, {{"NAME", 'C', 4}, {"NOTES", 'M', 10}}, {{"row1", ptr(c.block)}}};
        s.memo = kfix::MemoFile{c.kind, c.bs, 65535};
        c.layout(s.memo);
        s.install(box);
        const Bytes table_before = box.read("T.DBF"), memo_before = box.read(s.memo_name());
        const long limit = s.total_blocks(c.bs);

        const kfix::RunResult r = box.run({"T.DBF", "/I", "/F"});
        const bool sound = c.cls == None;
        const long used = sound ? c.shown.blocks : 0;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.preamble() + dbf_header_fixed() + memo_header_fixed() +
                             line(1, "NOTES", c.block, c.bs, c.shown, c.cls) + (sound ? "" : dbf_fixed()) +
                             summary(sound ? 1 : 0, used, s.wasted(used), sound ? 0 : 1, sound ? 0 : 1));
        EXPECT_EQ(r.err, plain_err(s));
        const Bytes table_after =
            sound ? table_before : kfix::patched(table_before, s.table.offset(0, 1), std::string(10, ' '));
        EXPECT_EQ(kfix::diff(table_after, box.read("T.DBF")), "");
        EXPECT_EQ(kfix::diff(after_memo_setup(memo_before, c.kind, limit, c.bs), box.read(s.memo_name())), "");
    }
}

// A memo file kind that is none of the three is read like dBASE IV and
// described with "?".
TEST(AppLayout, OtherVersionByteReadsLikeDbase4) {
    kfix::Sandbox box;
    Scenario s;
    s.table = kfix::Table{0x03, {{"NOTES", 'M', 10}}, {{ptr(1)}, {ptr(2)}}};
    s.memo = kfix::MemoFile{0x03, 256, 4};
    s.memo.dbase4(1, std::string(300, 'q')).blocks(4);
    s.memo.raw(20, kfix::le32(256));
    s.install(box);
    const kfix::RunResult r = box.run({"T.DBF", "/I"});
    EXPECT_EQ(r.status, 0);
    // The memo at block 1 takes blocks 1 and 2; block 2, in the middle of its
    // text, reads as dBASE III text running to the end of the file.
    EXPECT_EQ(r.out, s.preamble() + line(1, "NOTES", 1, 256, iv(300, 256), None) +
                         line(2, "NOTES", 2, 256, iii(512, 256), TooBig) + summary(1, 2, s.wasted(2), 1, 0));
    EXPECT_EQ(r.err, plain_err(s));
}

}  // namespace
