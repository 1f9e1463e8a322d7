#include "app/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/blocks.h"
#include "app/json.h"
#include "app/report.h"
#include "app/restore.h"
#include "app/stop.h"
#include "check/check.h"
#include "dbf/dbf.h"
#include "memo/memo.h"
#include "salvage/salvage.h"
#include "support/err.h"
#include "support/fname.h"
#include "support/fs.h"
#include "support/mem.h"
#include "support/wrap.h"
#include "undo/undo.h"

namespace {

struct Counters {
    int32_t fixed = 0;
    int32_t memos = 0;
    int32_t blocks_used = 0;   // a 32-bit count: wraps as the summary's arithmetic does
};

using DbfTablePtr = std::unique_ptr<DbfTable, FreeWith<dbf_free>>;

// The undo file of a repair and the two slots whose ranges it records.
struct UndoWriter {
    UndoLog log;
    int table_slot = -1;
    bool open = false;
};

// The write hook: every batch of ranges goes to the undo file and is synced
// there before any of it is written to the table or memo file.
// It runs inside whatever operation made the batch go out, whose error state
// it keeps when it succeeds.
int record_batch(void* ctx, const FsRange* ranges, size_t count) {
    auto* u = static_cast<UndoWriter*>(ctx);
    const ErrCode code = err_code();
    const char* context = err_context();
    const char* subject = err_subject();
    const int reason = err_errno();
    for (size_t i = 0; i < count; ++i) {
        const FsRange& r = ranges[i];
        const int file = r.slot == u->table_slot ? 0 : 1;
        for (size_t done = 0; done < r.length;) {
            const size_t n = std::min<size_t>(r.length - done, kUndoMaxRange);
            if (undo_add(&u->log, file, r.offset + static_cast<int64_t>(done), r.before + done, r.after + done, n) != 0)
                return -1;
            done += n;
        }
    }
    if (undo_sync(&u->log) != 0) return -1;
    err_set_code(code, reason);
    err_set_context(context);
    err_set_subject(subject);
    return 0;
}

// What a judging of every memo found: the memos judged damaged (Deleted, Lost,
// Too big) and sound, and the first pointers that name a block (a block number
// other than 0, negative and beyond-limit ones included), for the trials of a
// misread memo file.
struct Tally {
    static constexpr size_t kTried = 100;
    int32_t damaged = 0;
    int32_t sound = 0;
    std::vector<int32_t> named;

    void add(const MemoPointer& pointer, const MemoVerdict& v) {
        if (!v.memo) return;
        if (v.cls == MemoErrorClass::None) ++sound;
        else ++damaged;
        if (pointer.state == MemoPointer::State::Block && pointer.block != 0 && named.size() < kTried)
            named.push_back(pointer.block);
    }
};

// The kinds a memo file is read as: any kind byte other than dBASE III and
// FoxPro reads as dBASE IV.
MemoKind reading_of(MemoKind kind) {
    return kind == MemoKind::Dbase3 || kind == MemoKind::Fox ? kind : MemoKind::Dbase4;
}

// What --salvage gathers: the blocks sound memos and the free chain hold, the
// pointers judged Deleted or Too big, and what was written.
struct RunSalvage {
    BlockMap held;
    std::vector<SalvagePointer> pointers;
    SalvageTotals totals;
    bool written = false;
};

struct Run {
    RunOptions o;                      // a refused repair runs on as a check: its repair switches go
    DbfTablePtr table;
    MemoFilePtr memo;
    std::optional<BlockWorkTable> work;   // with /X or /O
    bool live_order = false;           // the block order is judged in the scan (blocks_live_add)
    uint16_t block_size = 0;
    int32_t block_limit = 0;
    int32_t chain_start = 0;
    uint8_t table_version = 0;         // byte 0 of the table as read, before any forced kind
    MemoKind kind{};                   // of the memo file: the forced kind, else the one the version byte names
    std::vector<FieldDescriptor*> memo_fields;
    // The record the scan judges: the record buffer, or a record of a batch
    // viewed where the table's bytes lie; record_moved when the table was read
    // elsewhere since (the view is gone, the record buffer holds the record).
    const uint8_t* scan_record = nullptr;
    bool record_moved = false;
    bool chain_sound = true;           // the threading pass found no fault in the free chain
    Counters n;
    bool record_changed = false;
    UndoWriter undo;
    std::string undo_path;             // the undo file; empty without one
    std::string undo_shown;            // what the summary says of it
    Tally scan_tally;                  // the record scan's judgements
    std::optional<std::string> diagnosis;   // the line a misread memo file gets before the summary
    std::optional<Tally> refused;      // the judgements for which the repairs were refused
    // With --salvage: the blocks sound memos cover and the free chain holds, the
    // pointers judged Deleted or Too big, until the salvage is written.
    std::optional<RunSalvage> salvage;

    explicit Run(const RunOptions& options) : o(options) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The end of a run that reached its end or was stopped: closes the table,
    // then the memo file (a failed close changes nothing of the run's output),
    // then finishes the work files (fatal when one cannot be deleted).
    void close();
    // The end of a run after a fatal error: the table and the memo file stay open
    // and their buffered bytes are written out with the fatal report, as they
    // stood; the work files stay as they are with _BLOCKS set, else they go.
    void abandon() noexcept;

    void open_table(const std::string& name);
    void describe_table();
    void open_memo();
    std::optional<MemoBlockHeader> read_block_header(int32_t block);
    void thread_waste_blocks();
    void start_undo();
    void finish_undo();
    void end_undo() noexcept;
    void sync_repairs();
    Tally judge_all(MemoFile* m, int32_t limit, bool for_salvage = false);
    MemoKind own_kind() const;
    bool kind_forced_away() const;
    MemoFilePtr open_own_memo();
    bool fits_at(MemoFile* m, MemoKind reading, int32_t block, uint16_t size);
    std::optional<std::string> diagnose(const Tally& t, bool kind_refused);
    void look();
    void header_repairs();
    void scan();
    MemoVerdict judge_pointer(const MemoPointer& pointer);
    void judge(FieldDescriptor* field, const uint8_t* value, int32_t record);
    void add_to_work(FieldDescriptor* field, int32_t record, const MemoVerdict& v);
    void make_work_records(FieldDescriptor* field, int32_t record);
    void salvage_note(const MemoVerdict& v, int32_t record, const char* field);
    void salvage_look(int32_t from, int32_t to);
    void write_salvage();
    void repair_memo(int32_t block, MemoBlockHeader header);
    int32_t next_header_in_use(int32_t block);
    void rewrite_record();
    void summary();
    void report(int32_t record, const char* field, int32_t block, const std::optional<MemoBlockHeader>& read,
                MemoErrorClass cls, char field_type = 0) const;
};

// Locks a file of the run for the whole run, without waiting: a write lock on
// a file the run may write, else a read lock.  Another process's conflicting
// lock (another repair, or a check beside a repair) stops the run before
// anything is written, with the system's reason.
void lock_file(int slot, bool write, const char* name) {
    if (fs_lock(slot, write) == 0) return;
    err_set_code(ErrCode::Lock, errno);
    err_set_subject(name);
    err_set_context(nullptr);
    fatal();
}

void Run::open_table(const std::string& name) {
    table.reset(dbf_alloc());
    if (table == nullptr) fatal();
    const int opened = dbf_open(table.get(), name.c_str(), o.fix_dbf ? OpenFor::Update : OpenFor::Reading);
    report_set_table(dbf_name(table.get()));
    if (opened != 0) {
        // A header that agrees with no reading of the file: the description and
        // what differs come before the report.
        if (err_code() == ErrCode::Layout) describe_table();
        fatal();
    }
    // With /T alone the table is only read (and opened read-only): a read lock.
    lock_file(dbf_slot(table.get()), o.fix_dbf, dbf_name(table.get()));
    table_version = dbf_file_type(table.get());
    kind = o.forced_kind != 0             ? MemoKind{o.forced_kind}
                : dbf_later_fox(table_version) ? MemoKind::Fox
                                               : MemoKind{table_version};
    // A forced kind becomes the version byte a header rewrite stores, except in a
    // table of the later FoxPro form and in a dBASE II table: their version byte
    // names the table, not the memo file (in a dBASE II table it names the header's
    // form, and another one would rewrite its 8 bytes in the 32-byte form).
    constexpr uint8_t kDbase2 = 2;
    if (o.forced_kind != 0 && !dbf_later_fox(table_version) && table_version != kDbase2)
        dbf_set_file_type(table.get(), o.forced_kind);
    describe_table();
    for (int i = 0; i < dbf_field_count(table.get()); ++i)
        if (fld_is_memo(dbf_field(table.get(), i), table_version)) memo_fields.push_back(dbf_field(table.get(), i));
    if (memo_fields.empty()) {
        err_set_code(ErrCode::Param);
        err_set_subject(dbf_name(table.get()));
        err_set_context("no memo fields in file");
        fatal();
    }
    if (!o.json) fs_printf(kSlotStdout, "\t  # memo fields: %d\n", static_cast<int>(memo_fields.size()));
}

namespace {

// The text of a table error line.
std::string table_error_text(const DbfFinding& f) {
    char text[96];
    switch (f.what) {
        case DbfFinding::What::HeaderLength:
            std::snprintf(text, sizeof text, "header length %u, its fields give %u", f.first, f.second);
            break;
        case DbfFinding::What::RecordLength:
            std::snprintf(text, sizeof text, "record length %u, its fields give %u", f.first, f.second);
            break;
        case DbfFinding::What::CountPastEnd:
            std::snprintf(text, sizeof text, "the header counts %u records, the file holds %u", f.first, f.second);
            break;
        case DbfFinding::What::RecordsAfter:
            std::snprintf(text, sizeof text, "the file holds %u records after the %u the header counts", f.first,
                          f.second);
            break;
    }
    return text;
}

}  // namespace

// The table's description (the header's own values), then each value of the
// header that its fields and the file size do not bear out.
void Run::describe_table() {
    if (!o.json) dbf_print_info(table.get(), kSlotStdout);
    for (const DbfFinding& f : dbf_findings(table.get())) print_table_error(table_error_text(f));
}

void Run::open_memo() {
    memo.reset(memo_alloc());
    if (memo == nullptr) fatal();
    memo_set_name(memo.get(), dbf_name(table.get()));
    std::string base = memo->name;
    strip_extension(base);
    check(memo_open(memo.get(), base.c_str(), kind, (o.fix_dbf || o.fix_memo) ? OpenFor::Update : OpenFor::Reading,
                    o.block_size_override));
    lock_file(memo_slot(memo.get()), o.fix_dbf || o.fix_memo, memo_name(memo.get()));
    block_size = memo_block_size(memo.get());
    err_set_subject(memo_name(memo.get()));

    block_limit = o.block_limit != 0 ? o.block_limit : memo_total_blocks(memo.get());
    chain_start = memo_next_free(memo.get());
    memo_set_next_free(memo.get(), block_limit);
    if (o.salvage) {
        // One bit for every block of the file below the limit: sound memos and
        // the free chain lie there.
        salvage.emplace();
        const int64_t file_blocks =
            block_size == 0 ? 0 : (int64_t{memo_file_size(memo.get())} + block_size - 1) / block_size;
        check(salvage_map_alloc(salvage->held, static_cast<int32_t>(std::min<int64_t>(block_limit, file_blocks))));
        err_set_subject(memo_name(memo.get()));
    }

    if (!o.json) {
        fs_printf(kSlotStdout, "\n");
        memo_print_info(memo.get(), kSlotStdout, MemoInfo::Full);
        fs_printf(kSlotStdout, "\n");
    }
}

// A raw read of memo file m's block bytes that the system refused: fatal.
[[noreturn]] void refused_read(MemoFile* m) {
    err_set_code(ErrCode::Read, fs_errno());
    err_set_context("block header");
    err_set_subject(memo_name(m));
    fatal();
}

// The header of a block of memo file m, read into h, or none when it cannot be
// read: its position cannot be reached, or the file ends before its header is
// whole.  A read the system refuses says nothing of the block, so nothing is
// judged from it: the run stops there with a fatal report naming the memo file.
void read_header_into(MemoFile* m, int32_t block, std::optional<MemoBlockHeader>& h) {
    if (memo_read_block(m, block, &h.emplace()) != 0) {
        if (err_errno() != 0) {
            err_set_subject(memo_name(m));
            fatal();
        }
        h.reset();
    }
}

// The same, returned.
std::optional<MemoBlockHeader> header_of(MemoFile* m, int32_t block) {
    std::optional<MemoBlockHeader> h;   // read into where it is returned
    read_header_into(m, block, h);
    return h;
}

std::optional<MemoBlockHeader> Run::read_block_header(int32_t block) { return header_of(memo.get(), block); }

// A report line shows the block header read for it, or "?" where none was.
void Run::report(int32_t record, const char* field, int32_t block, const std::optional<MemoBlockHeader>& read,
                 MemoErrorClass cls, char field_type) const {
    ReportLine line{record, field, block, mblk_position(block, block_size), std::nullopt, cls, field_type};
    if (read) line.read = ReportBlock{read->kind, read->length, read->blocks};
    print_memo_line(line);
}

// Follows the memo file's chain of free blocks from the header's next free block
// and reports the first fault: a link outside the limit or to an unreadable block,
// a link into a block holding a memo, or a chain that does not end (check_free_walk).
// Its line shows the block header as the pass last read it.
void Run::thread_waste_blocks() {
    progress_line("\tThreading waste blocks ........... (Hit %s to break)\n", kBreakKeys);
    FreeWalk walk;
    walk.read = [this](int32_t block) { return read_block_header(block); };
    // The walk looks for a stop signal at every link it reaches within the limit.
    walk.at_link = [](int32_t) { stop_point(Pass::Other); };
    walk.at_block = [](int32_t block) { progress_waste(block); };
    walk.held = [this](int32_t block) {
        if (salvage) salvage_map_mark(salvage->held, block, 1);   // a block the free chain holds
    };
    walk.round = [](const std::vector<int32_t>& loop, size_t from, int64_t count) {
        progress_waste_round(loop, from, count);
    };
    const FreeWalkEnd end = check_free_walk(chain_start, block_limit, walk);
    const MemoErrorClass finding = end.finding;
    chain_sound = finding == MemoErrorClass::None;
    // A report line reads ten bytes of its field name: the name is given padded.
    if (finding != MemoErrorClass::None) report(0, "waste     ", end.block, end.last, finding);
    progress_line("%10s %10s %10s\r", "", "", "");
    if (finding != MemoErrorClass::None && (o.fix_memo || o.fix_dbf)) ++n.fixed;
}

// Right before the first write of a repair: the undo file (refusing one that
// is there already), and from here on every write to the table and memo file
// goes through, each batch recorded in the undo file first.
void Run::start_undo() {
    if (o.fix_dbf) fs_set_write_through(dbf_slot(table.get()));
    fs_set_write_through(memo_slot(memo.get()));
    if (o.no_undo) {
        undo_shown = "none (--no-undo)";
        return;
    }
    undo_path = o.undo_file.empty() ? std::string(dbf_name(table.get())) + ".undo" : o.undo_file;
    undo.table_slot = o.fix_dbf ? dbf_slot(table.get()) : -1;
    const UndoSource files[kUndoFiles] = {
        {dbf_slot(table.get()), dbf_name(table.get()), table->header_length},
        {memo_slot(memo.get()), memo_name(memo.get()), memo_header_size(memo.get())},
    };
    const char* subject = err_subject();
    check(undo_create(&undo.log, undo_path.c_str(), files));
    err_set_subject(subject);   // memo block operations name the memo file
    undo.open = true;
    undo_shown = undo_path;
    fs_set_write_hook(record_batch, &undo, undo.log.name.c_str());
}

// Everything queued reaches the table and memo file, which are synced.
void Run::sync_repairs() {
    const auto sync = [](int slot, const char* name) {
        err_set_code(ErrCode::None);
        err_set_subject(name);
        err_set_context("sync");
        if (fs_sync(slot) == 0) return;
        err_set_code(ErrCode::Write, fs_errno());
        fatal();
    };
    if (o.fix_dbf) sync(dbf_slot(table.get()), dbf_name(table.get()));
    sync(memo_slot(memo.get()), memo_name(memo.get()));
}

// The undo file is synced and closed; one that recorded nothing is removed
// (there is nothing to give back, and it would stop the next repair).
void Run::finish_undo() {
    if (!undo.open) return;
    fs_set_write_hook(nullptr, nullptr, nullptr);
    undo.open = false;
    if (undo.log.entries == 0) {
        check(undo_discard(&undo.log));
        undo_shown = "none (nothing was changed)";
        return;
    }
    check(undo_close(&undo.log));
}

// Judges every memo from the start record on as a run without repair switches
// does (under /S as /S does), in the memo file m read with the limit given,
// printing and writing nothing.  A record that cannot be read is fatal.
Tally Run::judge_all(MemoFile* m, int32_t limit, bool for_salvage) {
    Tally t;
    check(dbf_goto(table.get(), o.start_record, Whence::Start));
    const int32_t count = dbf_record_count(table.get());
    for (int32_t r = o.start_record; r < count; ++r) {
        stop_point(Pass::Scan);
        check(dbf_read_record(table.get()));
        for (FieldDescriptor* f : memo_fields) {
            const MemoPointer pointer = fld_memo_pointer(f, table_version);
            std::optional<MemoBlockHeader> read;
            if (const std::optional<int32_t> block = check_memo_block(pointer, limit, o.speed))
                read = header_of(m, *block);
            const MemoVerdict v = check_memo(pointer, limit, o.speed, read, memo_block_size(m), memo_file_size(m));
            t.add(pointer, v);
            // The look at the run's own memo file is what the salvage notes.
            if (for_salvage && v.memo) salvage_note(v, r + 1, fld_name(f));
        }
    }
    return t;
}

// The kind of memo file the table's version byte gives.
MemoKind Run::own_kind() const { return dbf_later_fox(table_version) ? MemoKind::Fox : MemoKind{table_version}; }

// /3, /4 or /7 reads the memo file as another kind than the table's own.
bool Run::kind_forced_away() const {
    return o.forced_kind != 0 && reading_of(MemoKind{o.forced_kind}) != reading_of(own_kind());
}

// The table's own memo file, of its own kind and at its header's block size,
// opened to be read only and unlocked (it may be the very file the run has
// locked); none when it cannot be opened.
MemoFilePtr Run::open_own_memo() {
    MemoFilePtr m(memo_alloc());
    if (m == nullptr) fatal();
    memo_set_name(m.get(), dbf_name(table.get()));
    std::string base = m->name;
    strip_extension(base);
    m->slot = -1;
    const bool opened = memo_open(m.get(), base.c_str(), own_kind(), OpenFor::Reading) == 0;
    // Its header read refused by the system says nothing of the file either.
    const bool refused = !opened && err_code() == ErrCode::Read && err_errno() != 0;
    if (!opened && m->slot >= kFirstFileSlot) (void)fs_close(m->slot);
    if (refused) fatal();
    err_set_subject(memo_name(memo.get()));
    return opened ? std::move(m) : nullptr;
}

// Whether the pointer to block fits the memo file m read as the kind reading
// with blocks of size bytes (check_fits; for a dBASE III reading, text ended by
// a 0x1A inside the file, or an FF FF memo ending inside it).
bool Run::fits_at(MemoFile* m, MemoKind reading, int32_t block, uint16_t size) {
    const int64_t pos = mblk_position(block, size);
    const int64_t file_size = memo_file_size(m);
    if (block < 0 || pos >= file_size) return false;
    if (reading == MemoKind::Dbase3) {
        const std::optional<MemoBlockHeader> read = header_of(m, block);
        if (!read) return false;
        const MemoBlockHeader& h = *read;
        if (h.kind == MemoKind::Dbase3) return !h.unterminated;
        return mblk_link(&h) == kLinkInUse && mblk_length(&h) >= 0 && pos + mblk_extent(&h) <= file_size;
    }
    uint8_t b[mblk_hdr::kSize];
    if (pos + int64_t{mblk_hdr::kSize} > file_size || fs_seek(memo_slot(m), static_cast<int32_t>(pos), Whence::Start) < 0)
        return false;
    const int32_t got = fs_read(memo_slot(m), b, sizeof b);
    if (got < 0) refused_read(m);   // as for a block header: no judgement
    if (got != static_cast<int32_t>(sizeof b)) return false;
    return check_fits(reading, b, pos, file_size);
}

// The diagnosis of a memo file that looks misread (or whose forced kind was
// refused): the table's own kind when it was forced away and its own memo file
// fits at least 90 of each 100 pointers tried; else the usual block size that
// fits most of them (the smallest on a tie), when it fits at least 90 of each
// 100.  Never under /S (no block is read) nor for a dBASE III reading.
std::optional<std::string> Run::diagnose(const Tally& t, bool kind_refused) {
    if (o.speed || reading_of(kind) == MemoKind::Dbase3 || t.named.empty()) return std::nullopt;
    const bool misread = check_misread(t.damaged, t.sound);
    if (!misread && !kind_refused) return std::nullopt;
    const auto tried = static_cast<int64_t>(t.named.size());
    if (kind_forced_away()) {
        if (MemoFilePtr own = open_own_memo()) {
            int64_t fits = 0;
            for (const int32_t b : t.named) fits += fits_at(own.get(), reading_of(own_kind()), b, memo_block_size(own.get())) ? 1 : 0;
            (void)memo_close(own.get());
            err_set_subject(memo_name(memo.get()));
            if (check_mostly(fits, tried)) {
                const char letter = o.forced_kind == 0x83 ? '3' : o.forced_kind == 0xF5 ? '7' : '4';
                char line[96];
                std::snprintf(line, sizeof line, "\t      diagnosis: the memos fit the table's own memo file kind; run without /%c\n",
                              letter);
                return std::string(line);
            }
        }
    }
    if (!misread) return std::nullopt;
    uint16_t best = 0;
    int64_t best_fits = -1;
    for (const uint16_t size : kUsualBlockSizes) {
        if (size == block_size) continue;
        int64_t fits = 0;
        for (const int32_t b : t.named) fits += fits_at(memo.get(), reading_of(kind), b, size) ? 1 : 0;
        if (fits > best_fits) {
            best = size;
            best_fits = fits;
        }
    }
    if (!check_mostly(best_fits, tried)) return std::nullopt;
    char line[160];
    std::snprintf(line, sizeof line,
                  "\t      diagnosis: the memos fit block size %d, not %d (/R%d reads them; /R%d /T also writes it "
                  "into the memo file header)\n",
                  best, block_size, best, best);
    return std::string(line);
}

// Before a repair writes anything it judges every memo.  When the memos look
// misread (at least 8 damaged and more than sound), or a forced kind finds at
// least 8 damaged and more than the table's own memo file kind does, it
// repairs nothing unless --force: the run goes on as a check, and ends with the
// refusal and status 2.
void Run::look() {
    const Tally t = judge_all(memo.get(), block_limit, true);
    bool kind_refused = false;
    if (kind_forced_away() && t.damaged >= 8) {
        if (MemoFilePtr own = open_own_memo()) {
            const int32_t limit = o.block_limit != 0 ? o.block_limit : memo_total_blocks(own.get());
            const Tally own_tally = judge_all(own.get(), limit);
            (void)memo_close(own.get());
            err_set_subject(memo_name(memo.get()));
            kind_refused = t.damaged > own_tally.damaged;
        }
    }
    diagnosis = diagnose(t, kind_refused);
    if (o.force || !(check_misread(t.damaged, t.sound) || kind_refused)) return;
    refused = t;
    o.fix_dbf = o.fix_memo = false;
    n.fixed = 0;   // the free chain's finding: a check counts it as no repair
}

void Run::header_repairs() {
    if (o.fix_dbf) {
        check(dbf_write_header(table.get()));
        print_repair("DBF/data header updated and fixed.");
        // The rewrite stores the lengths the fields give and the count the file holds.
        for (const DbfFinding& f : dbf_findings(table.get()))
            if (f.rewritten) ++n.fixed;
    }
    if (o.fix_memo || o.fix_dbf) {
        // A sound chain of free blocks is kept: the rewrite stores its start as
        // read.  After a fault it stores the file's end, its size in whole
        // blocks, which ends the chain: the next writer appends there.  (The
        // block limit of /L is no place for it: below the end it would have the
        // next writer overwrite memos in use, beyond it leave a gap.)
        // A file shorter than the 32 bytes the rewrite writes ends after them.
        const int64_t end = std::max<int64_t>(memo_file_size(memo.get()), kMemoFileHeaderBytes);
        const auto end_blocks = block_size == 0 ? 0 : static_cast<int32_t>((end + block_size - 1) / block_size);
        memo_set_next_free(memo.get(), chain_sound ? chain_start : end_blocks);
        check(memo_write_setup(memo.get()));
        print_repair("DBT/memo header updated and fixed.");
    }
}

// The first block after block, up to the last one a guess for its memo could
// reach, whose first 8 bytes are a block header in use; -1 when none is (or
// the bytes cannot be had: the guess is only a help).  A read the system
// refuses stops the run, as everywhere.
int32_t Run::next_header_in_use(int32_t block) {
    const int32_t reach = check_guess_reach(block, block_size, memo_file_size(memo.get()), block_limit);
    const int slot = memo_slot(memo.get());
    uint8_t b[mblk_hdr::kSize];
    for (int32_t next = block + 1; next > block && next <= reach; ++next) {
        stop_point(Pass::Scan);
        const int64_t at = mblk_position(next, block_size);
        if (at > INT32_MAX || fs_seek(slot, static_cast<int32_t>(at), Whence::Start) < 0) return -1;
        const int32_t got = fs_read(slot, b, sizeof b);
        if (got < 0) refused_read(memo.get());
        if (got != static_cast<int32_t>(sizeof b)) return -1;
        if (check_header_in_use(memo_kind(memo.get()), b)) return next;
    }
    return -1;
}

// The length question of a memo that is too big.  Only an answer that fits the
// memo (its block starts after the memo file's own header, and it ends inside
// the memo file and inside the block limit) is written, 0 too.
void Run::repair_memo(int32_t block, MemoBlockHeader header) {
    const int32_t file_size = memo_file_size(memo.get());
    const int32_t next = header.kind == MemoKind::Dbase3 ? -1 : next_header_in_use(block);
    const int32_t guess = check_guess(header, block, block_size, file_size, block_limit, next);
    // With --json standard output holds only JSON lines: the question, and what
    // becomes of an answer not taken, go to standard error.
    const int ask = o.json ? kSlotStderr : kSlotStdout;
    fs_printf(ask, "\tWhat is the length of this memo (%u is a safe guess)? ", static_cast<unsigned>(guess));
    std::string line;
    if (fs_read_line(kSlotStdin, line) <= 0) {
        // A stop signal ends the wait at once; the memo stays as it is.
        stop_point(Pass::Scan);
        // No answer can be read: the memo stays as it is.
        fs_printf(ask, "\n");
        return;
    }
    const std::optional<int32_t> length = check_length_answer(line);
    if (!length || !check_length_fits(header, block, block_size, file_size, block_limit, *length)) {
        fs_printf(ask, "\tAnswer not taken: memo left as it is.\n");
        return;
    }
    mblk_set_length(&header, *length, block_size);
    err_set_subject(memo_name(memo.get()));
    check(memo_write_block(memo.get(), block, header));
    print_repair("Errors in DBT fixed.");
    ++n.fixed;
}

// The memo a pointer names, judged from the block header read for it (read
// into the verdict and judged there).
MemoVerdict Run::judge_pointer(const MemoPointer& pointer) {
    MemoVerdict v;
    if (const std::optional<int32_t> block = check_memo_block(pointer, block_limit, o.speed))
        read_header_into(memo.get(), *block, v.read);
    check_memo_in(v, pointer, block_limit, o.speed, memo_block_size(memo.get()), memo_file_size(memo.get()));
    return v;
}

// Judges the memo pointer of field held at value (where the field's value lies
// in the record the scan judges).
void Run::judge(FieldDescriptor* field, const uint8_t* value, int32_t record) {
    progress_record(record, fld_name(field));

    const MemoPointer pointer = fld_memo_pointer_at(field, value, table_version);
    const MemoVerdict v = judge_pointer(pointer);
    scan_tally.add(pointer, v);
    if (!v.memo) return;

    const char* name = fld_name(field);
    if (salvage) salvage_note(v, record, name);
    const char type = fld_type(field);
    if (v.cls != MemoErrorClass::None) report(record, name, v.block, v.read, v.cls, type);
    if (v.cls == MemoErrorClass::None) {
        // Only sound memos take part in the block order: what the others' headers
        // say is not to be trusted.
        if (work) add_to_work(field, record, v);
        ++n.memos;
        n.blocks_used = wrap32(int64_t{n.blocks_used} + (v.read ? v.read->blocks : 0));
        if (o.info_all) report(record, name, v.block, v.read, v.cls, type);
    }
    if ((v.cls == MemoErrorClass::Deleted || v.cls == MemoErrorClass::Lost) && o.fix_dbf) {
        fld_clear_memo_pointer(field, table_version);
        record_changed = true;
    }
    if (v.cls == MemoErrorClass::TooBig && o.fix_memo) repair_memo(v.block, *v.read);
}

// A sound memo goes to the block order: judged at once while the scan can
// (live_order), else as a work record.
void Run::add_to_work(FieldDescriptor* field, int32_t record, const MemoVerdict& v) {
    const MemoKind kind = v.read ? v.read->kind : MemoKind{};   // no header is read under /S
    const int32_t length = v.read ? v.read->length : 0;
    const char* name = fld_name(field);
    if (live_order && blocks_live_add(*work, record, name, v.block, kind, length)) return;
    if (live_order) {
        live_order = false;
        make_work_records(field, record);
    }
    blocks_add(*work, record, name, v.block, kind, length);
}

// The block order could not be judged in the scan after all: the work records
// of the sound memos before this field of this record are made, from the memos
// judged again as the scan judged them (it repaired nothing), and the scan goes
// on where it was, the record read again.
void Run::make_work_records(FieldDescriptor* field, int32_t record) {
    check(dbf_goto(table.get(), o.start_record, Whence::Start));
    for (int32_t r = o.start_record; r < record; ++r) {
        stop_point(Pass::Scan);
        check(dbf_read_record(table.get()));
        for (FieldDescriptor* f : memo_fields) {
            if (r + 1 == record && f == field) break;
            const MemoVerdict v = judge_pointer(fld_memo_pointer(f, table_version));
            if (v.memo && v.cls == MemoErrorClass::None) add_to_work(f, r + 1, v);   // no longer live
        }
    }
    // The record buffer holds this record again: the scan judges its other
    // fields there.
    scan_record = dbf_record_buffer(table.get());
    record_moved = true;
}

// What the salvage takes from one judged memo: the blocks a sound memo covers,
// or a Deleted or Too big pointer with the header read for it.
void Run::salvage_note(const MemoVerdict& v, int32_t record, const char* field) {
    if (!salvage || salvage->written) return;
    if (v.cls == MemoErrorClass::None) {
        std::optional<MemoBlockHeader> h = v.read;
        if (!h && o.speed) {
            // /S reads no header to judge; the blocks a sound memo covers still come
            // from its header, or, when it cannot be read, its first block alone.
            const std::optional<MemoBlockHeader> read = read_block_header(v.block);
            if (read && mblk_link(&*read) == kLinkInUse && mblk_length(&*read) >= 0) h = read;
            err_set_code(ErrCode::None);
        }
        salvage_map_mark(salvage->held, v.block, h ? mblk_blocks(&*h) : 1);
    } else if ((v.cls == MemoErrorClass::Deleted || v.cls == MemoErrorClass::TooBig) && v.read) {
        SalvagePointer p;
        p.record = record;
        std::strncpy(p.field, field, sizeof p.field - 1);
        p.block = v.block;
        p.why = v.cls == MemoErrorClass::Deleted ? SalvageWhy::Deleted : SalvageWhy::TooBig;
        p.read = *v.read;
        try {
            salvage->pointers.push_back(p);
        } catch (const std::bad_alloc&) {
            err_set_code(ErrCode::Alloc);
            err_set_context("salvage pointers");
            fatal();
        }
    }
}

// Judges the memos of records from to to - 1 for the salvage alone: nothing is
// printed, counted or written, and only the sound memos count.  The records
// before the start record (/J) are judged so, for the sound memos they hold are
// no orphans.
void Run::salvage_look(int32_t from, int32_t to) {
    if (from >= to) return;
    check(dbf_goto(table.get(), from, Whence::Start));
    for (int32_t r = from; r < to; ++r) {
        stop_point(Pass::Scan);
        check(dbf_read_record(table.get()));
        for (FieldDescriptor* f : memo_fields) {
            const MemoVerdict v = judge_pointer(fld_memo_pointer(f, table_version));
            if (v.memo && v.cls == MemoErrorClass::None) salvage_note(v, r + 1, fld_name(f));
        }
    }
}

// Writes the salvage directory from what the scan (or the look) noted.
void Run::write_salvage() {
    if (!salvage || salvage->written) return;
    SalvageSource src;
    src.name = memo_name(memo.get());
    src.slot = memo_slot(memo.get());
    src.kind = memo_kind(memo.get());
    src.block_size = block_size;
    src.header_size = memo_header_size(memo.get());
    src.file_size = memo_file_size(memo.get());
    src.block_limit = block_limit;
    check(salvage_write(src, salvage->held, std::move(salvage->pointers), o.salvage_dir.c_str(), &salvage->totals));
    salvage->pointers = {};
    salvage->written = true;
    err_set_subject(memo_name(memo.get()));
}

void Run::rewrite_record() {
    check(dbf_goto(table.get(), -1, Whence::Current));
    check(dbf_write_record(table.get()));
    check(dbf_goto(table.get(), 0, Whence::Current));
    print_repair("Errors in DBF fixed.");
    ++n.fixed;
    record_changed = false;
}

void Run::scan() {
    check(dbf_goto(table.get(), o.start_record, Whence::Start));
    progress_line("\tReading .......................... (Hit %s to break)\n", kBreakKeys);
    const int32_t count = dbf_record_count(table.get());
    // A scan that rewrites no record reads them in batches of up to 16 KiB,
    // each judged where the batch lies (the file's buffer or mapping, else a
    // copy); one that does reads them one by one into the record buffer, the
    // rewrite going where the last one was read.
    constexpr uint16_t kBatchBytes = 16384;
    const uint16_t length = dbf_record_length(table.get());
    const uint16_t most = o.fix_dbf || length == 0 ? 1 : static_cast<uint16_t>(std::max(1, kBatchBytes / length));
    std::vector<uint8_t> spare;
    if (most > 1) spare.resize(size_t{most} * length);
    std::vector<size_t> offsets;   // of the memo fields' values in a record
    for (const FieldDescriptor* f : memo_fields) offsets.push_back(dbf_value_offset(table.get(), f));
    const size_t fields = memo_fields.size();
    const uint8_t* batch = nullptr;
    int32_t batch_first = 0, batch_count = 0;   // the records the batch holds
    bool damaged_run = false;   // the record before was damaged
    for (int32_t r = o.start_record; r < count; ++r) {
        stop_point(Pass::Scan);
        if (spare.empty()) {
            check(dbf_read_record(table.get()));
            scan_record = dbf_record_buffer(table.get());
        } else {
            if (r >= batch_first + batch_count) {
                batch_first = r;
                batch_count = std::min<int32_t>(most, count - r);
                // The look for a misread memo file, or work records made from
                // the memos judged again, may have moved the table on.
                check(dbf_goto(table.get(), r, Whence::Start));
                check(dbf_view_records(table.get(), spare.data(), static_cast<uint16_t>(batch_count), &batch));
            }
            scan_record = batch + size_t(r - batch_first) * length;
        }
        // Every record starts with its deletion flag, blank or *: any other byte
        // (a zeroed sector gives 0) marks the record damaged.  One line for a
        // run of them; its memo fields are judged all the same.
        const uint8_t flag = scan_record[0];
        const bool damaged = flag != ' ' && flag != '*';
        if (damaged && !damaged_run) print_damaged_record(r + 1, flag);
        damaged_run = damaged;
        for (size_t i = 0; i < fields; ++i) judge(memo_fields[i], scan_record + offsets[i], r + 1);
        if (record_changed) rewrite_record();
        if (record_moved) {   // the batch is no longer where it was viewed: the next record starts one
            record_moved = false;
            batch_count = 0;
        }
    }
    progress_line("%10s %-10.10s\r", "", "");
}

void Run::summary() {
    JsonSummary v;
    v.memos = n.memos;
    if (!o.speed) {
        v.blocks_used = n.blocks_used;
        if (o.start_record == 0) {
            // Everything that is neither header nor sound memo, in 32-bit arithmetic.
            // The file counts in whole blocks, as its total blocks do: a file that
            // ends inside the last block of its last memo wastes nothing there.
            const int64_t used = int64_t{n.blocks_used} * block_size;
            const int64_t extent = int64_t{memo_total_blocks(memo.get())} * block_size;
            const int32_t wasted = wrap32(extent - used - memo_header_size(memo.get()));
            const int32_t rounded = wrap32(int64_t{wasted} + block_size - 1);
            v.wasted_bytes = wasted;
            v.wasted_blocks = block_size == 0 ? 0 : rounded / int32_t{block_size};
        }
    }
    // Every finding line counts: the table's, the free chain's, the scan's and the block order's.
    v.errors = report_findings();
    v.fixed = n.fixed;
    const bool repair = o.fix_dbf || o.fix_memo;
    if (repair) {
        sync_repairs();
        finish_undo();
        if (!undo_path.empty() && undo_shown == undo_path) v.undo_file = undo_path;
    }
    v.repairs_refused = refused.has_value();
    if (salvage) v.salvaged = JsonSalvaged{salvage->totals.memos, salvage->totals.bytes, o.salvage_dir};
    if (o.json) {
        v.table = dbf_name(table.get());
        v.table_version = table_version;   // as read: a forced kind is not the table's
        v.memo = memo_name(memo.get());
        v.memo_kind = kind_word(memo_kind(memo.get()));
        json_summary(v);
        return;
    }

    fs_printf(kSlotStdout, "\n\n");
    if (diagnosis) fs_printf(kSlotStdout, "%s", diagnosis->c_str());
    fs_printf(kSlotStdout, "\t     # of memos: %ld\n", static_cast<long>(v.memos));
    if (v.blocks_used) fs_printf(kSlotStdout, "\t    blocks used: %ld\n", static_cast<long>(*v.blocks_used));
    if (v.wasted_bytes)
        fs_printf(kSlotStdout, "\t   wasted space: %ld byte(s) (%ld block(s))\n", static_cast<long>(*v.wasted_bytes),
                  static_cast<long>(*v.wasted_blocks));
    if (salvage)
        fs_printf(kSlotStdout, "\t      salvaged: %d memo(s), %lld byte(s) into %s\n", static_cast<int>(salvage->totals.memos),
                  static_cast<long long>(salvage->totals.bytes), o.salvage_dir.c_str());
    if (v.errors != 0) {
        fs_printf(kSlotStdout, "\t NOTE: Block info above may be wrong if errors exist\n");
        fs_printf(kSlotStdout, "\t   total errors: %ld %c\n", static_cast<long>(v.errors), 7);
        fs_printf(kSlotStdout, "\t    total fixed: %ld\n", static_cast<long>(n.fixed));
    }
    if (repair) fs_printf(kSlotStdout, "\t      undo file: %s\n", undo_shown.c_str());
    if (refused)
        fs_printf(kSlotStdout,
                  "\tRepairs refused: %d of %d memos look damaged; nothing was written (--force repairs anyway).\n",
                  static_cast<int>(refused->damaged), static_cast<int>(refused->damaged + refused->sound));
}

void Run::close() {
    if (table != nullptr) (void)dbf_close(table.get());
    table.reset();
    if (memo != nullptr) (void)memo_close(memo.get());
    memo.reset();
    end_undo();
    if (work) blocks_finish(*work, std::getenv("_BLOCKS") != nullptr);
    work.reset();
}

void Run::abandon() noexcept {
    // The repairs queued before the error reach the files, recorded first.
    if (undo.open) fs_flush_all();
    end_undo();
    if (work) blocks_abandon(*work, std::getenv("_BLOCKS") != nullptr);
}

// A run stopped on the way: what it wrote is recorded; an undo file that
// recorded nothing goes.  Errors here change nothing of the run's end.
void Run::end_undo() noexcept {
    if (!undo.open) return;
    fs_set_write_hook(nullptr, nullptr, nullptr);
    undo.open = false;
    if (undo.log.entries == 0) (void)undo_discard(&undo.log);
    else (void)undo_close(&undo.log);
}

}  // namespace

bool run_check(const RunOptions& options, const std::string& table_name) {
    // Step lines sent to /dev/null are no one's: they are not even put together
    // (everything else goes there as always).
    progress_set_quiet(options.quiet || fs_same_file(kSlotStderr, "/dev/null") == 1);
    report_start(options.json);
    // A salvage directory that cannot be taken stops the run before anything is read.
    if (options.salvage && salvage_check_dir(options.salvage_dir.c_str()) != 0) fatal();
    Run run(options);
    const bool repairs = options.fix_dbf || options.fix_memo;
    try {
        try {
            run.open_table(table_name);
            run.open_memo();
            if (options.extensive || options.block_order) {
                run.work.emplace();
                blocks_create(*run.work, dbf_slot(run.table.get()), memo_slot(run.memo.get()));
                blocks_set_block_limit(*run.work, run.block_limit);
                for (const FieldDescriptor* f : run.memo_fields) blocks_add_field(*run.work, fld_name(f), fld_type(f));
            }
            print_column_header();
            run.thread_waste_blocks();
            if (repairs) run.look();
            if (run.salvage) {
                // The salvage reads the memo file as it was: the memos of the records
                // before the start record (/J) are judged for it too, and a run that
                // repairs writes it after the look, before its first write.
                run.salvage_look(0, std::min(options.start_record, dbf_record_count(run.table.get())));
                if (repairs) run.write_salvage();
            }
            // The undo file comes right before the first write: a refused repair makes none.
            if (run.o.fix_dbf || run.o.fix_memo) run.start_undo();
            run.header_repairs();
            // Judged in the scan, the block order needs no work record while the
            // block numbers ascend; a scan that repairs could not judge again
            // what it judged before, nor a listing of every entry or step lines
            // of the pass be held.
            if (run.work && run.work->temporary && !options.block_order && !run.o.fix_dbf && !run.o.fix_memo &&
                progress_quiet()) {
                blocks_live_start(*run.work, run.block_size, options.extensive);
                run.live_order = run.work->live.on;
            }
            run.scan();
            run.write_salvage();
            if (!repairs) run.diagnosis = run.diagnose(run.scan_tally, false);
            if (run.work) blocks_pass(*run.work, run.block_size, options.block_order, options.extensive);
            run.summary();
        } catch (const RunStopped&) {
            run.close();
            throw;
        }
        run.close();
    } catch (const FatalReport&) {
        // Also a fatal error of close() after a stop: that report is the one written.
        run.abandon();
        throw;
    }
    return run.refused.has_value();
}

namespace {

int run_main(int argc, char** argv) {
    RunOptions options;
    try {
        std::string table_name;
        if (const std::optional<int> status = parse_run_options(argc, argv, options, table_name)) return *status;
        // A page of a mapped file that faulted after its last read: what was
        // judged since was neither shown nor written, and the run fails with it.
        const auto read_failure = [] {
            const char* name = nullptr;
            const char* context = nullptr;
            int error = 0;
            if (fs_read_failure(&name, &context, &error))
                throw FatalReport{ErrCode::Read, name, context != nullptr ? context : "", error};
        };
        if (!options.undo.empty()) {
            const int status = run_undo(options);
            read_failure();
            return status;
        }
        // Refused repairs end with status 2, once the run has cleaned up.
        const bool refused = run_check(options, table_name);
        read_failure();
        if (refused) return 2;
    } catch (const RunStopped& stopped) {
        // The run's objects are gone: its files closed, its work files finished.
        fs_flush_all();
        return 128 + stopped.signal;
    } catch (const FatalReport& report) {
        // The run's objects are gone; the report goes out with every buffered
        // stream, those of the table and the memo file included.  With --json a
        // script reading standard output gets it as the last line for the table.
        if (options.json) print_fatal_json(report);
        print_fatal(report);
        return 2;
    }
    // --exit-code: like diff(1), 1 when the run reported any finding.
    if (options.exit_code && report_findings() > 0) return 1;
    return 0;
}

// The last step of every run, after its files are closed: what standard output
// and standard error took is written out, and a report that did not reach its
// destination (a full disk, a pipe whose reader has gone) fails the run, whatever
// it found.  A lost standard output is told on standard error, unless a fatal
// report is there already; a run stopped by a signal keeps its status.
int delivered(int status) {
    const int out = fs_stream_fault(kSlotStdout);
    if (out != 0 && status != 2 && status < 128)
        print_fatal(FatalReport{ErrCode::Write, "standard output", "", out});
    const int err = fs_stream_fault(kSlotStderr);
    if ((out != 0 || err != 0) && status < 128) return 2;
    return status;
}

}  // namespace

int korvelin_main(int argc, char** argv) { return delivered(run_main(argc, argv)); }
