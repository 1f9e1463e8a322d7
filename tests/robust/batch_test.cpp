// The record scan judges a table that rewrites nothing where its batches lie
// (the file's buffer or mapping).  When /X's block order, judged in the scan,
// meets a block number out of order, the work records are made from the
// records judged again, which moves the table away from the batch: the fields
// of the record after the one that met it are judged from the record read
// again, and the next record starts a batch anew.  The run gives what the run
// that makes its work records from the start gives (without --quiet).
#include <gtest/gtest.h>

#include "tests/robust/robust_util.h"

using namespace robust;

namespace {

TEST(BatchScan, WorkRecordsMadeInsideAMappedBatch) {
    const TempDir d;
    // About 10 MiB of records, so that the record met lies in a mapped window
    // far from the first one; most of them hold no memo.
    constexpr size_t kRecords = 110000, kMet = 100000;
    Table t;
    t.version = 0x8B;
    t.fields = {{"NAME", 'C', 60}, {"A", 'M', 10}, {"B", 'M', 10}, {"C", 'M', 10}};
    MemoFile m(0x8B, 512, 0);
    const uint32_t first = m.append("first memo");
    const uint32_t second = m.append("second memo");
    const uint32_t third = m.append("third memo");
    const uint32_t fourth = m.append("fourth memo");
    m.next_free(m.end_block());
    t.records.assign(kRecords, {"", "", "", ""});
    t.records[0] = {"one", ptr(first), "", ""};
    t.records[kMet - 1] = {"met", ptr(third), ptr(second), ptr(third)};   // B goes back; C is third again
    t.records[kMet] = {"after", ptr(fourth), "", ""};
    write_file(d / "T.DBF", t.bytes());
    write_file(d / "T.DBT", m.bytes());

    const RunResult quiet = run(KORVELIN_EXE, {"T.DBF", "/X", "--quiet"}, d.path());
    const RunResult aloud = run(KORVELIN_EXE, {"T.DBF", "/X"}, d.path());
    EXPECT_EQ(quiet.status, aloud.status);
    EXPECT_EQ(quiet.out, aloud.out);
    EXPECT_NE(quiet.out.find("Dup"), std::string::npos);   // C judged from its own bytes
}

}  // namespace
