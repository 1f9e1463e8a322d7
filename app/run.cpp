#include "app/run.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/blocks.h"
#include "app/report.h"
#include "dbf/dbf.h"
#include "memo/memo.h"
#include "support/err.h"
#include "support/fname.h"
#include "support/fs.h"

namespace {

struct Counters {
    int32_t errors = 0;
    int32_t fixed = 0;
    int32_t memos = 0;
    int32_t blocks_used = 0;
};

int32_t add_wrapping(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

struct Run {
    const RunOptions& o;
    DbfTable* table = nullptr;
    MemoFile* memo = nullptr;
    MemoBlockHeader* header = nullptr;
    uint16_t block_size = 0;
    int32_t block_limit = 0;
    int32_t chain_start = 0;
    uint8_t table_version = 0;         // byte 0 of the table as read, before any forced kind
    std::vector<FieldDescriptor*> memo_fields;
    BlockWorkTable work;
    bool with_work = false;
    Counters n;
    bool record_changed = false;

    explicit Run(const RunOptions& options) : o(options) {}

    void open_table(const std::string& name);
    void open_memo();
    void thread_waste_blocks();
    void header_repairs();
    void scan();
    void judge(FieldDescriptor* field, int32_t record);
    void repair_memo(int32_t block);
    void rewrite_record();
    void summary();
    void clean_up();
};

void Run::open_table(const std::string& name) {
    table = dbf_alloc();
    if (table == nullptr) fatal();
    check(dbf_open(table, name.c_str(), o.fix_dbf ? 1 : 0));
    table_version = dbf_file_type(table);
    if (o.forced_kind != 0) dbf_set_file_type(table, o.forced_kind);
    dbf_print_info(table);
    for (int i = 0; i < dbf_field_count(table); ++i)
        if (fld_type(dbf_field(table, i)) == 'M') memo_fields.push_back(dbf_field(table, i));
    if (memo_fields.empty()) {
        err_set_code(ErrCode::Param);
        err_set_subject(nullptr);
        err_set_context("no memo fields in file");
        fatal();
    }
    fs_printf(kSlotStdout, "\t  # memo fields: %d\n", static_cast<int>(memo_fields.size()));
}

void Run::open_memo() {
    memo = memo_alloc();
    if (memo == nullptr) fatal();
    memo_set_name(memo, dbf_name(table));
    if (o.block_size_override != 0) memo_set_block_size(memo, o.block_size_override);
    std::string base = memo->name;
    strip_extension(base);
    check(memo_open(memo, base.c_str(), dbf_file_type(table), (o.fix_dbf || o.fix_memo) ? 1 : 0));
    block_size = memo_block_size(memo);
    header = memo_block_header(memo);
    err_set_subject(memo_name(memo));

    block_limit = o.block_limit != 0 ? o.block_limit : memo_total_blocks(memo);
    chain_start = memo_next_free(memo);
    memo_set_next_free(memo, block_limit);

    fs_printf(kSlotStdout, "\n");
    memo_print_info(memo, 0);
    fs_printf(kSlotStdout, "\n");
}

// Follows the memo file's chain of free blocks from the header's next free block
// and reports the first fault: a link outside the limit or to an unreadable block,
// a link into a block holding a memo, or a chain that does not end.
void Run::thread_waste_blocks() {
    progress_line("\tThreading waste blocks ........... (Hit %s to break)\n", kBreakKeys);
    MemoErrorClass finding = MemoErrorClass::None;
    int32_t current = chain_start;
    int32_t block = current;
    int32_t steps = 0;
    bool left = false;
    while (steps < block_limit) {
        block = current;
        if (current == block_limit || current == 0xFFFF) { left = true; break; }
        if (current > block_limit) { finding = MemoErrorClass::FreeLost; left = true; break; }
        progress_waste(current);
        if (memo_read_block(memo, current) != 0) { finding = MemoErrorClass::FreeLost; left = true; break; }
        current = static_cast<int32_t>(mblk_link(header));
        if (mblk_link(header) == kLinkInUse) { finding = MemoErrorClass::FreeUsed; left = true; break; }
        ++steps;
    }
    if (!left) finding = MemoErrorClass::FreeLoop;
    if (finding != MemoErrorClass::None) print_memo_line(header, 0, "waste", block, block_size, finding);
    progress_line("%10s %10s %10s\r", "", "", "");
    if (finding != MemoErrorClass::None && (o.fix_memo || o.fix_dbf)) {
        ++n.errors;
        ++n.fixed;
    }
}

void Run::header_repairs() {
    if (o.fix_dbf) {
        check(dbf_write_header(table));
        fs_printf(kSlotStdout, "\tDBF/data header updated and fixed.\n");
    }
    if (o.fix_memo || o.fix_dbf) {
        check(memo_write_setup(memo));
        fs_printf(kSlotStdout, "\tDBT/memo header updated and fixed.\n");
    }
}

void Run::repair_memo(int32_t block) {
    fs_printf(kSlotStdout, "\tWhat is the length of this memo (%u is a safe guess)? ",
              static_cast<unsigned>(static_cast<uint16_t>(block_size - 8)));
    std::string answer;
    if (fs_read_line(kSlotStdin, answer) <= 0) {
        // No answer can be read: the memo stays as it is.
        fs_printf(kSlotStdout, "\n");
        return;
    }
    int32_t length = parse_long(answer.c_str());
    if (length < 0) length = 0;
    mblk_set_length(header, length, block_size);
    err_set_subject(memo_name(memo));
    check(memo_write_block(memo, block));
    fs_printf(kSlotStdout, "\tErrors in DBT fixed.\n");
    ++n.fixed;
}

void Run::judge(FieldDescriptor* field, int32_t record) {
    progress_record(record, fld_name(field));

    const MemoPointer pointer = fld_memo_pointer(field, table_version);
    if (pointer.state == MemoPointer::State::Empty) return;   // no memo
    int32_t block = pointer.block;

    MemoErrorClass cls = MemoErrorClass::None;
    if (pointer.state == MemoPointer::State::Malformed) {
        mblk_set_length(header, 0, block_size);
        cls = MemoErrorClass::Lost;
    } else if (block >= block_limit) {
        cls = MemoErrorClass::Lost;
    } else if (!o.speed) {
        if (memo_read_block(memo, block) != 0)
            cls = MemoErrorClass::Lost;
        else if (mblk_link(header) != kLinkInUse || mblk_length(header) <= 0)
            cls = MemoErrorClass::Deleted;
        else if (int64_t{block} + mblk_blocks(header) > block_limit)
            cls = MemoErrorClass::TooBig;
    }

    const char* name = fld_name(field);
    if (cls != MemoErrorClass::None) print_memo_line(header, record, name, block, block_size, cls);
    if (with_work) blocks_add(work, record, name, block, header);
    if (cls == MemoErrorClass::None) {
        ++n.memos;
        n.blocks_used = add_wrapping(n.blocks_used, mblk_blocks(header));
        if (o.info_all) print_memo_line(header, record, name, block, block_size, cls);
    }
    if ((cls == MemoErrorClass::Deleted || cls == MemoErrorClass::Lost) && o.fix_dbf) {
        fld_clear_memo_pointer(field, table_version);
        record_changed = true;
    }
    if (cls == MemoErrorClass::TooBig && o.fix_memo) repair_memo(block);
    if (cls != MemoErrorClass::None) ++n.errors;
}

void Run::rewrite_record() {
    check(dbf_goto(table, -1, Whence::Current));
    check(dbf_write_record(table));
    check(dbf_goto(table, 0, Whence::Current));
    fs_printf(kSlotStdout, "\tErrors in DBF fixed.\n");
    ++n.fixed;
    record_changed = false;
}

void Run::scan() {
    check(dbf_goto(table, o.start_record, Whence::Start));
    progress_line("\tReading .......................... (Hit %s to break)\n", kBreakKeys);
    const int32_t count = dbf_record_count(table);
    for (int32_t r = o.start_record; r < count; ++r) {
        check(dbf_read_record(table));
        for (FieldDescriptor* f : memo_fields) judge(f, r + 1);
        if (record_changed) rewrite_record();
    }
    progress_line("%10s %-10.10s\r", "", "");
}

void Run::summary() {
    fs_printf(kSlotStdout, "\n\n");
    fs_printf(kSlotStdout, "\t     # of memos: %ld\n", static_cast<long>(n.memos));
    if (!o.speed) {
        fs_printf(kSlotStdout, "\t    blocks used: %ld\n", static_cast<long>(n.blocks_used));
        if (o.start_record == 0) {
            // Everything that is neither header nor sound memo, in 32-bit arithmetic.
            // The file counts in whole blocks, as its total blocks do: a file that
            // ends inside the last block of its last memo wastes nothing there.
            const uint32_t used = static_cast<uint32_t>(n.blocks_used) * block_size;
            const uint32_t extent = static_cast<uint32_t>(memo_total_blocks(memo)) * block_size;
            const auto wasted = static_cast<int32_t>(extent - used - memo_header_size(memo));
            const auto rounded = static_cast<int32_t>(static_cast<uint32_t>(wasted) + block_size - 1u);
            const int32_t wasted_blocks = block_size == 0 ? 0 : rounded / int32_t{block_size};
            fs_printf(kSlotStdout, "\t   wasted space: %ld byte(s) (%ld block(s))\n", static_cast<long>(wasted),
                      static_cast<long>(wasted_blocks));
        }
    }
    if (n.errors != 0) {
        fs_printf(kSlotStdout, "\t NOTE: Block info above may be wrong if errors exist\n");
        fs_printf(kSlotStdout, "\t   total errors: %ld %c\n", static_cast<long>(n.errors), 7);
        fs_printf(kSlotStdout, "\t    total fixed: %ld\n", static_cast<long>(n.fixed));
    }
}

void Run::clean_up() {
    (void)dbf_close(table);
    (void)memo_close(memo);
    if (with_work) blocks_finish(work, std::getenv("_BLOCKS") != nullptr);
    dbf_free(table);
    memo_free(memo);
    table = nullptr;
    memo = nullptr;
}

}  // namespace

int run_check(const RunOptions& options, const std::string& table_name) {
    Run run(options);
    run.open_table(table_name);
    run.open_memo();
    run.with_work = options.extensive || options.block_order;
    if (run.with_work) blocks_create(run.work, dbf_slot(run.table), memo_slot(run.memo));
    print_column_header();
    run.thread_waste_blocks();
    run.header_repairs();
    run.scan();
    if (run.with_work) blocks_pass(run.work, run.header, run.block_size, options.block_order, options.extensive);
    run.summary();
    run.clean_up();
    return 0;
}

int korvelin_main(int argc, char** argv) {
    RunOptions options;
    std::string table_name;
    parse_run_options(argc, argv, options, table_name);
    return run_check(options, table_name);
}
