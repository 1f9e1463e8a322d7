// Judging a dBASE III-form header against its fields and its file: the cases a
// bit flipped in a length or in the count, a cut file and padding writers give.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "dbf/layout.h"

namespace {

using What = DbfFinding::What;

// Four fields of 48 bytes in all (records of 49), their terminator at 160, 300
// records and the 0x1A after them: the table as its writer left it.
DbfLayout sound() {
    // The numbers hang together, so changing one by hand means recomputing the others. A 32-byte
    // header start and four 32-byte descriptors put the terminator at 32 + 4 * 32 = 160, and the
    // header ends one byte after it, at 161.
    DbfLayout l;
    l.header_length = 161;
    l.record_length = 49;
    l.record_count = 300;
    // 161 + 14700 + 1 = 14862; the last byte is the 0x1A that eof_last reports, so a row that
    // drops the byte has to change both members.
    l.file_size = 161 + 300 * 49 + 1;
    l.eof_last = true;
    // The width of a record by the fields that the stored header length covers, while fields_width
    // goes by the fields up to the terminator. They agree here; in the row with 97 flipped to 65
    // they are 11 and 15, because 65 leaves room for one descriptor only.
    l.header_width = 49;
    l.fields_width = 49;
    l.terminator = 160;
    return l;
}

// A comparable, printable copy of the DbfFinding members that the test checks, so whole lists can
// go through EXPECT_EQ.
struct Finding {
    What what;
    // For a wrong length, the stored value and then the one worked out; for CountPastEnd, the
    // stored count and then the whole records the file holds. RecordsAfter differs: the surplus
    // comes first, then the count, as in 256 and 44. Unsigned, so a count of 0xFFFFFFFF fits.
    uint32_t first, second;
    // False where the stored value stays as it is, which includes each finding of the Refused
    // rows.
    bool rewritten;
    bool operator==(const Finding&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it has
// to stay in the namespace of Finding. The cast shows the kind as its number.
std::ostream& operator<<(std::ostream& os, const Finding& f) {
    return os << "{" << static_cast<int>(f.what) << ", " << f.first << ", " << f.second << ", " << f.rewritten << "}";
}

struct Case {
    const char* what;
    DbfLayout layout;
    DbfRule rule;
    // These and the next two members are not compared when the rule is Refused; such rows fill
    // them with zeros.
    uint16_t header_length, record_length;   // read with
    uint32_t records;
    bool all_fields;
    std::vector<Finding> findings;
};

// Each row changes its own fresh copy of the sound layout, so rows cannot affect one another.
// Nothing is recomputed after the change: a row that sets record_length still has a fields_width
// of 49 and a file size of 14862 unless it sets those too.
template <class F>
DbfLayout with(F change) {
    DbfLayout l = sound();
    change(l);
    return l;
}

TEST(DbfJudgeLayout, RulesInTheirOrder) {
    // Rows are grouped by the rule expected to settle them. Some pin a tie: with a header length
    // of 162, 162 + 300 * 49 is 14862, the whole file with its 0x1A taken as data, yet 161 + 300 *
    // 49 + 1 gives the same size and is expected to win. In the last row 400 is 24 away from 424
    // but 239 away from 161, so 424 is named.
    const Case cases[] = {
        {"sound", sound(), DbfRule::Fields, 161, 49, 300, true, {}},
        {"header length 161 flipped to 160", with([](DbfLayout& l) { l.header_length = 160; }), DbfRule::Fields, 161, 49,
         300, true, {{What::HeaderLength, 160, 161, true}}},
        {"header length 162 fits a file ending in 0x1A too: the fields' one wins",
         with([](DbfLayout& l) { l.header_length = 162; }), DbfRule::Fields, 161, 49, 300, true,
         {{What::HeaderLength, 162, 161, true}}},
        {"header length 97 flipped to 65 cuts the second field off",
         DbfLayout{65, 15, 10, 97 + 10 * 15 + 1, true, 11, 15, 96}, DbfRule::Fields, 97, 15, 10, true,
         {{What::HeaderLength, 65, 97, true}}},
        {"record length 51 for fields of 49", with([](DbfLayout& l) { l.record_length = 51; }), DbfRule::Fields, 161, 49,
         300, true, {{What::RecordLength, 51, 49, true}}},
        {"both lengths damaged", with([](DbfLayout& l) { l.header_length = 160; l.record_length = 48; }),
         DbfRule::Fields, 161, 49, 300, true, {{What::HeaderLength, 160, 161, true}, {What::RecordLength, 48, 49, true}}},
        {"no 0x1A at the end", with([](DbfLayout& l) { l.file_size -= 1; l.eof_last = false; }), DbfRule::Fields, 161,
         49, 300, true, {}},
        {"the room of a database container after the terminator",
         with([](DbfLayout& l) { l.header_length = 424; l.file_size += 263; }), DbfRule::Fields, 424, 49, 300, true, {}},
        {"that room with the header length flipped",
         with([](DbfLayout& l) { l.header_length = 425; l.file_size += 263; }), DbfRule::Fields, 424, 49, 300, true,
         {{What::HeaderLength, 425, 424, true}}},
        {"no terminator: the stored header length with the fields' record length",
         with([](DbfLayout& l) { l.terminator = -1; l.record_length = 51; l.header_length = 161; }), DbfRule::Fields, 161,
         49, 300, true, {{What::RecordLength, 51, 49, true}}},
        {"no records: any record length fits, the fields' one wins",
         with([](DbfLayout& l) { l.record_count = 0; l.record_length = 60; l.file_size = 161; l.eof_last = false; }),
         DbfRule::Fields, 161, 49, 0, true, {{What::RecordLength, 60, 49, true}}},
        {"padding after the terminator: read as stored",
         with([](DbfLayout& l) { l.header_length = 193; l.file_size += 32; }), DbfRule::Stored, 193, 49, 300, false, {}},
        {"records with room to spare: read as stored",
         with([](DbfLayout& l) { l.record_length = 60; l.file_size = 161 + 300 * 60 + 1; }), DbfRule::Stored, 161, 60,
         300, false, {}},
        {"count 300 flipped to 301: the file holds 300",
         with([](DbfLayout& l) { l.record_count = 301; }), DbfRule::Counted, 161, 49, 300, true,
         {{What::CountPastEnd, 301, 300, true}}},
        {"count 0xFFFFFFFF is unsigned", with([](DbfLayout& l) { l.record_count = 0xFFFFFFFF; }), DbfRule::Counted, 161,
         49, 300, true, {{What::CountPastEnd, 0xFFFFFFFF, 300, true}}},
        {"file cut inside record 251: the part is not read",
         with([](DbfLayout& l) { l.file_size = 161 + 250 * 49 + 20; l.eof_last = false; }), DbfRule::Counted, 161, 49,
         250, true, {{What::CountPastEnd, 300, 250, true}}},
        {"file cut inside the header: no record",
         with([](DbfLayout& l) { l.file_size = 150; l.eof_last = false; }), DbfRule::Counted, 161, 49, 0, true,
         {{What::CountPastEnd, 300, 0, true}}},
        {"a count cut to the records held is kept when the cut count would read the table elsewhere",
         with([](DbfLayout& l) { l.header_length = 800; l.record_count = 5; l.file_size = 424; l.eof_last = false; }),
         DbfRule::Counted, 800, 49, 0, true, {{What::CountPastEnd, 5, 0, false}}},
        {"count 300 flipped to 44: 256 records after them are left alone",
         with([](DbfLayout& l) { l.record_count = 44; }), DbfRule::Counted, 161, 49, 44, true,
         {{What::RecordsAfter, 256, 44, false}}},
        {"less than a record after the counted ones is no finding",
         with([](DbfLayout& l) { l.file_size += 48; }), DbfRule::Counted, 161, 49, 300, true, {}},
        {"a padded header and a count past the end",
         with([](DbfLayout& l) { l.header_length = 193; l.record_count = 301; l.file_size += 32; }), DbfRule::Counted, 193,
         49, 300, true, {{What::CountPastEnd, 301, 300, true}}},
        {"header length before the terminator and a wrong count",
         with([](DbfLayout& l) { l.header_length = 129; l.record_count = 301; }), DbfRule::Refused, 0, 0, 0, false,
         {{What::HeaderLength, 129, 161, false}}},
        {"record length and count wrong", with([](DbfLayout& l) { l.record_length = 51; l.record_count = 301; }),
         DbfRule::Refused, 0, 0, 0, false, {{What::RecordLength, 51, 49, false}}},
        {"a stored record length shorter than the fields is not read as stored",
         with([](DbfLayout& l) { l.record_length = 40; l.header_width = 49; l.file_size = 161 + 300 * 40 + 1; }),
         DbfRule::Refused, 0, 0, 0, false, {{What::RecordLength, 40, 49, false}}},
        {"the nearer of the two header lengths is named",
         with([](DbfLayout& l) { l.header_length = 400; l.record_length = 51; l.record_count = 301; }), DbfRule::Refused,
         0, 0, 0, false, {{What::HeaderLength, 400, 424, false}, {What::RecordLength, 51, 49, false}}},
    };
    // The checks are non-fatal, so a failing row does not hide the later ones, and the trace tells
    // which row failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DbfJudgement j = dbf_judge_layout(c.layout);
        EXPECT_EQ(j.rule, c.rule);
        // A refused layout is judged by its rule and findings alone.
        if (c.rule != DbfRule::Refused) {
            EXPECT_EQ(j.header_length, c.header_length);
            EXPECT_EQ(j.record_length, c.record_length);
            EXPECT_EQ(j.records, c.records);
            EXPECT_EQ(j.all_fields, c.all_fields);
        }
        std::vector<Finding> got;
        bool kept = false;
        for (const DbfFinding& f : j.findings) {
            got.push_back({f.what, f.first, f.second, f.rewritten});
            // Only a CountPastEnd left unrewritten counts as kept; a RecordsAfter finding is not
            // rewritten either, but must leave count_kept false.
            kept |= f.what == What::CountPastEnd && !f.rewritten;
        }
        // The order counts as well: a header length finding comes before a record length one.
        EXPECT_EQ(got, c.findings);
        EXPECT_EQ(j.count_kept, kept);
        // What a rewrite stores reads the same next time.
        if (c.rule != DbfRule::Refused) {
            // The file size, the widths and the terminator stay as they were, since only the two
            // lengths and the count are replaced.
            DbfLayout next = c.layout;
            next.header_length = j.header_length;
            next.record_length = j.record_length;
            // A kept count goes in again unchanged. In the row with header length 800, storing 0
            // for the count of 5 would make the 424-byte file match a header of 160 + 1 + 263 =
            // 424 with no records, and the next judgement would move the header length.
            if (!j.count_kept) next.record_count = j.records;
            const DbfJudgement again = dbf_judge_layout(next);
            // The rule is left out of the comparison because it may change: once 301 is replaced
            // by 300 the layout is the sound one, settled by Fields and no longer by Counted.
            EXPECT_EQ(again.header_length, j.header_length);
            EXPECT_EQ(again.record_length, j.record_length);
            EXPECT_EQ(again.records, j.records);
        }
    }
}

}  // namespace
