// Damaged index files and failing file operations: every case ends in a return
// value and an error code, never an overrun or a hang.  The sanitizer build of
// these tests is what shows that nothing is read or written outside a buffer.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "ndx/ndx.h"
#include "ndx_fixture.h"
#include "support/err.h"

using ndxt::be_key;
using ndxt::Bytes;
using ndxt::Entry;

namespace {

std::string ctx() { return err_context() != nullptr ? err_context() : ""; }

// A kind 1 file of 4-byte keys (entry length 12, 42 keys per node) from node
// descriptions: per node its key count, entries (child, record, key) and trailing child.
struct RawEntry {
    uint32_t child, recno, key;
};
struct RawNode {
    uint32_t count;
    std::vector<RawEntry> entries;
    uint32_t trailing;
};
Bytes raw_index(uint32_t root, const std::vector<RawNode>& nodes) {
    Bytes f(512 * (nodes.size() + 1), 0);
    ktest::put_bytes(f, 0, ktest::le32(root));
    ktest::put_bytes(f, 4, ktest::le32(static_cast<uint32_t>(nodes.size() + 1)));
    ktest::put_bytes(f, 12, ktest::le32(4 | 42u << 16));
    ktest::put_bytes(f, 18, ktest::le32(12));
    for (size_t n = 0; n < nodes.size(); ++n) {
        const size_t base = 512 * (n + 1);
        ktest::put_bytes(f, base, ktest::le32(nodes[n].count));
        size_t e = base + 4;
        for (const RawEntry& r : nodes[n].entries) {
            ktest::put_bytes(f, e, ktest::le32(r.child));
            ktest::put_bytes(f, e + 4, ktest::le32(r.recno));
            const Bytes k = be_key(r.key);
            std::copy(k.begin(), k.end(), f.begin() + static_cast<long>(e + 8));
            e += 12;
        }
        if (e + 4 <= base + 512) ktest::put_bytes(f, e, ktest::le32(nodes[n].trailing));
    }
    return f;
}

RawNode interior_all_to(uint32_t child, uint32_t count) {
    RawNode n{count, {}, child};
    for (uint32_t i = 0; i < count; ++i) n.entries.push_back({child, 0, 5});
    return n;
}

// Opens, walks both ways, seeks and (read-write) inserts; returns whether every
// step that failed left a code.  Walks are capped far above any sound result.
void exercise(const std::string& file, OpenFor open_for) {
    ndxt::IndexPtr x(ndx_alloc());
    if (ndx_open(x.get(), file.c_str(), 1, open_for) != 0) {
        EXPECT_NE(err_code(), ErrCode::None);
        return;
    }
    constexpr size_t kCap = 1'000'000;
    for (const bool forward : {true, false}) {
        std::vector<Entry> v;
        (void)ndxt::walk(x.get(), 0, forward, &v, kCap);
        EXPECT_LT(v.size(), kCap) << "walk did not end";
    }
    // Keys as long as the tag's key length, whatever the header says.
    auto key = [&](uint32_t v) {
        Bytes k(static_cast<size_t>(ndx_get_tag(x.get(), 0)->key_length), 'k');
        const Bytes b = be_key(v);
        std::copy(b.begin(), b.end(), k.begin());
        return k;
    };
    int result = 0;
    if (ndx_seek(x.get(), 0, key(5).data(), &result) != 0) {
        EXPECT_NE(err_code(), ErrCode::None);
    }
    if (open_for == OpenFor::Update)
        for (uint32_t i = 0; i < 60; ++i)
            if (ndx_add_key(x.get(), 0, key(i * 37 % 11).data(), 1000 + i) != 0) {
                EXPECT_NE(err_code(), ErrCode::None);
                break;
            }
}

class DamageTest : public ::testing::Test {
protected:
    ktest::TempDir dir;
    std::string file = dir.file("D.NDX");
};

TEST_F(DamageTest, LoopsAndBadNodesEndInACode) {
    struct Case {
        const char* what;
        uint32_t root;
        std::vector<RawNode> nodes;
        int code;
    };
    std::vector<RawNode> chain;   // ten levels, every child shared 43 times
    for (uint32_t n = 1; n <= 10; ++n) chain.push_back(interior_all_to(n + 1, 42));
    chain.push_back(RawNode{1, {{0, 1, 5}}, 0});
    std::vector<RawNode> alternating;   // one root taking two leaves in turn
    RawNode top{42, {}, 3};
    for (uint32_t i = 0; i < 42; ++i) top.entries.push_back({2 + i % 2, 0, 5});
    alternating = {top, RawNode{2, {{0, 1, 5}, {0, 2, 5}}, 0}, RawNode{1, {{0, 3, 5}}, 0}};
    // Ten levels of two nodes each, every interior entry taking the two nodes of
    // the level below in turn: 42^10 paths through 21 nodes.
    std::vector<RawNode> doubling;
    auto alternate = [](uint32_t a, uint32_t b) {
        RawNode n{42, {}, b};
        for (uint32_t i = 0; i < 42; ++i) n.entries.push_back({i % 2 == 0 ? a : b, 0, 5});
        return n;
    };
    doubling.push_back(alternate(2, 3));
    for (uint32_t level = 1; level <= 9; ++level) {
        doubling.push_back(alternate(2 * level + 2, 2 * level + 3));
        doubling.push_back(alternate(2 * level + 2, 2 * level + 3));
    }
    doubling.push_back(RawNode{1, {{0, 1, 5}}, 0});
    doubling.push_back(RawNode{1, {{0, 2, 5}}, 0});
    const Case cases[] = {
        {"root is its own child", 1, {RawNode{1, {{1, 0, 5}}, 1}}, 15},
        {"two nodes point at each other", 1, {RawNode{1, {{2, 0, 5}}, 2}, RawNode{1, {{1, 0, 5}}, 1}}, 15},
        {"shared children ten levels deep", 1, chain, 15},
        {"leaves shared by one root", 1, alternating, 0},   // repeats, but ends
        {"shared children doubling ten levels deep", 1, doubling, 15},
        {"key count above keys per node", 1, {RawNode{43, {{0, 1, 5}}, 0}}, 15},
        {"key count 65535", 1, {RawNode{0xFFFF, {}, 0}}, 15},
        {"child beyond the file", 1, {RawNode{1, {{9, 0, 5}}, 2}, RawNode{1, {{0, 1, 6}}, 0}}, 15},
        {"child on the header page", 1, {RawNode{1, {{0, 0, 5}}, 2}, RawNode{1, {{0, 1, 6}}, 0}}, 15},
        {"child beyond 2 GB", 1, {RawNode{1, {{0x00400000, 0, 5}}, 2}, RawNode{1, {{0, 1, 6}}, 0}}, 16},
        {"root 0", 0, {RawNode{0, {}, 0}}, 15},
        {"root beyond the file", 7, {RawNode{0, {}, 0}}, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ndxt::write_file(file, raw_index(c.root, c.nodes));
        for (const bool forward : {true, false}) {
            ndxt::IndexPtr x(ndx_alloc());
            ASSERT_EQ(ndx_open(x.get(), file.c_str(), 1, OpenFor::Update), 0) << ctx();
            std::vector<Entry> v;
            EXPECT_EQ(ndxt::walk(x.get(), 0, forward, &v, 100000), c.code);
            if (c.code != 0) {
                EXPECT_EQ(ctx(), "ndx node");
            }
            EXPECT_LT(v.size(), 1000u);
        }
        // Seeking and inserting end too; where they fail they say so.
        ndxt::IndexPtr x(ndx_alloc());
        ASSERT_EQ(ndx_open(x.get(), file.c_str(), 1, OpenFor::Update), 0);
        int result = 0;
        if (ndx_seek(x.get(), 0, be_key(5).data(), &result) != 0) {
        EXPECT_NE(err_code(), ErrCode::None);
    }
        for (uint32_t i = 0; i < 50; ++i)
            if (ndx_add_key(x.get(), 0, be_key(5).data(), 77) != 0) {
                EXPECT_NE(err_code(), ErrCode::None);
                break;
            }
    }
}

// The same file cut at every length, and with random bytes changed in its nodes:
// each open, walk, seek and insertion ends, with a code where it fails.
TEST_F(DamageTest, CutAndScrambledFilesNeverOverrun) {
    const std::string good = dir.file("GOOD.NDX");
    {
        ndxt::IndexPtr x(ndx_alloc());
        ASSERT_EQ(ndx_create(x.get(), good.c_str(), 1, 100, "K", 0, IfExists::Replace), 0);
        for (uint32_t i = 1; i <= 60; ++i) {
            Bytes k(100, 'k');
            const Bytes v = be_key(i * 13 % 17);
            std::copy(v.begin(), v.end(), k.begin());
            ASSERT_EQ(ndx_add_key(x.get(), 0, k.data(), i), 0);
        }
    }
    const Bytes base = ndxt::read_file(good);
    ASSERT_GT(base.size(), 512u * 20);
    for (size_t len = 0; len <= base.size(); len += (len < 1100 ? 1 : 37)) {
        SCOPED_TRACE(len);
        ndxt::write_file(file, Bytes(base.begin(), base.begin() + static_cast<long>(len)));
        exercise(file, len % 2 == 0 ? OpenFor::Update : OpenFor::Reading);
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Bytes b = base;
        const int changes = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < changes; ++i) {
            const size_t at = 512 + rng() % (b.size() - 512);
            // Mostly small numbers where counts and children lie, sometimes any byte.
            b[at] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 24);
        }
        ndxt::write_file(file, b);
        exercise(file, round % 2 != 0 ? OpenFor::Update : OpenFor::Reading);
    }
}

// Every file operation and allocation of a whole run (create, insertions with
// splits, walks, close) fails in turn: the failing call reports a known code and
// context, and nothing leaks.
TEST_F(DamageTest, EveryFailingOperationReportsItself) {
    const std::string name = dir.file("_BLOCKS");
    int code = 0;
    std::string context;
    // The state is taken at the failing call: releasing the index afterwards
    // starts a new operation.
    auto failed = [&]() {
        code = static_cast<int>(err_code());
        context = ctx();
        return -1;
    };
    auto scenario = [&]() -> int {
        ndxt::IndexPtr x(ndx_alloc());
        if (!x) return failed();
        x->cache_bytes = 8 * 512;   // one set of the node cache: nodes give way to others
        if (ndx_create(x.get(), name.c_str(), 1, 4, "BLK_NO", 0, IfExists::Replace) != 0) return failed();
        for (uint32_t i = 1; i <= 600; ++i)
            if (ndx_add_key(x.get(), 0, be_key(i * 7919 % 1000).data(), i) != 0) return failed();
        std::vector<Entry> v;
        if (ndxt::walk(x.get(), 0, true, &v) != 0) return failed();
        EXPECT_EQ(v.size(), 600u);
        v.clear();
        if (ndxt::walk(x.get(), 0, false, &v) != 0) return failed();
        EXPECT_EQ(v.size(), 600u);
        if (ndx_close(x.get()) != 0) return failed();
        NdxIndex* raw = x.release();
        ndx_free(raw);
        return 0;
    };
    long total = 0;
    {
        const ktest::FaultScope count_only = ktest::FaultScope::any(0);
        ASSERT_EQ(scenario(), 0);
        total = count_only.seen();
    }
    ASSERT_GT(total, 300);
    const Bytes clean = ndxt::read_file(name + ".NDX");
    const std::set<std::string> contexts = {"",         "ndx",      "ndx node",        "ndx head",   "ndx tag",
                                            "ndx setup", "key",     "next avail node", "root number", "create"};
    const std::set<int> codes = {10, 11, 12, 14, 15, 16, 19, 110};
    int failures = 0, absorbed = 0;
    for (long n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        int r = 0;
        {
            const ktest::FaultScope plan = ktest::FaultScope::any(n);
            r = scenario();
        }
        if (r == 0) {
            // Only the node cache can be done without: the index is then read and
            // written directly, to the same bytes.
            ++absorbed;
            EXPECT_EQ(ndxt::read_file(name + ".NDX"), clean) << "a failing operation went unnoticed";
            continue;
        }
        ++failures;
        EXPECT_TRUE(codes.count(code) == 1) << code;
        EXPECT_TRUE(contexts.count(context) == 1) << context;
    }
    EXPECT_LE(absorbed, 1);
    EXPECT_EQ(failures + absorbed, total);
}

}  // namespace
