// Finds resolution tags of any shape (640x480, [640X480X256], (1x2 x3 ...) in
// descriptions and removes them from a record, passing over the first exact
// copy of the new tag. Pure text work: reports come back as message texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listing/listing_reader.h"

namespace picdims {

enum class TagScanState {
  Idle = 0,
  Opened = 1,
  Width = 2,
  FirstX = 3,
  Height = 4,
  SecondX = 5,
  ClosedPair = 6,
  Colours = 7,
  ClosedTriple = 8,
};

// One scan of one description. Returns the found text, or nothing. Passes over
// the first exact occurrence of `tagText` while `newTagSeen` is false, and sets
// `newTagSeen` when it does.
std::optional<std::string> scanDescription(std::string_view description, std::string_view tagText,
                                           bool& newTagSeen);

// Takes `found` out of line `index` (0-based) of `record` at its first
// occurrence, trims the blanks that the removal leaves doubled, keeps the line
// prefix, sets `changed` and returns the report text ("<found> Removed").
// Changes nothing and returns an empty text when `found` is empty or does not
// occur in the line's description.
std::string removeFoundText(ListingRecord& record, std::size_t index, std::string_view found);

// Scans line `index` again and again, removing what each scan finds, until a
// scan finds nothing. Appends one report text per removal to `reports`.
void removeTagsFromLine(ListingRecord& record, std::size_t index, std::string_view tagText,
                        bool& newTagSeen, std::vector<std::string>& reports);

// Removes every old tag from the record's descriptions. Returns the report
// texts in the order of the removals.
std::vector<std::string> removeOldTags(ListingRecord& record, std::string_view tagText);

}  // namespace picdims
