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
    char type = 0;           // type letter, not interpreted ('M' memo, 'C' character)
    int16_t length = 0;      // 0 to 255 in the file
    int16_t decimals = 0;    // 0 to 255 in the file
    uint8_t flag = 0;        // byte 31 of a dBASE III descriptor
    uint8_t* value = nullptr;   // length bytes, not terminated; never owned
};

FieldDescriptor* fld_alloc();                 // zero-filled, or nullptr (code 110, "field")
void fld_free(FieldDescriptor* f);

// Descriptor number index (from 0) of the table file open in slot; version 2 is
// the dBASE II form, anything else the dBASE III form.  0 or the error code.
int fld_read(FieldDescriptor* f, int slot, uint8_t version, int index);
int fld_write(const FieldDescriptor* f, int slot, uint8_t version, int index);

inline const char* fld_name(const FieldDescriptor* f) { return f->name; }
inline char fld_type(const FieldDescriptor* f) { return f->type; }
inline int16_t fld_length(const FieldDescriptor* f) { return f->length; }
inline int16_t fld_decimals(const FieldDescriptor* f) { return f->decimals; }
inline uint8_t* fld_value(const FieldDescriptor* f) { return f->value; }

// bind non-zero: the value pointer becomes bytes; bind 0: exactly length bytes
// are copied from bytes to where the value pointer points.
void fld_put_value(FieldDescriptor* f, const uint8_t* bytes, int bind);
