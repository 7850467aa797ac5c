// Finds resolution tags of any shape (640x480, [640X480X256], (1x2 x3 ...) in
// descriptions and removes those that stand free from a record, passing over
// the first free copy of the new tag. Pure text work: what changed comes back as values.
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

// One scan of one description. Returns the found text, or nothing.
//
// A result of the scan with a bracket at only one end is taken without that
// bracket; it counts as found only when it stands free, apart from the words
// around it. A text with an opening bracket at its start and a closing one at
// its end is bracketed, any other text bare. Either must not be followed,
// past its trailing blanks, by a letter, a digit or a code above 127; a bare
// text must also not follow one of those or a ".", and must open or end the
// description, blanks aside. So "Red 4x4 truck" and "SVGA 800x600x16M" keep
// their numbers, while "Nice 640x480" and "June[640x480]" lose their tags.
//
// The scan passes over every result that does not stand free, and the first
// free copy of `tagText` while `newTagSeen` is false, setting `newTagSeen`
// when it does; it goes on after the character at which it stopped.
std::optional<std::string> scanDescription(std::string_view description, std::string_view tagText,
                                           bool& newTagSeen);

// Whether some "x" or "X" in `description` has a digit as the last character
// before it that is not a blank. Every result of the scan holds one, so a
// description without one is passed over in a single look: most are.
bool mayHoldResult(std::string_view description);

// A found text and the index in the description where it stands: where it
// is removed.
struct FoundTagText {
  std::size_t position = 0;
  std::string text;
  bool operator==(const FoundTagText&) const = default;
};
// The same scan, telling also where the found text stands.
std::optional<FoundTagText> findTagText(std::string_view description, std::string_view tagText,
                                        bool& newTagSeen);

// The index at which the first copy of `tagText` that the scan would pass
// over as the new tag stands, or nothing. Copies the scan never takes whole,
// or that do not stand free, are text like any other.
std::optional<std::size_t> findNewTag(std::string_view description, std::string_view tagText);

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
// on from there. Works in the description's own characters, holding no
// copy of them, and shortens it at the end.
void removeTagsFromLine(ListingRecord& record, std::size_t index, std::string_view tagText,
                        bool& newTagSeen, std::vector<TagChange>& changes);

// Removes every old tag from the record's descriptions. Returns the
// removals in their order.
std::vector<TagChange> removeOldTags(ListingRecord& record, std::string_view tagText,
                                     const AbortPoll* poll = nullptr);

}  // namespace picdims
