// The texts of every screen and log line the program shows, composed from
// what happened: the run's own messages, the reports of an entry, the
// command line's surplus words and checks, the usage text and the lines of
// a dry run's diff. Pure text work for the reporter, which alone uses it to
// write lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "image/image_probe.h"
#include "listing/tag_scanner.h"
#include "run/listing_diff.h"
#include "run/run_options.h"

namespace picdims {

// " 7 " for 7, "-3 " for -3.
std::string numberText(long long value);

// The run's messages. The comment after each names the fields its text takes.
enum class RunMessage {
  title,                  // -
  dryRunNote,             // -
  backupStarted,          // name: the backup
  backupLogged,           // name: the backup
  replacementStarted,     // -
  stepDone,               // -
  stepFailed,             // -
  processingStarted,      // name: the listing, otherName: the disk directory
  abortHint,              // -
  working,                // -
  noModifications,        // -
  modificationTotal,      // count
  userAbort,              // -
  logOpenFailed,          // name: the log
  logWriteFailed,         // name: the log
  inputListOpenFailed,    // name: the input list
  inputListReadFailed,    // name: the input list
  backupFailed,           // name: the backup
  diskDirOpenFailed,      // name: the disk directory
  listingOpenFailed,      // name: the listing
  workOpenFailed,         // name: the work file
  listingReadFailed,      // name: the listing
  workWriteFailed,        // name: the work file
  replacementDiscarded,   // name: the listing
  replacementLeftInWork,  // name: the listing, otherName: the work file
  changesNotShown,        // name: the listing
  changesNotKept,         // name: the listing
};

struct RunNote {
  RunMessage message;
  std::string_view name = {};
  std::string_view otherName = {};
  long long count = 0;
};

std::string runMessageText(const RunNote& note);

// Whether a screen line tells that a listing could not be handled as asked or
// that the log was given up: every such line begins ">>>>> ERROR " (a refused
// surplus word, ">>>>> ERROR! ...", is no failure of a listing).
bool isFailureLine(std::string_view line);

// "Skipped - ..." for an entry whose picture was not probed; empty for a probed one.
std::string_view skippedEntryText(ProbeOutcome outcome);

// "<text> Removed", "<text> Right Justified", "<text> Appended to Line # 2 " and
// "<text> Added as Line # 3 ".
std::string tagChangeText(const TagChange& change);
std::vector<std::string> tagChangeTexts(const std::vector<TagChange>& changes);

// The message for a word of a line beyond the listing and the disk directory.
std::string surplusWordText(std::string_view word);
std::vector<std::string> surplusWordTexts(const std::vector<std::string>& words);

std::string commandLineCheckText(CommandLineCheck check);

// The lines of the usage text: the options, then the program's own switches
// and its exit statuses.
const std::vector<std::string>& usageLines();

// A line of a diff as a unified diff shows it: "--- name", "+++ name (new)",
// "@@ -a,b +c,d @@", a text line behind " ", "-" or "+", or the note that
// the line before had no line end.
std::string diffLineText(const DiffLine& line);
std::vector<std::string> diffLineTexts(const std::vector<DiffLine>& lines);

}  // namespace picdims
