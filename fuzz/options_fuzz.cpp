// Feeds arbitrary command lines and input-list lines to the word splitter and
// the option parser, and checks what must hold for any text: words hold only
// codes 33-122 and there is always at least one; the settings, the surplus-word
// screen lines and the check message are those the option rules give; names
// keep their spelling for the disk and are upper-cased for messages on the
// command line only; input-list lines never touch the input list or the log.
//
// Input: the first byte decides which "/" words name existing paths; the rest
// is cut at line feeds: the first piece is the command line (its NUL bytes
// separate the program's arguments), every further piece an input-list line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  std::string kept;
  std::size_t expectedWords = 1;
  bool previousBlank = true;
  for (const char c : line) {
    if (isWordCharacter(c)) {
      kept += c;
    }
    if (c == ' ' && !previousBlank) {
      ++expectedWords;
    }
    previousBlank = c == ' ';
  }
  require(joined == kept);
  require(words.size() == expectedWords);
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

// The option rules, applied independently of the program's parser.
struct Applied {
  bool usage = false;
  std::vector<std::string> screenLines;
};

Applied applyWords(std::string_view line, RunOptions& options, bool commandLine,
                   const PathAnswers& exists) {
  Applied applied;
  for (const std::string& spelling : picdims::splitWords(line)) {
    const std::string text = commandLine ? upper(spelling) : spelling;
    if (!text.empty() && text[0] == '@') {
      if (commandLine) {
        options.useInputList = true;
        options.inputListName = text.substr(1);
        options.inputListPath = spelling.substr(1);
      }
      continue;
    }
    if (text.empty() || text[0] != '/' || (text.size() > 1 && exists(spelling))) {
      if (options.fileList.empty()) {
        options.fileList = text;
        options.fileListPath = spelling;
      } else if (options.diskDir.empty()) {
        options.diskDir = text;
        options.diskDirPath = spelling;
      } else {
        applied.screenLines.push_back(">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> " + text +
                                      " IGNORED!");
      }
      continue;
    }
    const std::string letter = text.size() > 1 ? upper(text.substr(1, 1)) : "";
    const std::string value = text.size() > 3 ? upper(text.substr(3)) : "";
    const char first = value.empty() ? '\0' : value[0];
    if (letter == "?" && commandLine) {
      applied.usage = true;
      return applied;
    }
    if (first == 'N') {
      if (letter == "K")
        options.backup = false;
      if (letter == "C")
        options.includeColours = false;
      if (letter == "G")
        options.doGif = false;
      if (letter == "J")
        options.doJpg = false;
      if (letter == "B")
        options.doBmp = false;
      if (letter == "V")
        options.verbose = false;
    }
    if (letter == "L" && commandLine) {
      options.logging = true;
      options.logName = value;
      options.logPath = spelling.size() > 3 ? spelling.substr(3) : "";
    }
    if (letter == "S") {
      if (first == 'N')
        options.surround = Surround::none;
      if (first == 'B')
        options.surround = Surround::brackets;
      if (first == 'P')
        options.surround = Surround::parentheses;
    }
    if (letter == "X") {
      if (first == 'L')
        options.upperCaseX = false;
      if (first == 'U')
        options.upperCaseX = true;
    }
  }
  return applied;
}

// Names as typed for the disk, the same letters upper-cased in messages (the
// command line) or kept (input-list lines).
void checkNames(const RunOptions& options, bool fromCommandLine) {
  const auto same = [&](const std::string& shown, const std::string& typed) {
    require(shown.size() == typed.size());
    require(shown == (fromCommandLine ? upper(typed) : typed));
  };
  same(options.fileList, options.fileListPath);
  same(options.diskDir, options.diskDirPath);
  const picdims::ListingNames names =
      picdims::deriveListingNames(options.fileList, options.fileListPath);
  const std::string base = options.fileList.substr(0, options.fileList.find('.'));
  const std::string basePath = options.fileListPath.substr(0, options.fileListPath.find('.'));
  require(names.backup == base + ".BAK" && names.work == base + ".TMP");
  require(names.backupPath == basePath + ".bak" && names.workPath == basePath + ".tmp");
}

std::optional<std::string> expectedCheck(const RunOptions& options) {
  if (!options.doGif && !options.doJpg && !options.doBmp) {
    return ">>>>> ALL IMAGE TYPES HAVE BEEN DISABLED - NOTHING TO DO!";
  }
  if (options.fileList.empty() && !options.useInputList) {
    return ">>>>> PROGRAM REQUIRES 'FILELIST' OR @LIST TO BE SPECIFIED";
  }
  return std::nullopt;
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
  require(picdims::usageLines().size() == 15 && picdims::usageLines()[2].empty());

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
    RunOptions expected;
    const Applied applied = applyWords(typed, expected, true, exists);
    const picdims::ParseResult result = picdims::parseCommandLine(typed, options, pathExists);
    require(result.outcome ==
            (applied.usage ? picdims::ParseOutcome::showUsage : picdims::ParseOutcome::proceed));
    require(result.screenLines == applied.screenLines);
    require(options == expected);
    checkNames(options, true);
    require(options.inputListName == upper(options.inputListPath));
    require(options.logName == upper(options.logPath));
    if (applied.usage) {
      return 0;
    }
    require(picdims::checkCommandLine(options) == expectedCheck(options));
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

    RunOptions expected = options;
    expected.fileList.clear();
    expected.fileListPath.clear();
    expected.diskDir.clear();
    expected.diskDirPath.clear();
    const Applied applied = applyWords(*accepted, expected, false, exists);
    const RunOptions before = options;
    const std::vector<std::string> screenLines =
        picdims::applyInputListLine(*accepted, options, pathExists);
    require(screenLines == applied.screenLines);
    require(options == expected);
    checkNames(options, false);
    // What only the command line sets stays as it was.
    require(options.useInputList == before.useInputList &&
            options.inputListPath == before.inputListPath && options.logging == before.logging &&
            options.logPath == before.logPath);
    // A switch once off stays off.
    require(options.backup <= before.backup && options.doGif <= before.doGif &&
            options.doJpg <= before.doJpg && options.doBmp <= before.doBmp &&
            options.includeColours <= before.includeColours && options.verbose <= before.verbose);
  }
  return 0;
}
