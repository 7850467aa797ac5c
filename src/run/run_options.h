// The run settings and how command lines and input-list lines fill them.
// Pure work on words: surplus words and failed checks come back as values for
// the caller to report, and whether an absolute path exists is asked of a
// function handed in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listing/listing_settings.h"

namespace picdims {

// The run's settings: those of its listings and pictures, and its own.
struct RunOptions : ListingSettings {
  // Names as they appear in messages, and as they are spelt on disk.
  std::string fileList, fileListPath;
  std::string diskDir;  // the disk directory as messages name it
  bool useInputList = false;
  std::string inputListName, inputListPath;
  bool backup = true;
  bool logging = false;
  std::string logName, logPath;
  bool verbose = true;
  bool operator==(const RunOptions&) const = default;
};

// A word of a line: `text` as the program reads it (upper-cased on the command
// line) and `spelling`, for file access: the whole run of non-blank bytes of
// the typed line that the word was cut from, the bytes the word drops
// included, so that a name is never opened without them.
struct Word {
  std::string text;
  std::string spelling;
  bool operator==(const Word&) const = default;
};

// Cuts a line into words. Codes 33-122 are kept, a blank after a non-blank
// ends a word, every other byte is dropped. Always at least one word.
std::vector<std::string> splitWords(std::string_view line);
// The same words, each with the run of non-blank bytes it stands in as its
// spelling; the text is as typed.
std::vector<Word> splitTypedWords(std::string_view line);

// What follows the `count`-th kept character (codes 33-122) of a spelling:
// the name an "@" word (1) or a "/L" word (3) gives. Empty when it has fewer.
std::string spellingAfterKept(std::string_view spelling, std::size_t count);

// The command line from the program's arguments: joined with single blanks,
// leading blanks removed. `upperCase` gives the form with a-z upper-cased.
std::string joinCommandTail(const std::vector<std::string>& arguments);
std::string upperCaseAscii(std::string_view text);

// Answers whether a "/" word of one path component (such as /pics) names an
// existing file or directory; a word with a further "/" needs no asking.
using PathExists = std::function<bool(const std::string& spelling)>;

enum class ParseOutcome { proceed, showUsage };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::proceed;
  std::vector<std::string> surplusWords;  // words beyond the listing and the disk directory
};

// Applies the words of the command line (as typed, not yet upper-cased).
ParseResult parseCommandLine(std::string_view typedLine, RunOptions& options,
                             const PathExists& pathExists);

// Why a run cannot go on.
enum class CommandLineCheck { allTypesDisabled, listingRequired };

// The failed check when the run cannot go on, or nothing.
std::optional<CommandLineCheck> checkCommandLine(const RunOptions& options);

// The line with leading blanks removed, or nothing when it is empty or a comment.
std::optional<std::string> acceptInputListLine(std::string_view rawLine);

// Empties fileList and diskDir and applies the words of an accepted line.
// Returns the surplus words, in order.
std::vector<std::string> applyInputListLine(std::string_view acceptedLine, RunOptions& options,
                                            const PathExists& pathExists);

// The names derived from a listing name: its folder, then its last path
// component up to the first "." in it, plus ".BAK"/".TMP".
struct ListingNames {
  std::string backup, backupPath;  // message form, disk form
  std::string work, workPath;
  bool operator==(const ListingNames&) const = default;
};
ListingNames deriveListingNames(const std::string& fileList, const std::string& fileListPath);

}  // namespace picdims
