// Feeds arbitrary records to old-tag removal and tag placement and checks what
// must hold for any input: removal comes to what plain rescans from the start
// of each line come to, the first 33 columns of every line stay, a found
// text is a run of its description, the tag stands in the record afterwards,
// ending in column 78 unless its text is too long for it, and a second pass
// changes nothing except the re-justifying of a text too long for its tag,
// after which a third pass changes nothing.
//
// Input: three bytes choose the tag's form and numbers; the rest are the
// record's lines, separated by line feeds, the first being the entry line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listing/listing_reader.h"
#include "listing/tag_placement.h"
#include "listing/tag_scanner.h"
#include "run/messages.h"
#include "support/rescan.h"

namespace {

using picdims::kPrefixWidth;
using picdims::ListingRecord;

constexpr std::size_t kTagEndColumn = 78;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// A tag as the program composes it: optional marks, x or X, two numbers and
// an optional colour part that may be empty. The numbers are few and short so
// that they meet the numbers of the lines often.
std::string composeTag(std::uint8_t form, std::uint8_t widthChoice, std::uint8_t heightChoice) {
  static const char* const kWidths[] = {"1", "2", "12", "640", "1024", "32000"};
  static const char* const kHeights[] = {"1", "2", "21", "480", "768"};
  static const char* const kColours[] = {"", "2", "16", "256", "32768"};
  static const char* const kOpen[] = {"[", "(", ""};
  static const char* const kClose[] = {"]", ")", ""};
  const std::size_t surround = form % 3;
  const char x = (form & 4) != 0 ? 'X' : 'x';
  std::string tag = kOpen[surround];
  tag += kWidths[widthChoice % std::size(kWidths)];
  tag += x;
  tag += kHeights[heightChoice % std::size(kHeights)];
  if ((form & 8) != 0) {
    tag += x;
    tag += kColours[(form >> 4) % std::size(kColours)];
  }
  tag += kClose[surround];
  return tag;
}

// Right-trimmed, then padded with blanks to at least 34 characters: a line
// as the reader hands it over.
std::string asRead(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  std::string line(last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1));
  if (line.size() <= kPrefixWidth) {
    line.resize(kPrefixWidth + 1, ' ');
  }
  return line;
}

ListingRecord recordOf(std::string_view text) {
  ListingRecord record;
  record.reportName = "FUZZ.GIF      ";
  for (;;) {
    const std::size_t end = text.find('\n');
    record.lines.push_back(asRead(text.substr(0, end)));
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return record;
}

// Removal comes to what the plain rescans come to; each text a rescan finds
// stands in its description where the scan gathered it.
void checkRemovalKeepsThePlainRule(const ListingRecord& original, const std::string& tag) {
  ListingRecord expected = original;
  ListingRecord actual = original;
  const std::vector<std::string> expectedReports = picdims::testing::rescanAndCut(
      expected, tag, [](const std::string& description, const picdims::FoundTagText& found) {
        require(description.compare(found.position, found.text.size(), found.text) == 0,
                "a found text does not stand where the scan gathered it");
      });
  require(picdims::tagChangeTexts(picdims::removeOldTags(actual, tag)) == expectedReports,
          "removal reports differ from the rescans'");
  require(actual.lines == expected.lines,
          "removal leaves other lines than the rescans");
  require(actual.changed == expected.changed, "removal marks the record otherwise");
}

std::vector<std::string> runPass(ListingRecord& record, const std::string& tag) {
  record.changed = false;
  std::vector<std::string> reports = picdims::tagChangeTexts(picdims::removeOldTags(record, tag));
  // Placement looks only where the removal left the new tag; a look at every
  // line must come to the same.
  ListingRecord everyLine = record;
  everyLine.newTagLine.reset();
  const std::vector<picdims::TagChange> placedEverywhere = picdims::placeTag(everyLine, tag);
  const std::vector<picdims::TagChange> placed = picdims::placeTag(record, tag);
  require(placed == placedEverywhere && record.lines == everyLine.lines,
          "placement after removal differs from a look at every line");
  for (std::string& report : picdims::tagChangeTexts(placed)) {
    reports.push_back(std::move(report));
  }
  return reports;
}

void checkScanFindsARun(std::string_view description, const std::string& tag) {
  for (const bool seen : {false, true}) {
    bool newTagSeen = seen;
    const std::optional<std::string> found = picdims::scanDescription(description, tag, newTagSeen);
    if (found) {
      require(found->size() >= 3, "a found text is shorter than three characters");
      require(description.find(*found) != std::string_view::npos,
              "a found text is not a run of the description");
      require(*found != tag || newTagSeen, "the first copy of the tag was not passed over");
    }
  }
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool startsWith(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// Removals first, each naming what it took out, then at most one placement.
void checkReports(const std::vector<std::string>& reports, const std::string& tag) {
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const std::string& report = reports[i];
    const bool placement = report == tag + " Right Justified" ||
                           startsWith(report, tag + " Appended to Line # ") ||
                           startsWith(report, tag + " Added as Line # ");
    if (placement) {
      require(i + 1 == reports.size(), "a report after the placement report");
    } else {
      require(report.size() >= 3 + 8 && endsWith(report, " Removed"), "a malformed report");
    }
  }
}

void checkPlaced(const ListingRecord& before, const ListingRecord& after, const std::string& tag) {
  require(after.lines.size() >= before.lines.size(), "lines lost");
  require(after.lines.size() <= before.lines.size() + 1, "more than one line added");
  bool placed = false;
  for (std::size_t i = 0; i < after.lines.size(); ++i) {
    const std::string line(after.lines[i]);
    require(line.size() >= kPrefixWidth, "a line lost its prefix");
    if (i < before.lines.size()) {
      require(line.compare(0, kPrefixWidth, std::string(before.lines[i]), 0, kPrefixWidth) == 0,
              "the first 33 columns of a line changed");
    }
    const bool atColumn78 = line.size() >= kTagEndColumn &&
                            line.compare(kTagEndColumn - tag.size(), tag.size(), tag) == 0;
    const bool behindLongText = line.size() > kTagEndColumn && endsWith(line, tag);
    placed = placed || atColumn78 || behindLongText;
  }
  require(placed, "the tag does not stand in the record");
  require(after.lookAhead == before.lookAhead, "the look-ahead line moved");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) {
    return 0;
  }
  const std::string tag = composeTag(data[0], data[1], data[2]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);
  const ListingRecord original = recordOf(text);

  for (std::size_t i = 0; i < original.lineCount(); ++i) {
    checkScanFindsARun(original.description(i), tag);
  }

  checkRemovalKeepsThePlainRule(original, tag);

  ListingRecord first = original;
  const std::vector<std::string> firstReports = runPass(first, tag);
  checkReports(firstReports, tag);
  require(first.changed == !firstReports.empty(), "changed does not follow the reports");
  checkPlaced(original, first, tag);

  ListingRecord second = first;
  const std::vector<std::string> secondReports = runPass(second, tag);
  if (secondReports.empty()) {
    require(!second.changed && second.lines == first.lines, "a quiet second pass changed lines");
    return 0;
  }
  // Only a text too long for its tag is justified again, and then stands.
  require(secondReports.size() == 1 && secondReports[0] == tag + " Right Justified",
          "the second pass changed the record");
  bool tooLong = false;
  for (const std::string_view line : second.lines) {
    tooLong = tooLong || (line.size() > kTagEndColumn && endsWith(line, tag));
  }
  require(tooLong, "the second pass justified a tag that fits");
  require(second.lines.size() == first.lines.size(), "the second pass added a line");
  ListingRecord third = second;
  const std::vector<std::string> thirdReports = runPass(third, tag);
  require(thirdReports.empty() && !third.changed && third.lines == second.lines,
          "the third pass changed the record");
  return 0;
}
