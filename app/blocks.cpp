#include "app/blocks.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "app/report.h"
#include "app/stop.h"
#include "support/bytes.h"
#include "support/err.h"
#include "support/fname.h"
#include "support/fs.h"

namespace {

enum Field { kRecno, kName, kNo, kType, kLen };

// Where the fields blocks_create makes lie in a work record (checked there):
// each work record is put together and read at these places.
constexpr size_t kAtRecno = 1, kAtName = 5, kAtNo = 15, kAtType = 19, kAtLen = 20, kWorkRecord = 24;

void set_field(FieldDescriptor& f, const char* name, int16_t length) {
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = 'C';
    f.length = length;
}

}  // namespace

namespace {

// A name for this run's work files: the directory, "korvelin-", the process id
// and a random part.  The files are created exclusively, so a name another run
// took is simply tried anew.
std::string temporary_stem(const std::string& dir) {
    static std::mt19937 random{std::random_device{}()};
    char part[48];
    std::snprintf(part, sizeof part, "/korvelin-%ld-%08x", static_cast<long>(::getpid()),
                  static_cast<unsigned>(random()));
    return dir + part;
}

std::string temporary_dir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

void alloc_objects(BlockWorkTable& w) {
    w.table.reset(dbf_alloc());
    if (w.table == nullptr) fatal();
    w.index.reset(ndx_alloc());
    if (w.index == nullptr) fatal();
}

// Whether a create made its file, also when it failed afterwards (code Exists
// or Create: the file could not be opened for writing, so it is not this run's).
bool made_file(int result) {
    return result == 0 || (err_code() != ErrCode::Exists && err_code() != ErrCode::Create);
}

// Creates the pair of work files stem.DBF and stem.NDX.  Temporary ones get a
// fresh name, tried again while another run's files hold it.  Each file this
// run made is marked so, for its deletion after a fatal error.
void create_files(BlockWorkTable& w, bool temporary) {
    std::array<FieldDescriptor*, 5> list{};
    for (size_t i = 0; i < list.size(); ++i) list[i] = &w.fields[i];
    if (!temporary) {
        alloc_objects(w);
        const int table = dbf_create(w.table.get(), "_BLOCKS", 3, list.data(), 5, IfExists::Replace);
        w.table_made = made_file(table);
        check(table);
        const int index = ndx_create(w.index.get(), "_BLOCKS", 1, 4, "BLK_NO", 0, IfExists::Replace);
        w.index_made = made_file(index);
        check(index);
        return;
    }
    w.temporary = true;
    const std::string dir = temporary_dir();
    constexpr int kTries = 100;
    for (int attempt = 1;; ++attempt) {
        const std::string stem = temporary_stem(dir);
        const bool last = attempt == kTries;
        alloc_objects(w);
        const int table = dbf_create(w.table.get(), stem.c_str(), 3, list.data(), 5, IfExists::Exclusive);
        w.table_made = made_file(table);
        if (table != 0 && err_code() == ErrCode::Exists && !last) continue;
        check(table);
        const int index = ndx_create(w.index.get(), stem.c_str(), 1, 4, "BLK_NO", 0, IfExists::Exclusive);
        w.index_made = made_file(index);
        if (index != 0 && err_code() == ErrCode::Exists && !last) {
            (void)dbf_close(w.table.get());
            (void)fs_remove(w.table->name.c_str());
            continue;
        }
        check(index);
        w.stem = stem;
        return;
    }
}

}  // namespace

void blocks_create(BlockWorkTable& w, int table_slot, int memo_slot) {
    const bool kept = std::getenv("_BLOCKS") != nullptr;
    if (kept) {
        // Kept work files replace files of their names; when the examined table
        // or memo file is one of them, the run stops before touching it.
        for (const char* work_name : {"_BLOCKS.DBF", "_BLOCKS.NDX"}) {
            if (fs_same_file(table_slot, work_name) || fs_same_file(memo_slot, work_name)) {
                err_set_code(ErrCode::Exists);
                err_set_subject(work_name);
                err_set_context("create");
                fatal();
            }
        }
    }
    set_field(w.fields[kRecno], "BLK_RECNO", 4);
    set_field(w.fields[kName], "BLK_NAME", 10);
    set_field(w.fields[kNo], "BLK_NO", 4);
    set_field(w.fields[kType], "BLK_TYPE", 1);
    set_field(w.fields[kLen], "BLK_LEN", 4);

    create_files(w, !kept);
    for (int i = 0; i < 5; ++i) fld_bind_value(&w.fields[static_cast<size_t>(i)], fld_value(dbf_field(w.table.get(), i)));
    const uint8_t* buffer = dbf_record_buffer(w.table.get());
    const auto at = [&](Field f) { return static_cast<size_t>(fld_value(&w.fields[f]) - buffer); };
    if (dbf_record_length(w.table.get()) != kWorkRecord || at(kRecno) != kAtRecno || at(kName) != kAtName ||
        at(kNo) != kAtNo || at(kType) != kAtType || at(kLen) != kAtLen) {
        err_set_code(ErrCode::Param);
        fatal();
    }
    w.flag = buffer[0];
    check(dbf_goto(w.table.get(), 0, Whence::Start));
    w.tag = ndx_get_tag(w.index.get(), 0);
    w.index_deferred = !kept;

    w.batch = static_cast<uint16_t>(UINT16_MAX / kWorkRecord);
    try {
        w.pending.resize(size_t{w.batch} * kWorkRecord);
    } catch (const std::bad_alloc&) {
        w.batch = 1;
        w.pending.resize(kWorkRecord);
    }
}

size_t blocks_sort_budget = size_t{4} << 20;
size_t blocks_count_budget = size_t{2} << 20;

void blocks_set_block_limit(BlockWorkTable& w, int32_t limit) { w.block_limit = limit > 0 ? static_cast<uint32_t>(limit) : 0; }

namespace {

void append_pending(BlockWorkTable& w) {
    if (w.pending_count == 0) return;
    check(dbf_append_records(w.table.get(), w.pending.data(), w.pending_count));
    w.pending_count = 0;
}

// Keys compare as the index compares them: unsigned bytes, the first difference
// deciding, which for 4 bytes is the order of their unsigned big-endian values.
uint32_t key_value(const uint8_t* key) { return static_cast<uint32_t>(get_long_be(key)); }

// A block number may follow the last one while the walk stays in record order.
bool may_follow(const BlockWorkTable& w, uint32_t next) {
    return w.last_key < next || (w.last_key == next && !w.last_key_twice);
}

// Reads the work records made so far back, in record order, in batches through
// the pending room (nothing is pending then), and hands each one with its
// record number to take.
template <typename Take>
void for_each_work_record(BlockWorkTable& w, Take take) {
    DbfTable* t = w.table.get();
    const int32_t count = dbf_record_count(t);
    if (count == 0) return;
    check(dbf_goto(t, 0, Whence::Start));
    for (int32_t done = 0; done < count;) {
        const auto n = static_cast<uint16_t>(std::min<int32_t>(w.batch, count - done));
        check(dbf_read_records(t, w.pending.data(), n));
        for (uint16_t i = 0; i < n; ++i) take(w.pending.data() + size_t{i} * kWorkRecord, static_cast<uint32_t>(done + i + 1));
        done += n;
    }
}

// The index is wanted after all: the keys of the work records made so far go in,
// in record order, as they would have gone one by one.  The table's record buffer
// is used for the reading.
void insert_deferred_keys(BlockWorkTable& w) {
    w.index_deferred = false;
    append_pending(w);
    if (dbf_record_count(w.table.get()) == 0) return;
    for_each_work_record(w, [&](const uint8_t* r, uint32_t number) { check(ndx_add_key(w.index.get(), 0, r + kAtNo, number)); });
    check(dbf_goto(w.table.get(), 0, Whence::End));
}


// --- the sort of the work entries ---

using SortPayload = BlockWorkTable::SortPayload;
using SortEntry = BlockWorkTable::SortEntry;

std::array<char, 10> padded_name(const char* name) {
    std::array<char, 10> padded;
    padded.fill(' ');
    std::memcpy(padded.data(), name, strnlen(name, padded.size()));
    return padded;
}

// The place in field_types of a BLK_NAME (10 bytes, blank-padded); a name not
// there is added with an unknown type, which is what field_type gives for it.
// (A table's field descriptors fit a 16-bit header length: far fewer than 2^24.)
uint32_t field_place(BlockWorkTable& w, const char* blk_name) {
    for (size_t i = 0; i < w.field_types.size(); ++i)
        if (std::memcmp(w.field_types[i].first.data(), blk_name, 10) == 0) return static_cast<uint32_t>(i);
    std::array<char, 10> name;
    std::memcpy(name.data(), blk_name, name.size());
    w.field_types.emplace_back(name, 0);
    return static_cast<uint32_t>(w.field_types.size() - 1);
}

// What the pass judges of a work record, without its block number.
SortPayload payload_of(BlockWorkTable& w, const uint8_t* r) {
    const uint32_t field = field_place(w, reinterpret_cast<const char*>(r + kAtName));
    return SortPayload{get_long(r + kAtRecno), get_long(r + kAtLen), field << 8 | r[kAtType]};
}

// Sets the error state of an operation on the run file; returns -1.
void run_file_state(const BlockWorkTable& w, const char* context) {
    err_set_code(ErrCode::None);
    err_set_subject(w.run_name.c_str());
    err_set_context(context);
}

// The entries held in memory, sorted, go to the end of the run file as one run.
void spill_run(BlockWorkTable& w) {
    std::sort(w.sort_keys.begin(), w.sort_keys.end());
    if (w.run_slot < 0) {
        w.run_name = w.stem + ".SRT";
        run_file_state(w, nullptr);
        w.run_slot = create_file(w.run_name.c_str(), IfExists::Exclusive);
        w.run_made = w.run_slot >= 0;
        if (w.run_slot < 0) fatal();
    }
    // A run file larger than a 32-bit offset reaches cannot be read back.
    uint64_t held = w.sort_keys.size();
    for (const uint32_t n : w.runs) held += n;
    if (held > static_cast<uint64_t>(INT32_MAX) / sizeof(SortEntry)) {
        run_file_state(w, "record");
        err_set_code(ErrCode::Write);
        fatal();
    }
    run_file_state(w, "record");
    // Whole entries, put together in pieces of what one write takes.
    std::array<SortEntry, 2048> piece;
    const size_t count = w.sort_keys.size();
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, piece.size());
        for (size_t i = 0; i < n; ++i) {
            const uint64_t key = w.sort_keys[done + i];
            const auto number = static_cast<uint32_t>(key);
            piece[i] = SortEntry{static_cast<uint32_t>(key >> 32), number, w.sort_payloads[number - w.sort_base]};
        }
        const size_t size = n * sizeof(SortEntry);
        if (fs_write(w.run_slot, piece.data(), size) != static_cast<int32_t>(size)) {
            err_set_code(ErrCode::Write);
            fatal();
        }
        done += n;
    }
    w.runs.push_back(static_cast<uint32_t>(count));
    w.sort_base += static_cast<uint32_t>(count);
    w.sort_keys.clear();
    w.sort_payloads.clear();
}

// Counts one more entry of a block number (see count_limit); a number past the
// limit ends the count.
void count_block(BlockWorkTable& w, uint32_t block) {
    if (block >= w.count_limit) {
        w.count_limit = 0;
        w.block_counts = {};
        return;
    }
    uint8_t& byte = w.block_counts[block >> 2];
    const unsigned shift = (block & 3) * 2;
    const unsigned count = (byte >> shift) & 3u;
    if (count == 3) return;
    byte = static_cast<uint8_t>(byte + (1u << shift));
    if (count == 2) w.three_of_a_block = true;
}

// One more entry: the work record number, its block number and its payload
// (the work records come in their order, each one right after the one before).
void add_sort_entry(BlockWorkTable& w, uint32_t block, uint32_t number, const SortPayload& payload) {
    if (w.count_limit != 0) count_block(w, block);
    if (w.sort_keys.size() == w.sort_capacity) spill_run(w);
    w.sort_keys.push_back(uint64_t{block} << 32 | number);
    w.sort_payloads.push_back(payload);
}

// The block numbers have left ascending order: the work records made so far
// are read back into memory, in record order, and the ones to come follow them
// there.  Without room for the budget the index is taken as before (false).
bool start_sorting(BlockWorkTable& w) {
    // The counts take their room out of the budget, at most half of it, so that
    // the memory the sort takes stays the budget whatever the memo file's size.
    const size_t counts = w.block_limit > 0 ? (size_t{w.block_limit} + 3) / 4 : 0;
    const bool counted = counts > 0 && counts <= blocks_count_budget && counts <= blocks_sort_budget / 2;
    const size_t room = blocks_sort_budget - (counted ? counts : 0);
    w.sort_capacity = std::max<size_t>(1, room / (sizeof(uint64_t) + sizeof(SortPayload)));
    try {
        w.sort_keys.reserve(w.sort_capacity);
        w.sort_payloads.reserve(w.sort_capacity);
    } catch (const std::bad_alloc&) {
        w.sort_keys = {};
        w.sort_payloads = {};
        return false;
    }
    if (counted) {
        try {
            w.block_counts.assign(counts, 0);
            w.count_limit = w.block_limit;
        } catch (const std::bad_alloc&) {
            w.block_counts = {};   // not counted: the pass walks the entries for it
        }
    }
    w.index_deferred = false;
    w.sorting = true;
    append_pending(w);
    w.sort_base = 1;
    if (dbf_record_count(w.table.get()) == 0) return true;
    for_each_work_record(w, [&](const uint8_t* r, uint32_t number) {
        add_sort_entry(w, key_value(r + kAtNo), number, payload_of(w, r));
    });
    check(dbf_goto(w.table.get(), 0, Whence::End));
    return true;
}

// The sorted entries one by one: the sorted memory, or the runs of the run file
// merged, each read through a window of its own.
struct SortedWalk {
    struct Run {
        int64_t offset = 0;      // of the next entry not yet in the window
        uint32_t left = 0;       // entries not yet in the window
        std::vector<SortEntry> window;
        size_t at = 0;
    };
    BlockWorkTable* w = nullptr;
    std::vector<Run> runs;
    std::vector<std::pair<uint64_t, uint32_t>> heap;   // smallest first: block and number, run
    size_t at = 0;                                     // in memory, without runs
    size_t window = 0;                                 // entries per run window

    static uint64_t key(const SortEntry& e) { return uint64_t{e.block} << 32 | e.number; }

    void refill(Run& r) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(r.left, window));
        r.window.resize(n);
        r.at = 0;
        if (n == 0) return;
        run_file_state(*w, "record");
        if (fs_seek(w->run_slot, static_cast<int32_t>(r.offset), Whence::Start) != r.offset) {
            err_set_code(ErrCode::Seek);
            fatal();
        }
        const size_t size = size_t{n} * sizeof(SortEntry);
        if (fs_read(w->run_slot, r.window.data(), size) != static_cast<int32_t>(size)) {
            err_set_code(ErrCode::Read);
            fatal();
        }
        r.offset += static_cast<int64_t>(size);
        r.left -= n;
    }

    void start() {
        at = 0;
        heap.clear();
        if (w->runs.empty()) return;
        int64_t offset = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            runs[i].offset = offset;
            runs[i].left = w->runs[i];
            offset += static_cast<int64_t>(w->runs[i]) * static_cast<int64_t>(sizeof(SortEntry));
            refill(runs[i]);
            if (!runs[i].window.empty()) heap.emplace_back(key(runs[i].window[0]), static_cast<uint32_t>(i));
        }
        std::make_heap(heap.begin(), heap.end(), std::greater<>{});
    }

    bool next(SortEntry& entry) {
        if (w->runs.empty()) {
            if (at == w->sort_keys.size()) return false;
            const uint64_t k = w->sort_keys[at++];
            const auto number = static_cast<uint32_t>(k);
            entry = SortEntry{static_cast<uint32_t>(k >> 32), number, w->sort_payloads[number - w->sort_base]};
            return true;
        }
        if (heap.empty()) return false;
        Run& r = runs[heap[0].second];
        entry = r.window[r.at];
        if (++r.at == r.window.size()) refill(r);
        if (r.at < r.window.size()) {
            // The run's next entry takes the top's place and sinks to its own.
            heap[0].first = key(r.window[r.at]);
            sift_down();
        } else {
            std::pop_heap(heap.begin(), heap.end(), std::greater<>{});
            heap.pop_back();
        }
        return true;
    }

    // The top of the heap sunk below the smaller of its children while it is
    // larger (the keys differ: each names its own work record).
    void sift_down() {
        const size_t n = heap.size();
        const std::pair<uint64_t, uint32_t> top = heap[0];
        size_t i = 0;
        for (;;) {
            size_t child = 2 * i + 1;
            if (child >= n) break;
            if (child + 1 < n && heap[child + 1].first < heap[child].first) ++child;
            if (heap[child].first >= top.first) break;
            heap[i] = heap[child];
            i = child;
        }
        heap[i] = top;
    }
};

// Makes the walk ready: the last entries in memory sorted, or, once runs were
// written, written as the last run, the memory given back and the run file read
// from the start.
void start_walk(BlockWorkTable& w, SortedWalk& s) {
    s.w = &w;
    if (w.runs.empty()) {
        std::sort(w.sort_keys.begin(), w.sort_keys.end());
        s.start();
        return;
    }
    if (!w.sort_keys.empty()) spill_run(w);
    w.sort_keys = {};
    w.sort_payloads = {};
    run_file_state(w, nullptr);
    if (fs_close(w.run_slot) != 0) {
        w.run_slot = -1;
        err_set_code(ErrCode::Close);
        fatal();
    }
    w.run_slot = fs_open(w.run_name.c_str(), kModeRead | kModeBinary);
    if (w.run_slot < 0) {
        err_set_code(ErrCode::Open, fs_errno());
        fatal();
    }
    // The windows together take about the budget.
    s.window = std::max<size_t>(512, w.sort_capacity * (sizeof(uint64_t) + sizeof(SortPayload)) /
                                         sizeof(SortEntry) / w.runs.size());
    s.runs.resize(w.runs.size());
    s.start();
}

// Whether some block number has three or more entries.
bool has_three_of_a_block(SortedWalk& s) {
    SortEntry entry;
    uint32_t last = 0, same = 0;
    bool any = false;
    while (s.next(entry)) {
        same = any && entry.block == last ? same + 1 : 1;
        if (same == 3) return true;
        last = entry.block;
        any = true;
    }
    return false;
}

// The run file closed and removed (a failed removal is fatal).
void remove_run_file(BlockWorkTable& w) {
    if (w.run_slot >= 0) {
        (void)fs_close(w.run_slot);
        w.run_slot = -1;
    }
    if (!w.run_made) return;
    w.run_made = false;
    run_file_state(w, nullptr);
    if (remove_file(w.run_name.c_str()) != 0) {
        err_set_code(ErrCode::Delete, fs_errno());
        fatal();
    }
}

}  // namespace

namespace {

// The type letter of the memo field a work record names, 0 when not known.
char field_type(const BlockWorkTable& w, const char* blk_name) {
    for (const auto& [name, type] : w.field_types)
        if (std::memcmp(name.data(), blk_name, name.size()) == 0) return type;
    return 0;
}

}  // namespace

void blocks_add_field(BlockWorkTable& w, const char* field_name, char type) {
    const std::array<char, 10> name = padded_name(field_name);
    for (auto& [known, known_type] : w.field_types) {
        if (known != name) continue;
        if (known_type != type) known_type = 0;
        return;
    }
    w.field_types.emplace_back(name, type);
}

void blocks_add(BlockWorkTable& w, int32_t record, const char* field_name, int32_t block, MemoKind kind,
                int32_t length) {
    const auto key = static_cast<uint32_t>(block);
    const bool first = dbf_record_count(w.table.get()) == 0 && w.pending_count == 0;
    bool in_index = !w.sorting && (!w.index_deferred || (!first && !may_follow(w, key)));
    if (w.index_deferred) {
        if (in_index) {
            in_index = !start_sorting(w);
            if (in_index) insert_deferred_keys(w);
        } else {
            w.last_key_twice = !first && w.last_key == key;
            w.last_key = key;
        }
    }
    if (field_name != w.add_name) {   // the names given are those of the table's fields, each kept in place
        const std::array<char, 10> name = padded_name(field_name);
        std::memcpy(w.add_padded, name.data(), name.size());
        w.add_field = field_place(w, w.add_padded);
        w.add_name = field_name;
    }

    // The record is put together in its place in the batch; its number is the
    // one it gets when appended.
    uint8_t* r = w.pending.data() + size_t{w.pending_count} * kWorkRecord;
    r[0] = w.flag;
    put_long(r + kAtRecno, record);
    std::memcpy(r + kAtName, w.add_padded, 10);
    put_long_be(r + kAtNo, block);
    r[kAtType] = static_cast<uint8_t>(kind);
    put_long(r + kAtLen, length);
    ++w.pending_count;
    const auto number = static_cast<uint32_t>(dbf_record_count(w.table.get())) + w.pending_count;
    if (in_index) check(ndx_add_key(w.index.get(), 0, r + kAtNo, number));
    if (w.sorting) add_sort_entry(w, key, number, SortPayload{record, length, w.add_field << 8 | r[kAtType]});
    if (w.pending_count >= w.batch) append_pending(w);
}

namespace {

// The line of one entry of the walk: field is its BLK_NAME (blank-padded), header
// the one made of its kind and length.
void print_entry_line(const BlockWorkTable& w, int32_t record, const char* field, int32_t block, MemoKind kind,
                      const MemoBlockHeader& header, MemoErrorClass cls, uint16_t block_size) {
    ReportLine line{record, field, block, mblk_position(block, block_size), std::nullopt, cls, field_type(w, field)};
    if (kind != MemoKind{}) line.read = ReportBlock{kind, mblk_length(&header), mblk_blocks(&header)};
    print_memo_line(line);
}

// Room for one more held line; false when the held lines are full.
bool hold(BlockWorkTable& w, const BlockWorkTable::HeldLine& line) {
    if (w.live.lines.size() == BlockWorkTable::kHeldLines) return false;
    w.live.lines.push_back(line);
    return true;
}

// The overrun line of the memo accepted last, which later memos overlap:
// printed, or held during the record scan (false when there is no room).
bool print_overrun_of_accepted(BlockWorkTable& w, bool held) {
    const BlockWorkTable::Accepted& a = w.accepted;
    // The line names the field without its blanks.
    char field[11] = {};
    size_t n = strnlen(a.field, 10);
    while (n > 0 && a.field[n - 1] == ' ') --n;
    std::memcpy(field, a.field, n);
    if (held) {
        BlockWorkTable::HeldLine line;
        line.overrun = true;
        line.record = a.record;
        line.block = a.block;
        line.length = a.length;
        line.memos = a.overlaps;
        std::memcpy(line.field, field, sizeof line.field);
        if (!hold(w, line)) return false;
    } else {
        print_overrun(OverrunLine{a.record, field, a.block, a.length, a.overlaps});
    }
    w.accepted.overlaps = 0;
    return true;
}

// The overrun line of the memo accepted last, when later memos overlap it.
inline bool overrun_of_accepted(BlockWorkTable& w, bool held) {
    return w.accepted.overlaps == 0 || print_overrun_of_accepted(w, held);
}

// Judges one entry of the walk: record, field (its BLK_NAME, blank-padded),
// block, and the kind and length of its block header.  Its lines are printed,
// or held during the record scan; false when they find no room there.
bool judge_entry(BlockWorkTable& w, int32_t record, const char* field, int32_t block, MemoKind kind, int32_t length,
                 uint16_t block_size, bool print_all, bool extensive, bool held) {
    const MemoBlockHeader header = mblk_make(kind, length, block_size);
    if (!held) progress_entry(record, field, block);

    const MemoErrorClass cls = check_order(w.order, block, mblk_blocks(&header), extensive);
    if (cls == MemoErrorClass::None) {
        if (!overrun_of_accepted(w, held)) return false;
        // Its name is kept as given (10 bytes), its blanks taken off only for
        // an overrun line, which few accepted memos get.
        BlockWorkTable::Accepted& a = w.accepted;
        a.record = record;
        std::memcpy(a.field, field, 10);
        a.block = block;
        a.length = mblk_length(&header);
        a.overlaps = 0;
    } else if (cls == MemoErrorClass::Overlap) {
        ++w.accepted.overlaps;
    }
    if (print_all || cls != MemoErrorClass::None) {
        if (!held) {
            print_entry_line(w, record, field, block, kind, header, cls, block_size);
        } else {
            BlockWorkTable::HeldLine line;
            line.cls = cls;
            line.record = record;
            line.block = block;
            line.kind = kind;
            line.length = length;
            std::memcpy(line.field, field, 10);
            if (!hold(w, line)) return false;
        }
    }
    return true;
}

// Judges one entry of the walk from its work record, read where it lies.
void check_block_entry(BlockWorkTable& w, const uint8_t* r, uint16_t block_size, bool print_all, bool extensive) {
    const char* name = reinterpret_cast<const char*>(r + kAtName);
    (void)judge_entry(w, get_long(r + kAtRecno), name, get_long_be(r + kAtNo), MemoKind{r[kAtType]}, get_long(r + kAtLen),
                      block_size, print_all, extensive, false);
}

// Judges one entry of the walk from its sort entry.
void check_sort_entry(BlockWorkTable& w, const SortEntry& e, uint16_t block_size, bool print_all, bool extensive) {
    const SortPayload& p = e.payload;
    const char* name = w.field_types[p.field_kind >> 8].first.data();
    (void)judge_entry(w, p.record, name, static_cast<int32_t>(e.block), MemoKind{static_cast<uint8_t>(p.field_kind)},
                      p.length, block_size, print_all, extensive, false);
}

// The lines held during the record scan, in the order the walk made them.
void print_held(BlockWorkTable& w) {
    for (const BlockWorkTable::HeldLine& line : w.live.lines) {
        stop_point(Pass::Other);
        if (line.overrun)
            print_overrun(OverrunLine{line.record, line.field, line.block, line.length, line.memos});
        else
            print_entry_line(w, line.record, line.field, line.block, line.kind,
                             mblk_make(line.kind, line.length, w.live.block_size), line.cls, w.live.block_size);
    }
    w.live.lines = {};
}

// Through the index the pass reads the work records in batches: the record numbers of the next
// entries of the walk are gathered, their records read in ascending record order
// (so the reads move forward through the work table), and the entries judged in
// walk order.  In a table whose pointers come in block order that is the order of
// the work table anyway; in one whose pointers come in no order, each stretch of
// the work table is read once per batch instead of once per entry.
constexpr size_t kPassBatch = 65536;

struct PassBatch {
    std::vector<uint32_t> recno;      // record numbers in walk order
    std::vector<uint32_t> order;      // places in the batch, by record number
    std::vector<uint64_t> keys;       // for their sort
    std::vector<uint8_t> records;     // the work records, in walk order
    std::vector<uint8_t> run;         // records read together
    size_t capacity = 1;
};

void make_batch(PassBatch& b, uint16_t record_length) {
    // Without room for a batch the pass reads one record per entry.
    for (const size_t n : {kPassBatch, size_t{1}}) {
        try {
            b.recno.reserve(n);
            b.order.reserve(n);
            b.keys.reserve(n);
            b.records.reserve(n * record_length);
            b.run.reserve(UINT16_MAX);
            b.capacity = n;
            return;
        } catch (const std::bad_alloc&) {
            b = PassBatch{};
        }
    }
}

void read_batch(BlockWorkTable& w, PassBatch& b) {
    DbfTable* t = w.table.get();
    const uint16_t length = dbf_record_length(t);
    const size_t n = b.recno.size();
    b.order.resize(n);
    for (size_t i = 0; i < n; ++i) b.order[i] = static_cast<uint32_t>(i);
    // In a table whose pointers come in block order the walk already comes in
    // record order: the batch keeps its order and each run of records is read
    // straight to its place.
    const bool in_order = std::is_sorted(b.recno.begin(), b.recno.end());
    if (!in_order) {
        // Record number above, place below: sorted as plain numbers, which is
        // the order of record numbers with equal ones in walk order.
        b.keys.resize(n);
        for (size_t i = 0; i < n; ++i) b.keys[i] = uint64_t{b.recno[i]} << 32 | i;
        std::sort(b.keys.begin(), b.keys.end());
        for (size_t i = 0; i < n; ++i) b.order[i] = static_cast<uint32_t>(b.keys[i]);
    }
    b.records.resize(n * length);
    // Records that follow each other in the table are read together, as many as
    // one read takes.
    const size_t most = std::max<size_t>(1, UINT16_MAX / std::max<size_t>(length, 1));
    for (size_t k = 0; k < n;) {
        const uint32_t first = b.recno[b.order[k]];
        size_t run = 1;
        while (k + run < n && run < most && b.recno[b.order[k + run]] == first + run) ++run;
        const auto at = static_cast<int32_t>(first - 1);
        if (t->position != at) check(dbf_goto(t, at, Whence::Start));
        if (run == 1) {
            check(dbf_read_record(t));
            std::memcpy(b.records.data() + size_t{b.order[k]} * length, dbf_record_buffer(t), length);
        } else if (in_order) {
            check(dbf_read_records(t, b.records.data() + k * length, static_cast<uint16_t>(run)));
        } else {
            b.run.resize(run * length);
            check(dbf_read_records(t, b.run.data(), static_cast<uint16_t>(run)));
            for (size_t j = 0; j < run; ++j)
                std::memcpy(b.records.data() + size_t{b.order[k + j]} * length, b.run.data() + j * length, length);
        }
        k += run;
    }
}

}  // namespace

void blocks_live_start(BlockWorkTable& w, uint16_t block_size, bool extensive) {
    try {
        w.live.lines.reserve(BlockWorkTable::kHeldLines);
    } catch (const std::bad_alloc&) {
        return;   // no room: the work records are made
    }
    w.live.on = true;
    w.live.block_size = block_size;
    w.live.extensive = extensive;
}

bool blocks_live_add(BlockWorkTable& w, int32_t record, const char* field_name, int32_t block, MemoKind kind,
                     int32_t length) {
    BlockWorkTable::Live& l = w.live;
    // The order in which the work records would stay unindexed (may_follow).
    const auto key = static_cast<uint32_t>(block);
    const bool in_order = !l.any || l.last < key || (l.last == key && !l.last_twice);
    if (in_order) {
        l.last_twice = l.any && l.last == key;
        l.last = key;
        l.any = true;
        if (field_name != l.name) {   // the names given are those of the table's fields, each kept in place
            const std::array<char, 10> name = padded_name(field_name);
            std::memcpy(l.padded, name.data(), name.size());
            l.name = field_name;
        }
        if (judge_entry(w, record, l.padded, block, kind, length, l.block_size, false, l.extensive, true)) return true;
    }
    w.live = BlockWorkTable::Live{};
    w.order = BlockOrder{};
    w.accepted = BlockWorkTable::Accepted{};
    return false;
}

void blocks_pass(BlockWorkTable& w, uint16_t block_size, bool print_all, bool extensive) {
    if (w.live.on) {
        // Every memo was judged in the record scan: its lines come now.
        progress_line("\tOrdering/extensive testing ....... (Hit %s to break)\n", kBreakKeys);
        print_held(w);
        (void)overrun_of_accepted(w, false);
        progress_line("%10s %10s %10s\r", "", "", "");
        return;
    }
    append_pending(w);
    SortedWalk sorted;
    if (w.sorting) {
        const bool counted = w.count_limit != 0;
        w.block_counts = {};
        bool three = counted && w.three_of_a_block;
        if (!three) {
            start_walk(w, sorted);
            if (!counted) {
                three = has_three_of_a_block(sorted);
                if (!three) sorted.start();
            }
        }
        if (three) {
            w.sorting = false;
            w.sort_keys = {};
            w.sort_payloads = {};
            sorted = SortedWalk{};
            remove_run_file(w);
            insert_deferred_keys(w);
        }
    }
    progress_line("\tOrdering/extensive testing ....... (Hit %s to break)\n", kBreakKeys);
    if (w.sorting) {
        // The sort entries carry what is judged: no work record is read.
        SortEntry entry;
        while (sorted.next(entry)) {
            stop_point(Pass::Other);
            check_sort_entry(w, entry, block_size, print_all, extensive);
        }
    } else if (w.index_deferred) {
        // Without index the walk is the work table in record order, read in
        // batches through the pending room.
        DbfTable* t = w.table.get();
        const int32_t count = dbf_record_count(t);
        if (count > 0) check(dbf_goto(t, 0, Whence::Start));
        for (int32_t done = 0; done < count;) {
            const auto n = static_cast<uint16_t>(std::min<int32_t>(w.batch, count - done));
            check(dbf_read_records(t, w.pending.data(), n));
            for (uint16_t i = 0; i < n; ++i) {
                stop_point(Pass::Other);
                check_block_entry(w, w.pending.data() + size_t{i} * kWorkRecord, block_size, print_all, extensive);
            }
            done += n;
        }
    } else {
        PassBatch b;
        make_batch(b, kWorkRecord);
        bool at_end = false;
        check(ndx_go_top(w.index.get(), 0));
        while (!at_end) {
            b.recno.clear();
            while (b.recno.size() < b.capacity) {
                check(ndx_skip(w.index.get(), 0, &at_end));
                if (at_end) break;
                b.recno.push_back(ndx_tag_recno(w.tag));
            }
            read_batch(w, b);
            for (size_t i = 0; i < b.recno.size(); ++i) {
                stop_point(Pass::Other);
                check_block_entry(w, b.records.data() + i * kWorkRecord, block_size, print_all, extensive);
            }
        }
    }
    (void)overrun_of_accepted(w, false);
    progress_line("%10s %10s %10s\r", "", "", "");
}

void blocks_finish(BlockWorkTable& w, bool keep) {
    if (w.table == nullptr || w.index == nullptr) return;   // never made
    append_pending(w);
    (void)dbf_close(w.table.get());
    (void)ndx_close(w.index.get());
    if (w.temporary || !keep) {
        check(ndx_delete(w.index.get()));
        check(dbf_delete(w.table.get()));
    }
    remove_run_file(w);
    w.index.reset();
    w.table.reset();
}

void blocks_abandon(BlockWorkTable& w, bool keep) noexcept {
    if (keep && !w.temporary) return;
    // Their slots stay open to the end of the process, as those of the examined
    // files do; a deleted file's name is free at once.
    if (w.index != nullptr && w.index_made) (void)ndx_delete(w.index.get());
    if (w.table != nullptr && w.table_made) (void)dbf_delete(w.table.get());
    if (w.run_made) (void)remove_file(w.run_name.c_str());
}
