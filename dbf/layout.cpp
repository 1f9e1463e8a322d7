#include "dbf/layout.h"

#include <cstdlib>

namespace {

// Room Visual FoxPro keeps after the terminator for its database container's path.
constexpr int32_t kContainerRoom = 263;

bool fits(const DbfLayout& l, int64_t h, int64_t r) {
    const int64_t end = h + int64_t{l.record_count} * r;
    return end == l.file_size || (l.eof_last && end == l.file_size - 1);
}

void add(DbfJudgement& j, DbfFinding::What what, uint32_t first, uint32_t second, bool rewritten) {
    j.findings.push_back({what, first, second, rewritten});
}

}  // namespace

DbfJudgement dbf_judge_layout(const DbfLayout& l) {
    DbfJudgement j;
    const bool terminated = l.terminator >= 0;

    // 1. The fields' lengths.  Without a terminator they give only a record
    // length, tested with the stored header length.
    int64_t candidates[2] = {l.header_length, -1};
    if (terminated) {
        candidates[0] = int64_t{l.terminator} + 1;
        candidates[1] = int64_t{l.terminator} + 1 + kContainerRoom;
    }
    for (const int64_t h : candidates) {
        if (h < 0 || h > UINT16_MAX || l.fields_width > UINT16_MAX || !fits(l, h, l.fields_width)) continue;
        j.rule = DbfRule::Fields;
        j.header_length = static_cast<uint16_t>(h);
        j.record_length = static_cast<uint16_t>(l.fields_width);
        j.records = l.record_count;
        j.all_fields = true;
        if (h != l.header_length) add(j, DbfFinding::What::HeaderLength, l.header_length, j.header_length, true);
        if (l.fields_width != l.record_length)
            add(j, DbfFinding::What::RecordLength, l.record_length, j.record_length, true);
        return j;
    }

    // 2. The stored lengths, as long as the record holds the fields read with them.
    if (l.record_length >= l.header_width && fits(l, l.header_length, l.record_length)) {
        j.rule = DbfRule::Stored;
        j.header_length = l.header_length;
        j.record_length = l.record_length;
        j.records = l.record_count;
        return j;
    }

    // 3. The stored lengths are the fields': the count is what is wrong.
    if (l.record_length == l.fields_width && (!terminated || l.header_length >= int64_t{l.terminator} + 1)) {
        j.rule = DbfRule::Counted;
        j.header_length = l.header_length;
        j.record_length = l.record_length;
        j.all_fields = true;
        const int64_t r = l.record_length;   // at least 1: the delete flag
        const int64_t end = l.header_length + int64_t{l.record_count} * r;
        if (end > l.file_size) {
            const int64_t held = l.file_size > l.header_length ? (l.file_size - l.header_length) / r : 0;
            j.records = static_cast<uint32_t>(held);
            // The count is rewritten only when the next reading, with the count
            // cut, is this one: with fewer records the fields' own header length
            // (or the stored one) may fit the file instead, and every record
            // would then be read elsewhere.
            // (A count already cut, past a file that ends inside the header, is
            // judged so again: it reads the same.)
            bool same = true;
            if (j.records != l.record_count) {
                DbfLayout cut = l;
                cut.record_count = j.records;
                const DbfJudgement next = dbf_judge_layout(cut);
                // (The stored header length reaches past the terminator: with it
                // every rule reads the same fields.)
                same = next.rule != DbfRule::Refused && next.header_length == j.header_length &&
                       next.record_length == j.record_length && next.records == j.records;
            }
            j.count_kept = !same;
            add(j, DbfFinding::What::CountPastEnd, l.record_count, j.records, same);
        } else {
            j.records = l.record_count;
            const int64_t after = (l.file_size - (l.eof_last ? 1 : 0) - end) / r;
            if (after >= 1) add(j, DbfFinding::What::RecordsAfter, static_cast<uint32_t>(after), l.record_count, false);
        }
        return j;
    }

    // 4. Refused, with what differs: the header length the terminator gives
    // nearer to the stored one, and the record length.
    j.rule = DbfRule::Refused;
    if (terminated) {
        const int64_t near = std::llabs(candidates[0] - l.header_length) <= std::llabs(candidates[1] - l.header_length)
                                 ? candidates[0]
                                 : candidates[1];
        if (near != l.header_length)
            add(j, DbfFinding::What::HeaderLength, l.header_length, static_cast<uint32_t>(near), false);
    }
    if (l.fields_width != l.record_length) add(j, DbfFinding::What::RecordLength, l.record_length, l.fields_width, false);
    return j;
}
