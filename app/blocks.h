// The block-order work table: one record per memo in _BLOCKS.DBF, indexed by
// block number in _BLOCKS.NDX, walked afterwards in block order to find memos
// that share a block or run into each other.
//
// Work record, 24 bytes: delete flag, then
//   BLK_RECNO  4  record number of the memo's record, least significant byte first
//   BLK_NAME  10  memo field name, blank-padded
//   BLK_NO     4  block number, most significant byte first (so bytes sort as numbers)
//   BLK_TYPE   1  kind byte of the memo's block header
//   BLK_LEN    4  memo length from the block header, least significant byte first
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "check/check.h"
#include "dbf/dbf.h"
#include "memo/mblk.h"
#include "ndx/ndx.h"
#include "support/mem.h"

struct BlockWorkTable {
    std::unique_ptr<DbfTable, FreeWith<dbf_free>> table;
    std::unique_ptr<NdxIndex, FreeWith<ndx_free>> index;
    NdxTag* tag = nullptr;                     // a tag of index
    std::array<FieldDescriptor, 5> fields{};   // bound to the work table's record buffer
    BlockOrder order;                          // the memo accepted last in the walk
    // The memo accepted last, as its overrun line names it, and the Overlap
    // lines of the memos after it that start inside it.
    struct Accepted {
        int32_t record = 0;
        char field[11] = {};                   // as BLK_NAME holds it, blank-padded to 10
        int32_t block = 0;
        int32_t length = 0;
        int32_t overlaps = 0;
    } accepted;
    // Work records made and not yet appended: they go to the table in batches of
    // what one write takes (one record when there is no room for more).  The
    // room holds a whole batch; each record is put together in its place.
    std::vector<uint8_t> pending;
    uint16_t pending_count = 0;
    uint16_t batch = 1;
    uint8_t flag = ' ';                        // the delete flag of every work record
    // The field name given last, its place in field_types and it blank-padded.
    const char* add_name = nullptr;
    uint32_t add_field = 0;
    char add_padded[10] = {};
    // Temporary work files (no _BLOCKS): while the block numbers come in ascending
    // order, each one at most twice in a row, the walk of the index would give the
    // work records in record order, so no key goes to the index; the first number
    // out of that order puts the keys of the records made so far in, and the index
    // is kept from then on.  (Insertions in that order all go behind the last entry:
    // a separator is the middle key of a full leaf, so it equals the last key made
    // only after half a leaf of equal keys, and only then would an equal key go
    // into a leaf further left.)
    bool index_deferred = false;
    // Temporary work files once the block numbers leave that order: no key goes to
    // the index either.  Each work record's key and number go to memory instead
    // (block number in the high half, record number in the low one), up to the
    // sort budget; a full budget is sorted and written to the run file as one run,
    // and the pass merges the runs.  Equal block numbers then come in record
    // order, as the walk of the index gives them while no number has more than two
    // records; with three or more a leaf split may put a later record in front of
    // earlier ones, so the pass then puts the keys into the index after all and
    // walks it.
    //
    // Each entry carries what the pass judges (SortPayload), so the pass reads no
    // work record back: in memory the keys are sorted alone and the payloads stay
    // in the order of their work records, which follow each other from
    // sort_base; a run holds whole entries (SortEntry).
    struct SortPayload {
        int32_t record = 0;
        int32_t length = 0;
        uint32_t field_kind = 0;               // the place in field_types above, the kind byte below
    };
    struct SortEntry {
        uint32_t block = 0;
        uint32_t number = 0;                   // of the work record
        SortPayload payload;
    };
    bool sorting = false;
    std::vector<uint64_t> sort_keys;
    std::vector<SortPayload> sort_payloads;
    uint32_t sort_base = 1;                    // the work record of sort_payloads[0]
    size_t sort_capacity = 0;                  // entries sort_keys holds at most
    std::string stem;                          // of temporary work files
    std::string run_name;                      // the run file, stem.SRT, once made
    int run_slot = -1;
    bool run_made = false;
    std::vector<uint32_t> runs;                // entries of each run, in file order
    // While sorting, the entries of each block number are counted, two bits a
    // number (3: three or more), when the numbers below the limit of the sound
    // memos fit blocks_count_budget and half the sort budget, out of which they
    // take their room: the pass then knows without a walk of the sorted entries
    // whether some number has three.  count_limit is 0 when the numbers are not
    // counted.
    uint32_t block_limit = 0;
    std::vector<uint8_t> block_counts;
    uint32_t count_limit = 0;
    bool three_of_a_block = false;
    // The memo fields of the examined table by name, blank-padded to 10 as in
    // BLK_NAME, with their type letters (0 for a name that memo fields of
    // different types share): the lines of the walk show the type.
    std::vector<std::pair<std::array<char, 10>, char>> field_types;
    bool temporary = false;                    // made under a fresh name, removed at the end
    bool last_key_twice = false;
    uint32_t last_key = 0;
    // The work files this run has made (opened for writing): only these are
    // deleted after a fatal error.
    bool table_made = false;
    bool index_made = false;
    // Temporary work files, no listing of every entry and no repair: while the
    // block numbers come in the order in which the walk of the work table is the
    // walk in block order (above), each memo is judged in the record scan and no
    // work record is made.  The lines the walk would print are held for the pass,
    // up to kHeldLines of them.
    struct HeldLine {
        bool overrun = false;                  // an overrun line, else an entry's line
        MemoErrorClass cls = MemoErrorClass::None;
        int32_t record = 0;
        int32_t block = 0;
        MemoKind kind{};
        int32_t length = 0;
        int32_t memos = 0;                     // of an overrun line
        char field[11] = {};                   // an entry's BLK_NAME (blank-padded), an overrun's unpadded name
    };
    static constexpr size_t kHeldLines = 16384;
    struct Live {
        bool on = false;
        uint16_t block_size = 0;
        bool extensive = false;
        bool any = false;                      // a memo was judged
        bool last_twice = false;               // the last block number came twice in a row
        uint32_t last = 0;                     // the last block number
        const char* name = nullptr;            // the field name given last, and it blank-padded
        char padded[11] = {};
        std::vector<HeldLine> lines;
    } live;
};

// The memory the sort of the work entries may take (bytes); the program never
// changes it, a test-only build makes it small.
extern size_t blocks_sort_budget;
// The memory the count of entries per block number may take (bytes); the program
// never changes it, a test-only build makes it small.
extern size_t blocks_count_budget;

// Creates the work files (fatal on failure).  With the environment variable
// _BLOCKS set they are _BLOCKS.DBF and _BLOCKS.NDX in the current directory,
// replacing files of those names, and kept; the slots of the examined table and
// memo file are given so that a run never replaces one of them by a work file.
// Without it they are temporary: made exclusively, never through a symbolic
// link, under a name no other run uses in $TMPDIR (else /tmp), and removed at
// the end, after a stop signal and after a fatal report.
void blocks_create(BlockWorkTable& w, int table_slot, int memo_slot);
// The block numbers of the memos given to blocks_add lie below limit.
void blocks_set_block_limit(BlockWorkTable& w, int32_t limit);
// Names a memo field of the examined table and its type letter.
void blocks_add_field(BlockWorkTable& w, const char* field_name, char type);
// Records one memo: record number (1-based), field name, block number, and the
// kind and length of its block header (kind MemoKind{0}: no header read).
void blocks_add(BlockWorkTable& w, int32_t record, const char* field_name, int32_t block, MemoKind kind,
                int32_t length);
// Starts judging the memos as blocks_live_add gives them (see Live): only for
// temporary work files, a pass that prints only findings and a scan that
// repairs nothing (the memos judged so far are judged again on the way back).
void blocks_live_start(BlockWorkTable& w, uint16_t block_size, bool extensive);
// Judges one memo during the record scan (the arguments of blocks_add) and
// holds its lines for the pass.  False when it cannot be judged so: its block
// number is out of the order of the walk, or the held lines are full.  The
// judgement so far is then forgotten and the caller gives every memo so far,
// this one included, to blocks_add, which makes their work records as always.
[[nodiscard]] bool blocks_live_add(BlockWorkTable& w, int32_t record, const char* field_name, int32_t block,
                                   MemoKind kind, int32_t length);
// Walks the entries in block order, judging Dup and Overlap, and reports them
// (every entry with print_all).  After the last Dup or Overlap line of the memos
// that follow an accepted memo, an overrun line names the accepted memo when one
// or more of them overlap it: the usual culprit is its damaged length word.
// Each overrun line is a finding of the run, as the Dup and Overlap lines are.
void blocks_pass(BlockWorkTable& w, uint16_t block_size, bool print_all, bool extensive);
// Closes the work files and deletes temporary ones, and kept ones too unless
// keep (fatal on a failed delete).
void blocks_finish(BlockWorkTable& w, bool keep);
// The end of the work files after a fatal error: they hold what had reached them
// (work records and index nodes still held in memory are not written) and the
// ones this run made are deleted when temporary or unless keep.  A failure here
// is not reported: the report of the run is the fatal one.
void blocks_abandon(BlockWorkTable& w, bool keep) noexcept;
