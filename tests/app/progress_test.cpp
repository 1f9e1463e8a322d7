// Step lines with standard error redirected: every step of every pass is
// written, each with exactly the bytes of its format, while its numbers grow and
// shrink across digit counts and the field names change length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/testlib.h"

namespace {

std::string formatted(const char* format, long a, const char* name, long b) {
    char line[128];
    std::snprintf(line, sizeof line, format, a, name, b);
    return line;
}

TEST(Progress, EveryStepLineHasTheBytesOfItsFormat) {
    const uint32_t total_blocks = 1300;
    // The free chain jumps between digit counts: 1250, 7, 1299, 10, 9, 100, 99, 1000, then the end.
    const std::vector<uint32_t> chain = {1250, 7, 1299, 10, 9, 100, 99, 1000};
    ktest::MemoFile m{ktest::kDbase4, 512, chain.front()};
    for (size_t i = 0; i < chain.size(); ++i)
        m.free_block(chain[i], i + 1 < chain.size() ? chain[i + 1] : total_blocks);
    std::vector<uint32_t> free_blocks;
    for (uint32_t b = 1; b < total_blocks; ++b)
        if (std::find(chain.begin(), chain.end(), b) == chain.end()) free_blocks.push_back(b);
    std::mt19937 rng(26);
    std::shuffle(free_blocks.begin(), free_blocks.end(), rng);

    // 1,100 records; NOTES holds a memo in each, N in every tenth (blank elsewhere).
    const int records = 1100;
    ktest::Table t{0x8B, {{"NOTES", 'M', 10}, {"N", 'M', 10}}};
    std::vector<std::tuple<uint32_t, long, std::string>> entries;   // block, record, field
    size_t next = 0;
    for (int r = 1; r <= records; ++r) {
        std::vector<std::string> values;
        for (const char* field : {"NOTES", "N"}) {
            if (field[1] == '\0' && r % 10 != 0) {
                values.push_back(std::string(10, ' '));
                continue;
            }
            const uint32_t block = free_blocks.at(next++);
            m.dbase4(block, "memo");
            values.push_back(ktest::ptr(block));
            entries.emplace_back(block, r, field);
        }
        t.records.push_back(values);
    }
    m.blocks(total_blocks);
    std::sort(entries.begin(), entries.end());

    ktest::TempDir box;
    box.write("T.DBF", t.bytes());
    box.write("T.DBT", m.bytes());
    const ktest::RunResult run = ktest::run_program(KORVELIN_EXE, box.path(), ktest::Invocation({"T.DBF", "/O"}));
    ASSERT_EQ(run.status, 0) << run.err;

    std::string want = "\tThreading waste blocks ........... (Hit CTRL-C or CTRL-BREAK to break)\n";
    for (const uint32_t b : chain) {
        char line[64];
        std::snprintf(line, sizeof line, "%10s %10s %10ld\r", "", "waste", static_cast<long>(b));
        want += line;
    }
    want += std::string(32, ' ') + "\r";
    want += "\tReading .......................... (Hit CTRL-C or CTRL-BREAK to break)\n";
    for (long r = 1; r <= records; ++r)
        for (const char* field : {"NOTES", "N"}) want += formatted("%10ld %-10.10s\r", r, field, 0);
    want += std::string(21, ' ') + "\r";
    want += "\tOrdering/extensive testing ....... (Hit CTRL-C or CTRL-BREAK to break)\n";
    for (const auto& [block, record, field] : entries)
        want += formatted("%10ld %-10.10s %10ld\r", record, field.c_str(), static_cast<long>(block));
    want += std::string(32, ' ') + "\r";
    EXPECT_EQ(run.err, want);
}

}  // namespace
