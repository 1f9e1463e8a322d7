// korvelin --undo FILE: the table and memo file of a repair given back from its
// undo file (undo/undo.h), with the report of what was restored or why nothing was.
#pragma once

#include "app/options.h"

// Returns the exit status: 0 restored, 2 refused (nothing written) or failed
// (the fatal report).
int run_undo(const RunOptions& options);
