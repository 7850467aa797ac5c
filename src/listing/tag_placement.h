// Places the new resolution tag in a record so that it ends in column 78:
// right-justified where it already stands, appended to the first line with
// room, or on a continuation line of its own. Pure text work: what changed
// comes back as values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "listing/listing_reader.h"
#include "listing/tag_scanner.h"

namespace picdims {

// Returns the changes in order: removals that a refused place forced, then
// the one placement (none when the tag already stood in place). A
// place where the next run's scan would not read the tag back whole is not
// used. `tagText` is at most 45 characters long; an empty one places nothing.
std::vector<TagChange> placeTag(ListingRecord& record, std::string_view tagText);

}  // namespace picdims
