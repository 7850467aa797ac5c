// The lines a run shows on the screen, as tests expect them: the banner, the
// announcement of a listing, an entry's report, the totals and the backup and
// replacement lines. Pure text.
#pragma once

#include <string>

namespace picdims::testing {

// The three lines every run starts with.
inline const std::string kBanner =
    "\r\nPICDIMS v4.00 - GIF, JPEG, BMP, PNG and WebP resolution tags for BBS file listings (12-25-2026)\r\n"
    "\r\n";

// The banner of a dry run: the title, then the line that says what it is.
inline const std::string kDryRunBanner =
    "\r\nPICDIMS v4.00 - GIF, JPEG, BMP, PNG and WebP resolution tags for BBS file listings (12-25-2026)\r\n"
    "DRY RUN - changes are shown, nothing is written...\r\n"
    "\r\n";

// The lines shown before a listing's records are handled.
inline const std::string kWorkingLines =
    "\r\nPress <ESC> to ABORT PROCESSING at any time...\r\n\r\nWORKING...\r\n\r\n";

// The screen lines of a backup that worked.
inline std::string backupLines(const std::string& backup) {
  return "Making Backup File '" + backup + "'... Done!\r\n\r\n";
}

// The announcement of a listing and the lines shown before its records.
inline std::string announcement(const std::string& list, const std::string& dir) {
  return "Processing FileList '" + list + "' using DiskDir '" + dir + "'\r\n" + kWorkingLines;
}

// The per-entry report line: the message starts at position 29.
inline std::string report(const std::string& name, const std::string& message) {
  std::string line = name;
  line.resize(28, ' ');
  return line + message + "\r\n";
}

// The totals lines of a listing in which nothing changed.
inline const std::string kNoChanges = "\r\nNo modifications made...\r\n\r\n";

// The totals lines at the end of a listing, with verbose output on.
inline std::string totals(int count) {
  return count == 0 ? kNoChanges
                    : "\r\nTotal modifications:  " + std::to_string(count) + " \r\n\r\n";
}

// The start of the line that replaces a listing by its work file.
inline const std::string kMoving = "Moving WorkFile the NEW FileList... ";

// The screen lines of a replacement that worked.
inline const std::string kMoved = kMoving + "Done!\r\n\r\n";

}  // namespace picdims::testing
