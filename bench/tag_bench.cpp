// Measures old-tag removal on long lines: descriptions of 2 MB made of 262,144
// small tags of 8 bytes each, taken off the front; the same with text that
// stays between the tags; the same tags with the new tag standing first
// (passed over, and removed again after the first removal); tags glued to
// words, which stay; and plain words with a few tags between. Prints the fastest of a few runs of
// each, in milliseconds, with the number of removals.
//
//   tag_bench [TAGS]   TAGS tags instead of 262,144 (the sizes scale with it)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "listing/listing_reader.h"
#include "listing/tag_scanner.h"

namespace {

constexpr int kRuns = 5;
const std::string kNewTag = "[640x480x256]";

picdims::ListingRecord recordWith(const std::string& description) {
  picdims::ListingRecord record;
  record.reportName = "LONG.GIF      ";
  std::string line = "LONG.GIF        12345  01-02-95  " + description;
  record.lines.push_back(line);
  return record;
}

struct Case {
  const char* name;
  std::string description;
};

std::vector<Case> cases(std::size_t tags) {
  std::string smallTags;
  std::string keptBetween;
  std::string glued;
  for (std::size_t i = 0; i < tags; ++i) {
    smallTags += "[12x34] ";
    keptBetween += "1a[2x3] ";
    glued += "[12x3]a ";
  }
  std::string words;
  while (words.size() < smallTags.size()) {
    words += words.size() % 4096 < 64 ? "(320x200) " : "pictures of the harbour ";
  }
  return {{"small tags", smallTags},
          {"small tags, text kept between them", keptBetween},
          {"new tag first, then small tags", kNewTag + " " + smallTags},
          {"tags glued to words, all kept", glued},
          {"words with a few tags between", words}};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t tags = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 262144;
  std::printf("| line | bytes | removals | fastest of %d (ms) |\n|---|---|---|---|\n", kRuns);
  for (const Case& c : cases(tags)) {
    double best = 1e300;
    std::size_t removals = 0;
    for (int run = 0; run < kRuns; ++run) {
      picdims::ListingRecord record = recordWith(c.description);
      const auto start = std::chrono::steady_clock::now();
      removals = picdims::removeOldTags(record, kNewTag).size();
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
    }
    std::printf("| %s | %zu | %zu | %.1f |\n", c.name, c.description.size(), removals, best);
  }
  return 0;
}
