// Whole-program cases kept as files (tests/golden/<case>/): the reading of a
// case, its run in a fresh directory, and the expected files made from a run.
//
// A case file holds the command first, then the readable description of the
// input files (ktest::describe):
//   run T.DBF /F                 the arguments after the program name
//   stdin "100\n"                standard input (else /dev/null)
//   answer "prompt" "7\n"        a line given once the prompt is on standard output
//   env _BLOCKS 1 | unset NAME   the environment (_BLOCKS is unset unless given)
//   merge                        standard error into the standard output file
// The expected files beside it: stdout, stderr (not with merge), status and
// files (the directory after the run: each input file unchanged, changed as the
// 16-byte rows that differ, "-" before and "+" after, or removed; every new file
// as a whole hex dump).  In stdout and stderr every carriage return is followed
// by a line feed added for reading (a CR LF the program wrote is kept as CR LF LF),
// so each progress step shows on its own line in a diff.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/testlib.h"

namespace ktest {

struct GoldenCase {
    Invocation inv;
    std::map<std::string, Bytes> files;
    std::vector<std::string> dirs;
};

struct GoldenOutcome {
    std::string error;   // the case could not be set up
    bool merged = false;
    RunResult run;
    std::map<std::string, Bytes> before;
    std::vector<std::string> dirs_after;
    std::map<std::string, Bytes> after;
};

GoldenCase golden_read(const std::string& text, std::string* error);
GoldenOutcome golden_run(const GoldenCase& c, const std::string& exe);
// Expected file name -> its text.
std::map<std::string, std::string> golden_expected_files(const GoldenOutcome& o);
// A stream as the expected file holds it.
std::string golden_encode_stream(const std::string& s);
// The directory after a run, as the "files" file shows it.
std::string golden_files_text(const std::map<std::string, Bytes>& before, const std::map<std::string, Bytes>& after,
                              const std::vector<std::string>& dirs_after);

}  // namespace ktest

namespace ktest {

// A description (ktest::describe) that makes exactly these files: tables and
// memo files in their own terms where the bytes allow, else as hex.
std::string golden_describe_files(const std::map<std::string, Bytes>& files);
// The case file of a run of inv in dir as it is now: comment lines, the command,
// the files.
std::string golden_case_text(const std::string& comment, const std::string& dir, const Invocation& inv);

}  // namespace ktest
