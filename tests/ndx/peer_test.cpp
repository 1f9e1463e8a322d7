// Index files written by the engine, read by another xBase reader: Perl's XBase
// index module walks them in the same order with the same record numbers.
// Skipped when perl or the module is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ndx/ndx.h"
#include "ndx_fixture.h"

using ndxt::Bytes;
using ndxt::Entry;

namespace {

// Perl loads the module and runs an empty program, so exit status 0 needs both to be installed; a
// missing perl also gives a nonzero status.
bool perl_xbase_present() { return std::system("perl -MXBase::Index -e 1 >/dev/null 2>&1") == 0; }

// High digit first and in lower case, as Perl's H* unpacking prints, so both walks compare as
// plain strings: byte 0x4B gives "4b".
std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// "key-in-hex<TAB>record number" per entry, in the reader's order.
std::vector<std::string> perl_walk(const std::string& file) {
    // Single quotes keep the shell from expanding Perl's variables. The path is appended unquoted,
    // so it must hold no blanks or shell characters.
    const std::string cmd =
        "perl -MXBase::Index -e '"
        "my $i = XBase::Index->new($ARGV[0]) or die XBase::Index->errstr; "
        "$i->prepare_select; "
        "while (my ($k, $v) = $i->fetch) { print unpack(\"H*\", $k), \"\\t\", $v, \"\\n\" }' " +
        file;
    std::vector<std::string> lines;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return lines;
    // A line longer than the buffer would be split into two entries. The longest here is a 40-byte
    // key: 80 digits, a tab, three record digits and the newline.
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    // A reader that dies partway fails here, yet the lines it gave are still returned for
    // comparison.
    EXPECT_EQ(::pclose(p), 0);
    return lines;
}

TEST(NdxPeer, PerlXBaseWalksTheEngineIndexInTheSameOrder) {
    if (!perl_xbase_present()) GTEST_SKIP() << "perl XBase::Index not installed";
    ktest::TempDir dir;
    struct Case {
        const char* what;
        int16_t key_length;
        uint32_t n;
        uint32_t distinct;   // values drawn from this many
    };
    const Case cases[] = {
        {"names, some repeated", 8, 3000, 500},
        {"one name many times", 8, 700, 1},
        {"block numbers", 4, 2500, 100000},
        {"long keys", 40, 400, 50},
    };
    uint32_t seed = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file("PEER.NDX");
        std::mt19937 rng(seed++);
        {
            // This handle is destroyed at the end of the inner block, before the file is read back
            // below.
            ndxt::IndexPtr x(ndx_alloc());
            ASSERT_EQ(ndx_create(x.get(), file.c_str(), 1, c.key_length, "NAME", 0, IfExists::Replace), 0);
            for (uint32_t r = 1; r <= c.n; ++r) {
                // Blank-padded text keys, or the work index's big-endian block numbers.
                const uint32_t v = static_cast<uint32_t>(rng() % c.distinct);
                Bytes k = ndxt::be_key(v);
                if (c.key_length != 4) {
                    // With length 8, value 42 becomes "K42" and five blanks. The text must fit the
                    // key length, since the copy checks no bound.
                    k.assign(static_cast<size_t>(c.key_length), ' ');
                    const std::string text = "K" + std::to_string(v);
                    std::copy(text.begin(), text.end(), k.begin());
                }
                // Record numbers rise from 1, so equal keys stay distinguishable and their
                // relative order is compared too.
                ASSERT_EQ(ndx_add_key(x.get(), 0, k.data(), r), 0);
            }
        }
        const ndxt::Tree tree = ndxt::read_tree(ndxt::read_file(file));
        ASSERT_EQ(tree.error, "");
        // More than one level makes the reader cross pages.
        EXPECT_GE(tree.depth, 2);
        ndxt::IndexPtr x(ndx_alloc());
        ASSERT_EQ(ndx_open(x.get(), file.c_str(), 1, OpenFor::Reading), 0);
        std::vector<Entry> ours;
        ASSERT_EQ(ndxt::walk(x.get(), 0, true, &ours), 0);
        ASSERT_EQ(ours.size(), c.n);
        std::vector<std::string> expected;
        for (const Entry& e : ours) expected.push_back(hex(e.key) + "\t" + std::to_string(e.recno));
        const std::vector<std::string> theirs = perl_walk(file);
        EXPECT_EQ(theirs.size(), expected.size());
        // The shorter length bounds the loop; a size difference has already been reported.
        for (size_t i = 0; i < std::min(theirs.size(), expected.size()); ++i)
            if (theirs[i] != expected[i]) {
                ADD_FAILURE() << "entry " << i << ": reader gives " << theirs[i] << ", the engine " << expected[i];
                // One missing entry would shift all later ones, so only the first difference is
                // reported.
                break;
            }
    }
}

}  // namespace
