// Whether a dBASE III-form header agrees with its field descriptors and with
// the size of its file, and how the table is read when it does not.
//
// A header length, record length or record count damaged by one bit shifts
// every record or reads past the file's end; the descriptors and the file size
// tell the true values.  The fields are the 32-byte slots from byte 32 up to
// the first slot led by 0x0D (at most 256), also past the stored header length
// when that length cuts them short.  Their record length is 1 + the sum of
// their widths; with a terminator at offset T their header length is T + 1, or
// T + 264 (the 263 bytes later FoxPro tables keep for the path of their database
// container).  Lengths h and r fit the file when h + count * r is the file size,
// or the file size - 1 with 0x1A as the last byte.  In this order:
//   1. the fields' lengths fit: the table is read with them, each stored value
//      that differs is a finding, and a header rewrite stores the fields' one;
//   2. the stored lengths fit, and the stored record length holds the fields the
//      stored header length holds: the table is read as the header says (some
//      writers pad after the terminator);
//   3. the stored record length is the fields' and the stored header length
//      reaches past the terminator (or there is none): the table is read with the
//      stored lengths and the count is judged against the file: a count past its
//      end is cut to the records it holds (a rewrite stores that, unless the
//      table with that count would be read by another rule or with other
//      lengths), whole records after the counted ones are a finding and are not
//      read;
//   4. otherwise the table is refused.
#pragma once

#include <cstdint>
#include <vector>

struct DbfLayout {
    uint16_t header_length = 0;   // as stored
    uint16_t record_length = 0;   // as stored
    uint32_t record_count = 0;    // as stored
    int64_t file_size = 0;
    bool eof_last = false;        // the file's last byte is 0x1A
    uint32_t header_width = 1;    // 1 + widths of the fields inside the stored header length
    uint32_t fields_width = 1;    // 1 + widths of every field up to the terminator
    int32_t terminator = -1;      // offset of the slot led by 0x0D; -1: none found
};

enum class DbfRule : uint8_t { Fields, Stored, Counted, Refused };

struct DbfFinding {
    enum class What : uint8_t {
        HeaderLength,   // stored, the fields' header length
        RecordLength,   // stored, the fields' record length
        CountPastEnd,   // stored count, the whole records the file holds
        RecordsAfter,   // whole records after the counted ones, stored count
    };
    What what;
    uint32_t first;
    uint32_t second;
    bool rewritten;     // a header rewrite stores the right value
};

struct DbfJudgement {
    DbfRule rule = DbfRule::Refused;
    uint16_t header_length = 0;   // the table is read with these
    uint16_t record_length = 0;
    uint32_t records = 0;         // records read: at most what the file holds
    bool all_fields = false;      // every field up to the terminator, else those the header length holds
    bool count_kept = false;      // a header rewrite stores the count as read, not records
    std::vector<DbfFinding> findings;
};

DbfJudgement dbf_judge_layout(const DbfLayout& l);
