// --version: one line "korvelin VERSION" on standard output, status 0, wherever
// it stands; VERSION is the project version, then "-g" and the commit when the
// program was built from a git checkout.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/testlib.h"

namespace {

TEST(Version, OneLineWithTheProjectVersion) {
    const std::string version = KORVELIN_PROJECT_VERSION;
    const bool checkout = std::filesystem::exists(std::string(KORVELIN_SOURCE_DIR) + "/.git");
    const std::regex line(checkout ? "korvelin " + std::regex_replace(version, std::regex("\\."), "\\.") +
                                         "-g[0-9a-f]{12}(-dirty)?\n"
                                   : "korvelin " + std::regex_replace(version, std::regex("\\."), "\\.") + "\n");
    ktest::TempDir dir;
    std::string first;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"T.DBF", "/F", "--version"}, {"--quiet", "--version", "--help"}}) {
        SCOPED_TRACE(args[0]);
        const ktest::RunResult r = ktest::run_program(KORVELIN_EXE, dir.path(), ktest::Invocation(args));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
        EXPECT_EQ(r.err, "");
        if (first.empty()) first = r.out;
        EXPECT_EQ(r.out, first);
    }
    EXPECT_TRUE(dir.list().empty());   // nothing opened, nothing made
}

}  // namespace
