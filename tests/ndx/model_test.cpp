// Model test of insertion and walk: key sequences of several shapes and lengths go
// into a new index; the walks in both directions are compared with a sorted
// reference, and the file is read back independently and checked for the tree's
// invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ndx/ndx.h"
#include "ndx_fixture.h"
#include "support/err.h"

using ndxt::Bytes;
using ndxt::Entry;

namespace {

enum class Shape { Distinct, Ascending, Descending, FewDistinct, AllEqual };

const char* shape_name(Shape s) {
    switch (s) {
        case Shape::Distinct: return "distinct";
        case Shape::Ascending: return "ascending";
        case Shape::Descending: return "descending";
        case Shape::FewDistinct: return "few distinct";
        case Shape::AllEqual: return "all equal";
    }
    return "?";
}

// Key of value v: filler bytes, then v most significant byte first in the last 4
// bytes, so that longer keys differ only at their end.
Bytes make_key(uint32_t v, int16_t key_length) {
    Bytes k(static_cast<size_t>(key_length), static_cast<uint8_t>('a' + key_length % 26));
    const Bytes tail = ndxt::be_key(v);
    std::copy(tail.begin(), tail.end(), k.end() - 4);
    return k;
}

std::vector<uint32_t> values(Shape s, uint32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    switch (s) {
        case Shape::Distinct:
            std::iota(v.begin(), v.end(), 0u);
            std::shuffle(v.begin(), v.end(), rng);
            for (uint32_t& x : v) x *= 2654435761u;   // spread over 32 bits, still distinct
            break;
        case Shape::Ascending: std::iota(v.begin(), v.end(), 1u); break;
        case Shape::Descending:
            for (uint32_t i = 0; i < n; ++i) v[i] = n - i;
            break;
        case Shape::FewDistinct:
            for (uint32_t& x : v) x = static_cast<uint32_t>(rng() % 7) * 1000;
            break;
        case Shape::AllEqual: std::fill(v.begin(), v.end(), 777u); break;
    }
    return v;
}

struct Outcome {
    int depth = 0;
};

Outcome run_case(Shape shape, int16_t key_length, uint32_t n, uint32_t seed) {
    Outcome out;
    ktest::TempDir dir;
    const std::string file = dir.file("MODEL.NDX");
    const std::vector<uint32_t> vals = values(shape, n, seed);
    std::vector<Entry> reference;
    {
        ndxt::IndexPtr x(ndx_alloc());
        EXPECT_EQ(ndx_create(x.get(), file.c_str(), 1, key_length, "KEY", 0, IfExists::Replace), 0);
        for (uint32_t i = 0; i < n; ++i) {
            const Bytes k = make_key(vals[i], key_length);
            if (ndx_add_key(x.get(), 0, k.data(), i + 1) != 0) {
                ADD_FAILURE() << "insertion " << i + 1 << " failed: " << err_context();
                return out;
            }
            reference.push_back({k, i + 1});
        }
        std::vector<Entry> fwd, back;
        EXPECT_EQ(ndxt::walk(x.get(), 0, true, &fwd), 0);
        EXPECT_EQ(ndxt::walk(x.get(), 0, false, &back), 0);
        std::reverse(back.begin(), back.end());
        EXPECT_TRUE(fwd == back) << "backward walk differs from the forward walk";

        // Every entry exactly once, keys in order.
        EXPECT_TRUE(std::is_sorted(fwd.begin(), fwd.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; }));
        auto by_key_then_recno = [](const Entry& a, const Entry& b) {
            return a.key != b.key ? a.key < b.key : a.recno < b.recno;
        };
        std::vector<Entry> sorted_walk = fwd;
        std::sort(sorted_walk.begin(), sorted_walk.end(), by_key_then_recno);
        std::sort(reference.begin(), reference.end(), by_key_then_recno);
        EXPECT_TRUE(sorted_walk == reference) << "walk gave " << fwd.size() << " entries for " << n;

        EXPECT_EQ(ndx_close(x.get()), 0);
        const ndxt::Tree tree = ndxt::read_tree(ndxt::read_file(file));
        EXPECT_EQ(tree.error, "");
        out.depth = tree.depth;
        EXPECT_EQ(tree.nodes + 1, tree.next_avail) << "pages not reached from the root";
        EXPECT_TRUE(tree.entries == fwd) << "walk order is not the leaves' order";
        // Equal keys within one leaf keep their order of insertion.
        for (const auto& leaf : tree.leaves)
            for (size_t i = 1; i < leaf.size(); ++i)
                if (leaf[i].key == leaf[i - 1].key && leaf[i].recno < leaf[i - 1].recno) {
                    ADD_FAILURE() << "equal keys out of insertion order in a leaf";
                    return out;
                }
    }
    return out;
}

// Every shape with one key length; several tree levels in each case.
void run_shapes(int16_t key_length, uint32_t n, int min_depth, uint32_t seed) {
    for (const Shape s : {Shape::Distinct, Shape::Ascending, Shape::Descending, Shape::FewDistinct, Shape::AllEqual}) {
        SCOPED_TRACE(std::string(shape_name(s)) + ", key length " + std::to_string(key_length));
        const Outcome o = run_case(s, key_length, n, seed++);
        EXPECT_GE(o.depth, min_depth);
    }
}

// 42 keys per node: 10000 keys make 3 levels.
TEST(NdxModel, FourByteKeysWalkLikeASortedReference) { run_shapes(4, 10000, 3, 1); }
// 31 keys per node.
TEST(NdxModel, EightByteKeysWalkLikeASortedReference) { run_shapes(8, 6000, 3, 11); }
// 4 keys per node, split point 2: 2000 keys make 6 levels or more.
TEST(NdxModel, HundredByteKeysWalkLikeASortedReference) { run_shapes(100, 2000, 6, 21); }

TEST(NdxModel, SmallSequencesAroundTheSplitPoints) {
    // Every count from 1 to 200 of a few shapes with 100-byte keys (split point 2)
    // and of 4-byte keys near the first splits.
    uint32_t seed = 100;
    for (uint32_t n = 1; n <= 200; n += (n < 50 ? 1 : 7))
        for (const Shape s : {Shape::Distinct, Shape::FewDistinct, Shape::AllEqual}) {
            SCOPED_TRACE(std::string(shape_name(s)) + " " + std::to_string(n));
            (void)run_case(s, 100, n, seed++);
        }
    for (uint32_t n = 40; n <= 70; ++n) {
        SCOPED_TRACE(n);
        (void)run_case(Shape::AllEqual, 4, n, seed++);
        (void)run_case(Shape::Descending, 4, n, seed++);
    }
}

// Many equal keys that fill leaves on both sides of an equal separator: the case
// where a separator placed by key search would lose a subtree.
TEST(NdxModel, EqualKeysAroundEqualSeparators) {
    ktest::TempDir dir;
    const std::string file = dir.file("EQ.NDX");
    ndxt::IndexPtr x(ndx_alloc());
    ASSERT_EQ(ndx_create(x.get(), file.c_str(), 1, 4, "BLK_NO", 0, IfExists::Replace), 0);
    std::vector<Entry> ref;
    uint32_t r = 0;
    auto add = [&](uint32_t v) {
        ASSERT_EQ(ndx_add_key(x.get(), 0, ndxt::be_key(v).data(), ++r), 0);
        ref.push_back({ndxt::be_key(v), r});
    };
    // A larger key first, then many copies of one block number, then more of both.
    for (int i = 0; i < 30; ++i) add(9);
    for (int i = 0; i < 400; ++i) add(5);
    for (int i = 0; i < 100; ++i) add(i % 2 == 0 ? 9 : 1);
    for (int i = 0; i < 400; ++i) add(5);
    std::vector<Entry> fwd;
    ASSERT_EQ(ndxt::walk(x.get(), 0, true, &fwd), 0);
    ASSERT_EQ(fwd.size(), ref.size());
    std::map<Bytes, size_t> want, got;
    for (const Entry& e : ref) ++want[e.key];
    for (const Entry& e : fwd) ++got[e.key];
    EXPECT_EQ(got, want);
    ASSERT_EQ(ndx_close(x.get()), 0);
    const ndxt::Tree tree = ndxt::read_tree(ndxt::read_file(file));
    EXPECT_EQ(tree.error, "");
    EXPECT_EQ(tree.nodes + 1, tree.next_avail);
    EXPECT_TRUE(tree.entries == fwd);
}

}  // namespace
