/*
 * Reports the outcome of undo_restore, which does all the checking and writing before a line is
 * printed here. A refusal goes to standard error and gives status 2; a finished restore goes on to
 * the totals, as text or as one JSON record. Both paths share print_change, which words the first
 * difference found as a sentence fragment for its caller to open and close.
 */
#include "app/restore.h"

#include <cinttypes>

#include "app/json.h"
#include "app/report.h"
#include "support/err.h"
#include "support/fs.h"
#include "undo/undo.h"

namespace {

// What a check found, as the rest of a sentence naming the file.
void print_change(const UndoOutcome& out) {
    const UndoChange& c = out.change;
    const char* name = out.log.files[c.file].name.c_str();
    switch (c.problem) {
        case UndoProblem::Range:
            fs_printf(kSlotStderr,
                      "%s changed since the repair: the %" PRId64 " bytes at offset %" PRId64
                      " hold neither what the repair found there nor what it wrote",
                      name, c.length, c.offset);
            break;
        case UndoProblem::Size:
            // The present length comes first, then the recorded one: a file found at 1000 bytes
            // and now 1200 long has size 1200 and recorded 1000.
            fs_printf(kSlotStderr, "%s changed since the repair: it is %" PRId64 " bytes long, the repair found %" PRId64,
                      name, c.size, c.recorded);
            break;
        case UndoProblem::Header:
            fs_printf(kSlotStderr, "%s changed since the repair: its header is not the one the repair found", name);
            break;
        case UndoProblem::None: break;
    }
}

}  // namespace

int run_undo(const RunOptions& o) {
    const char* path = o.undo.c_str();
    UndoOutcome out;
    const UndoStatus status = undo_restore(path, o.force, &out);
    switch (status) {
        case UndoStatus::Done: break;
        // fatal() does not return, so this case needs no break.
        case UndoStatus::Failed: fatal();
        case UndoStatus::NotUndo:
            fs_printf(kSlotStderr, "Undo refused: %s is not an undo file of this program; nothing was written.\n", path);
            return 2;
        case UndoStatus::Version:
            fs_printf(kSlotStderr,
                      "Undo refused: %s is an undo file of another format version than this program's; nothing "
                      "was written.\n",
                      path);
            return 2;
        // A repair syncs its undo records before the writes they cover, so a start record cut
        // short means no write had followed.
        case UndoStatus::CutStart:
            fs_printf(kSlotStderr,
                      "Undo refused: %s ends inside its start record: the repair that made it was stopped before "
                      "it changed a byte; remove it.\n",
                      path);
            return 2;
        case UndoStatus::Changed:
            fs_printf(kSlotStderr, "Undo refused: ");
            print_change(out);
            fs_printf(kSlotStderr, "; nothing was written (--force restores anyway).\n");
            return 2;
    }
    // A change beside status Done means the restore went ahead over it. The note goes to standard
    // error, which keeps standard output clear for the JSON.
    if (out.change.problem != UndoProblem::None) {
        // --force: said once, the first change found.
        fs_printf(kSlotStderr, "Restored with --force: ");
        print_change(out);
        fs_printf(kSlotStderr, ".\n");
    }
    // Index 0 is the table and 1 the memo file, the order in which start_undo and record_batch
    // number them.
    const UndoFileInfo& t = out.log.files[0];
    const UndoFileInfo& m = out.log.files[1];
    if (o.json) {
        JsonUndo j;
        j.undo_file = path;
        j.table = t.name;
        j.table_ranges = out.restored[0];
        j.memo = m.name;
        j.memo_ranges = out.restored[1];
        // False when --force was given but no change was found.
        j.forced = out.change.problem != UndoProblem::None;
        j.entries = static_cast<int64_t>(out.log.entries.size());
        json_undo(j);
    } else {
        fs_printf(kSlotStdout, "Restored %d ranges of %s and %d of %s from %s.\n", static_cast<int>(out.restored[0]),
                  t.name.c_str(), static_cast<int>(out.restored[1]), m.name.c_str(), path);
    }
    return 0;
}
