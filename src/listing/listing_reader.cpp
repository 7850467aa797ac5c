#include "listing/listing_reader.h"

namespace picdims {

namespace {
constexpr char kSeparator = '|';
constexpr std::size_t kPaddedWidth = kPrefixWidth + 1;  // columns 1 to 34 always exist
}  // namespace

std::string_view trimTrailingBlanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

void fillListingLine(std::string_view trimmedText, ListingLine& line) {
  line.text.assign(trimmedText);
  if (line.text.size() < kPaddedWidth) {
    line.text.resize(kPaddedWidth, ' ');
  }
  const std::string_view text = line.text;
  const std::size_t bar = text.substr(0, kPrefixWidth).find(kSeparator);
  line.separatorColumn = bar == std::string_view::npos ? 0 : bar + 1;
  line.description.assign(text.substr(kPrefixWidth));
  const std::string_view name = trimTrailingBlanks(text.substr(0, kFileNameWidth));
  line.fileName.assign(name);
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    line.extension.clear();
  } else {
    line.extension.assign(name.substr(dot + 1));
  }
}

bool ListingReader::nextLine(ListingLine& line) {
  while (!ended_) {
    if (!listing_.readLine(raw_)) {
      ended_ = true;
      break;
    }
    const std::string_view trimmed = trimTrailingBlanks(raw_);
    if (trimmed.size() > kShortLineMax) {
      fillListingLine(trimmed, line);
      return true;
    }
    // A short line cannot belong to an entry: it goes straight to the work
    // file, unless it holds a separator, which drops it.
    if (trimmed.find(kSeparator) == std::string_view::npos) {
      work_.writeLine(trimmed);
    }
  }
  return false;
}

}  // namespace picdims
