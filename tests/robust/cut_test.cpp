// A table or memo file cut by another program while the checker reads it through
// a mapping of its pages (a file opened for reading only, larger than the first
// copied windows): the pages past the new end are gone, and touching one is the
// read error of that file with the system's reason (EIO), status 2, never a
// signal; nothing judged from the missing bytes is printed.  korvelin_faults
// cuts the file at a chosen read (KORVELIN_FAULT_CUT), the reads and their
// order being the same in every run.  The table is read in batches of 16 KiB,
// the memo file one block header at a time: read 2000 falls among the block
// headers of records near 2000, when the table's later records are read
// through its mapping (its first 64 KiB are a copied window, which a cut does
// not touch).
#include <gtest/gtest.h>

#include "tests/robust/robust_util.h"

using namespace robust;

namespace {

constexpr int kRecords = 3000;

// A dBASE IV table of kRecords records, each with a memo of one 512-byte block
// (block r + 1 for record r), and its memo file: about 150 KiB and 1.5 MiB.
void make_files(const TempDir& d) {
    Table t;
    t.version = 0x8B;
    t.fields = {{"NAME", 'C', 40}, {"NOTES", 'M', 10}};
    MemoFile m(0x8B, 512, 0);
    for (int r = 0; r < kRecords; ++r) {
        const uint32_t block = m.append("memo of record " + std::to_string(r + 1) + std::string(300, 'x'));
        t.records.push_back({"record " + std::to_string(r + 1), ptr(block)});
    }
    m.next_free(m.end_block());
    write_file(d / "T.DBF", t.bytes());
    write_file(d / "T.DBT", m.bytes());
}

struct Cut {
    const char* name;
    const char* file;    // the file cut
    long at_read;        // the read at which it is cut
    long to_size;        // its new size
    const char* report;  // the fatal report, from its start
};

class CutWhileRead : public ::testing::TestWithParam<Cut> {};

TEST_P(CutWhileRead, IsTheReadErrorOfThatFile) {
    const Cut& c = GetParam();
    const TempDir d;
    make_files(d);
    const RunResult whole = run(KORVELIN_FAULTS_EXE, {"T.DBF", "--quiet"}, d.path());
    ASSERT_EQ(whole.status, 0);
    const std::string env = "KORVELIN_FAULT_CUT=" + std::to_string(c.at_read) + ":" + std::to_string(c.to_size) +
                            ":" + (d / c.file);
    const RunResult r = run(KORVELIN_FAULTS_EXE, {"T.DBF", "--quiet"}, d.path(), "", {env});
    EXPECT_FALSE(r.timed_out());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.report);
    // Standard output is the sound run's as far as it goes: no line judged from
    // the pages cut, no summary.
    EXPECT_EQ(whole.out.substr(0, r.out.size()), r.out);
    EXPECT_EQ(r.out.find("Lost"), std::string::npos);
    EXPECT_EQ(r.out.find("# of memos"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CutWhileRead,
    ::testing::Values(Cut{"MemoFile", "T.DBT", 3000, 4096, "Error in reading from file: T.DBT block header (Input/output error)"},
                      Cut{"MemoFileToNothing", "T.DBT", 2000, 0, "Error in reading from file: T.DBT block header (Input/output error)"},
                      Cut{"Table", "T.DBF", 2000, 1000, "Error in reading from file: T.DBF record (Input/output error)"}),
    [](const ::testing::TestParamInfo<Cut>& i) { return std::string(i.param.name); });

}  // namespace
