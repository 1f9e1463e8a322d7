// Field descriptors and field values of a table.
//
// dBASE II descriptor, 16 bytes:            dBASE III descriptor, 32 bytes:
//   offset width contents                     offset width contents
//        0    10 name, NUL-padded                  0    10 name, NUL-padded
//       10     1 name terminator (0)              10     1 name terminator (0)
//       11     1 type letter                      11     1 type letter
//       12     1 length, unsigned                 12     4 field address (zero)
//       13     2 field address (zero)             16     1 length, unsigned
//       15     1 decimal count                    17     1 decimal count
//                                                 18    13 reserved (zero)
//                                                 31     1 flag byte, carried through
#pragma once

#include <cstdint>

struct FieldDescriptor {
    char name[11] = {};      // at most 10 characters, NUL-terminated
    char type = 0;           // type letter ('C' character; memo types: see fld_is_memo)
    int16_t length = 0;      // 0 to 255 in the file
    int16_t decimals = 0;    // 0 to 255 in the file
    uint8_t flag = 0;        // byte 31 of a dBASE III descriptor
    uint8_t* value = nullptr;   // length bytes, not terminated; never owned
};

[[nodiscard]] FieldDescriptor* fld_alloc();                 // zero-filled, or nullptr (code 110, "field")
void fld_free(FieldDescriptor* f);

// Descriptor number index (from 0) of the table file open in slot; version 2 is
// the dBASE II form, anything else the dBASE III form.  0 or the error code.
[[nodiscard]] int fld_read(FieldDescriptor* f, int slot, uint8_t version, int index);
[[nodiscard]] int fld_write(const FieldDescriptor* f, int slot, uint8_t version, int index);

inline const char* fld_name(const FieldDescriptor* f) { return f->name; }
inline char fld_type(const FieldDescriptor* f) { return f->type; }
inline uint8_t* fld_value(const FieldDescriptor* f) { return f->value; }

// The value pointer becomes bytes (the descriptor then reads and writes there).
void fld_bind_value(FieldDescriptor* f, const uint8_t* bytes);
// Copies exactly length bytes from bytes to where the value pointer points.
void fld_copy_value(FieldDescriptor* f, const uint8_t* bytes);

// Whether a field keeps its data in the memo file, through a memo pointer in the
// record: type M (text), G (general: OLE objects) and P (picture) in every table,
// and W (blob) in a table of the later FoxPro form (version byte 0x30, 0x31 or
// 0x32, the byte as read from the file).  Upper-case letters only; V (varchar),
// Q (varbinary) and every other type keep their data in the record.
[[nodiscard]] bool fld_is_memo(const FieldDescriptor* f, uint8_t table_version);

// The memo pointer held in a memo field of the record the value points into.
//   text form (every table): the block number in decimal, at most the first 10
//     bytes of the field, ending at the first NUL; blanks, or a number whose value
//     is 0, hold no memo.  Leading white space, an optional sign, at least one
//     digit, then nothing but 0x20 blanks to the end of the text name a block;
//     anything else (letters, a blank between digits, a lone sign, tabs) is damage.
//   binary form (a field of width exactly 4 in a table of version byte 0x30, 0x31
//     or 0x32): the block number as a 32-bit signed integer, least significant
//     byte first; 00 00 00 00 or 20 20 20 20 hold no memo.
// Eight bytes (the block first, so that no padding follows the state), so that
// it comes back in one register; made as {state, block, binary}.
struct MemoPointer {
    enum class State : uint8_t { Empty, Block, Malformed };
    constexpr MemoPointer(State s, int32_t b, bool bin) : block(b), state(s), binary(bin) {}
    int32_t block;   // the block named, saturating at the 32-bit limits; 0 unless Block
    State state;
    bool binary;     // the field holds the binary form
};
static_assert(sizeof(MemoPointer) == 8);

// Decodes the memo pointer held in a memo field.  table_version is byte 0 of the
// table as read from the file (binary 4-byte pointers exist only for 0x30, 0x31, 0x32).
[[nodiscard]] MemoPointer fld_memo_pointer(const FieldDescriptor* f, uint8_t table_version);
// The same, for the bytes at value laid out as f's value (a record read
// elsewhere than where f's value points).
[[nodiscard]] MemoPointer fld_memo_pointer_at(const FieldDescriptor* f, const uint8_t* value, uint8_t table_version);
// Clears a memo pointer: four zero bytes for a binary pointer, blanks for a text one.
void fld_clear_memo_pointer(FieldDescriptor* f, uint8_t table_version);
