#include "listing/listing_reader.h"


namespace picdims {

std::string_view padListingLine(std::string_view text, std::string& padding) {
  padding.assign(text);
  padding.resize(kPaddedWidth, ' ');
  return padding;
}

bool ListingReader::nextLineAfterShort(std::string_view trimmed, ListingLine& line) {
  for (;;) {
    // A short line cannot belong to an entry: it goes straight to the work
    // file, unless it holds a separator, which drops it.
    if (trimmed.find(kSeparator) == std::string_view::npos) {
      work_.writeLine(trimmed);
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
