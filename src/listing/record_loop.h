// Processes one listing from its first line to its end: picture entries of the
// enabled kinds are probed, their old tags removed and the new tag placed;
// every other line goes through to the work file. Throws IoError when the
// listing cannot be read or the work file written.
#pragma once

#include <functional>

#include "platform/line_file.h"
#include "run/reporter.h"
#include "run/run_options.h"

namespace picdims {

// Called at the top of every pass; ends the run itself on Escape.
using AbortPoll = std::function<void()>;

void runRecordLoop(platform::LineReader& listing, platform::LineWriter& work,
                   const RunOptions& options, Reporter& reporter, long long& modificationCount,
                   const AbortPoll& pollAbortKey);

}  // namespace picdims
