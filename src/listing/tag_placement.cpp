#include "listing/tag_placement.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "listing/tag_scanner.h"

namespace picdims {

namespace {

constexpr std::size_t kTagEndColumn = kPrefixWidth + kDescriptionWidth;  // 78
constexpr std::size_t kContinuationIndent = 31;  // blanks before the bar of a new line
constexpr std::string_view kContinuationBar = "| ";

// Whether the next run's scan of `description` would find nothing and pass
// over the tag written at index `placedAt` as the new tag, so that this very
// copy is read back whole and standing free.
bool readsBackWhole(std::string_view description, std::string_view tagText, std::size_t placedAt) {
  bool newTagSeen = false;
  return !scanDescription(description, tagText, newTagSeen).has_value() &&
         findNewTag(description, tagText) == placedAt;
}

// The description with the tag that starts at index `position` moved to the
// end of the 45 columns, or, when text and tag do not fit there, directly
// behind the text.
std::string rightJustified(std::string_view description, std::size_t position,
                           std::string_view tagText) {
  std::string rebuilt(trimTrailingBlanks(description.substr(0, position)));
  rebuilt += ' ';
  rebuilt += trimTrailingBlanks(description.substr(position + tagText.size()));
  if (rebuilt.size() + tagText.size() < kDescriptionWidth) {
    rebuilt.resize(kDescriptionWidth - tagText.size(), ' ');
  }
  rebuilt += tagText;
  return rebuilt;
}

// A line's number in a report: counted from 1, and never beyond what the
// record could hold in memory.
std::uint32_t lineNumber(std::size_t number) { return static_cast<std::uint32_t>(number); }

// Step A: right-justifies the tag where a description already holds it.
// Returns true when placement is over; false when no description holds the
// tag, or when the justified tag would not be read back whole, in which case
// the tag and what its removal leaves in tag shape are taken out.
bool justifyExistingTag(ListingRecord& record, std::string_view tagText,
                        std::vector<TagChange>& changes) {
  const std::size_t first = record.newTagLine.value_or(0);
  const std::size_t end =
      record.newTagLine ? std::min(first + 1, record.lineCount()) : record.lineCount();
  for (std::size_t index = first; index < end; ++index) {
    const std::string_view description = record.description(index);
    const std::optional<std::size_t> copy = findNewTag(description, tagText);
    if (!copy) {
      continue;
    }
    const std::size_t position = *copy;
    if (position + tagText.size() == kDescriptionWidth) {
      return true;
    }
    std::string rebuilt = rightJustified(description, position, tagText);
    // A text too long for its tag is rebuilt the same way from its second run
    // on: then nothing moves, and nothing is changed.
    if (rebuilt == trimTrailingBlanks(description)) {
      return true;
    }
    if (readsBackWhole(rebuilt, tagText, rebuilt.size() - tagText.size())) {
      setDescription(record, index, rebuilt);
      changes.push_back(
          {TagChangeKind::rightJustified, lineNumber(index + 1), std::string(tagText)});
      record.changed = true;
      return true;
    }
    // Without room to justify it, a tag that already ends the text and is read
    // back where it stands stays there: moving it on would only change the
    // blanks before it.
    const bool endsText =
        trimTrailingBlanks(std::string_view(description).substr(position)).size() == tagText.size();
    if (rebuilt.size() > kDescriptionWidth && endsText &&
        readsBackWhole(description, tagText, position)) {
      return true;
    }
    // The next run would read the justified tag together with the text before
    // it. The tag goes instead, as an old tag would; the scans had passed over
    // it, so the rescans remove any further copy that its removal brings
    // together, and then the tag is placed elsewhere.
    cutFromDescription(record, index, position, tagText.size());
    changes.push_back({TagChangeKind::removed, lineNumber(index + 1), std::string(tagText)});
    bool newTagSeen = true;
    removeTagsFromLine(record, index, tagText, newTagSeen, changes);
    return false;
  }
  return false;
}

// Step B: appends the tag to the first line with room that reads it back whole.
bool appendToLineWithRoom(ListingRecord& record, std::string_view tagText,
                          std::vector<TagChange>& changes) {
  if (tagText.size() > kDescriptionWidth) {
    return false;
  }
  for (std::size_t index = 0; index < record.lineCount(); ++index) {
    const std::string_view line = record.lines[index];
    const std::size_t textSize = trimTrailingBlanks(line).size();
    if (textSize + tagText.size() > kTagEndColumn) {
      continue;
    }
    // The description the line would get: its text from column 34 on, if
    // any, then blanks, then the tag.
    std::array<char, kDescriptionWidth> candidate;
    const std::size_t kept = textSize > kPrefixWidth ? textSize - kPrefixWidth : 0;
    const std::size_t blanks = kDescriptionWidth - tagText.size() - kept;
    std::copy_n(line.data() + kPrefixWidth, kept, candidate.data());
    std::fill_n(candidate.data() + kept, blanks, ' ');
    std::copy(tagText.begin(), tagText.end(), candidate.data() + kept + blanks);
    const std::string_view description(candidate.data(), candidate.size());
    if (!readsBackWhole(description, tagText, kDescriptionWidth - tagText.size())) {
      continue;
    }
    setDescription(record, index, description);  // columns 1-33: the text, blank beyond it
    changes.push_back({TagChangeKind::appended, lineNumber(index + 1), std::string(tagText)});
    return true;
  }
  return false;
}

// Step C: adds a continuation line that holds only the tag, right-justified.
void addTagLine(ListingRecord& record, std::string_view tagText, std::vector<TagChange>& changes) {
  std::string line(kContinuationIndent, ' ');
  line += kContinuationBar;
  line.resize(kTagEndColumn - std::min(tagText.size(), kDescriptionWidth), ' ');
  line += tagText;
  record.lines.push_back(line);
  changes.push_back({TagChangeKind::added, lineNumber(record.lineCount()), std::string(tagText)});
  record.changed = true;
}

}  // namespace

std::vector<TagChange> placeTag(ListingRecord& record, std::string_view tagText) {
  std::vector<TagChange> changes;
  if (tagText.empty()) {
    return changes;
  }
  if (!justifyExistingTag(record, tagText, changes) &&
      !appendToLineWithRoom(record, tagText, changes)) {
    addTagLine(record, tagText, changes);
  }
  return changes;
}

}  // namespace picdims
