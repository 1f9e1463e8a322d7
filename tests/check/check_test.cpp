// The judgements of the length question: which answer lines are a length, and
// which lengths fit a memo (its end inside the memo file and the block limit).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "check/check.h"
#include "memo/mblk.h"

namespace {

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
        {"block size below 8: the question says 0", MemoKind::Dbase4, 4, 3, 100, 25, 80, 0},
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
