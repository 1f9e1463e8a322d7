// The table engine: one open .DBF file with its header values, its field
// descriptors and one record buffer through which every record passes.
//
// dBASE III table header, 32 bytes; integers least significant byte first.
//   offset width contents                       offset width contents
//        0     1 version byte (2: dBASE II form)     10     2 record length
//        1     3 last update: year, month, day       12    16 reserved, kept as read
//        4     4 record count                        28     1 flag byte, kept as read
//        8     2 header length                       29     3 reserved, kept as read
// dBASE II table header, 8 bytes: version 2, record count (2), month, day, year,
// record length (2); the header is always 521 bytes with 32 descriptor slots.
// In the dBASE III form the 32-byte descriptors follow the header up to the slot
// that starts with the terminator 0x0D, at most (header length / 32 - 1) of them;
// bytes after the terminator (later FoxPro tables keep 263 there, zeros or the
// path of their database container) belong to no descriptor.
// Record i starts at header length + i * record length; a 0x1A follows the last
// record of a table this engine has extended.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/fld.h"
#include "support/fname.h"
#include "dbf/layout.h"
#include "support/fs.h"
#include "support/mem.h"

inline constexpr int kMaxFields = 256;

using FieldPtr = std::unique_ptr<FieldDescriptor, FreeWith<fld_free>>;

// Tables of the later FoxPro form (version byte 0x30, 0x31 or 0x32) keep their
// memos in a FoxPro memo file and memo pointers of width 4 in binary.
inline bool dbf_later_fox(uint8_t version) { return version == 0x30 || version == 0x31 || version == 0x32; }

struct DbfTable {
    int16_t slot = 0;
    std::string name;                  // as opened, extension included
    uint8_t file_type = 0;             // the version byte
    uint8_t date[3] = {};              // year, month, day
    uint16_t header_length = 0;
    int32_t terminator = -1;           // offset of the 0x0D found after the descriptors; -1: none
    // Opened from a dBASE III-form file whose descriptors no 0x0D ends: a header
    // rewrite adds none (see dbf_write_header).
    bool unterminated = false;
    // A header rewrite stores the record count as read (stored_record_count), not
    // the records read: see DbfJudgement::count_kept.
    bool count_kept = false;
    uint8_t reserved[20] = {};         // header bytes 12 to 31 as read (kept on rewrite)
    int16_t field_count = 0;
    std::vector<FieldPtr> fields;      // the descriptors read or created, at most kMaxFields
    uint8_t* record = nullptr;         // record_length bytes: one of the two below
    std::vector<uint8_t> record_storage;        // the buffer dbf_open allocated
    std::unique_ptr<uint8_t[]> record_bound;    // bytes handed over by dbf_set_record_buffer
    uint16_t record_length = 0;
    int32_t position = 0;              // index of the record at which the file stands
    int32_t record_count = 0;          // records read: at most those the file holds
    int32_t file_size = 0;
    // The header's own values, as read; the ones above are those the table is read
    // with, which differ when the header does not agree with its fields and the
    // file (dbf/layout.h).  A header rewrite stores the ones above.
    uint16_t stored_header_length = 0;
    uint16_t stored_record_length = 0;
    uint32_t stored_record_count = 0;
    std::vector<DbfFinding> findings;  // where the header disagrees, in the order found
    int16_t fields_found = 0;          // descriptors found, also when the table was refused
};

[[nodiscard]] DbfTable* dbf_alloc();                 // zero-filled, or nullptr (code 110, "dbf")
void dbf_free(DbfTable* t);            // releases buffer and descriptors; never closes

// Each operation returns 0 or the error code (-1 when a nested step recorded it).
[[nodiscard]] int dbf_create(DbfTable* t, const char* name, uint8_t file_type, FieldDescriptor* const* fields,
                             int16_t field_count, IfExists if_exists);
// The table is opened whole or not at all: on failure it holds no descriptors
// and no record buffer (its slot may stay open; dbf_close closes it).  The name
// becomes that of the file found (fs_open).  A dBASE 7 table is refused (code
// 114, context "dBASE 7"); so is a dBASE III-form header that agrees neither
// with its fields nor with the file (code 115, context "header"), after which
// the header values, the findings and the descriptor count stay for the
// description.
[[nodiscard]] int dbf_open(DbfTable* t, const char* name, OpenFor open_for);
[[nodiscard]] int dbf_read_header(DbfTable* t);
// Writes the file header, then the 0x0D where the descriptors' terminator was
// found, else at header length - 1; a dBASE III-form table opened without one
// gets none.
[[nodiscard]] int dbf_write_header(DbfTable* t);
// Stands the file at record n counted from whence, clamped to 0 .. record count.
[[nodiscard]] int dbf_goto(DbfTable* t, int32_t n, Whence whence);
[[nodiscard]] int dbf_read_record(DbfTable* t);
// Reads count records from where the table stands, one after another (at most
// 65535 bytes in all), into records in one read: the position and the record
// buffer as count calls of dbf_read_record leave them (code 111, "record", for a
// count that does not fit).
[[nodiscard]] int dbf_read_records(DbfTable* t, uint8_t* records, uint16_t count);
// Reads count records from where the table stands as dbf_read_records does,
// but hands them out where they are (fs_view): *records points into the file's
// buffer or mapping, or into spare (count records long), where they were read.
// They stay valid until the next operation on the table; the record buffer is
// left as it was.  For a scan that rewrites no record.
[[nodiscard]] int dbf_view_records(DbfTable* t, uint8_t* spare, uint16_t count, const uint8_t** records);
[[nodiscard]] int dbf_write_record(DbfTable* t);
// Appends count records (record length bytes each, one after another; at most
// 65535 bytes in all) in one write, then the end marker and the new record count:
// the file as count calls of dbf_write_record at the end leave it.  The table
// must stand at its end (code 111, "record", otherwise).
[[nodiscard]] int dbf_append_records(DbfTable* t, const uint8_t* records, uint16_t count);
[[nodiscard]] int dbf_close(DbfTable* t);
[[nodiscard]] int dbf_delete(DbfTable* t);
// The description of the table, written to the given slot.
void dbf_print_info(const DbfTable* t, int slot);

void dbf_set_name(DbfTable* t, const char* name);
void dbf_set_file_type(DbfTable* t, uint8_t file_type);

// Outside the engine only the tests use these: values the engine otherwise
// derives itself, and a record buffer handed over from outside.
void dbf_set_header_length(DbfTable* t, uint16_t header_length);
void dbf_set_field_count(DbfTable* t, int16_t field_count);
// The table takes over bytes (at least record_length of them) as its record
// buffer, releases the buffer it had and moves the value pointers of its own
// descriptors to the same places in the new bytes.
void dbf_set_record_buffer(DbfTable* t, std::unique_ptr<uint8_t[]> bytes);

inline int16_t dbf_slot(const DbfTable* t) { return t->slot; }
inline const char* dbf_name(const DbfTable* t) { return t->name.c_str(); }
inline uint8_t dbf_file_type(const DbfTable* t) { return t->file_type; }
inline int16_t dbf_field_count(const DbfTable* t) { return t->field_count; }
inline int32_t dbf_record_count(const DbfTable* t) { return t->record_count; }
inline const std::vector<DbfFinding>& dbf_findings(const DbfTable* t) { return t->findings; }
// Descriptor index (from 0), or nullptr when the table holds no such descriptor.
inline FieldDescriptor* dbf_field(const DbfTable* t, int index) {
    return index >= 0 && static_cast<size_t>(index) < t->fields.size() ? t->fields[static_cast<size_t>(index)].get()
                                                                       : nullptr;
}
inline uint16_t dbf_record_length(const DbfTable* t) { return t->record_length; }
inline uint8_t* dbf_record_buffer(const DbfTable* t) { return t->record; }
// Where the value of one of the table's descriptors lies in a record: its
// offset from the record's first byte (the deletion flag).
inline size_t dbf_value_offset(const DbfTable* t, const FieldDescriptor* f) {
    return static_cast<size_t>(fld_value(f) - t->record);
}

// Single header values, directly in an open file (no table object).  The engine
// itself writes the record count when a record is appended; the others are kept
// for the tests only.
[[nodiscard]] int dbf_read_record_count(int32_t* dst, int slot, uint8_t version);
[[nodiscard]] int dbf_write_record_count(int32_t value, int slot, uint8_t version);
[[nodiscard]] int dbf_read_record_length(uint16_t* dst, int slot, uint8_t version);
[[nodiscard]] int dbf_write_record_length(uint16_t value, int slot, uint8_t version);
[[nodiscard]] int dbf_read_head_length(uint16_t* dst, int slot, uint8_t version);
[[nodiscard]] int dbf_write_head_length(uint16_t value, int slot, uint8_t version);
[[nodiscard]] int dbf_read_file_type(uint8_t* dst, int slot);
[[nodiscard]] int dbf_write_file_type(uint8_t value, int slot);
