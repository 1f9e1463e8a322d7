// The undo file of a repair: what the run found in every range of the table and
// the memo file that it overwrote, written and synced before the range is
// overwritten, so that undo_restore gives both files back byte for byte
// wherever the run was stopped.
//
// Layout, integers least significant byte first.  The start record, written and
// synced when the file is made (before the first byte of either file changes):
//   offset size contents
//        0    8 magic "KVLNUNDO"
//        8    2 format version, 1
//       10    2 number of files, 2: file 0 is the table, file 1 its memo file
//       12    4 length L of the start record, its checksum included
//       16      for each file, in order:
//           +0    8 size in bytes when the record was made
//           +8    4 header length h (the file's first h bytes, at most its size)
//          +12    4 CRC-32 of those h bytes as they were
//          +16    2 length n of the file's name as the run opened it
//          +18    n that name (shown in messages)
//        +18+n    2 length m of the absolute path of the file
//        +20+n    m that path (where undo_restore opens it)
//      L - 4    4 CRC-32 of bytes 0 .. L - 4
// Then one entry per overwritten range, in the order the ranges were written:
//        0    1 file: 0 the table, 1 the memo file
//        1    3 zero
//        4    4 length n of the range, 1 .. kUndoMaxRange
//        8    8 offset of the range in the file
//       16    n the bytes before (what the file held; zeros past its end)
//     16+n    n the bytes after (what the run wrote)
//    16+2n    4 CRC-32 of bytes 0 .. 16 + 2n of the entry, started from the
//             start record's CRC (an entry of another undo file does not fit)
// The file ends after the last entry.  An entry cut short or with a bad
// checksum ends the log: a run stopped while writing it never wrote its range,
// since ranges are written only after their entries are synced.
//
// CRC-32 is zlib's (the polynomial of zip and PNG).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr int kUndoFiles = 2;
inline constexpr uint32_t kUndoMaxRange = 1u << 20;

// ---------------------------------------------------------------------------
// Writing, during a repair.

// One file the repair may change, as the run has it open.
struct UndoSource {
    int slot = -1;                 // an open slot of the file (its position is kept)
    const char* name = "";         // the name as opened
    uint32_t header_length = 0;    // bytes from the start covered by the checksum
};

struct UndoLog {
    int slot = -1;
    std::string name;              // the undo file's name as given
    uint32_t seed = 0;             // CRC-32 of the start record
    int64_t entries = 0;
    std::vector<uint8_t> scratch;  // one entry being put together
};

// Each operation returns 0 or the error code (with the error state set: subject
// the undo file, context "undo file", the system's reason).
// Makes the undo file at path (an existing file is refused: code 10 with the
// reason EEXIST), writes the start record for the two files and syncs it.
[[nodiscard]] int undo_create(UndoLog* log, const char* path, const UndoSource (&files)[kUndoFiles]);
// Appends the entry of one range (not yet synced).  n is 1 .. kUndoMaxRange.
[[nodiscard]] int undo_add(UndoLog* log, int file, int64_t offset, const uint8_t* before, const uint8_t* after,
                           size_t n);
// Everything appended reaches the disk (fdatasync).
[[nodiscard]] int undo_sync(UndoLog* log);
// Syncs and closes the undo file; it stays.
[[nodiscard]] int undo_close(UndoLog* log);
// Closes and removes the undo file (a repair that wrote nothing).
[[nodiscard]] int undo_discard(UndoLog* log);

// ---------------------------------------------------------------------------
// Reading and restoring.

struct UndoFileInfo {
    std::string name;              // as the repair opened it
    std::string path;              // absolute
    int64_t size = 0;
    uint32_t header_length = 0;
    uint32_t header_crc = 0;
};

struct UndoEntry {
    uint8_t file = 0;
    uint32_t length = 0;
    int64_t offset = 0;
    size_t data = 0;               // before at bytes[data], after at bytes[data + length]
};

struct UndoContents {
    UndoFileInfo files[kUndoFiles];
    std::vector<UndoEntry> entries;
    std::vector<uint8_t> bytes;
    bool cut = false;              // the log ended in an entry cut short or with a bad checksum
};

// Why an undo file cannot be replayed as it is.
enum class UndoStatus : uint8_t {
    Done,          // restored
    Failed,        // a file operation failed: the error state tells it
    NotUndo,       // not an undo file (no magic, or a start record that does not check)
    Version,       // an undo file of another format version
    CutStart,      // it ends inside its start record: the repair changed nothing
    Changed,       // a file changed since the repair (see UndoChange)
};

// Reads and checks the undo file at path.
UndoStatus undo_read(const char* path, UndoContents* out);

enum class UndoProblem : uint8_t {
    None,
    Size,          // the size is not one the repair can have left
    Range,         // a range holds neither its bytes before nor its bytes after
    Header,        // the header, with the ranges restored, is not the one recorded
};

struct UndoChange {
    UndoProblem problem = UndoProblem::None;
    int file = 0;
    int64_t offset = 0;            // Range: the range's offset and length
    int64_t length = 0;
    int64_t size = 0;              // Size: the size now, and what was recorded
    int64_t recorded = 0;
};

struct UndoOutcome {
    UndoContents log;
    int32_t restored[kUndoFiles] = {0, 0};   // ranges this restore wrote back
    UndoChange change;             // with Changed; with force, the first change overridden
    uint16_t version = 0;          // with Version: the one found
};

// Checks both files against every entry, then (when nothing changed, or with
// force) writes back the bytes before of every range that does not hold them,
// newest first, cuts a file the repair made longer back to its size, syncs both
// files and removes the undo file.  Nothing is written unless every check
// passed or force is given.
UndoStatus undo_restore(const char* path, bool force, UndoOutcome* out);

// Reads n bytes of a file at offset as they are now (fewer at its end); -1 on failure.
using UndoReader = std::function<int64_t(int file, int64_t offset, uint8_t* dst, size_t n)>;
// The check alone, on the files as read gives them with the sizes they have now:
// the first change found (problem None when there is none).  Returns false when
// a read failed.
bool undo_check(const UndoContents& log, const int64_t (&size_now)[kUndoFiles], const UndoReader& read,
                UndoChange* change);
