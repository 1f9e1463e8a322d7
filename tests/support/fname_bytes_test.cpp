/*
 * Checks the byte-order helpers, the handling of file name extensions and the zero-filled
 * allocations against fixed values. The byte tests compare the raw bytes as well as the number
 * read back, so a writer and a reader sharing the same wrong order would still fail. The name
 * tests run tables of inputs in which dots in a directory must not count. The memory test sets the
 * fault hook and has to take it away again.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/fname.h"
#include "support/fs.h"
#include "support/mem.h"

namespace {

using Bytes = std::array<uint8_t, 4>;

TEST(Bytes, LongsAreLeastSignificantByteFirst) {
    Bytes b{};
    put_long(b.data(), 258);
    EXPECT_EQ(b, (Bytes{0x02, 0x01, 0x00, 0x00}));
    EXPECT_EQ(get_long(b.data()), 258);
    const Bytes ff{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(get_long(ff.data()), -1);
    // INT32_MIN has just its top bit set, so 0x80 must land in the last byte, and reading it back
    // must keep the sign.
    put_long(b.data(), INT32_MIN);
    EXPECT_EQ(b, (Bytes{0x00, 0x00, 0x00, 0x80}));
    EXPECT_EQ(get_long(b.data()), INT32_MIN);
    put_long(b.data(), 0x12345678);
    EXPECT_EQ(b, (Bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(get_long(b.data()), 0x12345678);
}

TEST(Bytes, ShortsAreLeastSignificantByteFirst) {
    uint8_t b[2];
    put_short(b, 0x0201);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[1], 0x02);
    EXPECT_EQ(get_short(b), 0x0201);
    const uint8_t ff[2] = {0xFF, 0xFF};
    EXPECT_EQ(get_short(ff), -1);
    const uint8_t low[2] = {0x00, 0x80};
    EXPECT_EQ(get_short(low), INT16_MIN);
}

TEST(Bytes, ReverseBytes) {
    Bytes b{0x00, 0x00, 0x02, 0x00};
    reverse_bytes(b.data(), 4);
    EXPECT_EQ(b, (Bytes{0x00, 0x02, 0x00, 0x00}));
    reverse_bytes(b.data(), 4);
    EXPECT_EQ(b, (Bytes{0x00, 0x00, 0x02, 0x00}));
    // With an odd length the middle byte, 3, stays where it is.
    std::vector<uint8_t> odd{1, 2, 3, 4, 5};
    reverse_bytes(odd.data(), 5);
    EXPECT_EQ(odd, (std::vector<uint8_t>{5, 4, 3, 2, 1}));
    uint8_t one = 9;
    reverse_bytes(&one, 1);
    reverse_bytes(&one, 0);
    EXPECT_EQ(one, 9);
    // A big-endian field: reverse, then read as least significant first.
    Bytes be{0x00, 0x00, 0x01, 0x02};
    EXPECT_EQ(get_long_be(be.data()), 258);
    reverse_bytes(be.data(), 4);
    EXPECT_EQ(get_long(be.data()), 258);
    put_long_be(b.data(), 258);
    EXPECT_EQ(b, (Bytes{0x00, 0x00, 0x01, 0x02}));
}

TEST(FileName, FindExtension) {
    const size_t none = std::string::npos;
    // The result is the index of the dot. In the name that gives 17, the last component starts at
    // 12 and SALES takes five characters. Slash and backslash both end a directory.
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"", none},
        {"SALES", none},
        {"SALES.DBF", 5},
        {"sales.backup.dbf", 12},          // two dots: the last one
        {"name.", 4},                      // an empty extension
        {".hidden", 0},                    // the whole component
        {"dir/.hidden", 4},
        {"data.d/sales", none},            // the dot belongs to the directory
        {"C:\\DATA.OLD\\SALES", none},
        {"C:\\DATA.OLD\\SALES.DBF", 17},
        {"/a.b/c.d/e", none},
        {"/a.b/c.d/e.f", 10},
        {"./sales", none},
        {"../sales.dbt", 8},
        {"a/", none},
        {".", 0},
    };
    for (const auto& [name, pos] : cases) EXPECT_EQ(find_extension(name), pos) << name;
}

TEST(FileName, DefaultExtension) {
    // "name." already has an extension, though an empty one, so nothing is added.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SALES", "SALES.DBT"},
        {"sales.dbf", "sales.dbf"},
        {"sales.x", "sales.x"},
        {"name.", "name."},
        {"data.d/sales", "data.d/sales.DBT"},
        {"", ".DBT"},
    };
    for (const auto& [name, want] : cases) {
        std::string n = name;
        // The string is changed in place and returned by reference, which is why each const table
        // entry is copied first.
        EXPECT_EQ(&default_extension(n, ".DBT"), &n);
        EXPECT_EQ(n, want) << name;
    }
}

TEST(FileName, StripExtensionKeepsTheDirectory) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data.d/sales.dbf", "/data.d/sales"},
        {"C:\\DATA.OLD\\SALES.DBF", "C:\\DATA.OLD\\SALES"},
        {"data.d/sales", "data.d/sales"},
        {"a.b.c", "a.b"},
        {"name.", "name"},
        {"dir/.hidden", "dir/"},
        {"SALES", "SALES"},
    };
    for (const auto& [name, want] : cases) {
        std::string n = name;
        EXPECT_EQ(&strip_extension(n), &n);
        EXPECT_EQ(n, want) << name;
    }
}

TEST(Mem, BuffersAreZeroFilledAndEmptyOnesFail) {
    // The buffer starts with ten bytes of 0xAA because growing a vector zeroes just the added
    // elements; without a clearing of the old ones, the first ten would stay 0xAA.
    std::vector<uint8_t> buf(10, 0xAA);
    EXPECT_FALSE(mem_buffer(buf, 0));
    ASSERT_TRUE(mem_buffer(buf, 512));
    ASSERT_EQ(buf.size(), 512u);
    for (uint8_t b : buf) ASSERT_EQ(b, 0);
    struct Obj { int32_t a; char name[81]; };
    Obj* o = mem_new<Obj>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->a, 0);
    EXPECT_EQ(o->name[80], 0);
    delete o;
    // While the hook is set, each Alloc operation fails, so mem_new gives null and mem_buffer
    // false. The checks use EXPECT, not ASSERT, so that a failure still reaches the line that
    // removes the hook; left in place, it would fail allocations in later tests.
    fs_set_fault_hook([](FsOp op) { return op == FsOp::Alloc; });
    EXPECT_EQ(mem_new<Obj>(), nullptr);
    EXPECT_FALSE(mem_buffer(buf, 16));
    fs_set_fault_hook(nullptr);
}

}  // namespace
