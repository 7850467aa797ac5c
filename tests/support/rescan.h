// The plain rule that the removal of old tags keeps, written the slow way for
// tests and fuzz targets to hold the real removal against: scan each line
// from its start, cut the found text where it stands, and scan
// again until nothing is found.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "listing/listing_reader.h"
#include "listing/tag_scanner.h"

namespace picdims::testing {

// Removes every old tag text from `record` by rescans and returns the removal
// reports. `beforeCut` sees each line's description and the text found in it
// before that text is cut.
template <typename BeforeCut>
std::vector<std::string> rescanAndCut(ListingRecord& record, const std::string& tag,
                                      BeforeCut beforeCut) {
  std::vector<std::string> reports;
  bool newTagSeen = false;
  for (std::size_t i = 0; i < record.lineCount(); ++i) {
    while (const std::optional<FoundTagText> found =
               findTagText(record.description(i), tag, newTagSeen)) {
      beforeCut(std::string(record.description(i)), *found);
      cutFromDescription(record, i, found->position, found->text.size());
      reports.push_back(found->text + " Removed");
    }
  }
  return reports;
}

inline std::vector<std::string> rescanAndCut(ListingRecord& record, const std::string& tag) {
  return rescanAndCut(record, tag, [](const std::string&, const FoundTagText&) {});
}

}  // namespace picdims::testing
