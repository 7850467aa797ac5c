// Processes one listing from its first line to its end: picture entries of the
// enabled kinds are probed, their old tags removed and the new tag placed;
// every other line goes through to the work file, and the bytes from a code
// 26 on follow the last line as they were. Throws IoError when the listing
// cannot be read or the work file written.
#pragma once

#include <optional>

#include "listing/abort_poll.h"
#include "listing/listing_settings.h"
#include "listing/probe_ahead.h"
#include "listing/record_report.h"
#include "platform/directory_names.h"
#include "platform/line_file.h"

namespace picdims {

// `pollAbortKey` is called at the top of every pass and, while old tags are
// removed, every so much work within one record. With `probeAhead`, the
// pictures from the first picture entry on are probed ahead, and taken from
// those probes where they were found. With `pictureFolders`, the disk
// directory is opened and read as kept there for the run; without, once for
// this listing. Returns the number of records changed.
long long runRecordLoop(platform::LineReader& listing, platform::LineWriter& work,
                        const ListingSettings& settings, RecordReport& report,
                        const AbortPoll& pollAbortKey,
                        const std::optional<ProbeAheadPlan>& probeAhead = std::nullopt,
                        platform::DirectoryNames* pictureFolders = nullptr);

}  // namespace picdims
