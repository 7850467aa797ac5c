#include "run/run_options.h"

#include <utility>

#include "listing/listing_format.h"

namespace picdims {

namespace {

constexpr char kBlank = ' ';

bool isWordCharacter(unsigned char c) { return c >= 33 && c <= 122; }

char upperCaseLetter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Where a line's words come from: the command line is read upper-cased, an
// input-list line as it stands; options that only the command line may give.
enum class LineSource { commandLine, inputList };

// Cuts a line into its words, each with the text the program reads and its
// spelling as typed.
std::vector<Word> cutWords(std::string_view line, LineSource source) {
  std::vector<Word> words = splitTypedWords(line);
  if (source == LineSource::commandLine) {
    for (Word& word : words) {
      word.text = upperCaseAscii(word.text);
    }
  }
  return words;
}

// A word that begins with "/" is an option, unless it is an absolute path:
// one that holds a further "/" (existing or not) whose third character is no
// ":" (so /L:logs/run.log stays an option), or a top-level one that names an
// existing file or directory.
bool isPlainWord(const Word& word, const PathExists& pathExists) {
  const std::string& text = word.text;
  if (text.empty() || text[0] != '/') {
    return true;
  }
  if (text.size() > 2 && text[2] == ':') {
    return false;
  }
  if (text.find('/', 1) != std::string::npos) {
    return true;
  }
  return text.size() > 1 && pathExists && pathExists(word.spelling);
}

void takePlainWord(const Word& word, RunOptions& options, std::vector<std::string>& surplusWords) {
  if (options.fileList.empty()) {
    options.fileList = word.text;
    options.fileListPath = word.spelling;
  } else if (options.diskDir.empty()) {
    options.diskDir = word.text;
    options.diskDirPath = word.spelling;
  } else {
    surplusWords.push_back(word.text);
  }
}

// Applies one option word; returns true when it asks for the usage text.
bool applyOption(const Word& word, RunOptions& options, LineSource source) {
  const std::string letter = word.text.size() > 1 ? upperCaseAscii(word.text.substr(1, 1)) : "";
  const std::string value = word.text.size() > 3 ? upperCaseAscii(word.text.substr(3)) : "";
  const char first = value.empty() ? '\0' : value[0];
  const bool commandLine = source == LineSource::commandLine;

  if (letter == "?" && commandLine) {
    return true;
  }
  if (first == 'N') {
    if (letter == "K")
      options.backup = false;
    if (letter == "C")
      options.includeColours = false;
    for (const PictureKindRow& kind : pictureKinds()) {
      if (letter.size() == 1 && letter[0] == kind.optionLetter) {
        options.*kind.enabled = false;
      }
    }
    if (letter == "V")
      options.verbose = false;
  }
  if (letter == "L" && commandLine) {
    options.logging = true;
    options.logName = value;
    options.logPath = spellingAfterKept(word.spelling, 3);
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
  if (letter == "F") {
    if (const ListingFormatRow* format = findListingFormat(first)) {
      options.listingFormat = format->letter;
    }
  }
  return false;
}

ParseResult applyWords(const std::vector<Word>& words, RunOptions& options, LineSource source,
                       const PathExists& pathExists) {
  ParseResult result;
  for (const Word& word : words) {
    if (!word.text.empty() && word.text[0] == '@') {
      if (source == LineSource::commandLine) {
        options.useInputList = true;
        options.inputListName = word.text.substr(1);
        options.inputListPath = spellingAfterKept(word.spelling, 1);
      }
    } else if (isPlainWord(word, pathExists)) {
      takePlainWord(word, options, result.surplusWords);
    } else if (applyOption(word, options, source)) {
      result.outcome = ParseOutcome::showUsage;
      return result;
    }
  }
  return result;
}

}  // namespace

std::vector<Word> splitTypedWords(std::string_view line) {
  std::vector<Word> words(1);
  bool previousWasBlank = true;  // the character before the first one counts as a blank
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == kBlank) {
      // Only the blank right after a non-blank ends a word (and with it a
      // run); the blanks after it belong to neither.
      if (!previousWasBlank) {
        words.emplace_back();
      }
    } else {
      if (isWordCharacter(c)) {
        words.back().text.push_back(ch);
      }
      words.back().spelling.push_back(ch);
    }
    previousWasBlank = c == kBlank;
  }
  return words;
}

std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> texts;
  for (Word& word : splitTypedWords(line)) {
    texts.push_back(std::move(word.text));
  }
  return texts;
}

std::string spellingAfterKept(std::string_view spelling, std::size_t count) {
  for (std::size_t i = 0; i < spelling.size() && count > 0; ++i) {
    if (isWordCharacter(static_cast<unsigned char>(spelling[i])) && --count == 0) {
      return std::string(spelling.substr(i + 1));
    }
  }
  return {};
}

std::string joinCommandTail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) {
      tail += kBlank;
    }
    tail += arguments[i];
  }
  const std::size_t first = tail.find_first_not_of(kBlank);
  return first == std::string::npos ? std::string() : tail.substr(first);
}

std::string upperCaseAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    c = upperCaseLetter(c);
  }
  return upper;
}

ParseResult parseCommandLine(std::string_view typedLine, RunOptions& options,
                             const PathExists& pathExists) {
  return applyWords(cutWords(typedLine, LineSource::commandLine), options, LineSource::commandLine,
                    pathExists);
}

std::optional<CommandLineCheck> checkCommandLine(const RunOptions& options) {
  if (!anyPictureKindEnabled(options)) {
    return CommandLineCheck::allTypesDisabled;
  }
  if (options.fileList.empty() && !options.useInputList) {
    return CommandLineCheck::listingRequired;
  }
  return std::nullopt;
}

std::optional<std::string> acceptInputListLine(std::string_view rawLine) {
  const std::size_t first = rawLine.find_first_not_of(kBlank);
  if (first == std::string_view::npos || rawLine[first] == ';') {
    return std::nullopt;
  }
  return std::string(rawLine.substr(first));
}

std::vector<std::string> applyInputListLine(std::string_view acceptedLine, RunOptions& options,
                                            const PathExists& pathExists) {
  options.fileList.clear();
  options.fileListPath.clear();
  options.diskDir.clear();
  options.diskDirPath.clear();
  return applyWords(cutWords(acceptedLine, LineSource::inputList), options, LineSource::inputList,
                    pathExists)
      .surplusWords;
}

namespace {

// The name up to the first "." of its last path component: the folder stays
// as it is, dots and all.
std::string listingBaseName(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, name.find('.', componentStart));
}

}  // namespace

ListingNames deriveListingNames(const std::string& fileList, const std::string& fileListPath) {
  const std::string base = listingBaseName(fileList);
  const std::string basePath = listingBaseName(fileListPath);
  // Messages show the names in the listing's own form; on disk the program's
  // own endings are lower case.
  return {base + ".BAK", basePath + ".bak", base + ".TMP", basePath + ".tmp"};
}

}  // namespace picdims
