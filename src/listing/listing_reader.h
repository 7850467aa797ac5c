// Reads a file listing one record line at a time. Short lines (30 characters
// or fewer once trailing blanks are gone) never reach the caller: those
// without "|" are copied to the work file as they are met, the others dropped.
// Fails only by IoError from the files below it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line_file.h"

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
  std::string_view extension;       // after the first "." of fileName
  bool operator==(const ListingLine&) const = default;

  // The text from column 34 on: at least one character.
  std::string_view description() const { return text.substr(kPrefixWidth); }
};

// One picture entry with its continuation lines. `lines[0]` is the entry line
// (line 1 in reports); `descriptions[i]` is the description of `lines[i]`.
struct ListingRecord {
  std::string fileName;
  std::string extension;
  std::string picturePath;
  std::string reportName;  // fileName padded to 14 characters
  std::vector<std::string> lines;
  std::vector<std::string> descriptions;
  // The first record line after the entry's lines; its views stay valid until
  // the reader is called again.
  std::optional<ListingLine> lookAhead;
  bool changed = false;

  std::size_t lineCount() const { return lines.size(); }
};

// Cuts a line that is already right-trimmed and longer than 30 characters
// into the fields of `line`. A line shorter than 34 characters is padded in
// `padding`, which the views of `line` then point into.
void fillListingLine(std::string_view trimmedText, std::string& padding, ListingLine& line);

// Removes trailing blanks (code 32 only).
std::string_view trimTrailingBlanks(std::string_view text);

class ListingReader {
 public:
  ListingReader(platform::LineReader& listing, platform::LineWriter& work)
      : listing_(listing), work_(work) {}

  // Fills `line` with the next record line; false at the end of the listing.
  // Short lines met on the way have been written or dropped by then.
  bool nextLine(ListingLine& line);

 private:
  platform::LineReader& listing_;
  platform::LineWriter& work_;
  std::string padding_;
  bool ended_ = false;
};

}  // namespace picdims
