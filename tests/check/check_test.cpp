// The judgements of memos (the record scan's, the block order's, the free
// chain's) and of the length question: which answer lines are a length, and
// which lengths fit a memo (its end inside the memo file and the block limit).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "check/check.h"
#include "memo/mblk.h"

namespace {

MemoPointer block_pointer(int32_t block) { return {MemoPointer::State::Block, block, false}; }

MemoBlockHeader in_use(MemoKind kind, int32_t length, uint16_t block_size = 512) {
    MemoBlockHeader h = mblk_make(kind, length, block_size);
    h.link = kLinkInUse;
    return h;
}

MemoBlockHeader with_link(MemoBlockHeader h, uint32_t link) {
    h.link = link;
    return h;
}

// One memo of the record scan, block limit 10, 512-byte blocks, a memo file of
// 5120 bytes: which block header the judgement reads, and what it decides from it.
TEST(CheckMemo, FromThePointerAndTheHeaderRead) {
    MemoBlockHeader unterminated = in_use(MemoKind::Dbase3, 100);
    unterminated.unterminated = true;
    MemoBlockHeader negative = in_use(MemoKind::Dbase4, 0);
    negative.length = -1;
    struct Case {
        const char* what;
        MemoPointer pointer;
        bool speed;
        std::optional<MemoBlockHeader> read;
        std::optional<int32_t> block_read;   // the block whose header is read
        bool memo;
        MemoErrorClass cls;
    };
    using C = MemoErrorClass;
    const std::optional<MemoBlockHeader> none;
    const Case cases[] = {
        {"empty pointer", {MemoPointer::State::Empty, 0, false}, false, none, std::nullopt, false, C::None},
        {"damaged pointer", {MemoPointer::State::Malformed, 0, false}, false, none, std::nullopt, true, C::Lost},
        {"negative block", block_pointer(-1), false, none, std::nullopt, true, C::Lost},
        {"block at the limit", block_pointer(10), false, none, std::nullopt, true, C::Lost},
        {"block beyond the limit", block_pointer(2147483647), false, none, std::nullopt, true, C::Lost},
        {"header that cannot be read", block_pointer(3), false, none, 3, true, C::Lost},
        {"sound dBASE IV memo", block_pointer(3), false, in_use(MemoKind::Dbase4, 100), 3, true, C::None},
        {"empty memo in use", block_pointer(3), false, in_use(MemoKind::Dbase4, 0), 3, true, C::None},
        {"block not in use", block_pointer(3), false, with_link(in_use(MemoKind::Dbase4, 100), 7), 3, true,
         C::Deleted},
        {"length below 0", block_pointer(3), false, negative, 3, true, C::Deleted},
        {"runs past the limit", block_pointer(9), false, in_use(MemoKind::Dbase4, 600), 9, true, C::TooBig},
        {"ends at the limit and the file", block_pointer(9), false, in_use(MemoKind::Dbase4, 504), 9, true,
         C::None},
        {"cut off by the end of the file", block_pointer(9), false, in_use(MemoKind::Dbase4, 505), 9, true,
         C::TooBig},
        {"dBASE III without its terminator", block_pointer(3), false, unterminated, 3, true, C::TooBig},
        {"dBASE III with its terminator", block_pointer(3), false, in_use(MemoKind::Dbase3, 100), 3, true,
         C::None},
        {"speed: a pointer in range is sound", block_pointer(3), true, none, std::nullopt, true, C::None},
        {"speed: at the limit is lost", block_pointer(10), true, none, std::nullopt, true, C::Lost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_memo_block(c.pointer, 10, c.speed), c.block_read);
        // What the caller reads is given only for a block to read.
        const std::optional<MemoBlockHeader> read = c.block_read ? c.read : std::nullopt;
        const MemoVerdict v = check_memo(c.pointer, 10, c.speed, read, 512, 5120);
        EXPECT_EQ(v.memo, c.memo);
        EXPECT_EQ(v.cls, c.cls);
        EXPECT_EQ(v.read.has_value(), read.has_value());
        if (c.pointer.state == MemoPointer::State::Block) {
            EXPECT_EQ(v.block, c.pointer.block);
        }
        // Judged in place, in a verdict left over from another memo, the same.
        MemoVerdict in;
        in.memo = false;
        in.cls = C::TooBig;
        in.block = 77;
        in.read = read;
        check_memo_in(in, c.pointer, 10, c.speed, 512, 5120);
        EXPECT_EQ(in.memo, v.memo);
        EXPECT_EQ(in.cls, v.cls);
        EXPECT_EQ(in.block, v.block);
        EXPECT_EQ(in.read.has_value(), v.read.has_value());
        if (in.read && v.read) {
            EXPECT_EQ(in.read->length, v.read->length);
            EXPECT_EQ(in.read->blocks, v.read->blocks);
        }
    }
}

// The free chain's steps, block limit 8: at each link the walk ends, finds a
// fault, or reads the block; after each block read it finds a fault or goes on.
TEST(CheckFreeChain, EachStepFromTheLinkAndTheHeaderRead) {
    using C = MemoErrorClass;
    struct LinkCase {
        const char* what;
        int32_t link, steps;
        bool goes_on;
        C finding;
    };
    const LinkCase links[] = {
        {"a block inside the limit", 3, 0, true, C::None},
        {"block 0", 0, 0, true, C::None},
        {"the limit ends the chain", 8, 0, false, C::None},
        {"0xFFFF ends the chain", 65535, 0, false, C::None},
        {"beyond the limit", 9, 0, false, C::FreeLost},
        {"below 0", -1, 0, false, C::FreeLost},
        {"limit steps taken: a loop", 3, 8, false, C::FreeLoop},
        {"limit steps taken, even at the end", 8, 8, false, C::FreeLoop},
        {"one step short of the limit", 3, 7, true, C::None},
    };
    for (const LinkCase& c : links) {
        SCOPED_TRACE(c.what);
        const FreeStep s = check_free_link(c.link, c.steps, 8);
        EXPECT_EQ(s.goes_on, c.goes_on);
        EXPECT_EQ(s.finding, c.finding);
        EXPECT_EQ(s.link, c.link);
    }
    // A limit of 0 or below: the walk takes no step.
    EXPECT_EQ(check_free_link(0, 0, 0).finding, C::FreeLoop);

    const FreeStep unreadable = check_free_block(std::nullopt);
    EXPECT_FALSE(unreadable.goes_on);
    EXPECT_EQ(unreadable.finding, C::FreeLost);
    const FreeStep used = check_free_block(in_use(MemoKind::Dbase4, 10));
    EXPECT_FALSE(used.goes_on);
    EXPECT_EQ(used.finding, C::FreeUsed);
    const FreeStep next = check_free_block(with_link(MemoBlockHeader{}, 5));
    EXPECT_TRUE(next.goes_on);
    EXPECT_EQ(next.finding, C::None);
    EXPECT_EQ(next.link, 5);
}

// A walk of the chain 2 -> 5 -> 2 with limit 8 made of the steps: it reads
// blocks 2, 5, 2, 5, ... and stops with a loop after 8 blocks.
TEST(CheckFreeChain, AChainThatReturnsIsALoopAfterLimitSteps) {
    FreeStep step{true, MemoErrorClass::None, 2};
    int32_t steps = 0;
    for (; step.goes_on; ++steps) {
        step = check_free_link(step.link, steps, 8);
        if (!step.goes_on) break;
        step = check_free_block(with_link(MemoBlockHeader{}, step.link == 2 ? 5 : 2));
    }
    EXPECT_EQ(step.finding, MemoErrorClass::FreeLoop);
    EXPECT_EQ(steps, 8);
}

// Brent's watch over the links of a walk (link 0 is the chain start): when it
// finds the walk in a loop, from which link on and of what length; and where in
// that loop the walk stands when its steps reach the limit.
TEST(CheckFreeLoop, TheWatchFindsTheLoopAndTheStandFollowsFromIt) {
    struct Case {
        const char* what;
        std::vector<int32_t> links;   // link 0, 1, 2, ... until the watch finds the loop
        int32_t start, length;        // where the loop found starts, and its length
        int32_t limit;
        int64_t stand;                // place in the loop of link limit - 1
    };
    const Case cases[] = {
        {"a block linking to itself", {4, 4}, 0, 1, 8, 0},
        {"two blocks, limit even: the second", {2, 3, 2, 3}, 1, 2, 8, 0},
        {"two blocks, limit odd: the first", {2, 3, 2, 3}, 1, 2, 7, 1},
        {"two blocks found at the last step", {2, 3, 2, 3}, 1, 2, 4, 0},
        {"a tail of one, a loop of three", {1, 5, 6, 7, 5, 6, 7}, 3, 3, 10, 0},
        {"a tail of one, a loop of three, limit 12", {1, 5, 6, 7, 5, 6, 7}, 3, 3, 12, 2},
        {"a tail of three, a loop of two", {1, 2, 3, 8, 9, 8}, 3, 2, 9, 1},
        {"a loop of five from the start", {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2, 3}, 7, 5, 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreeLoopWatch w{c.links[0], 0, 1, 0};
        size_t found = 0;
        for (size_t i = 1; i < c.links.size() && found == 0; ++i)
            if (check_free_loop(w, c.links[i], static_cast<int32_t>(i))) found = i;
        EXPECT_EQ(found, c.links.size() - 1) << "found at link " << found;
        EXPECT_EQ(w.tortoise_at, c.start);
        EXPECT_EQ(w.length, c.length);
        EXPECT_EQ(check_free_loop_stand(w.tortoise_at, w.length, c.limit), c.stand);
    }
}

// The walk check_free_walk makes against the walk step by step over every
// chain of a few blocks: each block linking to one of 0 .. 7 (7 ends the chain
// at limit 7), in use (0xFFFF) or unreadable, for limits from 0 to 9 and every
// chain start.  Same finding, same block, same header shown; a loop's blocks
// that the walk does not read are handed to round in the order the walk would
// have read them.
TEST(CheckFreeWalk, GivesWhatTheStepByStepWalkGives) {
    uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int map = 0; map < 3000; ++map) {
        // Block b's link; -1: unreadable.
        std::vector<int32_t> link(8);
        for (int32_t& l : link) {
            const uint32_t r = next() % 12;
            l = r < 9 ? static_cast<int32_t>(r) : (r == 9 ? 0xFFFF : (r == 10 ? -1 : 3));
        }
        const auto read = [&](int32_t b) -> std::optional<MemoBlockHeader> {
            if (b < 0 || b >= 8 || link[static_cast<size_t>(b)] < 0) return std::nullopt;
            MemoBlockHeader h = mblk_make(MemoKind::Dbase4, b * 10, 512);
            h.link = static_cast<uint32_t>(link[static_cast<size_t>(b)]);
            return h;
        };
        for (int32_t limit = 0; limit <= 9; ++limit) {
            for (int32_t start = 0; start <= 8; ++start) {
                // Step by step, as the threading pass walked.
                std::vector<int32_t> reads;
                std::optional<MemoBlockHeader> last;
                int32_t block = start;
                FreeStep step{true, MemoErrorClass::None, start};
                for (int32_t steps = 0; step.goes_on; ++steps) {
                    step = check_free_link(step.link, steps, limit);
                    if (step.finding != MemoErrorClass::FreeLoop) block = step.link;
                    if (!step.goes_on) break;
                    reads.push_back(block);
                    const std::optional<MemoBlockHeader> r = read(block);
                    if (r) last = r;
                    step = check_free_block(r);
                }
                // The walk that finds loops.
                std::vector<int32_t> told;
                FreeWalk walk;
                walk.read = read;
                walk.at_link = [](int32_t) {};
                walk.at_block = [&](int32_t b) { told.push_back(b); };
                walk.round = [&](const std::vector<int32_t>& loop, size_t from, int64_t count) {
                    for (int64_t i = 0; i < count; ++i) told.push_back(loop[(from + static_cast<size_t>(i)) % loop.size()]);
                };
                const FreeWalkEnd end = check_free_walk(start, limit, walk);
                SCOPED_TRACE("map " + std::to_string(map) + " limit " + std::to_string(limit) + " start " +
                             std::to_string(start));
                ASSERT_EQ(end.finding, step.finding);
                ASSERT_EQ(end.block, block);
                ASSERT_EQ(end.last.has_value(), last.has_value());
                if (last) {
                    ASSERT_EQ(end.last->length, last->length);
                }
                ASSERT_EQ(told, reads);
            }
        }
    }
}

// A loop of two blocks under a limit of two thousand million: found after three
// reads (Brent's tortoise stands on link 1), and the walk stands where two
// thousand million steps would leave it; one more read gives its header.
TEST(CheckFreeWalk, AHugeLimitCostsNoMoreReadsThanTheChain) {
    int reads = 0;
    int64_t rounded = 0;
    FreeWalk walk;
    walk.read = [&](int32_t b) -> std::optional<MemoBlockHeader> {
        ++reads;
        MemoBlockHeader h = mblk_make(MemoKind::Dbase4, b, 512);
        h.link = b == 2 ? 3 : 2;
        return h;
    };
    walk.at_link = [](int32_t) {};
    walk.at_block = [](int32_t) {};
    walk.round = [&](const std::vector<int32_t>& loop, size_t, int64_t count) {
        EXPECT_EQ(loop, (std::vector<int32_t>{3, 2}));
        rounded = count;
    };
    for (const int32_t limit : {2000000000, 2000000001}) {
        reads = 0;
        const FreeWalkEnd end = check_free_walk(2, limit, walk);
        EXPECT_EQ(end.finding, MemoErrorClass::FreeLoop);
        EXPECT_EQ(end.block, limit % 2 == 0 ? 3 : 2);
        ASSERT_TRUE(end.last);
        EXPECT_EQ(end.last->length, end.block);
        EXPECT_LE(reads, 4);
        EXPECT_EQ(rounded, int64_t{limit} - 3);   // links 3 to limit - 1
    }
}

TEST(CheckLengthAnswer, OnlyDigitsWithBlanksTabsAndCarriageReturnsAround) {
    struct Case {
        std::string line;
        std::optional<int32_t> length;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {" \t\r", std::nullopt},
        {"abc", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"-0", std::nullopt},
        {"1OO", std::nullopt},
        {"12 x", std::nullopt},
        {"1 2", std::nullopt},
        {"\v7", std::nullopt},
        {"7\f", std::nullopt},
        {std::string("7\0", 2), std::nullopt},
        {"7", 7},
        {"0", 0},
        {"007", 7},
        {" \t\r 42 \t\r", 42},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},                    // saturates
        {std::string(40, '9'), 2147483647},
        {std::string(40, '0') + "7" + std::string(100, ' '), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.line + "\"");
        EXPECT_EQ(check_length_answer(c.line), c.length);
    }
}

// A memo at block 3 (512-byte blocks unless given) whose header was read in each
// kind's layout; file size and limit per case.
TEST(CheckLengthFits, EndInsideTheFileAndTheLimit) {
    struct Case {
        const char* what;
        MemoKind kind;
        uint16_t bs;
        int32_t block, file_size, limit;
        int32_t largest_fit;   // by the file and the limit, uncapped
        int32_t guess;         // the question's number
    };
    const Case cases[] = {
        {"dBASE IV: 8 header bytes, the file decides", MemoKind::Dbase4, 512, 3, 1744, 4, 200, 200},
        {"dBASE IV: the limit decides", MemoKind::Dbase4, 512, 3, 4096, 4, 504, 504},
        {"dBASE III: the terminator inside the file", MemoKind::Dbase3, 512, 2, 1324, 3, 299, 299},
        {"dBASE III: the limit, terminator included", MemoKind::Dbase3, 512, 2, 4096, 3, 511, 504},
        {"FoxPro: capped at block size - 8", MemoKind::Fox, 64, 8, 768, 12, 248, 56},
        {"nothing fits: the header alone runs past the file", MemoKind::Dbase4, 512, 3, 1540, 4, -1, 0},
        {"block size below 8: the question says 0", MemoKind::Dbase4, 4, 8, 100, 25, 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MemoBlockHeader h = mblk_make(c.kind, 100000, c.bs);
        EXPECT_EQ(check_largest_fit(h, c.block, c.bs, c.file_size, c.limit), c.guess);
        if (c.largest_fit >= 0) {
            EXPECT_TRUE(check_length_fits(h, c.block, c.bs, c.file_size, c.limit, c.largest_fit));
        }
        EXPECT_FALSE(check_length_fits(h, c.block, c.bs, c.file_size, c.limit, c.largest_fit + 1));
        EXPECT_FALSE(check_length_fits(h, c.block, c.bs, c.file_size, c.limit, 2147483647));
        EXPECT_FALSE(check_length_fits(h, c.block, c.bs, c.file_size, c.limit, -1));
    }
}

// With a small block size the first blocks lie in the memo file's own 32 header
// bytes: no length is written there, not even 0 (the header's block size and
// the block's length word would overwrite each other).
TEST(CheckLengthFits, NeverInsideTheMemoFileHeader) {
    for (const MemoKind kind : {MemoKind::Dbase3, MemoKind::Dbase4, MemoKind::Fox}) {
        const MemoBlockHeader h = mblk_make(kind, 100000, 3);
        for (int32_t block = 1; block <= 10; ++block) {   // bytes 3 to 30
            SCOPED_TRACE(block);
            EXPECT_FALSE(check_length_fits(h, block, 3, 4096, 1000, 0));
            EXPECT_FALSE(check_length_fits(h, block, 3, 4096, 1000, 1));
        }
        EXPECT_FALSE(check_length_fits(h, 15, 2, 4096, 1000, 0));   // byte 30
        EXPECT_TRUE(check_length_fits(h, 16, 2, 4096, 1000, 0));    // byte 32
        EXPECT_TRUE(check_length_fits(h, 11, 3, 4096, 1000, 1));    // byte 33
    }
}

// The question's number for a dBASE IV or FoxPro memo holds as much as can be
// the memo's own: up to the first later block that starts a header in use, and
// no cap at block size - 8; a dBASE III memo keeps the capped guess.
TEST(CheckGuess, EndsBeforeTheNextHeaderInUse) {
    struct Case {
        const char* what;
        MemoKind kind;
        uint16_t bs;
        int32_t block, file_size, limit, next_in_use;
        int32_t guess;
    };
    const Case cases[] = {
        {"FoxPro, 20,000 bytes, the next memo 313 blocks on", MemoKind::Fox, 64, 8, 200000, 3125, 321, 20024},
        {"FoxPro, no later header: the file decides", MemoKind::Fox, 64, 8, 768, 12, -1, 248},
        {"FoxPro, no later header: the limit decides", MemoKind::Fox, 64, 8, 76800, 12, -1, 248},
        {"FoxPro, a header in the very next block", MemoKind::Fox, 64, 8, 76800, 1200, 9, 56},
        {"dBASE IV, the next memo two blocks on", MemoKind::Dbase4, 512, 3, 40960, 80, 5, 1016},
        {"dBASE IV, a later header beyond the file changes nothing", MemoKind::Dbase4, 512, 3, 1744, 80, 9, 200},
        {"dBASE III keeps the capped guess", MemoKind::Dbase3, 512, 2, 40960, 80, 5, 504},
        {"nothing fits: the header alone runs past the file", MemoKind::Dbase4, 512, 3, 1540, 4, -1, 0},
        {"a negative block", MemoKind::Fox, 64, -3, 76800, 1200, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MemoBlockHeader h = mblk_make(c.kind, 2000000, c.bs);
        EXPECT_EQ(check_guess(h, c.block, c.bs, c.file_size, c.limit, c.next_in_use), c.guess);
        if (c.guess > 0) {
            EXPECT_TRUE(check_length_fits(h, c.block, c.bs, c.file_size, c.limit, c.guess));
        }
    }
    // The search for the next header ends at the last block a guess could reach.
    EXPECT_EQ(check_guess_reach(8, 64, 768, 1200), 11);      // the file's last block
    EXPECT_EQ(check_guess_reach(8, 64, 76800, 12), 11);      // the last block below the limit
    EXPECT_EQ(check_guess_reach(8, 64, 520, 1200), 8);       // nothing after the memo's own block
}

TEST(CheckGuess, HeadersInUseByKind) {
    struct Case {
        MemoKind file_kind;
        const char* bytes;
        bool in_use;
    };
    const Case cases[] = {
        {MemoKind::Fox, "00 00 00 01 00 00 00 00", true},    // an empty text memo
        {MemoKind::Fox, "00 00 00 00 00 00 00 05", true},    // a picture
        {MemoKind::Fox, "00 00 00 02 00 00 10 00", true},    // an object
        {MemoKind::Fox, "00 00 00 00 00 00 00 00", false},   // padding
        {MemoKind::Fox, "00 00 00 03 00 00 00 05", false},
        {MemoKind::Fox, "78 78 78 78 78 78 78 78", false},   // text
        {MemoKind::Fox, "FF FF 08 00 10 00 00 00", false},
        {MemoKind::Dbase4, "FF FF 08 00 10 00 00 00", true},
        {MemoKind::Dbase4, "FF FF 00 00 00 00 00 00", true},
        {MemoKind::Dbase4, "00 00 00 01 00 00 00 00", false},
        {MemoKind::Dbase4, "05 00 00 00 02 00 00 00", false},   // a free block
        {MemoKind::Dbase3, "FF FF 08 00 10 00 00 00", true},    // read as a dBASE IV memo there too
        {MemoKind{0x03}, "FF FF 08 00 10 00 00 00", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        uint8_t b[8];
        for (size_t i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(std::stoul(std::string(c.bytes + 3 * i, 2), nullptr, 16));
        EXPECT_EQ(check_header_in_use(c.file_kind, b), c.in_use);
    }
}

// A pointer fits a reading of the memo file when a header in use is at its
// block and the memo it announces ends inside the file.
TEST(CheckFits, HeaderInUseAndMemoInsideTheFile) {
    struct Case {
        const char* what;
        MemoKind kind;
        const char* bytes;
        int64_t pos, file_size;
        bool fits;
    };
    const Case cases[] = {
        {"FoxPro text ending at the end", MemoKind::Fox, "00 00 00 01 00 00 00 10", 512, 536, true},
        {"FoxPro text one byte past the end", MemoKind::Fox, "00 00 00 01 00 00 00 10", 512, 535, false},
        {"FoxPro padding", MemoKind::Fox, "00 00 00 00 00 00 00 00", 512, 4096, false},
        {"FoxPro length beyond 31 bits", MemoKind::Fox, "00 00 00 01 80 00 00 00", 512, 4096, false},
        {"FoxPro header cut by the end", MemoKind::Fox, "00 00 00 01 00 00 00 00", 512, 519, false},
        {"dBASE IV: the length word counts the header", MemoKind::Dbase4, "FF FF 08 00 18 00 00 00", 512, 536, true},
        {"dBASE IV one byte past the end", MemoKind::Dbase4, "FF FF 08 00 19 00 00 00", 512, 536, false},
        {"dBASE IV length word below 8", MemoKind::Dbase4, "FF FF 08 00 07 00 00 00", 512, 4096, false},
        {"dBASE IV free block", MemoKind::Dbase4, "05 00 00 00 02 00 00 00", 512, 4096, false},
        {"a negative position", MemoKind::Fox, "00 00 00 01 00 00 00 10", -64, 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t b[8];
        for (size_t i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(std::stoul(std::string(c.bytes + 3 * i, 2), nullptr, 16));
        EXPECT_EQ(check_fits(c.kind, b, c.pos, c.file_size), c.fits);
    }
    // 90 of each 100, and at least 8 damaged and more than sound.
    EXPECT_TRUE(check_mostly(90, 100));
    EXPECT_FALSE(check_mostly(89, 99));
    EXPECT_TRUE(check_mostly(9, 10));
    EXPECT_FALSE(check_mostly(0, 0));
    EXPECT_TRUE(check_misread(8, 7));
    EXPECT_FALSE(check_misread(8, 8));
    EXPECT_FALSE(check_misread(7, 0));
}

// The block-order walk compares each memo with the one accepted last; a memo
// that overlaps is not accepted, so the next is compared with the one before.
TEST(CheckOrder, DupAndOverlapAgainstTheLastAccepted) {
    BlockOrder order;
    EXPECT_EQ(check_order(order, 5, 2, true), MemoErrorClass::None);      // 5-6
    EXPECT_EQ(check_order(order, 5, 1, true), MemoErrorClass::Dup);
    EXPECT_EQ(check_order(order, 5, 1, false), MemoErrorClass::Overlap);  // without /X a shared block overlaps
    EXPECT_EQ(check_order(order, 6, 9, true), MemoErrorClass::Overlap);
    EXPECT_EQ(check_order(order, 7, 1, true), MemoErrorClass::None);      // against 5-6, not 6-14
    EXPECT_EQ(check_order(order, 8, 1, true), MemoErrorClass::None);
}

}  // namespace
