// The fixed-column listing: a file name in columns 1-12, the description in
// columns 34-78, continuation lines with a "|" in columns 1-33.
#pragma once

#include <memory>

#include "listing/listing_format.h"

namespace picdims {

std::unique_ptr<ListingFormat> openFixedColumnFormat(platform::LineReader& listing,
                                                     platform::LineWriter& work,
                                                     const ListingSettings& settings);

}  // namespace picdims
