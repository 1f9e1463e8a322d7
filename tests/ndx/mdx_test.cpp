// Kind 2 (.MDX) files built by the test from sorted entries: opened, searched and
// walked in both directions per tag; damaged setups refused at open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ndx/ndx.h"
#include "ndx_fixture.h"
#include "support/err.h"

using ndxt::Bytes;
using ndxt::Entry;

namespace {

std::string ctx() { return err_context() != nullptr ? err_context() : ""; }

Bytes text_key(const std::string& s, size_t n) {
    Bytes k(s.begin(), s.end());
    k.resize(n, ' ');
    return k;
}

class MdxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tag NAME: 10-byte blank-padded names, some repeated, 5 entries per node:
        // three levels.  Tag NUM: 4-byte keys in a single leaf.
        MdxTag name{"NAME", 10, {}, 5};
        const char* names[] = {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS", "FOX", "GRANT", "HILL"};
        uint32_t r = 0;
        for (const char* n : names)
            for (int copy = 0; copy < 8; ++copy) name.entries.push_back({text_key(n, 10), ++r});
        MdxTag num{"NUM", 4, {}, 10};
        for (uint32_t v : {3u, 30u, 300u}) num.entries.push_back({ndxt::be_key(v), v / 3});
        tags = {name, num};
        bytes = ndxt::build_mdx(tags, 1024);
        ndxt::write_file(file, bytes);
    }
    using MdxTag = ndxt::MdxTag;
    ktest::TempDir dir;
    std::string base = dir.file("PEOPLE");
    std::string file = base + ".MDX";
    std::vector<MdxTag> tags;
    Bytes bytes;
};

TEST_F(MdxTest, OpensItsTagsAndWalksEachBothWays) {
    ndxt::IndexPtr x(ndx_alloc());
    ASSERT_EQ(ndx_open(x.get(), base.c_str(), 2, OpenFor::Reading), 0) << ctx();
    EXPECT_EQ(std::string(ndx_name(x.get())), file);
    EXPECT_EQ(ndx_block_size(x.get()), 1024);
    ASSERT_EQ(ndx_tag_count(x.get()), 2);
    EXPECT_EQ(ndx_file_size(x.get()), static_cast<int32_t>(bytes.size()));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(tags[static_cast<size_t>(i)].name);
        const NdxTag* t = ndx_get_tag(x.get(), i);
        EXPECT_EQ(std::string(t->tag_name), tags[static_cast<size_t>(i)].name);
        EXPECT_EQ(t->header_page, tags[static_cast<size_t>(i)].header_page);
        EXPECT_EQ(t->root, tags[static_cast<size_t>(i)].root);
        EXPECT_EQ(t->kind, 2);
        EXPECT_EQ(std::string(t->key_expression), tags[static_cast<size_t>(i)].name + "+X");
        std::vector<Entry> fwd, back;
        ASSERT_EQ(ndxt::walk(x.get(), i, true, &fwd), 0) << ctx();
        EXPECT_TRUE(fwd == tags[static_cast<size_t>(i)].entries);
        ASSERT_EQ(ndxt::walk(x.get(), i, false, &back), 0) << ctx();
        std::reverse(back.begin(), back.end());
        EXPECT_TRUE(back == tags[static_cast<size_t>(i)].entries);
    }
    EXPECT_GT(tags[0].root, tags[0].header_page + 24u);   // NAME has interior levels
}

TEST_F(MdxTest, SeekFindsTheFirstCopyOrTheNextGreater) {
    ndxt::IndexPtr x(ndx_alloc());
    ASSERT_EQ(ndx_open(x.get(), file.c_str(), 2, OpenFor::Reading), 0) << ctx();
    const NdxTag* t = ndx_get_tag(x.get(), 0);
    struct Case {
        const char* key;
        int result;
        uint32_t next;   // record number the following forward step returns (0: none)
    };
    for (const Case c : {Case{"CLARK", 0, 17}, Case{"ADAMS", 0, 1}, Case{"HILL", 0, 57}, Case{"A", 1, 1},
                         Case{"CZ", 1, 25}, Case{"FOXX", 1, 49}, Case{"ZZZ", 2, 0}}) {
        SCOPED_TRACE(c.key);
        int result = -1;
        ASSERT_EQ(ndx_seek(x.get(), 0, text_key(c.key, 10).data(), &result), 0);
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(ndx_skip(x.get(), 0), 0);
        EXPECT_EQ(ndx_tag_recno(t), c.next);
    }
    const NdxTag* num = ndx_get_tag(x.get(), 1);
    int result = -1;
    ASSERT_EQ(ndx_seek(x.get(), 1, ndxt::be_key(30).data(), &result), 0);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(ndx_skip(x.get(), 1), 0);
    EXPECT_EQ(ndx_tag_recno(num), 10u);
    // Kind 2 entries have no room for a child besides the record number.
    EXPECT_NE(ndx_add_key(x.get(), 1, ndxt::be_key(31).data(), 9), 0);
    EXPECT_EQ(err_code(), ErrCode::Param);
    EXPECT_EQ(ctx(), "ndx kind");
}

TEST_F(MdxTest, DamagedSetupIsRefusedAtOpen) {
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;   // empty: cut the file at offset
        int code;
        const char* context;
    };
    const size_t tag2 = 512 + 64;
    const Case cases[] = {
        {"file header cut", 39, {}, 15, "ndx setup"},
        {"block size 0", 22, {0, 0}, 15, "ndx setup"},
        {"block size 256", 22, {0, 1}, 15, "ndx setup"},
        {"block size 1000", 22, {0xE8, 0x03}, 15, "ndx setup"},
        {"48 tags", 28, {48}, 15, "ndx setup"},
        {"tag table cut", 512 + 32 + 16, {}, 15, "ndx tag"},
        {"header page beyond the file", tag2, {0, 0, 1, 0}, 15, "ndx head"},
        {"header page beyond 2 GB", tag2, {0, 0, 0, 1}, 16, "ndx head"},
        {"keys per node beyond the block", tags[1].header_page * 512 + 14, {0xFF, 0}, 15, "ndx head"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = bytes;
        if (c.bytes.empty()) b.resize(c.offset);
        else std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<long>(c.offset));
        ndxt::write_file(file, b);
        ndxt::IndexPtr x(ndx_alloc());
        EXPECT_NE(ndx_open(x.get(), file.c_str(), 2, OpenFor::Reading), 0);
        EXPECT_EQ(static_cast<int>(err_code()), c.code);
        EXPECT_EQ(ctx(), c.context);
        EXPECT_EQ(std::string(err_subject()), file);
    }
    // Block size 65024 (127 pages) is accepted as far as the setup goes; the node
    // reads then come up short.
    Bytes b = bytes;
    b[22] = 0x00;
    b[23] = 0xFE;
    ndxt::write_file(file, b);
    ndxt::IndexPtr x(ndx_alloc());
    ASSERT_EQ(ndx_open(x.get(), file.c_str(), 2, OpenFor::Reading), 0) << ctx();
    std::vector<Entry> v;
    EXPECT_EQ(ndxt::walk(x.get(), 0, true, &v), 15);
    EXPECT_EQ(ctx(), "ndx node");
}

// 4-byte keys in 1024-byte blocks: 127 keys per node, and a full leaf ends at the
// block's last byte with no room for a trailing child; it reads as a leaf.
TEST(MdxFull, LeavesFilledToTheBlockEnd) {
    ktest::TempDir dir;
    const std::string file = dir.file("FULL.MDX");
    ndxt::MdxTag tag{"N", 4, {}, 127};
    for (uint32_t i = 1; i <= 400; ++i) tag.entries.push_back({ndxt::be_key(i * 3), i});
    std::vector<ndxt::MdxTag> tags{tag};
    Bytes b = ndxt::build_mdx(tags, 1024);
    // Where a trailing child would lie behind the first full leaf, the next leaf
    // begins with its key count 127: read as a child it would lead astray.
    const size_t first_leaf = size_t{tags[0].header_page + 1} * 512;
    ASSERT_EQ(ktest::get_le32(b, first_leaf), 127u);
    ASSERT_EQ(ktest::get_le32(b, first_leaf + 1024), 127u);
    ndxt::write_file(file, b);
    ndxt::IndexPtr x(ndx_alloc());
    ASSERT_EQ(ndx_open(x.get(), file.c_str(), 2, OpenFor::Reading), 0) << ctx();
    EXPECT_EQ(ndx_get_tag(x.get(), 0)->keys_per_node, 127);
    std::vector<Entry> fwd, back;
    ASSERT_EQ(ndxt::walk(x.get(), 0, true, &fwd), 0) << ctx();
    EXPECT_TRUE(fwd == tags[0].entries);
    ASSERT_EQ(ndxt::walk(x.get(), 0, false, &back), 0) << ctx();
    std::reverse(back.begin(), back.end());
    EXPECT_TRUE(back == tags[0].entries);
}

}  // namespace
