// The reading of the switches into RunOptions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "support/fs.h"

namespace {

// Runs parse_run_options with its banner sent to /dev/null.
RunOptions parse(std::vector<std::string> args, std::string* table = nullptr) {
    // The vector is taken by value, so the program name can go in front without touching the
    // caller's list; the test's own arguments then start at argv[1], as they do in main.
    args.insert(args.begin(), "korvelin");
    std::vector<char*> argv;
    // These pointers lead into the strings' own buffers, so args must not grow or be reordered
    // until the parse is done.
    for (auto& a : args) argv.push_back(a.data());
    // The closing null is not counted in argc: for {"sales"} argv holds three entries and the size
    // passed is 2.
    argv.push_back(nullptr);
    // Output still buffered from before must leave while descriptor 1 is the real standard output,
    // or it would go to /dev/null with the banner.
    fs_flush_all();
    // This duplicate is the only way back to the real standard output once descriptor 1 is
    // redirected.
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    RunOptions o;
    std::string name;
    const std::optional<int> ends = parse_run_options(static_cast<int>(args.size()), argv.data(), o, name);
    // The second flush has to come before descriptor 1 is restored, or a buffered banner would
    // show up in the test's output.
    fs_flush_all();
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null);
    // An empty result means the run goes on. The message is evaluated only when the check fails,
    // so *ends is read only when it holds a status.
    EXPECT_FALSE(ends) << "the command line ends the program with status " << *ends;
    if (table != nullptr) *table = name;
    return o;
}

TEST(RunOptions, NoSwitchesGiveTheDefaults) {
    std::string table;
    const RunOptions o = parse({"sales"}, &table);
    EXPECT_EQ(table, "sales");
    EXPECT_FALSE(o.fix_dbf);
    EXPECT_FALSE(o.fix_memo);
    EXPECT_FALSE(o.info_all);
    EXPECT_FALSE(o.speed);
    EXPECT_EQ(o.block_limit, 0);
    EXPECT_FALSE(o.extensive);
    EXPECT_FALSE(o.block_order);
    EXPECT_EQ(o.forced_kind, 0);
    EXPECT_EQ(o.block_size_override, 0);
    EXPECT_EQ(o.start_record, 0);
    // The table name is taken as typed, question marks after its second character included.
    parse({"ab?.dbf"}, &table);
    EXPECT_EQ(table, "ab?.dbf");
}

TEST(RunOptions, ForceStandsAnywhere) {
    std::string table;
    EXPECT_FALSE(parse({"sales", "/F"}).force);
    // In the first list --force stands before the table name, which must still be found as
    // "sales".
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--force", "sales", "/F"}, {"sales", "--force", "/F"}, {"sales", "/F", "--force"}}) {
        const RunOptions o = parse(args, &table);
        EXPECT_TRUE(o.force);
        EXPECT_TRUE(o.fix_dbf);
        EXPECT_EQ(table, "sales");
    }
}

TEST(RunOptions, FlagSwitchesInEitherCaseWithTrailingCharacters) {
    struct Case {
        std::vector<std::string> args;
        // A pointer to member lets one loop check a different flag in each row.
        bool RunOptions::*flag;
    };
    // Each row checks just the flag it names, so /B takes two rows, one for each repair flag it
    // sets.
    const std::vector<Case> cases = {
        {{"/F"}, &RunOptions::fix_dbf},      {{"/f"}, &RunOptions::fix_dbf},
        {{"/Fix"}, &RunOptions::fix_dbf},    {{"/fast"}, &RunOptions::fix_dbf},
        {{"/T"}, &RunOptions::fix_memo},     {{"/tx"}, &RunOptions::fix_memo},
        {{"/B"}, &RunOptions::fix_dbf},      {{"/b"}, &RunOptions::fix_memo},
        {{"/I"}, &RunOptions::info_all},     {{"/info"}, &RunOptions::info_all},
        {{"/S"}, &RunOptions::speed},        {{"/s"}, &RunOptions::speed},
        {{"/X"}, &RunOptions::extensive},    {{"/x"}, &RunOptions::extensive},
        {{"/O"}, &RunOptions::block_order},  {{"/order"}, &RunOptions::block_order},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"t"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunOptions o = parse(args);
        EXPECT_TRUE(o.*c.flag) << c.args[0];
    }
    // Only /B sets both repair flags; /F and /T must each leave the other's alone.
    const RunOptions f = parse({"t", "/F"});
    EXPECT_FALSE(f.fix_memo);
    const RunOptions t = parse({"t", "/T"});
    EXPECT_FALSE(t.fix_dbf);
}

TEST(RunOptions, SpeedTurnsOffTheListingsWhereverItStands) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"t", "/S", "/I", "/X", "/O"}, {"t", "/I", "/X", "/O", "/S"}, {"t", "/I", "/s", "/o"}}) {
        const RunOptions o = parse(args);
        EXPECT_TRUE(o.speed);
        EXPECT_FALSE(o.info_all);
        EXPECT_FALSE(o.extensive);
        EXPECT_FALSE(o.block_order);
    }
    // /S clears the listing flags but leaves the repair flags, whether it comes before or after
    // them.
    const RunOptions b = parse({"t", "/B", "/S"});
    EXPECT_TRUE(b.fix_dbf);
    EXPECT_TRUE(b.fix_memo);
    const RunOptions ft = parse({"t", "/S", "/F", "/T"});
    EXPECT_TRUE(ft.fix_dbf);
    EXPECT_TRUE(ft.fix_memo);
}

TEST(RunOptions, ForcedKindTheLastOneWins) {
    const std::vector<std::pair<std::vector<std::string>, uint8_t>> cases = {
        {{"t", "/3"}, 0x83},       {{"t", "/4"}, 0x8B},        {{"t", "/7"}, 0xF5},
        {{"t", "/3", "/4"}, 0x8B}, {{"t", "/4", "/3"}, 0x83},  {{"t", "/7", "/3x"}, 0x83},
        {{"t", "/3", "/7"}, 0xF5},
    };
    // The trace names the last switch, the one that decides: /7 then /3x gives 0x83.
    for (const auto& [args, kind] : cases) EXPECT_EQ(parse(args).forced_kind, kind) << args.back();
}

TEST(RunOptions, NumberSwitches) {
    struct Case {
        const char* sw;
        int32_t limit;
        uint16_t block_size;
        // Counted from zero: /J5 gives 4, while /J1, /J0 and negative numbers give 0.
        int32_t start;
    };
    // Numbers saturate at 32 bits before use, so /J99999999999 gives INT32_MAX - 1. A block size
    // then keeps its low 16 bits: 65537 is 0x10001 and gives 1. A limit keeps its sign, as /L-3
    // shows.
    const std::vector<Case> cases = {
        {"/L", 0, 0, 0},
        {"/L0", 0, 0, 0},
        {"/Lxyz", 0, 0, 0},
        {"/L2000", 2000, 0, 0},
        {"/l17", 17, 0, 0},
        {"/L-3", -3, 0, 0},
        {"/L99999999999", INT32_MAX, 0, 0},
        {"/L 12", 12, 0, 0},
        {"/R", 0, 0, 0},
        {"/Rxyz", 0, 0, 0},
        {"/R512", 0, 512, 0},
        {"/r64", 0, 64, 0},
        {"/R65535", 0, 65535, 0},
        {"/R65536", 0, 0, 0},
        {"/R65537", 0, 1, 0},
        {"/R-1", 0, 0xFFFF, 0},
        {"/R99999999999", 0, 0xFFFF, 0},    // saturated at 0x7FFFFFFF, then its low 16 bits
        {"/R-99999999999", 0, 0, 0},        // 0x80000000
        {"/J", 0, 0, 0},
        {"/J0", 0, 0, 0},
        {"/J1", 0, 0, 0},
        {"/J-5", 0, 0, 0},
        {"/J5", 0, 0, 4},
        {"/j150", 0, 0, 149},
        {"/J99999999999", 0, 0, INT32_MAX - 1},
        {"/J-99999999999", 0, 0, 0},
    };
    // Each switch is parsed alone, so the zeros in a row also check that it leaves the other two
    // settings untouched.
    for (const auto& c : cases) {
        const RunOptions o = parse({"t", c.sw});
        EXPECT_EQ(o.block_limit, c.limit) << c.sw;
        EXPECT_EQ(o.block_size_override, c.block_size) << c.sw;
        EXPECT_EQ(o.start_record, c.start) << c.sw;
    }
    // A later zero or one replaces an earlier value and is not skipped as if no number were given:
    // /L0 undoes /L10, and /J1 takes the start from 2 back to 0.
    const RunOptions later = parse({"t", "/L10", "/R512", "/J3", "/L0", "/R1024", "/J1"});
    EXPECT_EQ(later.block_limit, 0);
    EXPECT_EQ(later.block_size_override, 1024);
    EXPECT_EQ(later.start_record, 0);
}

}  // namespace
