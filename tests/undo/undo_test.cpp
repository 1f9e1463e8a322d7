// The undo file on its own: made for two files, entries appended as a repair
// would (the bytes before as the files held them), then the files put into the
// states a stopped repair or a stopped restore can leave, and restored.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "support/err.h"
#include "support/fs.h"
#include "tests/support/testlib.h"
#include "undo/undo.h"

namespace {

using ktest::Bytes;

// One range to record: `after` goes to `offset` of file 0, the table, or 1, the memo file. The
// bytes before are not given here; Repair takes them from the files as the earlier changes left
// them.
struct Change {
    int file;
    size_t offset;
    Bytes after;
};

// A table of 300 bytes (header 97) and a memo file of 2048 bytes (header 512)
// with distinct bytes everywhere, an undo file made for them and the changes
// recorded in it; `states[k]` are the files after the first k changes.
struct Repair {
    // Declared before `undo`, whose initializer uses it; members are set up in the order of
    // declaration.
    ktest::TempDir dir;
    std::string undo;
    Bytes original[2];
    std::vector<Change> changes;
    // One more element than `changes`: states[0] is the original and states[k + 1] follows from
    // change k.
    std::vector<std::array<Bytes, 2>> states;

    std::string path(int f) const { return dir / (f == 0 ? "T.DBF" : "T.DBT"); }

    explicit Repair(std::vector<Change> c) : undo(dir / "T.DBF.undo"), changes(std::move(c)) {
        for (int f = 0; f < 2; ++f) {
            original[f].resize(f == 0 ? 300 : 2048);
            // Neighbouring bytes differ by 7 (mod 256) and the two files start with 1 and 4, so
            // bytes put back a few places off, or into the other file, show up in the comparison.
            for (size_t i = 0; i < original[f].size(); ++i) original[f][i] = static_cast<uint8_t>(i * 7 + f * 3 + 1);
            dir.write(f == 0 ? "T.DBF" : "T.DBT", original[f]);
        }
        int slots[2];
        for (int f = 0; f < 2; ++f) slots[f] = fs_open(path(f).c_str(), kModeUpdate | kModeBinary);
        UndoLog log;
        const std::string names[2] = {path(0), path(1)};
        const UndoSource sources[2] = {{slots[0], names[0].c_str(), 97}, {slots[1], names[1].c_str(), 512}};
        // EXPECT and not ASSERT: the fatal kind returns from the function, which a constructor
        // does not allow.
        EXPECT_EQ(undo_create(&log, undo.c_str(), sources), 0);
        // undo_add works on the log alone, so the two files can be closed once undo_create has
        // read their headers.
        for (int s : slots) EXPECT_EQ(fs_close(s), 0);
        std::array<Bytes, 2> now{original[0], original[1]};
        states.push_back(now);
        for (const Change& ch : changes) {
            Bytes& b = now[static_cast<size_t>(ch.file)];
            // A change that reaches past the end grows the file with zeros first. Those zeros are
            // then recorded as the bytes before, and they equal what make_plan assumes for bytes
            // past the end.
            if (b.size() < ch.offset + ch.after.size()) b.resize(ch.offset + ch.after.size(), 0);
            const Bytes before(b.begin() + static_cast<long>(ch.offset),
                               b.begin() + static_cast<long>(ch.offset + ch.after.size()));
            // Recorded from `now` while it still lacks this change; copying `after` in first would
            // lose the bytes before.
            EXPECT_EQ(undo_add(&log, ch.file, static_cast<int64_t>(ch.offset), before.data(), ch.after.data(),
                               ch.after.size()),
                      0);
            std::copy(ch.after.begin(), ch.after.end(), b.begin() + static_cast<long>(ch.offset));
            states.push_back(now);
        }
        EXPECT_EQ(undo_close(&log), 0);
    }

    void put(const std::array<Bytes, 2>& s) const {
        ktest::write_file(path(0), s[0]);
        ktest::write_file(path(1), s[1]);
    }
    // Whole contents are compared, so a file of the wrong length fails too.
    bool files_are(const std::array<Bytes, 2>& s) const {
        return ktest::read_file(path(0)) == s[0] && ktest::read_file(path(1)) == s[1];
    }
    bool original_back() const { return files_are({original[0], original[1]}); }
};

// The ranges do not overlap and stay inside the files, so the sizes remain 300 and 2048. Their
// lengths 1, 4, 10, 4 and 10 give entries of 22, 28, 40, 28 and 40 bytes, at 20 + 2 * length,
// which the reading tests count on.
const std::vector<Change> kChanges = {
    {0, 0, {0x8B}},                                    // table header byte
    {1, 0, {0, 0, 0, 9}},                              // memo file header
    {0, 107, Bytes(10, ' ')},                          // a pointer
    {1, 1540, {0x6C, 0, 0, 0}},                        // a block header length
    {0, 128, Bytes(10, ' ')},                          // another pointer
};

TEST(UndoRestore, GivesBackBothFilesFromEveryPointOfTheRepair) {
    for (size_t k = 0; k <= kChanges.size(); ++k) {
        // A new set for each k, because a restore that succeeds removes its undo file.
        Repair r(kChanges);
        r.put(r.states[k]);
        UndoOutcome out;
        ASSERT_EQ(undo_restore(r.undo.c_str(), false, &out), UndoStatus::Done) << k;
        EXPECT_TRUE(r.original_back()) << k;
        EXPECT_FALSE(r.dir.exists("T.DBF.undo"));
        // The log holds all five entries whatever k is: it was finished before the files were put
        // into state k.
        EXPECT_EQ(out.log.entries.size(), kChanges.size());
        EXPECT_FALSE(out.log.cut);
        // Ranges written by the first k changes: 3 of the table and 2 of the memo file in all.
        int32_t want[2] = {0, 0};
        // Ranges after the first k still hold their bytes before, and the restore passes over them
        // without counting. For k = 3 that leaves two of the table and one of the memo file.
        for (size_t i = 0; i < k; ++i) ++want[kChanges[i].file];
        EXPECT_EQ(out.restored[0], want[0]) << k;
        EXPECT_EQ(out.restored[1], want[1]) << k;
        EXPECT_EQ(out.log.files[0].name, r.path(0));
        // The log keeps the path as realpath gives it, which equals this one when the temporary
        // directory's path is already resolved.
        EXPECT_EQ(out.log.files[1].path, r.path(1));
    }
}

TEST(UndoRestore, FinishesARestoreThatWasStoppedAfterAnyNumberOfRanges) {
    // A restore writes newest first: after j ranges the newest j hold their
    // bytes before and the others their bytes after.
    for (size_t j = 0; j <= kChanges.size(); ++j) {
        Repair r(kChanges);
        std::array<Bytes, 2> s = r.states.back();
        // Runs over the newest j changes: with j = 2 it visits 4 and 3 and stops at 3 > 3.
        for (size_t i = kChanges.size(); i-- > kChanges.size() - j;) {
            const Change& c = kChanges[i];
            // states[i] is the pair of files just before change i, so its bytes at this range are
            // the bytes before.
            const Bytes& before = r.states[i][static_cast<size_t>(c.file)];
            std::copy(before.begin() + static_cast<long>(c.offset),
                      before.begin() + static_cast<long>(c.offset + c.after.size()),
                      s[static_cast<size_t>(c.file)].begin() + static_cast<long>(c.offset));
        }
        r.put(s);
        UndoOutcome out;
        ASSERT_EQ(undo_restore(r.undo.c_str(), false, &out), UndoStatus::Done) << j;
        EXPECT_TRUE(r.original_back()) << j;
        // The j ranges already put back are not written again: with j = 2 three are counted.
        EXPECT_EQ(out.restored[0] + out.restored[1], static_cast<int32_t>(kChanges.size() - j));
    }
}

TEST(UndoRead, AnEntryCutShortEndsTheLog) {
    Repair r(kChanges);
    const Bytes whole = ktest::read_file(r.undo);
    const UndoContents full = [&] {
        UndoContents c;
        EXPECT_EQ(undo_read(r.undo.c_str(), &c), UndoStatus::Done);
        return c;
    }();
    // Where each entry ends in the file.
    std::vector<size_t> ends;
    // The ends are found from the back, since the length of the start record depends on the paths
    // in it. An entry takes 16 fixed bytes, the bytes before, the bytes after and a 4-byte
    // checksum.
    size_t at = whole.size();
    for (size_t i = kChanges.size(); i-- > 0;) {
        ends.insert(ends.begin(), at);
        at -= 20 + 2 * kChanges[i].after.size();
    }
    // With the five entries taken off, 158 bytes in all, what is left is the length of the start
    // record.
    const size_t start_end = at;
    // One set serves for every cut: the undo file and both data files are written anew before each
    // restore.
    for (size_t cut = start_end; cut <= whole.size(); ++cut) {
        size_t complete = 0;
        while (complete < ends.size() && ends[complete] <= cut) ++complete;
        ktest::write_file(r.undo, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        // The run was stopped while writing entry `complete`: only the ranges
        // before it can have been written; restoring from there gives the originals.
        r.put(r.states[complete]);
        UndoOutcome out;
        ASSERT_EQ(undo_restore(r.undo.c_str(), false, &out), UndoStatus::Done) << cut;
        EXPECT_EQ(out.log.entries.size(), complete) << cut;
        // A cut exactly between two entries looks like a log that simply ends there, so `cut`
        // stays false. At start_end + 22 one entry is complete and nothing is left over; at
        // start_end + 23 one is complete and a stray byte sets the flag. With no complete entry,
        // the comparison with start_end decides.
        EXPECT_EQ(out.log.cut, cut != ends[complete == 0 ? 0 : complete - 1] && cut != start_end) << cut;
        EXPECT_TRUE(r.original_back()) << cut;
    }
    (void)full;
}

TEST(UndoRead, AnEntryWithABadChecksumEndsTheLog) {
    Repair r(kChanges);
    Bytes whole = ktest::read_file(r.undo);
    // Entry 2 (the first pointer): one byte of its bytes after changed.
    UndoContents c;
    ASSERT_EQ(undo_read(r.undo.c_str(), &c), UndoStatus::Done);
    // The start record stores its whole length at byte 12, and entry 0 follows at once.
    const size_t start_len = ktest::get_le32(whole, 12);
    // Entries 0 and 1 hold 1 and 4 bytes twice over, so entry 2 begins 22 + 28 = 50 bytes after
    // the start record.
    const size_t entry2 = start_len + (20 + 2 * 1) + (20 + 2 * 4);
    // Past 16 fixed bytes and 10 bytes before, this is the fourth of the bytes after: a space,
    // 0x20, becomes 0.
    whole[entry2 + 16 + 10 + 3] ^= 0x20;
    ktest::write_file(r.undo, whole);
    ASSERT_EQ(undo_read(r.undo.c_str(), &c), UndoStatus::Done);
    // Entries 3 and 4 are intact but lie behind the bad one, so they are dropped with it.
    EXPECT_EQ(c.entries.size(), 2u);
    EXPECT_TRUE(c.cut);
    // With the log ending after two entries, the files must be as they were after two changes for
    // the originals to come back.
    r.put(r.states[2]);
    UndoOutcome out;
    ASSERT_EQ(undo_restore(r.undo.c_str(), false, &out), UndoStatus::Done);
    EXPECT_TRUE(r.original_back());
}

TEST(UndoRead, ATableOfBadStarts) {
    Repair r(kChanges);
    const Bytes whole = ktest::read_file(r.undo);
    const size_t start_len = ktest::get_le32(whole, 12);
    struct Case {
        const char* what;
        Bytes bytes;
        UndoStatus status;
    };
    Bytes other_magic = whole;
    other_magic[0] = 'X';
    Bytes version2 = whole;
    // The checksum no longer fits either, but the version is looked at before it, so the answer is
    // Version.
    version2[8] = 2;
    Bytes bad_crc = whole;
    // The first file's part starts at 16 with an 8-byte size, so byte 20 is inside it and the
    // checksum is what catches the change.
    bad_crc[20] ^= 1;   // the table's size
    // A prefix of a good start record is a CutStart, from no bytes at all up to one short of its
    // length. Bytes that contradict the format are NotUndo instead.
    const Case cases[] = {
        {"empty", {}, UndoStatus::CutStart},
        {"half the magic", Bytes(whole.begin(), whole.begin() + 4), UndoStatus::CutStart},
        {"magic only", Bytes(whole.begin(), whole.begin() + 8), UndoStatus::CutStart},
        {"start record cut", Bytes(whole.begin(), whole.begin() + static_cast<long>(start_len - 1)),
         UndoStatus::CutStart},
        {"another magic", other_magic, UndoStatus::NotUndo},
        {"text", ktest::bytes_of("hello, world\n"), UndoStatus::NotUndo},
        {"version 2", version2, UndoStatus::Version},
        {"start record checksum", bad_crc, UndoStatus::NotUndo},
    };
    // The files hold changes that a restore would take back, so the check below would notice a
    // write made in spite of the bad start.
    r.put(r.states.back());
    for (const Case& c : cases) {
        ktest::write_file(r.undo, c.bytes);
        UndoOutcome out;
        EXPECT_EQ(undo_restore(r.undo.c_str(), false, &out), c.status) << c.what;
        EXPECT_TRUE(r.dir.exists("T.DBF.undo")) << c.what;
        EXPECT_TRUE(r.files_are(r.states.back())) << c.what;
    }
}

TEST(UndoRestore, RefusesFilesChangedSinceTheRepairAndWritesNothing) {
    struct Case {
        const char* what;
        int file;
        size_t offset;     // a byte changed there; SIZE_MAX: one byte appended
        UndoProblem problem;
        // Compared for Range alone, where it is the start of the recorded range and not the
        // changed byte: 110 is reported as 107.
        size_t problem_offset;
    };
    const Case cases[] = {
        {"a byte of a recorded pointer", 0, 110, UndoProblem::Range, 107},
        {"a byte of a block header written", 1, 1541, UndoProblem::Range, 1540},
        {"a byte of the table header not written", 0, 30, UndoProblem::Header, 0},
        {"a byte of the memo header not written", 1, 100, UndoProblem::Header, 0},
        {"the table grew", 0, SIZE_MAX, UndoProblem::Size, 0},
        {"the memo file grew", 1, SIZE_MAX, UndoProblem::Size, 0},
    };
    for (const Case& c : cases) {
        Repair r(kChanges);
        std::array<Bytes, 2> s = r.states.back();
        Bytes& b = s[static_cast<size_t>(c.file)];
        if (c.offset == SIZE_MAX) b.push_back(0x1A);
        else b[c.offset] ^= 0x55;
        r.put(s);
        UndoOutcome out;
        ASSERT_EQ(undo_restore(r.undo.c_str(), false, &out), UndoStatus::Changed) << c.what;
        EXPECT_EQ(out.change.problem, c.problem) << c.what;
        EXPECT_EQ(out.change.file, c.file) << c.what;
        if (c.problem == UndoProblem::Range) {
            EXPECT_EQ(out.change.offset, static_cast<int64_t>(c.problem_offset));
        }
        if (c.problem == UndoProblem::Size) {
            EXPECT_EQ(out.change.size, static_cast<int64_t>(b.size()));
            // No change in kChanges reaches past the end, so one extra byte is already more than
            // the log explains.
            EXPECT_EQ(out.change.recorded, static_cast<int64_t>(b.size() - 1));
        }
        EXPECT_TRUE(r.files_are(s)) << c.what;
        EXPECT_TRUE(r.dir.exists("T.DBF.undo")) << c.what;

        // --force: every range gets its bytes before; what the check found stays
        // where no range covers it.
        ASSERT_EQ(undo_restore(r.undo.c_str(), true, &out), UndoStatus::Done) << c.what;
        EXPECT_FALSE(r.dir.exists("T.DBF.undo"));
        // A changed byte inside a recorded range is overwritten by the bytes before, so the Range
        // cases end with the originals untouched by further edits below.
        std::array<Bytes, 2> want{r.original[0], r.original[1]};
        if (c.problem == UndoProblem::Header) want[static_cast<size_t>(c.file)][c.offset] ^= 0x55;
        // The restore cuts a file only when its growth is covered by recorded ranges, so this byte
        // stays.
        if (c.problem == UndoProblem::Size) want[static_cast<size_t>(c.file)].push_back(0x1A);
        EXPECT_TRUE(r.files_are(want)) << c.what;
    }
}

TEST(UndoRestore, OverlappingRangesComeBackAsTheOldestFoundThem) {
    // The memo header rewritten, then a length repair over part of it, then the
    // same pointer blanked twice.
    const std::vector<Change> changes = {
        {1, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {1, 4, {9, 9, 9, 9, 9, 9}},
        {0, 107, Bytes(10, ' ')},
        {0, 110, Bytes(4, '0')},
    };
    // Two memo ranges share bytes 4 to 7, and the second table range lies within the first.
    // Putting them back oldest first would leave the first change's values there.
    for (size_t k = 0; k <= changes.size(); ++k) {
        Repair r(changes);
        r.put(r.states[k]);
        UndoOutcome out;
        ASSERT_EQ(undo_restore(r.undo.c_str(), false, &out), UndoStatus::Done) << k;
        EXPECT_TRUE(r.original_back()) << k;
    }
    // Files written in another order than the entries (a lost page, then a
    // later one) still hold, byte by byte, values the ranges allow.
    Repair r(changes);
    std::array<Bytes, 2> s = r.states[0];
    // Only the second change has arrived: bytes 4 to 9 are 9 and bytes 0 to 3 are original. The
    // restore first writes 5 6 7 8 over bytes 4 to 7, the second range's bytes before, and then
    // the older range replaces them with the originals.
    std::copy(changes[1].after.begin(), changes[1].after.end(), s[1].begin() + 4);
    r.put(s);
    UndoOutcome out;
    ASSERT_EQ(undo_restore(r.undo.c_str(), false, &out), UndoStatus::Done);
    EXPECT_TRUE(r.original_back());
}

TEST(UndoRestore, AFileMadeLongerIsCutBack) {
    const std::vector<Change> changes = {{1, 2047, {0x1A, 0x1A}}};
    // The range has one byte inside the 2048 and one past them. At k = 0 the missing byte reads as
    // the recorded zero, so nothing is written; at k = 1 one byte is put back and the file is cut
    // from 2049 to 2048.
    for (size_t k = 0; k <= 1; ++k) {
        Repair r(changes);
        r.put(r.states[k]);
        UndoOutcome out;
        ASSERT_EQ(undo_restore(r.undo.c_str(), false, &out), UndoStatus::Done) << k;
        EXPECT_TRUE(r.original_back()) << k;
    }
}

TEST(UndoCreate, RefusesAnExistingFileAndLeavesIt) {
    ktest::TempDir dir;
    dir.write("T.DBF", Bytes(100, 1));
    dir.write("T.DBF.undo", ktest::bytes_of("the only way back"));
    const int slot = fs_open((dir / "T.DBF").c_str(), kModeRead | kModeBinary);
    // One slot can stand for both files, because undo_create puts the slot's position back after
    // reading each header.
    const UndoSource sources[2] = {{slot, "T.DBF", 32}, {slot, "T.DBF", 32}};
    UndoLog log;
    const std::string path = dir / "T.DBF.undo";
    EXPECT_EQ(undo_create(&log, path.c_str(), sources), static_cast<int>(ErrCode::Create));
    EXPECT_EQ(err_errno(), EEXIST);
    EXPECT_STREQ(err_context(), "undo file");
    EXPECT_EQ(std::string(err_subject()), path);
    // The refusal must come before the clean-up that removes a half-made undo file, or this one
    // would be lost.
    EXPECT_EQ(ktest::text_of(dir.read("T.DBF.undo")), "the only way back");
    EXPECT_EQ(fs_close(slot), 0);
}

TEST(UndoCreate, AFailedSyncOrWriteIsAWriteError) {
    for (const FsOp op : {FsOp::Write, FsOp::Sync}) {
        ktest::TempDir dir;
        dir.write("T.DBF", Bytes(100, 1));
        const int slot = fs_open((dir / "T.DBF").c_str(), kModeRead | kModeBinary);
        const UndoSource sources[2] = {{slot, "T.DBF", 32}, {slot, "T.DBF", 32}};
        UndoLog log;
        const std::string path = dir / "T.DBF.undo";
        {
            // The scope ends before the checks, so closing the slot below runs without the fault.
            ktest::FaultScope fault(op, 1);
            EXPECT_EQ(undo_create(&log, path.c_str(), sources), static_cast<int>(ErrCode::Write));
        }
        // The reason is that of the failed operation, although undo_create closes and removes the
        // file afterwards.
        EXPECT_EQ(err_errno(), EIO);
        EXPECT_EQ(fs_close(slot), 0);
    }
}

TEST(UndoCheck, AReaderOverBytesInMemory) {
    Repair r(kChanges);
    UndoContents c;
    ASSERT_EQ(undo_read(r.undo.c_str(), &c), UndoStatus::Done);
    // Three changes are in and two are not, which the check accepts: a range may hold either side.
    std::array<Bytes, 2> now = r.states[3];
    const UndoReader read = [&](int f, int64_t offset, uint8_t* dst, size_t n) -> int64_t {
        const Bytes& b = now[static_cast<size_t>(f)];
        size_t k = 0;
        // Stops at the end of the bytes and returns the short count, leaving the rest of dst as
        // the caller filled it.
        for (; k < n && static_cast<size_t>(offset) + k < b.size(); ++k) dst[k] = b[static_cast<size_t>(offset) + k];
        return static_cast<int64_t>(k);
    };
    const int64_t sizes[2] = {300, 2048};
    UndoChange change;
    ASSERT_TRUE(undo_check(c, sizes, read, &change));
    EXPECT_EQ(change.problem, UndoProblem::None);
    now[0][108] = 'x';
    // A problem found still returns true; false is kept for a reader that fails.
    ASSERT_TRUE(undo_check(c, sizes, read, &change));
    EXPECT_EQ(change.problem, UndoProblem::Range);
    EXPECT_EQ(change.offset, 107);
    // The whole recorded range is named, 10 bytes from 107, although just byte 108 differs.
    EXPECT_EQ(change.length, 10);
}

}  // namespace
