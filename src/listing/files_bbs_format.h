// The FILES.BBS listing: a file name in column 1, then its size, date,
// download counter and flags as the board keeps them, then a description;
// continuation lines are indented or begin with "|", "+" or ">". Every other
// line (headings, comments, "~", "@" and "%" lines) is the board's own and
// goes through as it is.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "listing/listing_format.h"

namespace picdims {

// The lines of a FILES.BBS listing, the first rule that fits.
enum class FilesBbsLineKind {
  blank,         // nothing but blanks and tabs: ends a record
  marked,        // first non-blank "|", "+" or ">": continues a record
  indented,      // indented by two columns or more: continues a record
  entry,         // a file name in column 1
  other,         // anything else: ends a record
};

struct FilesBbsLine {
  FilesBbsLineKind kind;
  std::size_t prefixSize = 0;  // continuation lines: their indent, mark and blanks
  std::string_view name = {};  // entry lines: the name, without its quotes
  std::size_t nameEnd = 0;     // entry lines: where the name ends, its quote included
};

FilesBbsLine classifyFilesBbsLine(std::string_view line);

// How much of an entry line is its prefix: the name, then size and date
// words, a download counter and flags, each with the blanks after it.
std::size_t filesBbsEntryPrefix(std::string_view line, std::size_t nameEnd);

std::unique_ptr<ListingFormat> openFilesBbsFormat(platform::LineReader& listing,
                                                  platform::LineWriter& work,
                                                  const ListingSettings& settings);

}  // namespace picdims
