#include "listing/free_text_lines.h"

namespace picdims {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isTimes(char c) { return c == 'x' || c == 'X'; }

// Takes 1 to 8 digits of `word` from `at` on; false when there are none or
// more.
bool takeNumber(std::string_view word, std::size_t& at) {
  const std::size_t begin = at;
  while (at < word.size() && isDigit(word[at])) {
    ++at;
  }
  return at > begin && at - begin <= 8;
}

}  // namespace

std::optional<PictureKind> namedPictureKind(std::string_view name,
                                            const PictureSettings& settings) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<PictureKind> kind = enabledPictureKind(name.substr(dot + 1), settings);
  if (kind && name.find_first_of("/\\") != std::string_view::npos) {
    return std::nullopt;
  }
  return kind;
}

std::size_t columnWidth(std::string_view text) {
  constexpr std::size_t kTabStop = 8;
  std::size_t column = 0;
  for (const char c : text) {
    column = c == '\t' ? (column / kTabStop + 1) * kTabStop : column + 1;
  }
  return column;
}

std::string_view keptLineEnd(std::string_view end) {
  if (end == "\r\n") {
    return "\r\n";
  }
  return end == "\n" ? "\n" : "";
}

bool isTagWord(std::string_view word, bool& marked) {
  if (word.empty()) {
    return false;
  }
  const char open = word.front();
  const char close = open == '[' ? ']' : open == '(' ? ')' : '\0';
  marked = close != '\0';
  std::size_t at = marked ? 1 : 0;
  if (!takeNumber(word, at) || at == word.size() || !isTimes(word[at++]) ||
      !takeNumber(word, at)) {
    return false;
  }
  if (at < word.size() && isTimes(word[at])) {
    ++at;
    if (!takeNumber(word, at)) {
      return false;
    }
  }
  if (marked) {
    if (at == word.size() || word[at] != close) {
      return false;
    }
    ++at;
  }
  return at == word.size();
}

bool removeTagWords(KeptLine& line, std::string_view tagText, std::uint32_t lineNumber,
                    std::vector<TagChange>& changes, bool leftLastToo) {
  const std::string_view description = line.description();
  // The words as [begin, end) pairs, found first so that the last is known.
  struct Span {
    std::size_t begin, end;
    bool removed = false;
  };
  std::vector<Span> words;
  for (std::size_t at = 0; at < description.size();) {
    while (at < description.size() && isBlankOrTab(description[at])) {
      ++at;
    }
    if (at == description.size()) {
      break;
    }
    const std::size_t begin = at;
    while (at < description.size() && !isBlankOrTab(description[at])) {
      ++at;
    }
    const std::string_view word = description.substr(begin, at - begin);
    bool marked = false;
    words.push_back({begin, at, (isTagWord(word, marked) && marked) || word == tagText});
  }
  // A bare one goes as the last word; with `leftLastToo`, so does each one
  // then left last.
  for (std::size_t i = words.size(); i-- > 0;) {
    if (words[i].removed) {
      if (leftLastToo) {
        continue;
      }
      break;
    }
    bool marked = false;
    if (!isTagWord(description.substr(words[i].begin, words[i].end - words[i].begin), marked)) {
      break;
    }
    words[i].removed = true;
    if (!leftLastToo) {
      break;
    }
  }
  std::string kept;
  std::size_t copiedTo = 0;     // the description before this is in `kept` or removed
  std::size_t previousEnd = 0;  // where the word before ended
  bool keptWord = false;        // a word before this one stays
  bool removedAny = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = description.substr(words[i].begin, words[i].end - words[i].begin);
    const bool last = i + 1 == words.size();
    if (!words[i].removed) {
      keptWord = true;
      previousEnd = words[i].end;
      continue;
    }
    // The word goes with the blanks before it; while no word stays before
    // it, with those after it, so that the description still begins with
    // its text.
    const std::size_t from = keptWord ? previousEnd : copiedTo;
    kept.append(description.substr(copiedTo, from - copiedTo));
    copiedTo = keptWord ? words[i].end : last ? description.size() : words[i + 1].begin;
    changes.push_back({TagChangeKind::removed, lineNumber, std::string(word)});
    removedAny = true;
    previousEnd = words[i].end;
  }
  if (!removedAny) {
    return false;
  }
  kept.append(description.substr(copiedTo));
  line.text.resize(line.prefixSize);
  line.text += kept;
  return true;
}

void appendTag(KeptLine& line, std::string_view tagText) {
  line.text.resize(trimTrailingBlanksAndTabs(line.text).size());
  line.prefixSize = std::min(line.prefixSize, line.text.size());
  line.text += ' ';
  line.text += tagText;
}

void assignReportName(std::string& reportName, std::string_view name) {
  reportName.assign(name);
  if (reportName.size() < kReportNameWidth) {
    reportName.resize(kReportNameWidth, ' ');
  }
}

bool writeRecordBytes(platform::LineWriter& work, bool changed, std::string_view rebuilt,
                      std::string_view original) {
  if (changed) {
    work.stopDeferring();
  }
  work.writeText(changed ? rebuilt : original);
  return changed;
}

void composeRecordBytes(const std::vector<KeptLine>& lines, std::string& bytes) {
  bytes.clear();
  for (const KeptLine& line : lines) {
    if (!line.dropped) {
      bytes += line.text;
      // A text that a removal left ending in a CR would lose it to a lone LF
      // after it on reading back: it ends in CR LF instead.
      bytes += line.end == "\n" && line.text.ends_with('\r') ? std::string_view("\r\n") : line.end;
    }
  }
}

}  // namespace picdims
