// Feeds arbitrary command lines and input-list lines to the word splitter and
// the option parser, and checks what must hold for any text: words hold only
// codes 33-122 and there is always at least one; a name for the disk is the
// whole run of non-blank bytes its word stands in, and the word's text is the
// kept bytes of that run, upper-cased on the command line only; every surplus-word line names a
// word of the line; a "/" word that holds a further "/" is a name, never an
// option; the usage text is asked for only by a "/?" word; input-list lines never touch
// the input list or the log, a switch once off stays off, and the listing
// format is always one the program has, changed only by an F option.
//
// Input: the first byte decides which "/" words name existing paths; the rest
// is cut at line feeds: the first piece is the command line (its NUL bytes
// separate the program's arguments), every further piece an input-list line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listing/listing_format.h"
#include "run/messages.h"
#include "run/run_options.h"

namespace {

using picdims::RunOptions;
using picdims::Surround;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool isWordCharacter(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 33 && code <= 122;
}

// The bytes of `text` that a word keeps.
std::string kept(std::string_view text) {
  std::string result;
  std::copy_if(text.begin(), text.end(), std::back_inserter(result), isWordCharacter);
  return result;
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return result;
}

std::vector<std::string> cut(std::string_view text, char separator) {
  std::vector<std::string> pieces(1);
  for (const char c : text) {
    if (c == separator) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// Words hold only codes 33-122, they are the kept characters in order, and a
// new word begins at every blank that follows a character other than a blank.
void checkSplit(std::string_view line) {
  const std::vector<std::string> words = picdims::splitWords(line);
  require(!words.empty());
  std::string joined;
  for (const std::string& word : words) {
    require(std::all_of(word.begin(), word.end(), isWordCharacter));
    joined += word;
  }
  std::size_t expectedWords = 1;
  bool previousBlank = true;
  for (const char c : line) {
    if (c == ' ' && !previousBlank) {
      ++expectedWords;
    }
    previousBlank = c == ' ';
  }
  require(joined == kept(line));
  require(words.size() == expectedWords);
  // The spellings are the runs of non-blank bytes, in order.
  const std::vector<picdims::Word> typed = picdims::splitTypedWords(line);
  require(typed.size() == words.size());
  std::string runs;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    require(typed[i].text == words[i] && kept(typed[i].spelling) == words[i]);
    require(typed[i].spelling.find(' ') == std::string::npos);
    runs += typed[i].spelling;
  }
  std::string nonBlank(line);
  std::erase(nonBlank, ' ');
  require(runs == nonBlank);
}

// Which "/" words name an existing path: decided by the input's first byte.
struct PathAnswers {
  unsigned char seed;
  bool operator()(const std::string& spelling) const {
    std::uint32_t hash = 2166136261u;
    for (const char c : spelling) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return ((hash >> 7) + seed) % 3 == 0;
  }
};

// Whether `text` is one of the words of `line` as the program reads it.
bool isWordOf(const std::string& text, std::string_view line, bool commandLine) {
  for (const std::string& word : picdims::splitWords(line)) {
    if ((commandLine ? upper(word) : word) == text) {
      return true;
    }
  }
  return false;
}

// Every screen line is a surplus-word line naming a word of the line.
void checkScreenLines(const std::vector<std::string>& lines, std::string_view line,
                      bool commandLine) {
  const std::string_view head = ">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> ";
  const std::string_view tail = " IGNORED!";
  for (const std::string& screenLine : lines) {
    require(screenLine.size() >= head.size() + tail.size());
    require(screenLine.compare(0, head.size(), head) == 0);
    require(screenLine.compare(screenLine.size() - tail.size(), tail.size(), tail) == 0);
    const std::string word =
        screenLine.substr(head.size(), screenLine.size() - head.size() - tail.size());
    require(isWordOf(word, line, commandLine));
  }
}

// A plain word that was taken is a word of the line, or the field is empty.
void checkTakenWords(const RunOptions& options, std::string_view line, bool commandLine) {
  require(options.fileList.empty() || isWordOf(options.fileList, line, commandLine));
  require(options.diskDir.empty() || isWordOf(options.diskDir, line, commandLine));
  require(!options.fileList.empty() || options.diskDir.empty());
}

// A "/" word that holds a further "/", and no ":" as its third character, is
// a path: it is taken as a plain word (the listing, the disk directory or a
// surplus word), never as an option.
void checkPathWords(std::string_view line, bool commandLine, const RunOptions& options,
                    const std::vector<std::string>& surplusWords) {
  for (const std::string& typedWord : picdims::splitWords(line)) {
    const std::string word = commandLine ? upper(typedWord) : typedWord;
    const bool path = word.size() > 1 && word[0] == '/' && word.find('/', 1) != std::string::npos &&
                      !(word.size() > 2 && word[2] == ':');
    if (path) {
      require(word == options.fileList || word == options.diskDir ||
              std::find(surplusWords.begin(), surplusWords.end(), word) != surplusWords.end());
    }
  }
}

bool hasQuestionWord(std::string_view line) {
  for (const std::string& word : picdims::splitWords(line)) {
    if (word.size() >= 2 && word[0] == '/' && word[1] == '?') {
      return true;
    }
  }
  return false;
}

// Names as typed for the disk; in messages their kept bytes, upper-cased (the
// command line) or not (input-list lines).
// `derived` is `name` cut at the first "." of its last component (after its
// last "/"), or the whole name, followed by `ending`.
void checkBaseName(const std::string& name, const std::string& derived, std::string_view ending) {
  require(derived.size() >= ending.size() && derived.ends_with(ending));
  const std::string base = derived.substr(0, derived.size() - ending.size());
  require(name.starts_with(base));
  const std::string cutOff = name.substr(base.size());
  require(cutOff.empty() || (cutOff[0] == '.' && cutOff.find('/') == std::string::npos));
  const std::size_t slash = base.rfind('/');
  require(base.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos);
}

void checkNames(const RunOptions& options, bool fromCommandLine) {
  const auto same = [&](const std::string& shown, const std::string& typed) {
    require(typed.find(' ') == std::string::npos);
    require(shown == (fromCommandLine ? upper(kept(typed)) : kept(typed)));
  };
  same(options.fileList, options.fileListPath);
  same(options.diskDir, options.diskDirPath);
  const picdims::ListingNames names =
      picdims::deriveListingNames(options.fileList, options.fileListPath);
  checkBaseName(options.fileList, names.backup, ".BAK");
  checkBaseName(options.fileList, names.work, ".TMP");
  checkBaseName(options.fileListPath, names.backupPath, ".bak");
  checkBaseName(options.fileListPath, names.workPath, ".tmp");
}

// The check refuses exactly the runs with nothing to do.
void checkTheCheck(const RunOptions& options) {
  const std::optional<picdims::CommandLineCheck> failed = picdims::checkCommandLine(options);
  const std::optional<std::string> refusal =
      failed ? std::optional(picdims::commandLineCheckText(*failed)) : std::nullopt;
  const bool noKind = !options.doGif && !options.doJpg && !options.doBmp && !options.doPng &&
                      !options.doWebp;
  const bool noListing = options.fileList.empty() && !options.useInputList;
  require(refusal.has_value() == (noKind || noListing));
  if (noKind) {
    require(*refusal == ">>>>> ALL IMAGE TYPES HAVE BEEN DISABLED - NOTHING TO DO!");
  } else if (noListing) {
    require(*refusal == ">>>>> PROGRAM REQUIRES 'FILELIST' OR @LIST TO BE SPECIFIED");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const PathAnswers exists{data[0]};
  const picdims::PathExists pathExists = exists;
  const std::vector<std::string> pieces =
      cut(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), '\n');
  for (const std::string& piece : pieces) {
    checkSplit(piece);
  }
  require(picdims::usageLines().size() > 15 && picdims::usageLines()[2].empty());

  // The command line, as the driver builds it from the program's arguments.
  const std::vector<std::string> arguments = cut(pieces[0], '\0');
  const std::string typed = picdims::joinCommandTail(arguments);
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    joined += (i > 0 ? " " : "") + arguments[i];
  }
  require(typed == joined.substr(std::min(joined.find_first_not_of(' '), joined.size())));

  RunOptions options;
  if (!typed.empty()) {
    const picdims::ParseResult result = picdims::parseCommandLine(typed, options, pathExists);
    require((result.outcome == picdims::ParseOutcome::showUsage) <= hasQuestionWord(typed));
    checkScreenLines(picdims::surplusWordTexts(result.surplusWords), typed, true);
    checkTakenWords(options, typed, true);
    checkNames(options, true);
    require(options.inputListName == upper(kept(options.inputListPath)));
    require(options.logName == upper(kept(options.logPath)));
    require(options.logName.empty() || options.logging);
    if (result.outcome == picdims::ParseOutcome::showUsage) {
      return 0;
    }
    checkPathWords(typed, true, options, result.surplusWords);
    checkTheCheck(options);
    require(picdims::findListingFormat(options.listingFormat) != nullptr);
  }

  // The input-list lines, each on the settings the lines before it left.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string& raw = pieces[i];
    const std::optional<std::string> accepted = picdims::acceptInputListLine(raw);
    const std::size_t first = raw.find_first_not_of(' ');
    if (first == std::string::npos || raw[first] == ';') {
      require(!accepted);
      continue;
    }
    require(accepted && *accepted == raw.substr(first));

    const RunOptions before = options;
    const std::vector<std::string> surplusWords =
        picdims::applyInputListLine(*accepted, options, pathExists);
    checkPathWords(*accepted, false, options, surplusWords);
    const std::vector<std::string> screenLines = picdims::surplusWordTexts(surplusWords);
    checkScreenLines(screenLines, *accepted, false);
    checkTakenWords(options, *accepted, false);
    checkNames(options, false);
    // What only the command line sets stays as it was.
    require(options.useInputList == before.useInputList &&
            options.inputListPath == before.inputListPath && options.logging == before.logging &&
            options.logPath == before.logPath);
    // A switch once off stays off.
    require(options.backup <= before.backup && options.doGif <= before.doGif &&
            options.doJpg <= before.doJpg && options.doBmp <= before.doBmp &&
            options.doPng <= before.doPng && options.doWebp <= before.doWebp &&
            options.includeColours <= before.includeColours && options.verbose <= before.verbose);
    // The format is one the program has, and only an F option changes it.
    require(picdims::findListingFormat(options.listingFormat) != nullptr);
    const std::vector<std::string> words = picdims::splitWords(*accepted);
    require(options.listingFormat == before.listingFormat ||
            std::any_of(words.begin(), words.end(), [](const std::string& word) {
              return word.starts_with("/F") || word.starts_with("/f");
            }));
  }
  return 0;
}
