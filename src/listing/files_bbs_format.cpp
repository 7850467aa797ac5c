#include "listing/files_bbs_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "listing/free_text_lines.h"

namespace picdims {

namespace {

constexpr std::size_t kLineWidth = 78;

// The bytes an unquoted file name may begin with.
constexpr std::array<bool, 256> kNameStarts = [] {
  std::array<bool, 256> starts{};
  for (int c = 0x21; c <= 0x7E; ++c) {
    starts[static_cast<std::size_t>(c)] = true;
  }
  for (const char c : std::string_view("-.;+|>~@%*\"")) {
    starts[static_cast<unsigned char>(c)] = false;
  }
  return starts;
}();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A size or date word: digits, or digits with "/", "-", "." or ",".
bool isSizeOrDateWord(std::string_view word) {
  return !word.empty() && isDigit(word.front()) &&
         word.find_first_not_of("0123456789/-.,") == std::string_view::npos;
}

bool isFlagWord(std::string_view word) { return word == "/t" || word == "/b" || word == "/tb"; }

// The end of a download counter "[..]", "(..)" or "<..>" of digits and blanks
// at `at`, or 0 when none stands there.
std::size_t counterEnd(std::string_view line, std::size_t at) {
  const char open = line[at];
  const char close = open == '[' ? ']' : open == '(' ? ')' : open == '<' ? '>' : '\0';
  if (close == '\0') {
    return 0;
  }
  bool digit = false;
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    if (line[i] == close) {
      return digit ? i + 1 : 0;
    }
    if (isDigit(line[i])) {
      digit = true;
    } else if (line[i] != ' ') {
      return 0;
    }
  }
  return 0;
}

// An unquoted name: where it ends (its first blank or tab, or the line's
// end) and where its last "." stands (npos when it has none).
struct ScannedName {
  std::size_t end;
  std::size_t lastDot;
};

ScannedName scanName(std::string_view line) {
  std::size_t at = 1;
  std::size_t lastDot = std::string_view::npos;
#if defined(__SSE2__)
  // Names are short: their first 16 bytes mostly hold them whole.
  if (line.size() >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data()));
    const auto maskOf = [&bytes](char c) {
      return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
    };
    const std::uint32_t ends = (maskOf(' ') | maskOf('\t')) & ~1u;
    const std::uint32_t end = ends != 0 ? static_cast<std::uint32_t>(std::countr_zero(ends)) : 16;
    const std::uint32_t dots = maskOf('.') & ((1u << end) - 1);
    if (dots != 0) {
      lastDot = 31 - static_cast<std::size_t>(std::countl_zero(dots));
    }
    if (ends != 0) {
      return {end, lastDot};
    }
    at = 16;
  }
#endif
  for (; at < line.size() && !isBlankOrTab(line[at]); ++at) {
    if (line[at] == '.') {
      lastDot = at;
    }
  }
  return {at, lastDot};
}

std::size_t skipBlanksAndTabs(std::string_view line, std::size_t at) {
  while (at < line.size() && isBlankOrTab(line[at])) {
    ++at;
  }
  return at;
}

// A line of a record as it is when it keeps the bare tags that only the
// removals leave last: the line the tag goes to keeps them where the tag
// then follows them.
struct BareTagsKeptLine {
  std::size_t index;
  KeptLine line;
  std::vector<TagChange> removals;  // of the line so kept, in order
};

// A record: a picture entry line and its continuation lines.
struct FilesBbsRecord {
  std::string fileName;
  std::string reportName;
  // The lines without their old tags, each bare tag the removals leave last
  // removed too, so that a line the tag does not go to never ends in one.
  std::vector<KeptLine> lines;
  // The lines that differ when they keep those bare tags, in line order.
  std::vector<BareTagsKeptLine> bareTagsKept;
  std::string original;  // the record's bytes as they stand in the listing
  std::string rebuilt;
  std::vector<TagChange> removals;  // of `lines`, in order
  bool changed = false;
};

// The marks that begin a continuation line.
bool isLineMark(char c) { return c == '|' || c == '+' || c == '>'; }

// Whether appending `tagText` to `line` keeps it within the width.
bool fits(const KeptLine& line, std::string_view tagText) {
  return columnWidth(trimTrailingBlanksAndTabs(line.text)) + 1 + tagText.size() <= kLineWidth;
}

class FilesBbsFormat final : public ListingFormat {
 public:
  FilesBbsFormat(platform::LineReader& listing, platform::LineWriter& work,
                 const ListingSettings& settings)
      : lines_(listing), work_(work), settings_(settings) {
    haveLine_ = lines_.next();
  }

  std::optional<FoundEntry> nextEntry(const AbortPoll& poll) override {
    while (haveLine_) {
      poll();
      const std::string_view line = lines_.line();
      // Most lines are no picture entry: the first byte and the name's
      // ending tell.
      if (!line.empty() && kNameStarts[static_cast<unsigned char>(line[0])]) {
        const ScannedName name = scanName(line);
        if (name.lastDot != std::string_view::npos) {
          const std::optional<PictureKind> picture = enabledPictureKind(
              line.substr(name.lastDot + 1, name.end - name.lastDot - 1), settings_);
          if (picture && line.substr(0, name.end).find_first_of("/\\") == std::string_view::npos) {
            beginRecord({FilesBbsLineKind::entry, 0, line.substr(0, name.end), name.end});
            return FoundEntry{record_.fileName, record_.reportName, *picture};
          }
        }
      } else if (!line.empty() && line[0] == '"') {
        const FilesBbsLine kind = classifyFilesBbsLine(line);
        if (kind.kind == FilesBbsLineKind::entry) {
          if (const std::optional<PictureKind> picture = namedPictureKind(kind.name, settings_)) {
            beginRecord(kind);
            return FoundEntry{record_.fileName, record_.reportName, *picture};
          }
        }
      }
      work_.writeText(lines_.whole());
      haveLine_ = lines_.next();
    }
    return std::nullopt;
  }

  void passEntry() override {
    work_.writeText(lines_.whole());
    haveLine_ = lines_.next();
  }

  void gatherRecord(const AbortPoll& poll) override {
    constexpr std::size_t kLinesBetweenPolls = 4096;
    while ((haveLine_ = lines_.next())) {
      const std::string_view line = lines_.line();
      const FilesBbsLine kind = classifyFilesBbsLine(line);
      if (kind.kind != FilesBbsLineKind::marked && kind.kind != FilesBbsLineKind::indented) {
        return;  // the line at hand for nextEntry()
      }
      keepLine(kind.prefixSize);
      if (record_.lines.size() % kLinesBetweenPolls == 0) {
        poll();
      }
    }
  }

  std::vector<TagChange> removeOldTags(std::string_view tagText, const AbortPoll& poll) override {
    constexpr std::size_t kLinesBetweenPolls = 4096;
    record_.removals.clear();
    record_.bareTagsKept.clear();
    for (std::size_t index = 0; index < record_.lines.size(); ++index) {
      KeptLine& line = record_.lines[index];
      scratch_.line = line;
      if (removeTags(line, index, tagText, record_.removals, true)) {
        scratch_.removals.clear();
        removeTags(scratch_.line, index, tagText, scratch_.removals, false);
        if (scratch_.line.text != line.text) {
          scratch_.index = index;
          record_.bareTagsKept.push_back(scratch_);
        }
      }
      if ((index + 1) % kLinesBetweenPolls == 0) {
        poll();
      }
    }
    // Reported with the placement, once it is known whether the record changed.
    return {};
  }

  std::vector<TagChange> placeTag(std::string_view tagText) override {
    std::vector<KeptLine>& lines = record_.lines;
    // The line the tag goes to, and whether it keeps the bare tags left last;
    // tried in turn: the entry line, then the last continuation line that
    // holds a description, each first with those tags kept. A line that
    // does not take the tag loses them, so a second run finds none to remove.
    std::optional<std::size_t> target;
    bool keepsBareTags = false;
    const auto tryLine = [&](std::size_t index, bool keepBare) {
      if (!target && index != kNone &&
          fits(keepBare ? bareTagsKeptVersion(index) : lines[index], tagText)) {
        target = index;
        keepsBareTags = keepBare;
      }
    };
    tryLine(0, true);
    tryLine(0, false);
    tryLine(lastDescribed(true), true);
    tryLine(lastDescribed(false), false);
    std::vector<TagChange> changes;
    const BareTagsKeptLine* kept = keepsBareTags ? findBareTagsKept(*target) : nullptr;
    if (kept != nullptr) {
      lines[kept->index] = kept->line;
      changes = chosenRemovals(*kept);
    } else {
      changes = std::move(record_.removals);
    }

    // Reports number the lines as they are written: dropped ones not counted.
    const auto writtenLineNumber = [&lines](std::size_t index) {
      std::uint32_t number = 1;
      for (std::size_t before = 0; before < index; ++before) {
        number += lines[before].dropped ? 0 : 1;
      }
      return number;
    };
    // The record's last continuation line as it was read: a line added after
    // the record takes its prefix, also when a removal dropped it, so that the
    // next run puts the tag back where it stands.
    const std::size_t last = lines.size() - 1;
    if (!target && last != 0) {
      addLineAfter(last, tagText);
      changes.push_back({TagChangeKind::added, writtenLineNumber(last + 1), std::string(tagText)});
    } else {
      keepLastLineEnd();
      // Without a continuation line, a listing keeps long descriptions on
      // one line, for its board to wrap.
      const std::size_t index = target.value_or(0);
      appendTag(lines[index], tagText);
      changes.push_back({TagChangeKind::appended, writtenLineNumber(index), std::string(tagText)});
    }
    composeRecordBytes(lines, record_.rebuilt);
    record_.changed = record_.rebuilt != record_.original;
    if (!record_.changed) {
      changes.clear();
    }
    return changes;
  }

  bool writeRecord() override {
    return writeRecordBytes(work_, record_.changed, record_.rebuilt, record_.original);
  }

 private:
  void beginRecord(const FilesBbsLine& entry) {
    record_.fileName.assign(entry.name);
    assignReportName(record_.reportName, entry.name);
    record_.lines.clear();
    record_.original.clear();
    record_.changed = false;
    keepLine(filesBbsEntryPrefix(lines_.line(), entry.nameEnd));
  }

  void keepLine(std::size_t prefixSize) {
    KeptLine& kept = record_.lines.emplace_back();
    kept.text.assign(lines_.line());
    kept.prefixSize = prefixSize;
    kept.end = keptLineEnd(lines_.end());
    record_.original += lines_.whole();
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Removes the old tags of line `index`; a continuation line left with
  // nothing but its prefix is dropped. Returns whether any tag went.
  static bool removeTags(KeptLine& line, std::size_t index, std::string_view tagText,
                         std::vector<TagChange>& removals, bool leftLastToo) {
    const auto lineNumber = static_cast<std::uint32_t>(index + 1);
    if (!removeTagWords(line, tagText, lineNumber, removals, leftLastToo)) {
      return false;
    }
    if (index == 0) {
      return true;
    }
    // A mark that the removal leaves first on an indented line ("  (1x2) |"
    // becomes "   |") is the line's prefix from now on, as the next run
    // reads it: the words after it are then words of their own ("|(3x4)"
    // holds the tag "(3x4)"), and their tags go too.
    for (;;) {
      const FilesBbsLine again = classifyFilesBbsLine(line.text);
      if (again.kind != FilesBbsLineKind::marked || again.prefixSize <= line.prefixSize) {
        break;
      }
      line.prefixSize = again.prefixSize;
      removeTagWords(line, tagText, lineNumber, removals, leftLastToo);
    }
    if (trimTrailingBlanksAndTabs(line.description()).empty()) {
      line.dropped = true;
    }
    return true;
  }

  const BareTagsKeptLine* findBareTagsKept(std::size_t index) const {
    const auto at = std::lower_bound(
        record_.bareTagsKept.begin(), record_.bareTagsKept.end(), index,
        [](const BareTagsKeptLine& kept, std::size_t wanted) { return kept.index < wanted; });
    return at != record_.bareTagsKept.end() && at->index == index ? &*at : nullptr;
  }

  // Line `index` as it is when it keeps the bare tags left last.
  const KeptLine& bareTagsKeptVersion(std::size_t index) const {
    const BareTagsKeptLine* kept = findBareTagsKept(index);
    return kept != nullptr ? kept->line : record_.lines[index];
  }

  // The last continuation line that holds a description, the lines keeping
  // the bare tags left last or not; kNone when there is none.
  std::size_t lastDescribed(bool keepBare) const {
    for (std::size_t index = record_.lines.size(); index-- > 1;) {
      const KeptLine& line = keepBare ? bareTagsKeptVersion(index) : record_.lines[index];
      if (!line.dropped && !trimTrailingBlanksAndTabs(line.description()).empty()) {
        return index;
      }
    }
    return kNone;
  }

  // The removals in line order: those of `kept` as it keeps the bare tags
  // left last, those of every other line as it loses them.
  std::vector<TagChange> chosenRemovals(const BareTagsKeptLine& kept) const {
    const auto lineNumber = static_cast<std::uint32_t>(kept.index + 1);
    std::vector<TagChange> changes;
    for (const TagChange& change : record_.removals) {
      if (change.lineNumber < lineNumber) {
        changes.push_back(change);
      }
    }
    changes.insert(changes.end(), kept.removals.begin(), kept.removals.end());
    for (const TagChange& change : record_.removals) {
      if (change.lineNumber > lineNumber) {
        changes.push_back(change);
      }
    }
    return changes;
  }

  // A dropped last line without a line end leaves the line written last
  // without one: the text still ends as it did.
  void keepLastLineEnd() {
    std::vector<KeptLine>& lines = record_.lines;
    if (!lines.back().dropped || !lines.back().end.empty()) {
      return;
    }
    for (std::size_t before = lines.size() - 1; before-- > 0;) {
      if (!lines[before].dropped) {
        lines[before].end = "";
        return;
      }
    }
  }

  // Adds a line of the prefix of line `index` and the tag after it, with that
  // line's line end; a last line without one gets the record's first.
  void addLineAfter(std::size_t index, std::string_view tagText) {
    std::vector<KeptLine>& lines = record_.lines;
    KeptLine added;
    added.text.assign(std::string_view(lines[index].text).substr(0, lines[index].prefixSize));
    // A mark that ends the prefix is followed by a blank, as the tag is.
    if (!added.text.empty() && isLineMark(added.text.back())) {
      added.text += ' ';
    }
    added.prefixSize = added.text.size();
    added.text += tagText;
    added.end = lines[index].end;
    if (lines[index].end.empty()) {
      std::string_view end = "\r\n";
      for (const KeptLine& line : lines) {
        if (!line.end.empty()) {
          end = line.end;
          break;
        }
      }
      lines[index].end = end;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(added));
  }

  KeptLineReader lines_;
  platform::LineWriter& work_;
  const ListingSettings& settings_;
  bool haveLine_ = false;
  FilesBbsRecord record_;
  BareTagsKeptLine scratch_{};  // a line's other version while its tags are removed
};

}  // namespace

FilesBbsLine classifyFilesBbsLine(std::string_view line) {
  constexpr std::size_t kTabStop = 8;
  std::size_t at = 0;
  std::size_t column = 0;
  for (; at < line.size() && isBlankOrTab(line[at]); ++at) {
    column = line[at] == '\t' ? (column / kTabStop + 1) * kTabStop : column + 1;
  }
  if (at == line.size()) {
    return {FilesBbsLineKind::blank};
  }
  const char first = line[at];
  if (isLineMark(first)) {
    return {FilesBbsLineKind::marked, skipBlanksAndTabs(line, at + 1)};
  }
  if (column >= 2) {
    return {FilesBbsLineKind::indented, at};
  }
  if (at > 0) {
    return {FilesBbsLineKind::other};
  }
  if (first == '"') {
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos || close == 1) {
      return {FilesBbsLineKind::other};
    }
    return {FilesBbsLineKind::entry, 0, line.substr(1, close - 1), close + 1};
  }
  if (!kNameStarts[static_cast<unsigned char>(first)]) {
    return {FilesBbsLineKind::other};
  }
  const std::size_t end = scanName(line).end;
  return {FilesBbsLineKind::entry, 0, line.substr(0, end), end};
}

std::size_t filesBbsEntryPrefix(std::string_view line, std::size_t nameEnd) {
  std::size_t at = skipBlanksAndTabs(line, nameEnd);
  while (at < line.size()) {
    std::size_t end = counterEnd(line, at);
    if (end == 0) {
      end = at;
      while (end < line.size() && !isBlankOrTab(line[end])) {
        ++end;
      }
      const std::string_view word = line.substr(at, end - at);
      if (!isSizeOrDateWord(word) && !isFlagWord(word)) {
        break;
      }
    } else if (end < line.size() && !isBlankOrTab(line[end])) {
      break;  // a counter is a word of its own
    }
    at = skipBlanksAndTabs(line, end);
  }
  return at;
}

std::unique_ptr<ListingFormat> openFilesBbsFormat(platform::LineReader& listing,
                                                  platform::LineWriter& work,
                                                  const ListingSettings& settings) {
  return std::make_unique<FilesBbsFormat>(listing, work, settings);
}

}  // namespace picdims
