#include "listing/listing_reader.h"

#include <cstring>

namespace picdims {

namespace {
constexpr char kSeparator = '|';
constexpr std::size_t kPaddedWidth = kPrefixWidth + 1;  // columns 1 to 34 always exist
}  // namespace

std::string_view trimTrailingBlanks(std::string_view text) {
  std::size_t size = text.size();
  while (size > 0 && text[size - 1] == ' ') {
    --size;
  }
  return text.substr(0, size);
}

void fillListingLine(std::string_view trimmedText, std::string& padding, ListingLine& line) {
  std::string_view text = trimmedText;
  if (text.size() < kPaddedWidth) {
    padding.assign(text);
    padding.resize(kPaddedWidth, ' ');
    text = padding;
  }
  line.text = text;
  const void* bar = std::memchr(text.data(), kSeparator, kPrefixWidth);
  line.separatorColumn =
      bar == nullptr ? 0
                     : static_cast<std::size_t>(static_cast<const char*>(bar) - text.data()) + 1;
  line.fileName = trimTrailingBlanks(text.substr(0, kFileNameWidth));
  const std::size_t dot = line.fileName.find('.');
  line.extension =
      dot == std::string_view::npos ? std::string_view() : line.fileName.substr(dot + 1);
}

bool ListingReader::nextLine(ListingLine& line) {
  while (!ended_) {
    std::string_view raw;
    if (!listing_.readLine(raw)) {
      ended_ = true;
      break;
    }
    const std::string_view trimmed = trimTrailingBlanks(raw);
    if (trimmed.size() > kShortLineMax) {
      fillListingLine(trimmed, padding_, line);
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
