/*
 * Pins down the texts of the error codes and the exact bytes err_report puts on standard error.
 * The lookup tests call err_message in this process. The report tests call err_report in a child
 * process and compare the captured output with a whole expected string, so one blank too many or
 * too few fails them. The last test also holds err_text to the same strings and checks the errno
 * value that err_set_code keeps between calls.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/testlib.h"
#include "support/err.h"
#include "support/fs.h"

namespace {

// The one place the tests state the message texts; everything else asks err_message.
TEST(ErrMessage, EveryCodeOfTheTableHasItsText) {
    const std::vector<std::pair<int, const char*>> table = {
        {10, "Error in creating file"},
        {11, "Error in opening file"},
        {12, "Error in closing file"},
        {13, "Error in deleting file"},
        {14, "Error in writing to file"},
        {15, "Error in reading from file"},
        {16, "Error in seeking in file"},
        {110, "Error in memory allocation of"},
        {111, "Error in parameter passed"},
        {19, "Error in finding size of file"},
        {20, "Error in renaming file"},
        {112, "Error must stop"},
        {113, "Error in value of parameter passed"},
        {21, "Error file exists"},
        {114, "Table version not supported"},
        {115, "Table header does not agree with its fields"},
        {22, "Error in locking file"},
    };
    for (const auto& [code, text] : table) {
        const char* m = err_message(static_cast<ErrCode>(code));
        ASSERT_NE(m, nullptr) << code;
        EXPECT_STREQ(m, text) << code;
    }
}

TEST(ErrMessage, CodesOutsideTheTableHaveNone) {
    // 9 and 23 border the codes from 10 to 22, 17 and 18 are the gap inside them, and 109 and 116
    // border 110 to 115. A lookup that tested ranges instead of single codes would fail here.
    for (int code : {0, 1, 9, 17, 18, 23, 100, 109, 116, -1, 32767})
        EXPECT_EQ(err_message(static_cast<ErrCode>(code)), nullptr) << code;
}

struct ReportCase {
    int code;
    const char* subject;
    const char* context;
    std::string expected;
};

TEST(ErrReport, WritesMessageSubjectAndContextWithoutLineEnd) {
    // The layout is message, colon, blank, subject, blank, context, and a null part prints as
    // nothing. So code 111 with no subject and "-F" has two blanks before "-F".
    const std::vector<ReportCase> cases = {
        {0, nullptr, nullptr, ": " " "},
        {11, "SALES.DBT", nullptr, "Error in opening file: SALES.DBT "},
        {15, "SALES.DBT", "dbt setup", "Error in reading from file: SALES.DBT dbt setup"},
        {111, nullptr, "-F", "Error in parameter passed:  -F"},
        {111, nullptr, "no memo fields in file", "Error in parameter passed:  no memo fields in file"},
        {110, nullptr, "block header", "Error in memory allocation of:  block header"},
        {17, "x.dbf", "ctx", ": x.dbf ctx"},   // a code without message prints none
        {21, "a b", "", "Error file exists: a b "},
    };
    for (const auto& c : cases) {
        // The child changes its own copy of this variable and the parent's stays -100, so the
        // value has to come back through the child's standard output.
        int returned = -100;
        const ktest::RunResult r = ktest::run_in_child([&] {
            returned = err_report(static_cast<ErrCode>(c.code), c.subject, c.context);
            // err_report came back: show it, and what it returned, on stdout.
            fs_printf(kSlotStdout, "returned %d", returned);
        });
        EXPECT_EQ(r.status, 0) << c.expected;
        EXPECT_EQ(r.err, c.expected);
        // The return value is the length of the context: 9 for "dbt setup", 0 for an empty one.
        // For a null context no number is pinned, just that the call came back.
        if (c.context != nullptr)
            EXPECT_EQ(r.out, "returned " + std::to_string(std::string(c.context).size())) << c.expected;
        else
            EXPECT_EQ(r.out.rfind("returned ", 0), 0u) << c.expected;
    }
}

// A failure the system explains ends with its text in parentheses, in the C
// locale, after the context and a blank (the subject's blank when the context
// is empty); a code set without a reason clears the one before.
TEST(ErrReport, SystemReasonFollowsTheContext) {
    struct Case {
        int code;
        const char* subject;
        const char* context;
        int errnum;
        std::string expected;
    };
    // With errnum 0, as in the last row, no parentheses are added and the line ends in the
    // subject's blank.
    const Case cases[] = {
        {11, "T.DBF", nullptr, ENOENT, "Error in opening file: T.DBF (No such file or directory)"},
        {11, "T.DBT", "", EACCES, "Error in opening file: T.DBT (Permission denied)"},
        {13, "_BLOCKS.NDX", "work", EBUSY, "Error in deleting file: _BLOCKS.NDX work (Device or resource busy)"},
        {10, "_BLOCKS.DBF", nullptr, 0, "Error in creating file: _BLOCKS.DBF "},
    };
    for (const Case& c : cases) {
        const ktest::RunResult r = ktest::run_in_child(
            [&] { (void)err_report(static_cast<ErrCode>(c.code), c.subject, c.context, c.errnum); });
        EXPECT_EQ(r.err, c.expected);
        EXPECT_EQ(err_text(static_cast<ErrCode>(c.code), c.subject, c.context, c.errnum), c.expected);
    }
    err_set_code(ErrCode::Open, ENOENT);
    EXPECT_EQ(err_errno(), ENOENT);
    err_set_code(ErrCode::Read);
    EXPECT_EQ(err_errno(), 0);
}
}  // namespace
