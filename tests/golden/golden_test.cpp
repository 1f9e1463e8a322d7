// Whole-program cases kept as files: every directory under tests/golden that
// holds a file named "case" is one run of the built program.  See README.md
// there for the layout.  With KORVELIN_GOLDEN_REGEN=1 in the environment the
// expected files are written from the run instead of compared (tests/golden/regen).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/golden.h"
#include "tests/support/testlib.h"

namespace {

const std::string kRoot = std::string(KORVELIN_SOURCE_DIR) + "/tests/golden";

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(kRoot, ec))
        if (e.is_directory() && std::filesystem::exists(e.path() / "case")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

bool regenerating() {
    const char* v = std::getenv("KORVELIN_GOLDEN_REGEN");
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, MatchesTheExpectedFiles) {
    const std::string dir = kRoot + "/" + GetParam();
    std::string error;
    const ktest::GoldenCase c = ktest::golden_read(ktest::text_of(ktest::read_file(dir + "/case")), &error);
    ASSERT_EQ(error, "") << dir << "/case";

    const ktest::GoldenOutcome got = ktest::golden_run(c, KORVELIN_EXE);
    ASSERT_EQ(got.error, "");
    const std::map<std::string, std::string> produced = ktest::golden_expected_files(got);
    // An expected file the run does not make (stderr of a case that merges the
    // streams) is stale.
    std::vector<std::string> stale;
    for (const char* name : {"stdout", "stderr", "status", "files"})
        if (!produced.count(name) && std::filesystem::exists(dir + "/" + name)) stale.push_back(name);
    if (regenerating()) {
        for (const auto& [name, text] : produced) ktest::write_file(dir + "/" + name, text);
        for (const auto& name : stale) std::filesystem::remove(dir + "/" + name);
        return;
    }
    for (const auto& name : stale) ADD_FAILURE() << GetParam() << "/" << name << " is not made by this case; run tests/golden/regen " << GetParam();
    for (const auto& [name, text] : produced) {
        SCOPED_TRACE(GetParam() + "/" + name);
        const std::string path = dir + "/" + name;
        ASSERT_TRUE(std::filesystem::exists(path)) << "missing; run tests/golden/regen " << GetParam();
        EXPECT_EQ(ktest::text_of(ktest::read_file(path)), text);
    }
}

// --quiet changes standard error alone: the same case run with it writes the
// same standard output, status and files.  Without step lines to write, a
// block-order pass is judged in the record scan wherever it can be (no work
// record is made), so every /X case checks that judgement against the pass
// over the work table.  Cases ended by a signal, and cases whose standard error
// goes into standard output, are left out, and -h, which stands alone.
TEST_P(Golden, QuietRunGivesTheSameReportAndFiles) {
    const std::string dir = kRoot + "/" + GetParam();
    std::string error;
    const ktest::GoldenCase c = ktest::golden_read(ktest::text_of(ktest::read_file(dir + "/case")), &error);
    ASSERT_EQ(error, "") << dir << "/case";
    const std::vector<std::string>& args = c.inv.args;
    if (c.inv.merged || regenerating() || std::find(args.begin(), args.end(), "-h") != args.end()) GTEST_SKIP();
    ktest::GoldenCase quiet = c;
    quiet.inv.args.insert(quiet.inv.args.begin(), "--quiet");
    const ktest::GoldenOutcome loud = ktest::golden_run(c, KORVELIN_EXE);
    ASSERT_EQ(loud.error, "");
    if (loud.run.status < 0) GTEST_SKIP();
    const ktest::GoldenOutcome got = ktest::golden_run(quiet, KORVELIN_EXE);
    ASSERT_EQ(got.error, "");
    std::map<std::string, std::string> want = ktest::golden_expected_files(loud), have = ktest::golden_expected_files(got);
    for (const char* name : {"stdout", "status", "files"}) {
        SCOPED_TRACE(GetParam() + "/" + name);
        EXPECT_EQ(have[name], want[name]);
    }
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string s = info.param;
    for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(case_names()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Golden);

}  // namespace
