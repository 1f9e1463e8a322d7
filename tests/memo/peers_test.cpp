// Memo files written by other xBase software read with the lengths their writers
// stored, the last memo of an unpadded file included.  The files are made at test
// time: dBASE III and FoxPro files by Debian's python3-dbf, dBASE III and IV files
// by xbase64 (its i386 build, through a small program compiled with g++ -m32).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "memo/mblk.h"
#include "memo/memo.h"

namespace {

const std::string kHere = std::string(KORVELIN_SOURCE_DIR) + "/tests/memo/";

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

bool have_pydbf() { return run("/usr/bin/python3 -c 'import dbf'") == 0; }

// Builds the xbase64 writer once per test run; empty when the library is absent.
const std::string& xbase64_writer() {
    static const std::string exe = [] {
        static TempDir dir;
        const std::string out = dir.file("xb_memo");
        if (run("test -e /usr/include/xbase64/xbase64.h") != 0) return std::string();
        if (run("g++ -m32 -O0 -o " + out + " " + kHere + "xb_memo.cpp -lxbase64") != 0) return std::string();
        return out;
    }();
    return exe;
}

// The memo pointers of a table's one memo field, by record (0: none).
std::vector<int32_t> memo_pointers(const std::string& table) {
    const Bytes d = read_file(table);
    std::vector<int32_t> out;
    if (d.size() < 32) return out;
    const size_t header = size_t{d[8]} | size_t{d[9]} << 8, record = size_t{d[10]} | size_t{d[11]} << 8;
    const uint32_t count = uint32_t{d[4]} | uint32_t{d[5]} << 8 | uint32_t{d[6]} << 16 | uint32_t{d[7]} << 24;
    size_t offset = 1, at = 0, width = 0;
    for (size_t f = 32; f + 32 <= header && d[f] != 0x0D; f += 32) {
        if (d[f + 11] == 'M') {
            at = offset;
            width = d[f + 16];
        }
        offset += d[f + 16];
    }
    for (uint32_t r = 0; r < count; ++r) {
        const size_t pos = header + r * record + at;
        if (width == 0 || pos + width > d.size()) break;
        const std::string text(d.begin() + static_cast<std::ptrdiff_t>(pos),
                               d.begin() + static_cast<std::ptrdiff_t>(pos + width));
        out.push_back(static_cast<int32_t>(std::atol(text.c_str())));
    }
    return out;
}

// Reads every memo the table points to and checks it against the lengths written:
// in use, the stored length, within the file, not running into the next memo.
void check_memos(const std::string& table, const std::string& memo, MemoKind kind,
                 const std::vector<int32_t>& lengths, MemoKind block_kind) {
    const std::vector<int32_t> pointers = memo_pointers(table);
    ASSERT_EQ(pointers.size(), lengths.size());
    OpenMemo om;
    MemoBlockHeader hb;
    ASSERT_EQ(om.open(memo, kind), 0);
    std::map<int32_t, int32_t> ends;   // first block -> block after the memo
    for (size_t r = 0; r < lengths.size(); ++r) {
        SCOPED_TRACE("record " + std::to_string(r + 1) + " block " + std::to_string(pointers[r]));
        if (lengths[r] < 0) {   // removed
            EXPECT_EQ(pointers[r], 0);
            continue;
        }
        ASSERT_GT(pointers[r], 0);
        ASSERT_EQ(memo_read_block(om.m, pointers[r], &hb), 0);
        const MemoBlockHeader* h = (&hb);
        EXPECT_EQ(mblk_kind(h), block_kind);
        EXPECT_EQ(mblk_link(h), kLinkInUse);
        EXPECT_EQ(mblk_length(h), lengths[r]);
        EXPECT_LE(pointers[r] + mblk_blocks(h), memo_total_blocks(om.m));
        ends[pointers[r]] = pointers[r] + mblk_blocks(h);
    }
    for (auto it = ends.begin(); it != ends.end() && std::next(it) != ends.end(); ++it)
        EXPECT_LE(it->second, std::next(it)->first) << "memo at block " << it->first;
}

std::string join(const std::vector<int32_t>& v) {
    std::string s;
    for (int32_t x : v) s += " " + (x < 0 ? "d" + std::to_string(-x) : std::to_string(x));
    return s;
}

struct PeerCase {
    const char* what;
    std::vector<int32_t> lengths;
};

// Short memos ("N/A", "OK"), memos at the block boundaries, and a last memo that
// ends the file inside its block: short, or long with a short final piece.
const PeerCase kCases[] = {
    {"last memo short", {3, 2, 511, 512, 1, 56, 57, 1000, 2}},
    {"last memo long", {3, 100, 5, 700}},
    {"one memo of 7 characters", {7}},
};

TEST(Peers, PyDbfDbase3) {
    if (!have_pydbf()) GTEST_SKIP() << "python3-dbf is not installed";
    for (const PeerCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string table = dir.file("d3.dbf");
        ASSERT_EQ(run("/usr/bin/python3 " + kHere + "pydbf_memo.py " + table + " db3 512" + join(c.lengths)), 0);
        check_memos(table, dir.file("d3.dbt"), MemoKind::Dbase3, c.lengths, MemoKind::Dbase3);
    }
}

TEST(Peers, PyDbfFoxPro) {
    if (!have_pydbf()) GTEST_SKIP() << "python3-dbf is not installed";
    for (int block_size : {64, 100, 512, 1024}) {
        for (const PeerCase& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + ", block size " + std::to_string(block_size));
            TempDir dir;
            const std::string table = dir.file("fp.dbf");
            ASSERT_EQ(run("/usr/bin/python3 " + kHere + "pydbf_memo.py " + table + " fp " +
                          std::to_string(block_size) + join(c.lengths)),
                      0);
            check_memos(table, dir.file("fp.fpt"), MemoKind::Fox, c.lengths, MemoKind::Fox);
        }
    }
}

TEST(Peers, Xbase64Dbase3) {
    const std::string& xb = xbase64_writer();
    if (xb.empty()) GTEST_SKIP() << "libxbase64-dev:i386 (or g++ -m32) is not installed";
    for (const PeerCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string table = dir.file("x3.dbf");
        ASSERT_EQ(run(xb + " 3 " + table + join(c.lengths)), 0);
        check_memos(table, dir.file("x3.dbt"), MemoKind::Dbase3, c.lengths, MemoKind::Dbase3);
    }
}

// xbase64 gives a dBASE IV memo ceil((length + 2) / block size) blocks, without
// its 8 header bytes, so memos of 505 to 510 characters run into the next one;
// those lengths are left out here.
TEST(Peers, Xbase64Dbase4WithFreeChain) {
    const std::string& xb = xbase64_writer();
    if (xb.empty()) GTEST_SKIP() << "libxbase64-dev:i386 (or g++ -m32) is not installed";
    TempDir dir;
    const std::string table = dir.file("x4.dbf");
    // Records 3 and 5 lose their memos again, which frees their blocks.
    const std::vector<int32_t> ops = {3, 2, 504, 600, 1000, 511, 512, 2, -3, -5};
    ASSERT_EQ(run(xb + " 4 " + table + join(ops)), 0);
    const std::vector<int32_t> lengths = {3, 2, -1, 600, -1, 511, 512, 2};
    check_memos(table, dir.file("x4.dbt"), MemoKind::Dbase4, lengths, MemoKind::Dbase4);

    // The free chain: from the header's next free block through free blocks to
    // the total block count.
    OpenMemo om;
    MemoBlockHeader hb;
    ASSERT_EQ(om.open(dir.file("x4.dbt"), MemoKind::Dbase4), 0);
    const std::vector<int32_t> pointers = memo_pointers(table);
    int32_t at = memo_next_free(om.m);
    int steps = 0;
    while (at != memo_total_blocks(om.m) && steps < 10) {
        SCOPED_TRACE("free block " + std::to_string(at));
        ASSERT_GT(at, 0);
        ASSERT_LT(at, memo_total_blocks(om.m));
        ASSERT_EQ(memo_read_block(om.m, at, &hb), 0);
        const MemoBlockHeader* h = (&hb);
        EXPECT_EQ(mblk_kind(h), MemoKind::Dbase4);
        EXPECT_NE(mblk_link(h), kLinkInUse);
        for (int32_t p : pointers) EXPECT_NE(p, at);
        at = static_cast<int32_t>(mblk_link(h));
        ++steps;
    }
    EXPECT_EQ(at, memo_total_blocks(om.m));
    EXPECT_GE(steps, 1);
}

}  // namespace
