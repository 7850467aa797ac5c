// The DESCRIPT.ION listing: a line for each file, its name (quoted when it
// holds blanks), one blank and the description; from a code 04 on, the line
// holds another program's data, which is kept as it is.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "listing/listing_format.h"

namespace picdims {

// The parts of a DESCRIPT.ION line.
struct DescriptIonLine {
  std::string_view name;       // without its quotes
  std::size_t prefixSize = 0;  // the name, its quotes and the blank after it
  std::size_t dataBegin = 0;   // the first code 04, or the line's size
};

// Nothing for a line that names no file: empty, beginning with a blank, or
// with a quote left open.
std::optional<DescriptIonLine> splitDescriptIonLine(std::string_view line);

std::unique_ptr<ListingFormat> openDescriptIonFormat(platform::LineReader& listing,
                                                     platform::LineWriter& work,
                                                     const ListingSettings& settings);

}  // namespace picdims
