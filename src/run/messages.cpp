/*
 * Turns values that say what happened (a RunNote, a ProbeOutcome, a TagChange, a DiffLine) into
 * finished text, without writing anything or adding a line end. Small helpers build the shared
 * pieces: numberText for counts, quoted and troubleText for messages about a file, rangeText for
 * hunk headers. The wording carries meaning: isFailureLine recognises failures by the prefix that
 * the trouble messages are built with, so the two must change together. Most functions return a
 * new string, while skippedEntryText and usageLines hand out text from static storage that is
 * built on first use.
 */
#include "run/messages.h"

#include <array>
#include <charconv>

namespace picdims {

std::string numberText(long long value) {
  // The sign is dropped in unsigned arithmetic because negating the lowest long long would
  // overflow. For -3 the cast wraps to 2^64 - 3, and 0 minus that wraps back to 3.
  const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
  std::array<char, 24> text;  // sign, up to 20 digits, blank
  text[0] = value < 0 ? '-' : ' ';
  // The limit holds back the last byte of the array for the closing blank. The digits get 22
  // places and need at most 20, so the error code of to_chars need not be looked at.
  char* end = std::to_chars(text.data() + 1, text.data() + text.size() - 1, magnitude).ptr;
  *end++ = ' ';
  // Built from a pointer pair, as the array has no terminating zero.
  return std::string(text.data(), end);
}

namespace {

// "'name'" as messages quote a file's name.
std::string quoted(std::string_view name) {
  std::string text;
  text.reserve(name.size() + 2);
  text += '\'';
  text += name;
  text += '\'';
  return text;
}

// ">>>>> what 'name' - outcome", the shape of every trouble message.
std::string troubleText(std::string_view what, std::string_view name, std::string_view outcome) {
  // With a `what` that begins "ERROR ", the result begins ">>>>> ERROR ", which is what
  // isFailureLine looks for.
  std::string text(">>>>> ");
  text += what;
  text += ' ';
  text += quoted(name);
  text += " - ";
  text += outcome;
  return text;
}

// "a,b" of a hunk's range: the first line counted from 1 and the count; a
// count of 1 is left out, and an empty range names the line before it.
std::string rangeText(std::size_t from, std::size_t count) {
  // From 4 with count 1 gives "5".
  if (count == 1) {
    return std::to_string(from + 1);
  }
  // From 4 with count 3 gives "5,3". From 4 with count 0 gives "4,0": the 0-based start of an
  // empty range already equals the 1-based number of the line before it, and at the top of a text
  // it gives "0,0".
  return std::to_string(count == 0 ? from : from + 1) + "," + std::to_string(count);
}

}  // namespace

std::string runMessageText(const RunNote& note) {
  // There is no default case, so a compiler can warn when a new RunMessage has no text here. The
  // empty return below the switch is reached only by a value outside the enumerators.
  switch (note.message) {
    case RunMessage::title:
      return "PICDIMS v4.00 - GIF, JPEG, BMP, PNG and WebP resolution tags for BBS file listings "
             "(12-25-2026)";
    case RunMessage::dryRunNote:
      return "DRY RUN - changes are shown, nothing is written...";
    case RunMessage::backupStarted:
      return "Making Backup File " + quoted(note.name) + "... ";
    // The closing blank lets the stepDone or stepFailed text follow on the same line, as in
    // "Making Backup File 'X'... Done!".
    case RunMessage::backupLogged:
      return "MAKING BACKUP " + quoted(note.name);
    case RunMessage::replacementStarted:
      return "Moving WorkFile the NEW FileList... ";
    case RunMessage::stepDone:
      return "Done!";
    case RunMessage::stepFailed:
      return "FAILED!";
    case RunMessage::processingStarted:
      return "Processing FileList " + quoted(note.name) + " using DiskDir " +
             quoted(note.otherName);
    case RunMessage::abortHint:
      return "Press <ESC> to ABORT PROCESSING at any time...";
    case RunMessage::working:
      return "WORKING...";
    case RunMessage::noModifications:
      return "No modifications made...";
    case RunMessage::modificationTotal:
      // numberText brings its own blanks, so a count of 7 gives two blanks after the colon and one
      // at the end.
      return "Total modifications: " + numberText(note.count);
    case RunMessage::userAbort:
      // Has the arrows but not "ERROR " behind them, so isFailureLine does not count an abort as a
      // failure.
      return ">>>>> USER ABORT <<<<< PROCESSING TERMINATED...";
    case RunMessage::logOpenFailed:
      return troubleText("ERROR OPENING LOG FILE", note.name, "LOG CANCELLED!");
    case RunMessage::logWriteFailed:
      return troubleText("ERROR WRITING LOG FILE", note.name, "LOG CANCELLED!");
    case RunMessage::inputListOpenFailed:
      // Put together by hand because the "@" must stand directly before the quoted name, where
      // troubleText would put a blank.
      return ">>>>> ERROR OPENING INPUT FILE @" + quoted(note.name) + " - TRY AGAIN";
    case RunMessage::inputListReadFailed:
      return ">>>>> ERROR READING INPUT FILE @" + quoted(note.name) + " - RUN ENDED!";
    case RunMessage::backupFailed:
      return troubleText("ERROR MAKING BACKUP", note.name, "SKIPPING LIST!");
    case RunMessage::diskDirOpenFailed:
      return troubleText("ERROR OPENING DISK DIRECTORY", note.name, "SKIPPING LIST!");
    case RunMessage::listingOpenFailed:
      return troubleText("ERROR OPENING FILE LIST", note.name, "SKIPPING LIST!");
    case RunMessage::workOpenFailed:
      return troubleText("ERROR OPENING TEMP FILE", note.name, "SKIPPING LIST!");
    case RunMessage::listingReadFailed:
      return troubleText("ERROR READING FILE LIST", note.name, "RUN ENDED!");
    case RunMessage::workWriteFailed:
      return troubleText("ERROR WRITING TEMP FILE", note.name, "RUN ENDED!");
    case RunMessage::replacementDiscarded:
      return troubleText("ERROR REPLACING FILE LIST", note.name, "NEW LIST DISCARDED!");
    case RunMessage::replacementLeftInWork:
      return troubleText("ERROR REPLACING FILE LIST", note.name,
                         "NEW LIST LEFT IN " + quoted(note.otherName));
    case RunMessage::changesNotShown:
      return troubleText("ERROR READING FILE LIST", note.name, "CHANGES NOT SHOWN!");
    case RunMessage::changesNotKept:
      return troubleText("ERROR KEEPING NEW FILE LIST", note.name, "CHANGES NOT SHOWN!");
  }
  return {};
}

bool isFailureLine(std::string_view line) { return line.starts_with(">>>>> ERROR "); }

// The view returned points to a literal or to a string of the static table below, so it outlives
// the call.
std::string_view skippedEntryText(ProbeOutcome outcome) {
  switch (outcome) {
    case ProbeOutcome::notFound:
      return "Skipped - Image Not Found!";
    case ProbeOutcome::unreadable:
      return "Skipped - Bad/Unreadable Image";
    case ProbeOutcome::probed:
      return {};
    // The remaining outcomes are matched against the rows of pictureKinds() below.
    default:
      break;
  }
  // A file that is no picture of the kind its name gives.
  static const std::vector<std::string> notOfKindTexts = [] {
    // Runs once, on the first call that gets this far. The texts are stored so that a view of them
    // can be returned; a string composed per call would be gone by then.
    std::vector<std::string> texts;
    for (const PictureKindRow& kind : pictureKinds()) {
      texts.push_back("Skipped - Not a " + std::string(kind.name) + " Image!");
    }
    return texts;
  }();
  for (const PictureKindRow& kind : pictureKinds()) {
    if (kind.notOfKind == outcome) {
      // The texts were added in row order but are picked by the kind's enum value. This holds only
      // while the row at position n of pictureKinds() has the kind with value n; another order
      // would give the wrong text or read past the end.
      return notOfKindTexts[static_cast<std::size_t>(kind.kind)];
    }
  }
  return {};
}

std::string tagChangeText(const TagChange& change) {
  std::string text;
  // Room for the longest wording, " Appended to Line #" with 19 characters, and a line number of
  // up to 11 digits with its two blanks. A longer one merely makes the string grow.
  text.reserve(change.text.size() + 32);
  text += change.text;
  switch (change.kind) {
    case TagChangeKind::removed:
      text += " Removed";
      break;
    case TagChangeKind::rightJustified:
      text += " Right Justified";
      break;
    case TagChangeKind::appended:
      text += " Appended to Line #";
      // The number's leading blank falls after the "#", and its closing blank ends the text: "Line
      // # 2 ".
      text += numberText(static_cast<long long>(change.lineNumber));
      break;
    case TagChangeKind::added:
      text += " Added as Line #";
      text += numberText(static_cast<long long>(change.lineNumber));
      break;
  }
  return text;
}

std::vector<std::string> tagChangeTexts(const std::vector<TagChange>& changes) {
  std::vector<std::string> texts;
  texts.reserve(changes.size());
  for (const TagChange& change : changes) {
    texts.push_back(tagChangeText(change));
  }
  return texts;
}

std::string surplusWordText(std::string_view word) {
  // The "!" directly after "ERROR" keeps this text from matching the prefix in isFailureLine.
  return ">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> " + std::string(word) + " IGNORED!";
}

std::vector<std::string> surplusWordTexts(const std::vector<std::string>& words) {
  std::vector<std::string> texts;
  texts.reserve(words.size());
  for (const std::string& word : words) {
    texts.push_back(surplusWordText(word));
  }
  return texts;
}

std::string commandLineCheckText(CommandLineCheck check) {
  switch (check) {
    case CommandLineCheck::allTypesDisabled:
      return ">>>>> ALL IMAGE TYPES HAVE BEEN DISABLED - NOTHING TO DO!";
    case CommandLineCheck::listingRequired:
      return ">>>>> PROGRAM REQUIRES 'FILELIST' OR @LIST TO BE SPECIFIED";
  }
  return {};
}

const std::vector<std::string>& usageLines() {
  static const std::vector<std::string> lines = {
      "Usage: PICDIMS [@inp-list] [file-list] [disk-dir] [/B:y|n] [/C:y|n] ",
      "        [/G:y|n] [/J:y|n] [/L:logfile] [/S:b|p|n] [/V:y|n] [/X:u|l] ",
      "",
      "@inp-list = INPUT LIST to be used for MULTIPLE FILE LIST PROCESSING",
      "file-list = FILE LISTING to process. May be omitted if using '@list'",
      "disk-dir = DISK DIRECTORY of files in the file list (Default = Current)",
      "/K = BACKUP file listings before processing them (Default = YES)",
      "/C = Include # of COLORS in the image resolutions? (Default = YES)",
      "/G = Verify/Update GIF resolutions? 'Y'=yes, 'N'=no (Default = YES)",
      "/J = Verify/Update JPG resolutions? 'Y'=yes, 'N'=no (Default = YES)",
      "/B = Verify/Update BMP resolutions? 'Y'=yes, 'N'=no (Default = YES)",
      "/L = LOG FILE for  output (Default = NONE, /L alone = PICDIMS.LOG)",
      "/S = SURROUND res with; B=[0x0x0], P=(0x0x0), N=None (Default = B) ",
      "/V = VERBOSE screen output while processing/updating (Default = YES)",
      "/X = Case of X's in resolutions; U=Ucase'X' L=Lcase'x' (Default = L)",
      "/P = Verify/Update PNG resolutions? 'Y'=yes, 'N'=no (Default = YES)",
      "/W = Verify/Update WEBP resolutions? 'Y'=yes, 'N'=no (Default = YES)",
      "/F = File list FORMAT: C=Columns, B=FILES.BBS, D=DESCRIPT.ION (Default = C)",
      "",
      "--dry-run (anywhere) = show what would change and write nothing",
      "--help or -h = this text, --version = the title, man picdims = the manual",
      "Exit status: 0 done, 1 a listing failed, 2 unusable command line, 3 aborted",
  };
  return lines;
}

// Leaves out line.lineEnd, so whoever writes the text must supply the line end. Lines that differ
// only in CR LF against LF therefore come out with the same text behind "-" and "+".
std::string diffLineText(const DiffLine& line) {
  std::string text;
  switch (line.kind) {
    case DiffLineKind::oldName:
      text = "--- ";
      text += line.text;
      return text;
    case DiffLineKind::newName:
      text = "+++ ";
      text += line.text;
      text += " (new)";
      return text;
    case DiffLineKind::hunkStart:
      // Old lines [4, 11) against new lines [4, 12) give "@@ -5,7 +5,8 @@".
      return "@@ -" + rangeText(line.oldFrom, line.oldCount) + " +" +
             rangeText(line.newFrom, line.newCount) + " @@";
    case DiffLineKind::same:
      // The three kinds of text line set only their one-character marker here and share the append
      // after the switch; the other kinds return at once.
      text = ' ';
      break;
    case DiffLineKind::removed:
      text = '-';
      break;
    case DiffLineKind::added:
      text = '+';
      break;
    case DiffLineKind::noLineEnd:
      // The doubled backslash is one character in the text, the mark unified diffs use for this
      // note.
      return "\\ No newline at end of file";
  }
  text += line.text;
  return text;
}

std::vector<std::string> diffLineTexts(const std::vector<DiffLine>& lines) {
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const DiffLine& line : lines) {
    texts.push_back(diffLineText(line));
  }
  return texts;
}

}  // namespace picdims
