// Finds resolution tags of any shape (640x480, [640X480X256], (1x2 x3 ...) in
// descriptions and removes them from a record, passing over the first exact
// copy of the new tag. Pure text work: what changed comes back as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listing/abort_poll.h"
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

// A change made to a record's tags: a found text removed, or the new tag
// right-justified where it stood, appended to a line or added as a line of
// its own. `lineNumber` counts the record's lines from 1; `text` is the found
// text or the new tag. Kept small: a long line may give very many of them.
enum class TagChangeKind : unsigned char { removed, rightJustified, appended, added };
struct TagChange {
  TagChangeKind kind;
  std::uint32_t lineNumber = 0;
  std::string text;
  bool operator==(const TagChange&) const = default;
};

// One scan of one description. Returns the found text, or nothing. Passes over
// the first exact occurrence of `tagText` while `newTagSeen` is false, and sets
// `newTagSeen` when it does.
std::optional<std::string> scanDescription(std::string_view description, std::string_view tagText,
                                           bool& newTagSeen);

// A found text and the index in the description where the scan began to
// gather it: where it is removed.
struct FoundTagText {
  std::size_t position = 0;
  std::string text;
  bool operator==(const FoundTagText&) const = default;
};
// The same scan, telling also where the found text stands.
std::optional<FoundTagText> findTagText(std::string_view description, std::string_view tagText,
                                        bool& newTagSeen);

// Cuts the `size` characters at index `start` out of the description of line
// `index` (0-based), and the blanks right after them when a blank stands
// before them; keeps the line's first 33 columns and sets `changed`.
void cutFromDescription(ListingRecord& record, std::size_t index, std::size_t start,
                        std::size_t size);

// Takes every text that a scan of line `index` finds out of it, each where
// the scan gathered it, until a scan of what is left finds nothing; appends
// one removal per found text to `changes`. Costs time in
// proportion to the line's length, however many texts it removes: a removal
// leaves the scan's state over the text before it as it was, so the scan goes
// on from there.
void removeTagsFromLine(ListingRecord& record, std::size_t index, std::string_view tagText,
                        bool& newTagSeen, std::vector<TagChange>& changes);

// Removes every old tag from the record's descriptions. Returns the
// removals in their order.
std::vector<TagChange> removeOldTags(ListingRecord& record, std::string_view tagText,
                                     const AbortPoll* poll = nullptr);

}  // namespace picdims
