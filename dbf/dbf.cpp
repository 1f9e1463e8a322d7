#include "dbf/dbf.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#include "dbf/layout.h"
#include "support/bytes.h"
#include "support/err.h"
#include "support/fname.h"
#include "support/fs.h"
#include "support/mem.h"
#include "support/wrap.h"

namespace {

// Byte offsets of the two file header forms (layouts in dbf.h).
namespace dbf2_hdr {
[[maybe_unused]] inline constexpr size_t kVersion = 0, kRecordCount = 1, kMonth = 3, kDay = 4, kYear = 5,
                        kRecordLength = 6, kSize = 8;
inline constexpr uint16_t kHeaderLength = 521;   // 8 + 32 * 16 + terminator
inline constexpr int16_t kFieldCount = 32;
}  // namespace dbf2_hdr
namespace dbf3_hdr {
[[maybe_unused]] inline constexpr size_t kVersion = 0, kYear = 1, kMonth = 2, kDay = 3, kRecordCount = 4,
                        kHeaderLength = 8, kRecordLength = 10, kReserved = 12, kFlag = 28, kSize = 32;
}  // namespace dbf3_hdr

inline constexpr uint8_t kTerminator = 0x0D;
inline constexpr uint8_t kEofMarker = 0x1A;
inline constexpr uint8_t kBlank = 0x20;
inline constexpr int kModeOpenRead = kModeRead | kModeBinary;      // 17
inline constexpr int kModeOpenUpdate = kModeUpdate | kModeBinary;  // 20

bool dbase2(uint8_t version) { return version == 2; }

void begin(const DbfTable* t, const char* context) {
    err_set_code(ErrCode::None);
    err_set_context(context);
    err_set_subject(t->name.c_str());
}

// Seek to an absolute offset; only landing exactly there counts.
bool seek_to(int slot, int32_t offset) { return fs_seek(slot, offset, Whence::Start) == offset; }

bool read_whole(int slot, void* buf, size_t n) { return fs_read(slot, buf, n) == static_cast<int32_t>(n); }
// A read that fell short: the system's reason when it refused, none at the end of the file.
int read_failed() { return err_set_code(ErrCode::Read, fs_errno()); }
bool write_whole(int slot, const void* buf, size_t n) { return fs_write(slot, buf, n) == static_cast<int32_t>(n); }

// Offset of record n: header length + n * record length.  Computed wide; an
// offset past what a 32-bit file position holds is -1, which no seek reaches.
int32_t record_offset(const DbfTable* t, int32_t n) {
    const int64_t off = int64_t{t->header_length} + int64_t{n} * t->record_length;
    return off > INT32_MAX ? -1 : static_cast<int32_t>(off);
}

// Drops the descriptors and the record buffer: what a table holds of a file.
void release_contents(DbfTable* t) {
    t->fields.clear();
    t->field_count = 0;
    t->record = nullptr;
    t->record_storage = {};
    t->record_bound.reset();
}

// A failing step inside a larger one: the code is recorded, the step returns -1.
int fail(ErrCode code, int errnum = 0) {
    (void)err_set_code(code, errnum);
    return -1;
}

// Single header values: seek, then a whole transfer of n bytes.
int read_value(int slot, int32_t offset, uint8_t* buf, size_t n) {
    if (!seek_to(slot, offset)) return err_set_code(ErrCode::Seek);
    if (!read_whole(slot, buf, n)) return read_failed();
    return 0;
}

int write_value(int slot, int32_t offset, const uint8_t* buf, size_t n) {
    if (!seek_to(slot, offset)) return err_set_code(ErrCode::Seek);
    if (!write_whole(slot, buf, n)) return err_set_code(ErrCode::Write);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Allocation

DbfTable* dbf_alloc() {
    return mem_new_reported<DbfTable>("dbf");
}

void dbf_free(DbfTable* t) { delete t; }

// ---------------------------------------------------------------------------
// Setters and derived values

void dbf_set_name(DbfTable* t, const char* name) { t->name = name != nullptr ? name : ""; }

void dbf_set_header_length(DbfTable* t, uint16_t header_length) {
    t->header_length = header_length;
    t->terminator = -1;
    t->field_count = dbase2(t->file_type) ? dbf2_hdr::kFieldCount
                                          : static_cast<int16_t>(header_length / 32 - 1);
}

void dbf_set_field_count(DbfTable* t, int16_t field_count) {
    t->field_count = field_count;
    t->terminator = -1;
    const uint32_t n = static_cast<uint32_t>(field_count);   // wraps like the 16-bit value it becomes
    t->header_length = static_cast<uint16_t>(dbase2(t->file_type) ? 8 + 16 * n + 1 : 32 + 32 * n + 1);
}

void dbf_set_file_type(DbfTable* t, uint8_t file_type) { t->file_type = file_type; }

void dbf_set_record_buffer(DbfTable* t, std::unique_ptr<uint8_t[]> bytes) {
    if (bytes.get() == t->record) {   // already the table's own: nothing changes hands
        (void)bytes.release();
        return;
    }
    // The table's own descriptors point at fixed places of the old buffer; they
    // move with it, so none is left pointing at released bytes.
    uint8_t* old = t->record;
    if (old != nullptr) {
        size_t offset = 1;
        for (const FieldPtr& p : t->fields) {
            FieldDescriptor* f = p.get();
            if (f == nullptr || f->length < 0 || offset + static_cast<size_t>(f->length) > t->record_length) break;
            if (f->value == old + offset) f->value = bytes.get() + offset;
            offset += static_cast<size_t>(f->length);
        }
    }
    t->record = bytes.get();
    t->record_bound = std::move(bytes);
    t->record_storage = {};
}

// ---------------------------------------------------------------------------
// Header

int dbf_read_header(DbfTable* t) {
    begin(t, "dbf header info");
    if (!seek_to(t->slot, 0)) return err_set_code(ErrCode::Seek);
    std::array<uint8_t, dbf3_hdr::kSize> h{};
    if (!read_whole(t->slot, h.data(), 1)) return read_failed();
    // The version byte (offset 0 in both forms) tells how much header follows.
    static_assert(dbf2_hdr::kVersion == 0 && dbf3_hdr::kVersion == 0);
    const uint16_t rest = dbase2(h[0]) ? dbf2_hdr::kSize - 1 : dbf3_hdr::kSize - 1;
    if (!read_whole(t->slot, h.data() + 1, rest)) return read_failed();

    t->file_type = h[0];
    if (dbase2(h[0])) {
        t->date[0] = h[dbf2_hdr::kYear];
        t->date[1] = h[dbf2_hdr::kMonth];
        t->date[2] = h[dbf2_hdr::kDay];
        t->record_count = static_cast<uint16_t>(get_short(&h[dbf2_hdr::kRecordCount]));
        t->header_length = dbf2_hdr::kHeaderLength;
        t->record_length = static_cast<uint16_t>(get_short(&h[dbf2_hdr::kRecordLength]));
        std::memset(t->reserved, 0, sizeof t->reserved);   // this form has no such bytes
    } else {
        t->date[0] = h[dbf3_hdr::kYear];
        t->date[1] = h[dbf3_hdr::kMonth];
        t->date[2] = h[dbf3_hdr::kDay];
        t->record_count = get_long(&h[dbf3_hdr::kRecordCount]);
        t->header_length = static_cast<uint16_t>(get_short(&h[dbf3_hdr::kHeaderLength]));
        t->record_length = static_cast<uint16_t>(get_short(&h[dbf3_hdr::kRecordLength]));
        std::memcpy(t->reserved, &h[dbf3_hdr::kReserved], sizeof t->reserved);
    }
    return 0;
}

int dbf_write_header(DbfTable* t) {
    begin(t, "dbf header info");
    std::array<uint8_t, dbf3_hdr::kSize> h{};
    if (!seek_to(t->slot, 0)) return err_set_code(ErrCode::Seek);
    h[0] = t->file_type;
    uint16_t size;
    if (dbase2(t->file_type)) {
        put_short(&h[dbf2_hdr::kRecordCount], static_cast<int16_t>(static_cast<uint32_t>(t->record_count)));
        h[dbf2_hdr::kMonth] = t->date[1];
        h[dbf2_hdr::kDay] = t->date[2];
        h[dbf2_hdr::kYear] = t->date[0];
        put_short(&h[dbf2_hdr::kRecordLength], static_cast<int16_t>(t->record_length));
        size = dbf2_hdr::kSize;
    } else {
        h[dbf3_hdr::kYear] = t->date[0];
        h[dbf3_hdr::kMonth] = t->date[1];
        h[dbf3_hdr::kDay] = t->date[2];
        put_long(&h[dbf3_hdr::kRecordCount],
                 t->count_kept ? static_cast<int32_t>(t->stored_record_count) : t->record_count);
        put_short(&h[dbf3_hdr::kHeaderLength], static_cast<int16_t>(t->header_length));
        put_short(&h[dbf3_hdr::kRecordLength], static_cast<int16_t>(t->record_length));
        // Bytes 12 to 31 go back as they were read: code page, transaction and
        // encryption flags and the flag byte 28 belong to the software that set them.
        static_assert(dbf3_hdr::kFlag - dbf3_hdr::kReserved < sizeof t->reserved);
        std::memcpy(&h[dbf3_hdr::kReserved], t->reserved, sizeof t->reserved);
        size = dbf3_hdr::kSize;
    }
    if (!write_whole(t->slot, h.data(), size)) return err_set_code(ErrCode::Write);

    // Where the terminator was found, else at the end of the header; nothing after it.
    // A table read without one gets none: a 0x0D put at the end of its header
    // would be read by the next run as the end of its descriptors, and with the
    // 263 bytes of room later FoxPro tables keep after it the header could then
    // seem to end elsewhere, shifting every record the repair was made on.
    if (t->unterminated) return 0;
    err_set_context("header terminator");
    const int32_t terminator = t->terminator >= 0 ? t->terminator : int32_t{t->header_length} - 1;
    if (!seek_to(t->slot, terminator)) return err_set_code(ErrCode::Seek);
    if (!write_whole(t->slot, &kTerminator, 1)) return err_set_code(ErrCode::Write);
    return 0;
}

// ---------------------------------------------------------------------------
// Open, close, delete

namespace {

// dBASE 7 tables (version byte 0x04 or 0x8C) have 48-byte descriptors, which
// read as 32-byte slots give fields that are not there.
bool dbase7(uint8_t version) { return version == 0x04 || version == 0x8C; }

// The descriptors of a dBASE II-form table: all 32 slots, each inside the record.
int read_dbase2_fields(DbfTable* t, std::vector<FieldPtr>& fields) {
    size_t offset = 1;
    for (int i = 0; i < dbf2_hdr::kFieldCount; ++i) {
        FieldPtr f(fld_alloc());
        if (f == nullptr) return -1;
        if (fld_read(f.get(), t->slot, t->file_type, i) != 0) return -1;
        if (offset + static_cast<size_t>(f->length) > t->record_length) return err_set_code(ErrCode::Read);
        offset += static_cast<size_t>(f->length);
        fields.push_back(std::move(f));
    }
    return 0;
}

// The descriptors of a dBASE III-form table: the slots from byte 32 up to the
// one led by the terminator 0x0D, at most kMaxFields, read on past the stored
// header length when that length ends them before a terminator (a damaged
// length).  *within is how many the stored header length holds (so many as it
// leaves room for, ended by a terminator inside the header), *terminator the
// offset of the terminator slot, -1 when none was found.  Slots past the stored
// header length count only when a terminator ends them.
int read_dbase3_fields(DbfTable* t, std::vector<FieldPtr>& fields, size_t* within, int32_t* terminator) {
    const int32_t room = t->header_length >= 32 ? t->header_length / 32 - 1 : 0;
    *terminator = -1;
    *within = 0;
    bool past = false;   // reading on past the header length
    for (int i = 0; i < kMaxFields; ++i) {
        const int32_t at = static_cast<int32_t>(dbf3_hdr::kSize) + 32 * i;
        if (i >= room && !past) {
            // The header length ends the slots here: a terminator at this offset
            // inside the header is found as the header says.
            *within = fields.size();
            past = true;
        }
        if (at >= t->file_size) break;
        uint8_t first = 0;
        err_set_context("field");
        if (!seek_to(t->slot, at)) return fail(ErrCode::Seek);
        if (!read_whole(t->slot, &first, 1)) return fail(ErrCode::Read, fs_errno());
        if (first == kTerminator) {
            *terminator = at;
            break;
        }
        FieldPtr f(fld_alloc());
        if (f == nullptr) return -1;
        if (fld_read(f.get(), t->slot, t->file_type, i) != 0) {
            // A slot cut by the end of the file after the header has no
            // terminator; a read the system refused says nothing of the slot.
            if (!past || err_errno() != 0) return -1;
            break;
        }
        fields.push_back(std::move(f));
    }
    if (!past) *within = fields.size();
    if (*terminator < 0) {
        // The slots past the header length ended with no terminator: they were records.
        fields.resize(*within);
    }
    return 0;
}

uint32_t width_of(const std::vector<FieldPtr>& fields, size_t n) {
    uint32_t w = 1;
    for (size_t i = 0; i < n; ++i) w += static_cast<uint32_t>(fields[i]->length);
    return w;
}

}  // namespace

int dbf_open(DbfTable* t, const char* name, OpenFor open_for) {
    dbf_set_name(t, name);
    default_extension(t->name, ".DBF");
    begin(t, nullptr);
    // A table opened again keeps nothing of the file it held before.
    release_contents(t);
    t->findings.clear();
    t->fields_found = 0;
    t->unterminated = false;
    t->count_kept = false;

    const int slot = fs_open(t->name.c_str(), open_for == OpenFor::Update ? kModeOpenUpdate : kModeOpenRead);
    if (slot < 0) return err_set_code(ErrCode::Open, fs_errno());
    t->slot = static_cast<int16_t>(slot);
    t->name = fs_name(slot);   // the file found, which may differ in case
    err_set_subject(t->name.c_str());
    t->file_size = fs_size(slot);
    if (t->file_size == -1) return err_set_code(ErrCode::FileSize);

    if (dbf_read_header(t) != 0) return -1;
    t->stored_header_length = t->header_length;
    t->stored_record_length = t->record_length;
    t->stored_record_count = static_cast<uint32_t>(t->record_count);
    if (!dbase2(t->file_type) && dbase7(t->file_type)) {
        err_set_context("dBASE 7");
        return err_set_code(ErrCode::Version);
    }
    dbf_set_header_length(t, t->header_length);
    t->field_count = 0;   // until every descriptor is held

    std::vector<FieldPtr> fields;
    try {
        fields.reserve(kMaxFields);   // so that no push_back below allocates
    } catch (const std::bad_alloc&) {
        err_set_context("field");
        return err_set_code(ErrCode::Alloc);
    }
    int32_t terminator = -1;
    if (dbase2(t->file_type)) {
        // A record of 0 bytes has no room for its delete flag: its buffer is refused first.
        if (t->record_length == 0) {
            err_set_context("record");
            return err_set_code(ErrCode::Alloc);
        }
        if (const int rc = read_dbase2_fields(t, fields); rc != 0) return rc;
    } else {
        // The last byte first, so that the file stands after the descriptors read.
        bool eof_last = false;
        if (t->file_size > 0) {
            uint8_t last = 0;
            if (!seek_to(t->slot, t->file_size - 1)) return err_set_code(ErrCode::Seek);
            if (!read_whole(t->slot, &last, 1)) return read_failed();
            eof_last = last == kEofMarker;
        }
        size_t within = 0;
        if (read_dbase3_fields(t, fields, &within, &terminator) != 0) return -1;
        DbfLayout l;
        l.header_length = t->stored_header_length;
        l.record_length = t->stored_record_length;
        l.record_count = t->stored_record_count;
        l.file_size = t->file_size;
        l.header_width = width_of(fields, within);
        l.fields_width = width_of(fields, fields.size());
        l.terminator = terminator;
        l.eof_last = eof_last;
        DbfJudgement j = dbf_judge_layout(l);
        t->findings = std::move(j.findings);
        if (j.rule == DbfRule::Refused) {
            t->fields_found = static_cast<int16_t>(fields.size());
            err_set_context("header");
            return err_set_code(ErrCode::Layout);
        }
        if (!j.all_fields) {
            fields.resize(within);
            // The terminator the header length holds, right after its fields.
            if (terminator != static_cast<int32_t>(dbf3_hdr::kSize) + 32 * static_cast<int32_t>(within) ||
                terminator >= t->header_length)
                terminator = -1;
        }
        t->header_length = j.header_length;
        t->record_length = j.record_length;
        t->record_count = static_cast<int32_t>(j.records);
        t->count_kept = j.count_kept;
    }

    // The buffer is built apart and given to the table only whole.
    std::vector<uint8_t> storage;
    if (!mem_buffer(storage, t->record_length)) {
        err_set_context("record");
        return err_set_code(ErrCode::Alloc);
    }
    std::fill(storage.begin(), storage.end(), kBlank);
    // Each value lies inside the record, after the delete flag.
    size_t offset = 1;
    for (FieldPtr& f : fields) {
        fld_bind_value(f.get(), storage.data() + offset);
        offset += static_cast<size_t>(f->length);
    }
    t->record_storage = std::move(storage);   // the bytes stay where the values point
    t->record = t->record_storage.data();
    t->field_count = static_cast<int16_t>(fields.size());
    t->fields_found = t->field_count;
    t->fields = std::move(fields);
    t->terminator = terminator;
    t->unterminated = !dbase2(t->file_type) && terminator < 0;
    return 0;
}

int dbf_close(DbfTable* t) {
    begin(t, nullptr);
    if (fs_close(t->slot) != 0) return err_set_code(ErrCode::Close);
    return 0;
}

int dbf_delete(DbfTable* t) {
    begin(t, nullptr);
    if (remove_file(t->name.c_str()) != 0) return err_set_code(ErrCode::Delete, fs_errno());
    return 0;
}

// ---------------------------------------------------------------------------
// Records

int dbf_goto(DbfTable* t, int32_t n, Whence whence) {
    begin(t, "record");
    int64_t target = n;
    if (whence == Whence::Current) target += t->position;
    else if (whence == Whence::End) target += t->record_count;
    if (target > t->record_count) target = t->record_count;
    if (target < 0) target = 0;
    const auto to = static_cast<int32_t>(target);
    const int32_t off = record_offset(t, to);
    if (off < 0 || !seek_to(t->slot, off)) return err_set_code(ErrCode::Seek);
    t->position = to;
    return 0;
}

int dbf_read_record(DbfTable* t) {
    begin(t, "record");
    if (t->record == nullptr) return err_set_code(ErrCode::Read);
    if (!read_whole(t->slot, t->record, t->record_length)) return read_failed();
    t->position = wrap32(int64_t{t->position} + 1);
    return 0;
}

int dbf_read_records(DbfTable* t, uint8_t* records, uint16_t count) {
    begin(t, "record");
    if (count == 0) return 0;
    const uint32_t bytes = uint32_t{count} * t->record_length;
    if (bytes > UINT16_MAX || t->record_length == 0) return err_set_code(ErrCode::Param);
    if (t->record == nullptr) return err_set_code(ErrCode::Read);
    if (!read_whole(t->slot, records, bytes)) return read_failed();
    std::memcpy(t->record, records + (bytes - t->record_length), t->record_length);
    t->position = wrap32(int64_t{t->position} + count);
    return 0;
}

int dbf_view_records(DbfTable* t, uint8_t* spare, uint16_t count, const uint8_t** records) {
    begin(t, "record");
    if (count == 0) return 0;
    const uint32_t bytes = uint32_t{count} * t->record_length;
    if (bytes > UINT16_MAX || t->record_length == 0) return err_set_code(ErrCode::Param);
    if (t->record == nullptr) return err_set_code(ErrCode::Read);
    const uint8_t* data = nullptr;
    if (fs_view(t->slot, spare, bytes, &data) != static_cast<int32_t>(bytes)) return read_failed();
    *records = data;
    t->position = wrap32(int64_t{t->position} + count);
    return 0;
}

namespace {

// The table grew to its position: the end marker, then the new count in the
// header, then back onto the marker so that the next append overwrites it.
int end_grown_table(DbfTable* t) {
    err_set_context("eof marker");
    if (!write_whole(t->slot, &kEofMarker, 1)) return err_set_code(ErrCode::Write);
    if (dbf_write_record_count(t->position, t->slot, t->file_type) != 0) return -1;
    t->record_count = t->position;
    if (dbf_goto(t, 0, Whence::End) != 0) return -1;
    return 0;
}

}  // namespace

int dbf_write_record(DbfTable* t) {
    begin(t, "record");
    if (t->record == nullptr || !write_whole(t->slot, t->record, t->record_length))
        return err_set_code(ErrCode::Write);
    t->position = wrap32(int64_t{t->position} + 1);
    if (t->position <= t->record_count) return 0;   // an existing record was rewritten
    return end_grown_table(t);
}

int dbf_append_records(DbfTable* t, const uint8_t* records, uint16_t count) {
    begin(t, "record");
    if (count == 0) return 0;
    const uint32_t bytes = uint32_t{count} * t->record_length;
    if (t->position != t->record_count || bytes > UINT16_MAX || t->record_length == 0)
        return err_set_code(ErrCode::Param);
    if (!write_whole(t->slot, records, bytes)) return err_set_code(ErrCode::Write);
    t->position = wrap32(int64_t{t->position} + count);
    return end_grown_table(t);
}

// ---------------------------------------------------------------------------
// Description

void dbf_print_info(const DbfTable* t, int slot) {
    (void)fs_printf(slot, "\t       DBF name: %s\n", t->name.c_str());
    (void)fs_printf(slot, "\t       DBF size: %" PRId32 " bytes\n", t->file_size);
    (void)fs_printf(slot, "\t    record size: %u bytes\n", unsigned{t->stored_record_length});
    (void)fs_printf(slot, "\t    header size: %u bytes\n", unsigned{t->stored_header_length});
    (void)fs_printf(slot, "\t   # of records: %" PRIu32 "\n", t->stored_record_count);
    (void)fs_printf(slot, "\t    # of fields: %d\n", int{t->fields_found});
}

// ---------------------------------------------------------------------------
// Creation

// A dBASE II-form table is always created with the full header of that form, the
// one every reader of the form expects: 32 descriptor slots (the given fields,
// then all-zero slots), the terminator at 520, records from 521.  Reopened, it
// has 32 fields, the empty slots of length 0.  More than 32 fields have no place
// in that header and are refused, as are field counts outside 0 to 256, missing
// descriptors and field lengths outside 0 to 255 (a descriptor holds one length
// byte); a refused list writes nothing (code 113, context "field").
int dbf_create(DbfTable* t, const char* name, uint8_t file_type, FieldDescriptor* const* fields,
               int16_t field_count, IfExists if_exists) {
    dbf_set_name(t, name);
    default_extension(t->name, ".DBF");
    begin(t, nullptr);

    const int max_fields = dbase2(file_type) ? dbf2_hdr::kFieldCount : kMaxFields;
    bool refused = field_count < 0 || field_count > max_fields || (field_count > 0 && fields == nullptr);
    for (int i = 0; !refused && i < field_count; ++i) {
        const FieldDescriptor* f = fields[i];
        refused = f == nullptr || f->length < 0 || f->length > 255;
    }
    // 256 fields of at most 255 bytes and the delete flag fit a 16-bit record length.
    if (refused) {
        err_set_context("field");
        return err_set_code(ErrCode::ParamValue);
    }

    const int slot = create_file(t->name.c_str(), if_exists);
    if (slot < 0) return static_cast<int>(err_code());
    t->slot = static_cast<int16_t>(slot);

    dbf_set_file_type(t, file_type);
    dbf_set_field_count(t, field_count);
    t->record_count = 0;
    t->record_length = 1;
    std::memset(t->reserved, 0, sizeof t->reserved);
    for (int i = 0; i < field_count; ++i) {
        if (fld_write(fields[i], slot, file_type, i) != 0) return -1;
        t->record_length = static_cast<uint16_t>(t->record_length + fields[i]->length);
    }
    if (dbase2(file_type)) {
        const FieldDescriptor empty{};
        for (int i = field_count; i < dbf2_hdr::kFieldCount; ++i)
            if (fld_write(&empty, slot, file_type, i) != 0) return -1;
        t->field_count = dbf2_hdr::kFieldCount;
        t->header_length = dbf2_hdr::kHeaderLength;
    }
    if (dbf_write_header(t) != 0) return -1;
    // A failed close may leave the new file short of what was written to it;
    // reading it back then would report a misleading read error.
    if (fs_close(slot) != 0) {
        err_set_context(nullptr);
        return err_set_code(ErrCode::Close);
    }
    const std::string stored = t->name;   // dbf_open sets the name it is given
    return dbf_open(t, stored.c_str(), OpenFor::Update);
}

// ---------------------------------------------------------------------------
// Single header values, directly in an open file

int dbf_read_record_count(int32_t* dst, int slot, uint8_t version) {
    err_set_code(ErrCode::None);
    err_set_context("record count");
    std::array<uint8_t, 4> b{};
    const int32_t at = dbase2(version) ? dbf2_hdr::kRecordCount : dbf3_hdr::kRecordCount;
    if (const int rc = read_value(slot, at, b.data(), 4); rc != 0) return rc;
    const int32_t v = get_long(b.data());
    *dst = dbase2(version) ? static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFFF) : v;
    return 0;
}

int dbf_write_record_count(int32_t value, int slot, uint8_t version) {
    err_set_code(ErrCode::None);
    err_set_context("record count");
    std::array<uint8_t, 4> b{};
    put_long(b.data(), value);
    if (dbase2(version)) return write_value(slot, dbf2_hdr::kRecordCount, b.data(), 2);
    return write_value(slot, dbf3_hdr::kRecordCount, b.data(), 4);
}

int dbf_read_record_length(uint16_t* dst, int slot, uint8_t version) {
    err_set_code(ErrCode::None);
    err_set_context("record length");
    std::array<uint8_t, 2> b{};
    const int32_t at = dbase2(version) ? dbf2_hdr::kRecordLength : dbf3_hdr::kRecordLength;
    if (const int rc = read_value(slot, at, b.data(), 2); rc != 0) return rc;
    *dst = static_cast<uint16_t>(get_short(b.data()));
    return 0;
}

int dbf_write_record_length(uint16_t value, int slot, uint8_t version) {
    err_set_code(ErrCode::None);
    err_set_context("record length");
    std::array<uint8_t, 2> b{};
    put_short(b.data(), static_cast<int16_t>(value));
    return write_value(slot, dbase2(version) ? dbf2_hdr::kRecordLength : dbf3_hdr::kRecordLength, b.data(), 2);
}

int dbf_read_head_length(uint16_t* dst, int slot, uint8_t version) {
    err_set_code(ErrCode::None);
    err_set_context("head length");
    if (dbase2(version)) {   // fixed in that form
        *dst = dbf2_hdr::kHeaderLength;
        return 0;
    }
    std::array<uint8_t, 2> b{};
    if (const int rc = read_value(slot, dbf3_hdr::kHeaderLength, b.data(), 2); rc != 0) return rc;
    *dst = static_cast<uint16_t>(get_short(b.data()));
    return 0;
}

int dbf_write_head_length(uint16_t value, int slot, uint8_t version) {
    err_set_code(ErrCode::None);
    err_set_context("head length");
    if (dbase2(version)) return 0;   // no such field in that form
    std::array<uint8_t, 2> b{};
    put_short(b.data(), static_cast<int16_t>(value));
    return write_value(slot, dbf3_hdr::kHeaderLength, b.data(), 2);
}

int dbf_read_file_type(uint8_t* dst, int slot) {
    err_set_code(ErrCode::None);
    err_set_context("file type");
    uint8_t b = 0;
    if (const int rc = read_value(slot, 0, &b, 1); rc != 0) return rc;
    *dst = b;
    return 0;
}

int dbf_write_file_type(uint8_t value, int slot) {
    err_set_code(ErrCode::None);
    err_set_context("file type");
    return write_value(slot, 0, &value, 1);
}
