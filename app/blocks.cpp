#include "app/blocks.h"

#include <cstdlib>
#include <cstring>

#include "app/report.h"
#include "support/bytes.h"
#include "support/err.h"
#include "support/fs.h"

namespace {

enum Field { kRecno, kName, kNo, kType, kLen };

void set_field(FieldDescriptor& f, const char* name, int16_t length) {
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = 'C';
    f.length = length;
}

}  // namespace

void blocks_create(BlockWorkTable& w, int table_slot, int memo_slot) {
    // Creating the work files replaces files of their names; when the examined
    // table or memo file is one of them, the run stops before touching it.
    for (const char* work_name : {"_BLOCKS.DBF", "_BLOCKS.NDX"}) {
        if (fs_same_file(table_slot, work_name) || fs_same_file(memo_slot, work_name)) {
            err_set_code(ErrCode::Exists);
            err_set_subject(work_name);
            err_set_context("create");
            fatal();
        }
    }
    set_field(w.fields[kRecno], "BLK_RECNO", 4);
    set_field(w.fields[kName], "BLK_NAME", 10);
    set_field(w.fields[kNo], "BLK_NO", 4);
    set_field(w.fields[kType], "BLK_TYPE", 1);
    set_field(w.fields[kLen], "BLK_LEN", 4);

    w.table = dbf_alloc();
    if (w.table == nullptr) fatal();
    std::array<FieldDescriptor*, 5> list{};
    for (size_t i = 0; i < list.size(); ++i) list[i] = &w.fields[i];
    check(dbf_create(w.table, "_BLOCKS", 3, list.data(), 5, 0));
    for (int i = 0; i < 5; ++i) fld_put_value(&w.fields[static_cast<size_t>(i)], fld_value(dbf_field(w.table, i)), 1);
    check(dbf_goto(w.table, 0, Whence::Start));

    w.index = ndx_alloc();
    if (w.index == nullptr) fatal();
    check(ndx_create(w.index, "_BLOCKS", 1, 4, "BLK_NO", 0, 0));
    w.tag = ndx_get_tag(w.index, 0);
}

void blocks_add(BlockWorkTable& w, int32_t record, const char* field_name, int32_t block,
                const MemoBlockHeader* header) {
    uint8_t text[32] = {};
    put_long(text, record);
    fld_put_value(&w.fields[kRecno], text, 0);

    std::memset(text, ' ', 10);
    const size_t n = strnlen(field_name, 10);
    std::memcpy(text, field_name, n);
    fld_put_value(&w.fields[kName], text, 0);

    put_long(text, block);
    reverse_bytes(text, 4);
    fld_put_value(&w.fields[kNo], text, 0);
    uint8_t key[4];
    std::memcpy(key, text, 4);

    text[0] = mblk_kind(header);
    fld_put_value(&w.fields[kType], text, 0);

    put_long(text, mblk_length(header));
    fld_put_value(&w.fields[kLen], text, 0);

    check(dbf_write_record(w.table));
    check(ndx_add_key(w.index, 0, key, static_cast<uint32_t>(dbf_record_count(w.table))));
}

namespace {

void check_block_entry(BlockWorkTable& w, uint32_t n, MemoBlockHeader* header, uint16_t block_size,
                       bool print_all, bool extensive) {
    check(dbf_goto(w.table, static_cast<int32_t>(n - 1), Whence::Start));
    check(dbf_read_record(w.table));
    mblk_set_kind(header, fld_value(&w.fields[kType])[0]);
    mblk_set_length(header, get_long(fld_value(&w.fields[kLen])), block_size);
    const int32_t record = get_long(fld_value(&w.fields[kRecno]));
    const int32_t block = get_long_be(fld_value(&w.fields[kNo]));
    const int32_t blocks = mblk_blocks(header);
    const char* name = reinterpret_cast<const char*>(fld_value(&w.fields[kName]));
    progress_entry(record, name, block);

    MemoErrorClass cls = MemoErrorClass::None;
    if (w.any_accepted && extensive && block == w.last_block) {
        cls = MemoErrorClass::Dup;
    } else if (w.any_accepted && int64_t{w.last_block} + w.last_blocks > block) {
        cls = MemoErrorClass::Overlap;
    } else {
        w.last_block = block;
        w.last_blocks = blocks;
        w.any_accepted = true;
    }
    if (print_all || cls != MemoErrorClass::None) print_memo_line(header, record, name, block, block_size, cls);
}

}  // namespace

void blocks_pass(BlockWorkTable& w, MemoBlockHeader* header, uint16_t block_size, bool print_all, bool extensive) {
    progress_line("\tOrdering/extensive testing ....... (Hit %s to break)\n", kBreakKeys);
    check(ndx_go(w.index, 0, 0, 0));
    check(ndx_skip(w.index, 0));
    for (uint32_t n = ndx_tag_recno(w.tag); n != 0; n = ndx_tag_recno(w.tag)) {
        check_block_entry(w, n, header, block_size, print_all, extensive);
        check(ndx_skip(w.index, 0));
    }
    progress_line("%10s %10s %10s\r", "", "", "");
}

void blocks_finish(BlockWorkTable& w, bool keep) {
    (void)dbf_close(w.table);
    (void)ndx_close(w.index);
    if (!keep) {
        check(ndx_delete(w.index));
        check(dbf_delete(w.table));
    }
    ndx_free(w.index);
    dbf_free(w.table);
    w.index = nullptr;
    w.table = nullptr;
}
