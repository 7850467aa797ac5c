#include "listing/listing_reader.h"

namespace picdims {

std::string_view padListingLine(std::string_view text, std::string& padding) {
  padding.assign(text);
  padding.resize(kPaddedWidth, ' ');
  return padding;
}

bool ListingReader::nextLineAfterShort(std::string_view trimmed, ListingLine& line,
                                       HeldShortLines* held, std::size_t after) {
  for (;;) {
    // A short line cannot belong to an entry: it goes to the work file, or to
    // the record being gathered, unless it is an empty continuation line.
    if (!isBarsAndBlanksOnly(trimmed)) {
      if (held != nullptr) {
        held->add(after, trimmed);
      } else {
        work_.writeLine(trimmed);
      }
    }
    std::string_view raw;
    if (!listing_.readLine(raw)) {
      ended_ = true;
      return false;
    }
    trimmed = trimTrailingBlanks(raw);
    if (trimmed.size() > kShortLineMax) {
      fillListingLine(trimmed, padding_, line);
      return true;
    }
  }
}

}  // namespace picdims
