// Reads a file listing one record line at a time. Short lines (30 characters
// or fewer once trailing blanks are gone) never reach the caller: they are
// copied to the work file as they are met, or held for the caller while it
// gathers a record; one of nothing but blanks and "|" is dropped.
// Fails only by IoError from the files below it.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listing/record_lines.h"
#include "platform/line_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace picdims {

// Column layout of a listing line (columns count from 1).
inline constexpr std::size_t kPrefixWidth = 33;       // description begins in column 34
inline constexpr std::size_t kDescriptionWidth = 45;  // and ends in column 78
inline constexpr std::size_t kShortLineMax = 30;
inline constexpr std::size_t kFileNameWidth = 12;
inline constexpr std::size_t kReportNameWidth = 14;

// One record line as the reader hands it out. The texts are views into the
// reader's buffer: they stay valid until the reader's next call, so whatever
// must live longer is copied.
struct ListingLine {
  std::string_view text;            // right-trimmed, padded with blanks to at least 34
  std::size_t separatorColumn = 0;  // first "|" in columns 1-33, or 0
  std::string_view fileName;        // columns 1-12, right-trimmed
  std::string_view extension;       // after the last "." of fileName
  bool operator==(const ListingLine&) const = default;

  // The text from column 34 on: at least one character.
  std::string_view description() const { return text.substr(kPrefixWidth); }
};

// Short lines met while a record is gathered, each kept with the number of
// record lines read before it, so that it goes out right after the line it
// followed. Their texts share one buffer, which keeps its room from record
// to record.
class HeldShortLines {
 public:
  void clear() {
    text_.clear();
    lines_.clear();
  }
  void add(std::size_t after, std::string_view text) {
    lines_.push_back({after, text_.size(), text.size()});
    text_.append(text);
  }
  // Calls `write` with the text of each line held after `after` record lines,
  // in the order they were met. `next` is where the search starts and is left
  // after the last line handed out; lines come in rising order of `after`.
  template <typename Write>
  void writeHeldAfter(std::size_t after, std::size_t& next, Write&& write) const {
    for (; next < lines_.size() && lines_[next].after <= after; ++next) {
      write(std::string_view(text_).substr(lines_[next].begin, lines_[next].size));
    }
  }

 private:
  struct Held {
    std::size_t after, begin, size;
  };
  std::string text_;
  std::vector<Held> lines_;
};

// One picture entry with its continuation lines. `lines[0]` is the entry line
// (line 1 in reports); the description of a line is its text from column 34
// on.
struct ListingRecord {
  std::string fileName;
  std::string extension;
  std::string picturePath;
  std::string reportName;  // fileName padded to 14 characters
  RecordLines lines;
  // The first record line after the entry's lines; its views stay valid until
  // the reader is called again.
  std::optional<ListingLine> lookAhead;
  // Short lines met among or after the lines gathered.
  HeldShortLines shortLines;
  bool changed = false;
  // Set by the removal of old tags: the one line that can still hold a free
  // copy of the new tag, or lineCount() when none can. Unset, every line is
  // looked at.
  std::optional<std::size_t> newTagLine;

  std::size_t lineCount() const { return lines.size(); }
  // The description of line `index`; valid until the line changes.
  std::string_view description(std::size_t index) const {
    return lines[index].substr(kPrefixWidth);
  }
};

// Gives line `index` of `record` the description `text` behind its first 33
// columns (blank where it is shorter), and marks the record changed.
inline void setDescription(ListingRecord& record, std::size_t index, std::string_view text) {
  record.changed = true;
  if (record.lines[index].size() >= kPrefixWidth) {
    record.lines.replaceFrom(index, kPrefixWidth, text);
    return;
  }
  std::string line(record.lines[index]);
  line.resize(kPrefixWidth, ' ');
  line += text;
  record.lines.assign(index, line);
}

// Takes the `size` characters at index `start` out of the description of
// line `index`, and marks the record changed.
inline void eraseFromDescription(ListingRecord& record, std::size_t index, std::size_t start,
                                 std::size_t size) {
  record.lines.erase(index, kPrefixWidth + start, size);
  record.changed = true;
}

// Removes trailing blanks (code 32 only).
inline std::string_view trimTrailingBlanks(std::string_view text) {
  std::size_t size = text.size();
  while (size > 0 && text[size - 1] == ' ') {
    --size;
  }
  return text.substr(0, size);
}

inline constexpr char kSeparator = '|';

// Whether a right-trimmed line holds a "|" and nothing but blanks and "|":
// an empty continuation line, which is not kept.
inline bool isBarsAndBlanksOnly(std::string_view trimmed) {
  return trimmed.find(kSeparator) != std::string_view::npos &&
         trimmed.find_first_not_of(" |") == std::string_view::npos;
}

inline constexpr std::size_t kPaddedWidth = kPrefixWidth + 1;  // columns 1 to 34 always exist

// `text` padded with blanks to 34 characters in `padding`.
std::string_view padListingLine(std::string_view text, std::string& padding);

namespace detail {

// Bit i is set when byte i of the 32 at `text` is `wanted`.
inline std::uint32_t bytesEqual32(const char* text, char wanted) {
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(wanted);
  const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), pattern)));
  const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)), pattern)));
  return low | (high << 16);
#else
  std::uint32_t mask = 0;
  for (unsigned i = 0; i < 32; ++i) {
    mask |= static_cast<std::uint32_t>(text[i] == wanted) << i;
  }
  return mask;
#endif
}

}  // namespace detail

// Cuts a line that is already right-trimmed and longer than 30 characters
// into the fields of `line`. A line shorter than 34 characters is padded in
// `padding`, which the views of `line` then point into.
inline void fillListingLine(std::string_view trimmedText, std::string& padding,
                            ListingLine& line) {
  static_assert(kPrefixWidth == 33 && kFileNameWidth <= 32);
  const std::string_view text =
      trimmedText.size() < kPaddedWidth ? padListingLine(trimmedText, padding) : trimmedText;
  line.text = text;
  // Columns 1-32 are looked at all at once, column 33 on its own.
  const char* columns = text.data();
  const std::uint32_t bars = detail::bytesEqual32(columns, kSeparator);
  line.separatorColumn = bars != 0                     ? std::countr_zero(bars) + 1u
                         : columns[32] == kSeparator ? 33u
                                                     : 0u;
  // The file name is columns 1-12 without trailing blanks; its extension
  // follows the last "." in it.
  constexpr std::uint32_t kFileNameColumns = (1u << kFileNameWidth) - 1;
  const std::uint32_t named = ~detail::bytesEqual32(columns, ' ') & kFileNameColumns;
  const std::size_t nameSize = named == 0 ? 0 : 32u - std::countl_zero(named);
  line.fileName = std::string_view(columns, nameSize);
  const std::uint32_t dots = detail::bytesEqual32(columns, '.') & ((1u << nameSize) - 1);
  const std::size_t dot = dots == 0 ? nameSize : 32u - std::countl_zero(dots);
  line.extension = std::string_view(columns + dot, nameSize - dot);
}

class ListingReader {
 public:
  ListingReader(platform::LineReader& listing, platform::LineWriter& work)
      : listing_(listing), work_(work) {}

  // Fills `line` with the next record line; false at the end of the listing.
  // Short lines met on the way have been written or dropped by then.
  bool nextLine(ListingLine& line) { return nextLine(line, nullptr, 0); }
  // The same, but the short lines met on the way are added to `held`, each
  // after `after` record lines, instead of being written.
  bool nextLine(ListingLine& line, HeldShortLines& held, std::size_t after) {
    return nextLine(line, &held, after);
  }
  // The bytes of `text`, the text of the line handed out last, when the
  // listing's reader hands them over (a line of megabytes); otherwise nothing.
  platform::LineReader::Buffer takeBytesOf(std::string_view text) {
    return listing_.takeBytesOf(text);
  }

 private:
  bool nextLine(ListingLine& line, HeldShortLines* held, std::size_t after) {
    std::string_view raw;
    if (ended_ || !listing_.readLine(raw)) {
      ended_ = true;
      return false;
    }
    const std::string_view trimmed = trimTrailingBlanks(raw);
    if (trimmed.size() > kShortLineMax) {
      fillListingLine(trimmed, padding_, line);
      return true;
    }
    return nextLineAfterShort(trimmed, line, held, after);
  }
  bool nextLineAfterShort(std::string_view trimmed, ListingLine& line, HeldShortLines* held,
                          std::size_t after);

  platform::LineReader& listing_;
  platform::LineWriter& work_;
  std::string padding_;
  bool ended_ = false;
};

}  // namespace picdims
