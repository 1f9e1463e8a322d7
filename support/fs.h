// The file slot table: every file the program touches is reached through a small
// slot number.  Slots 0 to 4 are the standard input, output, error, auxiliary and
// printer streams; files opened here get slots 5 to 39, at most 15 open at once.
//
// Each slot holds a buffered stream of the platform layer below: one buffer per
// file that is kept across seeks landing inside it, so the 8-byte block header
// reads and the small record appends of a run cost no system call each.
// Whatever is written reaches the file when its slot is closed and when the
// process exits.
//
// A regular file opened for reading only (and not also open for writing here)
// is read on through mappings of its pages instead of copies: windows of a few
// MiB, unmapped as the scan moves on, the cache lines a little ahead of each
// read asked for in advance; a jump far from the last window read takes a small
// copied piece as before.  A mapped page the file no longer has (another
// program cut it) is a read error: see fs_read_failure.
//
// Standard output and standard error are buffered too; when both lead to the same
// place (a terminal, or one file) the other one is written out before either is
// written, so their bytes keep their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kSlotStdin = 0;
inline constexpr int kSlotStdout = 1;
inline constexpr int kSlotStderr = 2;
inline constexpr int kSlotCount = 40;
inline constexpr int kFirstFileSlot = 5;
inline constexpr int kMaxOpenFiles = 20;   // the five standard streams included

// Mode bits of fs_open: exactly one access value, plus the binary bit.
inline constexpr int kModeRead = 1;     // "r": an existing file, read only
inline constexpr int kModeWrite = 2;    // "w": create or truncate, write only
inline constexpr int kModeUpdate = 4;   // "r+": an existing file, read and write
inline constexpr int kModeBinary = 0x10;
// With kModeWrite: the file must not exist yet (and a symbolic link of its name
// is not followed); a name taken fails the open with errno EEXIST.  The file
// is made readable and writable for its owner only.
inline constexpr int kModeExclusive = 0x20;

// How an engine opens an existing file: for reading only, or for reading and
// writing (repairs).
enum class OpenFor : uint8_t { Reading, Update };

// Where a seek counts from: the start (byte 0, or record 0 for a table), the
// current position (byte, or record at which the table stands), or the end (the
// file size, or the record count: one past the last record).
enum class Whence : uint8_t { Start = 0, Current = 1, End = 2 };

// Names longer than this fail to open.
inline constexpr size_t kMaxNameLength = 4095;

// Opens a file.  For reading or update (modes 1, 17, 20) a name that does not
// exist is looked for in turn as the same name with its extension in lower case,
// then as the first entry of its directory, in byte order, whose name matches
// ignoring ASCII case; fs_name tells the name opened.  Returns the slot number
// (5 to 39), or -1 (fs_errno then tells the system's reason, 0 when the slot
// table itself refused).
int fs_open(const char* name, int mode);
// The name of the file open in slot (as fs_open found it), or "" for a free slot.
const char* fs_name(int slot);
// The errno of the last failed fs_open, fs_remove or fs_rename; 0 when the failure
// was none the system gave.
int fs_errno();
// The entries of name's directory whose names match name's last component
// ignoring ASCII case, in byte order, each with name's directory part.
std::vector<std::string> fs_case_matches(const std::string& name);
// Transfers count bytes; returns the number moved (fewer at end of file), or -1.
// A count above kMaxTransfer is refused (-1, nothing moved): no file here grows
// past 2^31 - 1 bytes, and the count moved must fit the result.
inline constexpr size_t kMaxTransfer = INT32_MAX;
int32_t fs_read(int slot, void* buffer, size_t count);
int32_t fs_write(int slot, const void* buffer, size_t count);
// Reads count bytes as fs_read does, but hands them out where they are: *data
// points into the slot's buffer when they lie in it, else into spare (count
// bytes), where they are read.  The bytes stay valid until the next operation on
// the slot.  Returns the number of bytes (fewer at end of file), or -1.
int32_t fs_view(int slot, uint8_t* spare, size_t count, const uint8_t** data);
// Returns the new position, or -1 (position unchanged).
int32_t fs_seek(int slot, int32_t offset, Whence whence);
// fs_seek to offset from the start, then fs_read of count bytes (the fault
// seam is asked about both, in that order): the count read, -1 when the read
// failed, or kFsSeekFailed when the seek did (nothing read).  A read that one
// window holds whole takes the short way when no seam is set and no mapped
// page faulted (the 8-byte block headers of a scan, one call each).
inline constexpr int32_t kFsSeekFailed = -2;
int32_t fs_read_at(int slot, int32_t offset, void* buffer, size_t count);
// The same for fs_view: a seek to offset, then a view of count bytes.
int32_t fs_view_at(int slot, int32_t offset, uint8_t* spare, size_t count, const uint8_t** data);
// fs_view_at's short way alone: the count, with the bytes handed out and the
// file standing after them, when it can be taken; 0 when not (a fault seam is
// set, or no window holds the bytes whole), nothing done, the caller then
// taking the whole way; -1 when a mapped page of them faulted (the read error).
int32_t fs_peek_at(int slot, int32_t offset, size_t count, const uint8_t** data);
int32_t fs_tell(int slot);
// The reads of the file open in slot lie mostly at multiples of stride bytes
// (the block headers of a memo file): the read-ahead of its mappings asks for
// the cache lines there only.  64 or less, or no power of two: every line (the
// default).
void fs_set_read_stride(int slot, uint32_t stride);
int32_t fs_size(int slot);
int fs_close(int slot);
int fs_check(int slot);
// Hands what the slot holds back to the system and waits until the file's
// bytes are on the disk (fdatasync): 0, or -1.
int fs_sync(int slot);
// Cuts the file (or grows it with zeros) to size bytes: 0, or -1.
int fs_truncate(int slot, int32_t size);
// The system's error number (errno) of the last operation here that failed, 0
// when it gave none.  fs_read, fs_view and fs_write set it to 0 first, so after a
// read that ends early at the end of its file it is 0; after one of them returned
// -1 it is never 0 (a slot that is not open gives EBADF).
int fs_errno();
// Writes out what waits for standard output or standard error and tells whether
// everything written to it since the slot table was built reached its
// destination: 0, or the errno of its first failed write.
int fs_stream_fault(int slot);

// Room for count bytes (at most 65,536) at the end of what waits in the buffer of
// standard output or standard error, for text put together in place: nullptr when
// there is none (another slot, or a failed write of what waited).  fs_commit then
// adds the first count bytes put there, as fs_write would have written them.
char* fs_room(int slot, uint16_t count);
int32_t fs_commit(int slot, uint16_t count);

// Formatted text through a slot (standard output and error in practice).
// Returns the byte count written, or -1.
int fs_printf(int slot, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Reads one line (without its line end; a last line without one counts) after
// writing out standard output and standard error.  Returns 1 for a line, 0 at
// the end of the input, -1 on a read error.
int fs_read_line(int slot, std::string& line);
// Writes out every buffered stream (also registered to run at process exit).
void fs_flush_all();
// 1 when the slot's stream is a terminal, else 0.
int fs_is_terminal(int slot);
// 1 when the file open in slot is the file that name names (an existing one), else 0.
int fs_same_file(int slot, const char* name);
// Takes a record lock on the whole file open in slot, without waiting: a write
// lock (the slot must be open for writing) or a read lock (open for reading).
// An open file description lock where the system has them, else a POSIX
// process lock; either ends when the file is closed.  0, or -1 with errno set
// (EAGAIN or EACCES: another process holds a lock that conflicts).
int fs_lock(int slot, bool write);
// Deletes a file by its exact name: 0, or -1.
int fs_remove(const char* name);
int fs_rename(const char* from, const char* to);

// Write-through, for a file opened for update whose every change must be known
// (the table and memo file of a repair).  Reads stay buffered; a write changes
// the bytes the windows hold and queues, for each run of bytes that differ from
// what the program knew there, one exact range; nothing else of the file is ever
// written.  The queued ranges of all such files go to the system as one batch:
// when 16384 ranges or 1 MiB are queued, when a write makes a file longer, at
// fs_sync or fs_close of such a file, and before standard output is written
// (what the report says of a repair follows its bytes).  The write hook sees
// each batch first, with the bytes each range held; when it fails nothing of
// the batch is written.  The first failure of a batch is kept: every later
// write-through write, sync and close fails, and standard output drops what it
// took since the first range that was not written was queued.
void fs_set_write_through(int slot);
struct FsRange {
    int slot;
    int64_t offset;
    const uint8_t* before;
    const uint8_t* after;
    size_t length;
};
// Returns 0, or non-zero when the batch must not be written (errno saying why).
using FsWriteHook = int (*)(void* ctx, const FsRange* ranges, size_t count);
// name is what a failure of the hook names (the undo file).  nullptr: no hook.
void fs_set_write_hook(FsWriteHook hook, void* ctx, const char* name);
// The first failure of a batch: true, with the file's name, the context of
// the write and the system's error number.
bool fs_write_failure(const char** name, const char** context, int* error);

// A page of a file read through a mapping could not be read (the file was cut
// while mapped, or the disk failed it): true, with the file's name, the context
// of its last read and the system's error number (EIO).  From the fault on,
// every read, view, seek, size, sync, truncation and write fails (-1, EIO), the
// standard streams' included, so that nothing judged from such a page is shown
// or written; once this has been asked the standard streams take the fatal
// report again.
bool fs_read_failure(const char** name, const char** context, int* error);

// Fault seam for tests: when a hook is set and returns true for an operation,
// that operation fails as if the system had refused it.  Unset in the program.
// A failed operation's fs_errno is what errno holds when the hook returns (EIO
// unless the hook sets another).
// With CarriedOut a failing read, or a write that is not write-through, is
// carried out first and only then reports its failure (the bytes moved, as when
// a disk reports an error for a write it made); other operations are refused.
enum class FsOp : uint8_t { Open, Read, Write, Seek, Size, Close, Delete, Alloc, Sync };
using FsFaultHook = bool (*)(FsOp);
enum class FsFaultEffect : uint8_t { Refused, CarriedOut };
void fs_set_fault_hook(FsFaultHook hook, FsFaultEffect effect = FsFaultEffect::Refused);
// While the hook is asked: the slot of the operation (-1 for an open, a delete
// or an allocation, which have none).
int fs_fault_slot();
// While the hook is asked about a write-through range being sent to its file
// (a write that ErrorState does not describe): true, with the file's name and
// the context of the write that queued it.
bool fs_fault_target(const char** name, const char** context);

// Test seam for the in-process fuzz harness: closes every file opened here (what
// waits in its buffers is dropped) and builds the slot table anew, as a new process
// finds it, with the standard streams on the given descriptors and no fault hook.
// Unused in the program.
void fs_reset(int in_fd, int out_fd, int err_fd);
// Asks the fault hook about an operation on slot (-1: none); true when it is to fail.
bool fs_fault(FsOp op, int slot = -1);
