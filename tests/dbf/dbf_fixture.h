// Helpers of the table engine tests over the test library (tests/support/testlib.h):
// the table engine's own pieces only, the error state as one value and the
// owning pointer of a table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/fld.h"
#include "support/bytes.h"
#include "support/err.h"
#include "support/fs.h"
#include "support/mem.h"
#include "tests/support/testlib.h"

// Values of a table and a descriptor that only these tests read or set: the
// engine works on the fields themselves.
inline int32_t dbf_file_size(const DbfTable* t) { return t->file_size; }
inline uint16_t dbf_header_length(const DbfTable* t) { return t->header_length; }
inline const uint8_t* dbf_date(const DbfTable* t) { return t->date; }
inline void dbf_set_date(DbfTable* t, const uint8_t date[3]) { std::memcpy(t->date, date, 3); }
// Copies record_length bytes from bytes into the record buffer.
inline void dbf_set_record_buffer(DbfTable* t, const uint8_t* bytes) {
    if (t->record != nullptr && bytes != nullptr && t->record_length > 0) std::memcpy(t->record, bytes, t->record_length);
}
inline int16_t fld_length(const FieldDescriptor* f) { return f->length; }
inline int16_t fld_decimals(const FieldDescriptor* f) { return f->decimals; }

namespace dbftest {

using ktest::Bytes;
using ktest::capture_stdout;
using ktest::Field;
using ktest::read_file;
using ktest::Table;
using ktest::TempDir;
using ktest::write_file;

inline Bytes text(const std::string& s) { return ktest::bytes_of(s); }

// A table in the dBASE III form as these tests write it: version 03, dated 99-12-31.
inline Table table3() {
    Table t;
    t.version = 0x03;
    t.date[0] = 99;
    t.date[1] = 12;
    t.date[2] = 31;
    return t;
}

// The error state after a failure, compared as one value.
struct ErrView {
    int code;
    std::string context;
    std::string subject;
    bool operator==(const ErrView&) const = default;
};
inline ErrView err_now() {
    return {static_cast<int>(err_code()), err_context() != nullptr ? err_context() : "(none)",
            err_subject() != nullptr ? err_subject() : "(none)"};
}
inline std::ostream& operator<<(std::ostream& os, const ErrView& e) {
    return os << "{" << e.code << ", \"" << e.context << "\", \"" << e.subject << "\"}";
}

using TablePtr = std::unique_ptr<DbfTable, FreeWith<dbf_free>>;

}  // namespace dbftest
