// The index engine's files and walks on small cases: the work index as created,
// the first split, the walk of a few records, the unique flag, the go modes,
// seeking, and the failures of create and open with their codes and contexts.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ndx/ndx.h"
#include "ndx/ndx_node.h"
#include "ndx_fixture.h"
#include "support/err.h"
#include "support/fs.h"

using ndxt::be_key;
using ndxt::Bytes;
using ndxt::Entry;
using ndxt::IndexPtr;

namespace {

std::string ctx() { return err_context() != nullptr ? err_context() : ""; }
std::string subject() { return err_subject() != nullptr ? err_subject() : ""; }

IndexPtr create(const std::string& name, int16_t key_length = 4, uint8_t unique = 0) {
    IndexPtr x(ndx_alloc());
    EXPECT_EQ(ndx_create(x.get(), name.c_str(), 1, key_length, "BLK_NO", unique, IfExists::Replace), 0) << ctx();
    return x;
}

IndexPtr open_index(const std::string& name, uint8_t kind = 1, OpenFor open_for = OpenFor::Reading) {
    IndexPtr x(ndx_alloc());
    EXPECT_EQ(ndx_open(x.get(), name.c_str(), kind, open_for), 0) << ctx();
    return x;
}

std::vector<uint32_t> recnos(const std::vector<Entry>& v) {
    std::vector<uint32_t> r;
    for (const Entry& e : v) r.push_back(e.recno);
    return r;
}

// Number of the slot the next open gets: shows that a failed call gave its slot back.
int next_slot(const ktest::TempDir& dir) {
    const std::string probe = dir.file("probe");
    ndxt::write_file(probe, {1});
    const int s = fs_open(probe.c_str(), kModeRead | kModeBinary);
    (void)fs_close(s);
    return s;
}

class NdxTest : public ::testing::Test {
protected:
    ktest::TempDir dir;
    std::string name = dir.file("_BLOCKS");
    std::string file = name + ".NDX";
};

TEST_F(NdxTest, NewWorkIndexIs1024BytesWithItsHeader) {
    IndexPtr x = create(name);
    EXPECT_EQ(std::string(ndx_name(x.get())), file);
    EXPECT_EQ(ndx_file_size(x.get()), 1024);
    EXPECT_EQ(ndx_block_size(x.get()), 512);
    EXPECT_EQ(ndx_tag_count(x.get()), 1);
    const NdxTag* t = ndx_get_tag(x.get(), 0);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->tag_name, "DBASE_NDX");
    EXPECT_EQ(t->header_page, 0u);
    EXPECT_EQ(t->split_point, 21);
    EXPECT_EQ(ndx_get_tag(x.get(), 1), nullptr);
    ASSERT_EQ(ndx_close(x.get()), 0);

    const Bytes b = ndxt::read_file(file);
    ASSERT_EQ(b.size(), 1024u);
    EXPECT_EQ(ktest::get_le32(b, 0), 1u);    // root node number
    EXPECT_EQ(ktest::get_le32(b, 4), 2u);    // next available node number
    EXPECT_EQ(ktest::get_le32(b, 8), 0u);
    EXPECT_EQ(ktest::get_le32(b, 12), 4u | 42u << 16);   // key length 4, keys per node 42
    EXPECT_EQ(ktest::get_le32(b, 16), 0u | 12u << 16);   // key type 0, entry length 12
    EXPECT_EQ(ktest::get_le32(b, 20), 0u);                // unique flag (byte 23) 0
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[24])), "BLK_NO");
    for (size_t i = 24 + 6; i < 256; ++i) ASSERT_EQ(b[i], 0) << i;
    for (size_t i = 512; i < 1024; ++i) ASSERT_EQ(b[i], 0) << i;   // node 1: an empty leaf
}

TEST_F(NdxTest, DerivedValuesFollowTheKeyLength) {
    struct Case {
        int16_t key_length;
        uint16_t entry_length, keys_per_node, split_point;
    };
    for (const Case c : {Case{1, 12, 42, 21}, Case{4, 12, 42, 21}, Case{5, 16, 31, 15}, Case{8, 16, 31, 15},
                         Case{12, 20, 25, 12}, Case{16, 24, 21, 10}, Case{100, 108, 4, 2}}) {
        SCOPED_TRACE(c.key_length);
        IndexPtr x = create(name, c.key_length);
        const NdxTag* t = ndx_get_tag(x.get(), 0);
        EXPECT_EQ(t->entry_length, c.entry_length);
        EXPECT_EQ(t->keys_per_node, c.keys_per_node);
        EXPECT_EQ(t->split_point, c.split_point);
    }
}

// Nodes pass through the node cache and leave it in another order than they were
// changed, but the file ends the same with any cache size or none: keys in
// ascending, descending and scattered order, a walk in the middle, a reopening.
TEST_F(NdxTest, FileBytesDoNotDependOnTheNodeCache) {
    const size_t sizes[] = {0, 8 * 512, 24 * 512, kNdxCacheBytes};
    for (const char* order : {"ascending", "descending", "scattered"}) {
        SCOPED_TRACE(order);
        Bytes first;
        for (const size_t bytes : sizes) {
            SCOPED_TRACE(bytes);
            auto value = [order](uint32_t i) {
                if (order[0] == 'a') return i;
                if (order[0] == 'd') return 100000 - i;
                return i * 7919 % 4001;
            };
            {
                IndexPtr x(ndx_alloc());
                x->cache_bytes = bytes;
                ASSERT_EQ(ndx_create(x.get(), name.c_str(), 1, 4, "BLK_NO", 0, IfExists::Replace), 0);
                EXPECT_EQ(x->cache.sets != 0, bytes != 0);
                for (uint32_t i = 1; i <= 2000; ++i) ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(value(i)).data(), i), 0);
                std::vector<Entry> v;
                ASSERT_EQ(ndxt::walk(x.get(), 0, true, &v), 0);
                ASSERT_EQ(v.size(), 2000u);
                for (uint32_t i = 2001; i <= 4000; ++i) ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(value(i)).data(), i), 0);
                ASSERT_EQ(ndx_close(x.get()), 0);
            }
            {
                IndexPtr x(ndx_alloc());
                x->cache_bytes = bytes;
                ASSERT_EQ(ndx_open(x.get(), file.c_str(), 1, OpenFor::Update), 0);
                for (uint32_t i = 4001; i <= 4500; ++i) ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(value(i)).data(), i), 0);
                ASSERT_EQ(ndx_close(x.get()), 0);
            }
            const Bytes b = ndxt::read_file(file);
            const ndxt::Tree tree = ndxt::read_tree(b);
            EXPECT_EQ(tree.error, "");
            EXPECT_EQ(tree.entries.size(), 4500u);
            if (first.empty()) first = b;
            EXPECT_EQ(b, first);
        }
    }
}

TEST_F(NdxTest, FortyThirdKeySplitsTheRootLeaf) {
    IndexPtr x = create(name);
    for (uint32_t i = 1; i <= 42; ++i) ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(i * 10).data(), i), 0);
    ASSERT_EQ(ndx_close(x.get()), 0);
    Bytes b = ndxt::read_file(file);
    ASSERT_EQ(b.size(), 1024u);
    EXPECT_EQ(ktest::get_le32(b, 512), 42u);

    x = open_index(file, 1, OpenFor::Update);
    ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(425).data(), 43), 0);
    ASSERT_EQ(ndx_close(x.get()), 0);
    b = ndxt::read_file(file);
    ASSERT_EQ(b.size(), 2048u);
    EXPECT_EQ(ktest::get_le32(b, 0), 3u);
    EXPECT_EQ(ktest::get_le32(b, 4), 4u);
    EXPECT_EQ(ktest::get_le32(b, 1 * 512), 22u);
    EXPECT_EQ(ktest::get_le32(b, 2 * 512), 21u);
    const size_t root = 3 * 512;
    EXPECT_EQ(ktest::get_le32(b, root), 1u);
    EXPECT_EQ(ktest::get_le32(b, root + 4), 1u);     // child: the lower half
    EXPECT_EQ(ktest::get_le32(b, root + 8), 0u);     // interior entries carry record number 0
    EXPECT_EQ(Bytes(b.begin() + root + 12, b.begin() + root + 16), be_key(220));   // the 22nd smallest key
    EXPECT_EQ(ktest::get_le32(b, root + 16), 2u);    // trailing child: the upper half
    const ndxt::Tree tree = ndxt::read_tree(b);
    EXPECT_EQ(tree.error, "");
    EXPECT_EQ(tree.depth, 2);
    EXPECT_EQ(tree.entries.size(), 43u);
}

// The writes of one split come in a fixed order: the header's next available
// number and root number at once, the node images when they are written out (at
// a flush, in ascending node order); a write that fails leaves exactly the earlier
// ones in the file.
TEST_F(NdxTest, SplitWritesComeInOrderAndStopAtAFailure) {
    struct Case {
        long write;                 // which write of the 43rd insertion and the flush fails
        const char* context;
        uint32_t next_avail, root, node1_count, node2_count;
        size_t length;
    };
    const Case cases[] = {
        {1, "next avail node", 2, 1, 0, 0, 1024},
        {2, "next avail node", 3, 1, 0, 0, 1024},
        {3, "root number", 4, 1, 0, 0, 1024},
        {4, "ndx node", 4, 3, 0, 0, 1024},
        {5, "ndx node", 4, 3, 22, 0, 1024},
        {6, "ndx node", 4, 3, 22, 21, 1536},
        {7, nullptr, 4, 3, 22, 21, 2048},   // no seventh write: the insertion and the flush succeed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        {
            IndexPtr x = create(name);
            for (uint32_t i = 1; i <= 42; ++i) ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(i).data(), i), 0);
            const ktest::FaultScope plan(FsOp::Write, c.write);
            const int r = ndx_add_key(x.get(), 0, be_key(43).data(), 43) != 0 ? -1 : ndx_flush(x.get());
            if (c.context == nullptr) {
                EXPECT_EQ(r, 0);
            } else {
                EXPECT_NE(r, 0);
                EXPECT_EQ(err_code(), ErrCode::Write);
                EXPECT_EQ(ctx(), c.context);
                EXPECT_EQ(subject(), file);
            }
            // What reached the file: the slot is closed without writing the held nodes.
            EXPECT_EQ(fs_close(x->slot), 0);
            ndx_free(x.release());
        }
        const Bytes b = ndxt::read_file(file);
        ASSERT_EQ(b.size(), c.length);
        EXPECT_EQ(ktest::get_le32(b, 4), c.next_avail);
        EXPECT_EQ(ktest::get_le32(b, 0), c.root);
        EXPECT_EQ(ktest::get_le32(b, 512), c.node1_count);
        if (b.size() > 1024) {
            EXPECT_EQ(ktest::get_le32(b, 1024), c.node2_count);
        }
    }
}

TEST_F(NdxTest, RecordsWalkInBlockOrderUntilTheEnd) {
    IndexPtr x = create(name);
    // Record number 0 (which a damaged index may hold) is an entry like any other:
    // the end of the walk is told apart from it.
    const uint32_t blocks[] = {7, 3, 9, 3, 1, 8};
    const uint32_t records[] = {1, 2, 3, 4, 5, 0};
    for (size_t i = 0; i < 6; ++i) ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(blocks[i]).data(), records[i]), 0);
    // The checker's loop: go top, then forward steps until the end.
    NdxTag* t = ndx_get_tag(x.get(), 0);
    bool at_end = false;
    ASSERT_EQ(ndx_go_top(x.get(), 0), 0);
    std::vector<uint32_t> seen;
    for (;;) {
        ASSERT_EQ(ndx_skip(x.get(), 0, &at_end), 0);
        if (at_end) break;
        seen.push_back(ndx_tag_recno(t));
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{5, 2, 4, 1, 0, 3}));
    EXPECT_EQ(ndx_tag_recno(t), 0u);
    at_end = false;
    ASSERT_EQ(ndx_skip(x.get(), 0, &at_end), 0);   // past the end it stays there
    EXPECT_TRUE(at_end);
    EXPECT_EQ(ndx_tag_recno(t), 0u);

    std::vector<Entry> back;
    ASSERT_EQ(ndxt::walk(x.get(), 0, false, &back), 0);
    EXPECT_EQ(recnos(back), (std::vector<uint32_t>{3, 0, 1, 4, 2, 5}));
    // Counted steps: the last one that passes an end says so.
    ASSERT_EQ(ndx_go_top(x.get(), 0), 0);
    ASSERT_EQ(ndx_step(x.get(), 0, 6, &at_end), 0);
    EXPECT_FALSE(at_end);
    EXPECT_EQ(ndx_tag_recno(t), 3u);
    ASSERT_EQ(ndx_go_top(x.get(), 0), 0);
    ASSERT_EQ(ndx_step(x.get(), 0, 7, &at_end), 0);
    EXPECT_TRUE(at_end);
    ASSERT_EQ(ndx_go_bottom(x.get(), 0), 0);
    ASSERT_EQ(ndx_step(x.get(), 0, -6, &at_end), 0);
    EXPECT_FALSE(at_end);
    EXPECT_EQ(ndx_tag_recno(t), 5u);
    ASSERT_EQ(ndx_step(x.get(), 0, -1, &at_end), 0);
    EXPECT_TRUE(at_end);
}

TEST_F(NdxTest, EmptyIndexWalksToZeroAtOnce) {
    IndexPtr x = create(name);
    NdxTag* t = ndx_get_tag(x.get(), 0);
    t->current_recno = 99;
    ASSERT_EQ(ndx_go_top(x.get(), 0), 0);
    ASSERT_EQ(ndx_skip(x.get(), 0), 0);
    EXPECT_EQ(ndx_tag_recno(t), 0u);
    t->current_recno = 99;
    ASSERT_EQ(ndx_go_bottom(x.get(), 0), 0);
    ASSERT_EQ(ndx_step(x.get(), 0, -1), 0);
    EXPECT_EQ(ndx_tag_recno(t), 0u);
    EXPECT_EQ(err_code(), ErrCode::None);
}

TEST_F(NdxTest, KeysCompareAsUnsignedBytes) {
    IndexPtr x = create(name);
    const Bytes keys[] = {{0, 0, 1, 0}, {0, 0, 0, 0xFF}, {0x80, 0, 0, 0}, {0x7F, 0xFF, 0xFF, 0xFF}};
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(ndx_add_key(x.get(), 0, keys[i].data(), i + 1), 0);
    std::vector<Entry> v;
    ASSERT_EQ(ndxt::walk(x.get(), 0, true, &v), 0);
    EXPECT_EQ(recnos(v), (std::vector<uint32_t>{2, 1, 4, 3}));
}

TEST_F(NdxTest, UniqueTagTakesNoSecondCopy) {
    for (const uint8_t unique : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(int{unique});
        IndexPtr x = create(name, 4, unique);
        ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(5).data(), 1), 0);
        ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(3).data(), 2), 0);
        ASSERT_EQ(ndx_flush(x.get()), 0);
        long writes = 0;
        {
            const ktest::FaultScope count_only(FsOp::Write, 0);
            ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(5).data(), 3), 0);
            ASSERT_EQ(ndx_flush(x.get()), 0);
            writes = count_only.seen();
        }
        EXPECT_EQ(writes, unique != 0 ? 0 : 1);
        std::vector<Entry> v;
        ASSERT_EQ(ndxt::walk(x.get(), 0, true, &v), 0);
        EXPECT_EQ(recnos(v), unique != 0 ? (std::vector<uint32_t>{2, 1}) : (std::vector<uint32_t>{2, 1, 3}));
        ASSERT_EQ(ndx_close(x.get()), 0);
        EXPECT_EQ(ndxt::read_file(file)[23], unique);
        // Reopened: the flag comes from the file, and a refused key leaves a
        // position that a step can leave.
        x = open_index(file, 1, OpenFor::Update);
        EXPECT_EQ(ndx_get_tag(x.get(), 0)->unique, unique);
        ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(3).data(), 4), 0);
        EXPECT_EQ(ndx_skip(x.get(), 0), 0) << ctx();
        v.clear();
        ASSERT_EQ(ndxt::walk(x.get(), 0, true, &v), 0);
        EXPECT_EQ(v.size(), unique != 0 ? 2u : 4u);
    }
}

TEST_F(NdxTest, StepsCountFromEitherEndOrTheCursor) {
    IndexPtr x = create(name);
    for (uint32_t i = 1; i <= 100; ++i) ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(i).data(), i), 0);
    NdxTag* t = ndx_get_tag(x.get(), 0);
    ASSERT_EQ(ndx_go_top(x.get(), 0), 0);
    ASSERT_EQ(ndx_step(x.get(), 0, 1), 0);
    EXPECT_EQ(ndx_tag_recno(t), 1u);
    ASSERT_EQ(ndx_go_top(x.get(), 0), 0);
    ASSERT_EQ(ndx_step(x.get(), 0, 43), 0);
    EXPECT_EQ(ndx_tag_recno(t), 43u);
    ASSERT_EQ(ndx_step(x.get(), 0, -3), 0);   // three backward steps
    EXPECT_EQ(ndx_tag_recno(t), 41u);
    ASSERT_EQ(ndx_step(x.get(), 0, 2), 0);
    EXPECT_EQ(ndx_tag_recno(t), 42u);
    ASSERT_EQ(ndx_go_bottom(x.get(), 0), 0);
    ASSERT_EQ(ndx_step(x.get(), 0, -1), 0);
    EXPECT_EQ(ndx_tag_recno(t), 100u);
    ASSERT_EQ(ndx_go_bottom(x.get(), 0), 0);
    ASSERT_EQ(ndx_step(x.get(), 0, -22), 0);
    EXPECT_EQ(ndx_tag_recno(t), 79u);
    ASSERT_EQ(ndx_go_bottom(x.get(), 0), 0);   // behind the last, no entry returned
    EXPECT_EQ(ndx_tag_recno(t), 79u);
    ASSERT_EQ(ndx_step(x.get(), 0, -1), 0);
    EXPECT_EQ(ndx_tag_recno(t), 100u);
    ASSERT_EQ(ndx_step(x.get(), 0, 0), 0);     // no steps, no change
    EXPECT_EQ(ndx_tag_recno(t), 100u);
    ASSERT_EQ(ndx_go_top(x.get(), 0), 0);      // before the first, no entry returned
    EXPECT_EQ(ndx_tag_recno(t), 100u);
    ASSERT_EQ(ndx_skip(x.get(), 0), 0);
    EXPECT_EQ(ndx_tag_recno(t), 1u);
    EXPECT_EQ(err_code(), ErrCode::None);
    // Far past either end and back: steps beyond the end change nothing.
    ASSERT_EQ(ndx_go_top(x.get(), 0), 0);
    ASSERT_EQ(ndx_step(x.get(), 0, INT32_MAX), 0);
    EXPECT_EQ(ndx_tag_recno(t), 0u);
    ASSERT_EQ(ndx_go_bottom(x.get(), 0), 0);
    ASSERT_EQ(ndx_step(x.get(), 0, INT32_MIN), 0);
    EXPECT_EQ(ndx_tag_recno(t), 0u);
    for (auto* go : {&ndx_go_top, &ndx_go_bottom}) {
        EXPECT_EQ(go(x.get(), 1), -1);   // no tag 1
        EXPECT_EQ(err_code(), ErrCode::Param);
    }
    EXPECT_EQ(ndx_step(x.get(), 1, 1), -1);
    EXPECT_EQ(err_code(), ErrCode::Param);
}

TEST_F(NdxTest, SeekPlacesThePositionByKey) {
    IndexPtr x = create(name);
    // 300 keys 10, 20, ... with key 500 three times: several leaves.
    uint32_t r = 0;
    for (uint32_t v = 10; v <= 3000; v += 10) {
        ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(v).data(), ++r), 0);
        if (v == 500) {
            ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(v).data(), 1000 + r), 0);
            ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(v).data(), 2000 + r), 0);
        }
    }
    NdxTag* t = ndx_get_tag(x.get(), 0);
    struct Case {
        uint32_t key;
        int result;
        uint32_t next;   // record number of the following forward step
    };
    for (const Case c : {Case{500, 0, 50}, Case{10, 0, 1}, Case{5, 1, 1}, Case{505, 1, 51}, Case{3000, 0, 300}}) {
        SCOPED_TRACE(c.key);
        int result = -1;
        ASSERT_EQ(ndx_seek(x.get(), 0, be_key(c.key).data(), &result), 0);
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(ndx_skip(x.get(), 0), 0);
        EXPECT_EQ(ndx_tag_recno(t), c.next);
    }
    // Behind every key: the leaf's cursor is behind its last entry, and a forward
    // step finds nothing more.
    int result = -1;
    ASSERT_EQ(ndx_seek(x.get(), 0, be_key(4000).data(), &result), 0);
    EXPECT_EQ(result, 2);
    ASSERT_EQ(ndx_skip(x.get(), 0), 0);
    EXPECT_EQ(ndx_tag_recno(t), 0u);
    // The three copies of 500 come back in insertion order.
    ASSERT_EQ(ndx_seek(x.get(), 0, be_key(500).data(), &result), 0);
    std::vector<uint32_t> copies;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ndx_skip(x.get(), 0), 0);
        copies.push_back(ndx_tag_recno(t));
    }
    EXPECT_EQ(copies, (std::vector<uint32_t>{50, 1050, 2050, 51}));
}

TEST_F(NdxTest, ReopenedIndexWalksTheSame) {
    {
        IndexPtr x = create(name, 8);
        for (uint32_t i = 1; i <= 500; ++i) {
            Bytes k = be_key(i * 7919 % 1000);
            k.insert(k.end(), {'a', 'b', 'c', 'd'});
            ASSERT_EQ(ndx_add_key(x.get(), 0, k.data(), i), 0);
        }
    }
    IndexPtr x = open_index(name);   // read-only, extension added
    EXPECT_EQ(ndx_file_size(x.get()), static_cast<int32_t>(ndxt::read_file(file).size()));
    std::vector<Entry> fwd, back;
    ASSERT_EQ(ndxt::walk(x.get(), 0, true, &fwd), 0);
    ASSERT_EQ(ndxt::walk(x.get(), 0, false, &back), 0);
    EXPECT_EQ(fwd, ndxt::read_tree(ndxt::read_file(file)).entries);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(fwd, back);
    // Read-only: an insertion fails as a write.
    EXPECT_NE(ndx_add_key(x.get(), 0, fwd[0].key.data(), 9999), 0);
    EXPECT_EQ(err_code(), ErrCode::Write);
}

TEST_F(NdxTest, CreateRefusesOrReplaces) {
    {
        IndexPtr x = create(name);
        ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(1).data(), 1), 0);
        for (uint32_t i = 2; i <= 50; ++i) ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(i).data(), i), 0);
    }
    const Bytes before = ndxt::read_file(file);
    ASSERT_EQ(before.size(), 2048u);
    const int slot = next_slot(dir);

    IndexPtr x(ndx_alloc());
    EXPECT_EQ(ndx_create(x.get(), name.c_str(), 1, 4, "BLK_NO", 0, IfExists::Refuse), 21);
    EXPECT_EQ(err_code(), ErrCode::Exists);
    EXPECT_EQ(ctx(), "create");
    EXPECT_EQ(subject(), file);
    EXPECT_EQ(ndxt::read_file(file), before);
    EXPECT_EQ(next_slot(dir), slot);

    // fail-if-exists 0: a fresh 1024-byte index, open read-write, one tag.
    ASSERT_EQ(ndx_create(x.get(), name.c_str(), 1, 4, "BLK_NO", 0, IfExists::Replace), 0);
    ASSERT_EQ(ndx_add_key(x.get(), 0, be_key(1).data(), 1), 0);
    ASSERT_EQ(ndx_close(x.get()), 0);
    EXPECT_EQ(ndxt::read_file(file).size(), 1024u);
    EXPECT_EQ(ndx_close(x.get()), 12);   // a second close touches no other file
}

TEST_F(NdxTest, NamesGetTheirExtensionByKind) {
    struct Case {
        std::string given;
        uint8_t kind;
        std::string full;
    };
    const Case cases[] = {
        {dir.file("work"), 1, dir.file("work.NDX")},
        {dir.file("work.idx"), 1, dir.file("work.idx")},
        {dir.file("work."), 1, dir.file("work.")},
        {dir.file("multi"), 2, dir.file("multi.MDX")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        IndexPtr x(ndx_alloc());
        EXPECT_EQ(ndx_open(x.get(), c.given.c_str(), c.kind, OpenFor::Reading), 11);   // no such file
        EXPECT_EQ(std::string(ndx_name(x.get())), c.full);
        EXPECT_EQ(subject(), c.full);
        EXPECT_EQ(err_context(), nullptr);
    }
}

TEST_F(NdxTest, CreateRejectsWhatItCannotMake) {
    struct Case {
        std::string name;
        uint8_t kind;
        int16_t key_length;
        int code;
        const char* context;
    };
    const std::string longname = dir.file(std::string(4096, 'n'));
    const Case cases[] = {
        {name, 2, 4, 111, "ndx kind"},
        {name, 1, 0, 111, "key length"},
        {name, 1, 101, 111, "key length"},
        {name, 1, -4, 111, "key length"},
        {longname, 1, 4, 10, nullptr},            // would be cut to another name
        {dir.file("no/such/dir/x"), 1, 4, 10, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.kind) + " " + std::to_string(c.key_length));
        IndexPtr x(ndx_alloc());
        EXPECT_EQ(ndx_create(x.get(), c.name.c_str(), c.kind, c.key_length, "X", 0, IfExists::Replace), c.code);
        EXPECT_EQ(c.context == nullptr ? std::string() : std::string(c.context), ctx());
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Damaged headers are refused at open with the context of the step that read them.
TEST_F(NdxTest, OpenChecksTheHeaderBeforeSizingAnything) {
    IndexPtr good = create(name, 8);
    for (uint32_t i = 1; i <= 40; ++i) {
        Bytes k = be_key(i);
        k.resize(8, 'x');
        ASSERT_EQ(ndx_add_key(good.get(), 0, k.data(), i), 0);
    }
    good.reset();
    const Bytes base = ndxt::read_file(file);
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;   // written at offset; empty: the file is cut at offset
        int code;
        const char* context;
    };
    const Case cases[] = {
        {"short header", 255, {}, 15, "ndx head"},
        {"empty file", 0, {}, 15, "ndx head"},
        {"key length 0", 12, {0, 0}, 15, "ndx head"},
        {"key length 101", 12, {101, 0}, 15, "ndx head"},
        {"key length negative", 12, {0xFC, 0xFF}, 15, "ndx head"},
        {"entry length below key + 8", 18, {15, 0}, 15, "ndx head"},
        {"keys per node beyond the block", 14, {32, 0}, 15, "ndx head"},
        {"keys per node 1", 14, {1, 0}, 15, "ndx head"},
        {"entry length huge", 18, {0xFF, 0x7F}, 15, "ndx head"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = base;
        if (c.bytes.empty()) b.resize(c.offset);
        else std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<long>(c.offset));
        ndxt::write_file(file, b);
        const int slot = next_slot(dir);
        IndexPtr x(ndx_alloc());
        EXPECT_NE(ndx_open(x.get(), file.c_str(), 1, OpenFor::Reading), 0);
        EXPECT_EQ(static_cast<int>(err_code()), c.code);
        EXPECT_EQ(ctx(), c.context);
        EXPECT_EQ(subject(), file);
        EXPECT_EQ(next_slot(dir), slot);   // the failed open gave its slot back
    }
    // Bytes 20 and 21 are not part of the entry length; 31 keys per node of 16
    // bytes still fit.
    Bytes b = base;
    b[20] = 0x55;
    b[21] = 0xAA;
    ndxt::write_file(file, b);
    IndexPtr x = open_index(file);
    EXPECT_EQ(ndx_get_tag(x.get(), 0)->entry_length, 16);
    std::vector<Entry> v;
    EXPECT_EQ(ndxt::walk(x.get(), 0, true, &v), 0);
    EXPECT_EQ(v.size(), 40u);
}

TEST_F(NdxTest, PrintInfoWritesFourLines) {
    IndexPtr x = create(name);
    const std::string out = dir.file("out.txt");
    fs_flush_all();
    const int saved = ::dup(1);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ndx_print_info(x.get(), kSlotStdout);
    fs_flush_all();
    ::dup2(saved, 1);
    ::close(fd);
    ::close(saved);
    const Bytes b = ndxt::read_file(out);
    EXPECT_EQ(std::string(b.begin(), b.end()), "\t       NDX name: " + file +
                                                   "\n\t       NDX size: 1024 bytes\n"
                                                   "\t     block size: 512 bytes\n"
                                                   "\t      # of tags: 1\n");
}

TEST(NdxAlloc, FreeOfNothingAndAllocationFailure) {
    ndx_free(nullptr);
    {
        const ktest::FaultScope plan(FsOp::Alloc, 1);
        EXPECT_EQ(ndx_alloc(), nullptr);
        EXPECT_EQ(err_code(), ErrCode::Alloc);
        EXPECT_EQ(ctx(), "ndx");
    }
    NdxIndex* x = ndx_alloc();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->tag_count, 0);
    EXPECT_TRUE(x->path.empty());
    ndx_free(x);
}

}  // namespace
