#include "listing/tag_scanner.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <random>

#include "listing/tag_placement.h"
#include "run/messages.h"
#include "support/rescan.h"

namespace picdims {
namespace {

using testing::rescanAndCut;

const std::string kTag = "[640x480x256]";
// Name, size and date: the first 33 columns of an entry line.
const std::string kEntryPrefix = "MOUNT.GIF      123456  01-02-95  ";
const std::string kContinuationPrefix = std::string(31, ' ') + "| ";

// A record as the record loop gathers it: the entry line, then one
// continuation line per further description, each padded to 34 characters.
ListingRecord recordOf(const std::vector<std::string>& descriptions) {
  ListingRecord record;
  record.reportName = "MOUNT.GIF     ";
  for (const std::string& description : descriptions) {
    std::string line = (record.lines.empty() ? kEntryPrefix : kContinuationPrefix) + description;
    line.resize(std::max<std::size_t>(line.size(), kPrefixWidth + 1), ' ');
    record.lines.push_back(line);
  }
  return record;
}

TEST(ScanDescription, YieldsTheFirstTextOfTagShape) {
  struct Case {
    std::string description, tag;
    bool seenBefore;
    std::optional<std::string> found;
    bool seenAfter;
  };
  const Case cases[] = {
      {"[640x480x256]", kTag, false, std::nullopt, true},
      {"[640x480x256]", kTag, true, "[640x480x256]", true},
      {"[1024x768x16M]", kTag, false, std::nullopt, false},
      {"640x480x256 Nice", kTag, false, "640x480x256 ", false},
      {"[12 34x56]", kTag, false, std::nullopt, false},
      {"12x[640x480]", kTag, false, std::nullopt, false},
      {"Sunset 2 640x480", kTag, false, "640x480", false},
      {"[ 640 x 480 x 256 ]", kTag, false, "[ 640 x 480 x 256 ]", false},
      {"(640x480]", kTag, false, "(640x480]", false},
      // A bracket at one end only is not part of the found text.
      {"640x480)", kTag, false, "640x480", false},
      {"Nice [12x34", kTag, false, "12x34", false},
      {"1x2x", kTag, false, "1x2x", false},
      {"1x2x(", kTag, false, "1x2x", false},
      {"[[1x2", kTag, false, "1x2", false},
      {"1 2 3x4", kTag, false, "3x4", false},
      {"12x 34", kTag, false, "12x 34", false},
      {"640x480\xff", kTag, false, std::nullopt, false},
      {"640x\xb2"
       "480",
       kTag, false, std::nullopt, false},
      {"640\tx480", kTag, false, std::nullopt, false},
      {"640x480\t", kTag, false, "640x480", false},
      {"Nice [12x", kTag, false, std::nullopt, false},
      {"x12]", kTag, false, std::nullopt, false},
      {"", kTag, false, std::nullopt, false},
      // A closer after the second x ends the found text, closing mark included.
      {"[320x200x]", kTag, false, "[320x200x]", false},
      {"(320x200x) old", kTag, false, "(320x200x)", false},
      {"[320x200x]", "[320x200x]", false, std::nullopt, true},
      {"(320x200x)", "(320x200x)", false, std::nullopt, true},
      {"320x200x", "320x200x", false, std::nullopt, true},
      // After a passed-over tag the scan goes on behind the character at which
      // it stopped, which is not looked at again; what follows is then bare
      // and stands in the middle.
      {"640x480x256[320x200]", "640x480x256", false, std::nullopt, true},
      {"640x480x256(1x2)", "640x480x256", false, std::nullopt, true},
      {"640x480x256(1x2) [3x4]", "640x480x256", false, "[3x4]", true},
      // Blanks are gathered, so a tag followed by more of tag shape is not
      // the tag; glued to the x behind it, that text is not found either.
      {"640x480x256 1x2", "640x480x256", false, std::nullopt, false},
      {"640x480 1x2", "640x480", false, "640x480 1x2", false},
      // A differing case of the x is another text.
      {"[640X480X256]", kTag, false, "[640X480X256]", false},
      // Only a text that stands free is found. Any text must not be followed
      // by a letter, a digit or a code above 127 ...
      {"SVGA 800x600x16M", kTag, false, std::nullopt, false},
      {"[1x2]a more", kTag, false, std::nullopt, false},
      {"[1x2]5", kTag, false, std::nullopt, false},
      {"[1x2]\xe9", kTag, false, std::nullopt, false},
      {"1x2xx", kTag, false, std::nullopt, false},
      {"[1x2]. Done", kTag, false, "[1x2]", false},
      {"1x2_", kTag, false, "1x2", false},
      {"June[320x200]", kTag, false, "[320x200]", false},
      // ... and a bare text must not follow one of those or a full stop ...
      {"June640x480", kTag, false, std::nullopt, false},
      {"Version 1.2x3 beta", kTag, false, std::nullopt, false},
      {"\xe9"
       "1x2",
       kTag, false, std::nullopt, false},
      {"a,1x2", kTag, false, "1x2", false},
      // ... and must open or end the description, blanks aside.
      {"Red 4x4 truck on a 2x3 trailer", kTag, false, std::nullopt, false},
      {"(VGA 320x200)", kTag, false, std::nullopt, false},
      {"(VGA 320x200, 16 col)", kTag, false, std::nullopt, false},
      {"  1x2 b", kTag, false, "1x2 ", false},
      {"a 1x2  ", kTag, false, "1x2  ", false},
      // Only a free copy of the new tag is passed over as the new tag.
      {"[640x480x256]a", kTag, false, std::nullopt, false},
      {"[640x480x256]a [640x480x256]", kTag, false, std::nullopt, true},
      {"[640x480x256]a [640x480x256] [640x480x256]", kTag, false, kTag, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.description + "\" with tag " + c.tag);
    bool newTagSeen = c.seenBefore;
    EXPECT_EQ(scanDescription(c.description, c.tag, newTagSeen), c.found);
    EXPECT_EQ(newTagSeen, c.seenAfter);
  }
}

// The scan skips ahead over text that cannot begin a tag many characters at
// a time; a tag must be found wherever it starts, at or near the end included.
TEST(ScanDescription, FindsATagAtEveryPositionOfALongDescription) {
  const std::string filler = "x) of the week, Xmas] shots and more x)x) filler text";
  for (const std::string tagShape : {"[640x480]", "(640x480)", "640x480", "9x9", "0x1"}) {
    for (std::size_t position = 0; position + tagShape.size() <= 45; ++position) {
      std::string description = filler.substr(0, position);
      if (position > 0) {
        description.back() = ' ';
      }
      description += tagShape;
      SCOPED_TRACE("\"" + description + "\"");
      bool newTagSeen = false;
      EXPECT_EQ(scanDescription(description, kTag, newTagSeen), tagShape);
      // A bare tag keeps the blank gathered behind it, and stands free
      // before more text only when it opens the description.
      const bool bare = std::isdigit(tagShape.back()) != 0;
      const bool opens = description.find_first_not_of(' ') == position;
      const std::optional<std::string> found = !bare   ? std::optional(tagShape)
                                               : opens ? std::optional(tagShape + " ")
                                                       : std::nullopt;
      EXPECT_EQ(scanDescription(description + " and more text", kTag, newTagSeen), found)
          << "with text behind it";
    }
  }
}

// The quick look that lets most descriptions pass unscanned looks for the x
// many characters at a time; it must answer as a look at every character
// does, wherever the x and the digit before it stand.
TEST(MayHoldResult, AnswersAsALookAtEveryCharacter) {
  const auto expected = [](std::string_view description) {
    char lastNonBlank = ' ';
    for (const char c : description) {
      if ((c == 'x' || c == 'X') && lastNonBlank >= '0' && lastNonBlank <= '9') {
        return true;
      }
      if (c != ' ') {
        lastNonBlank = c;
      }
    }
    return false;
  };
  std::vector<std::string> descriptions = {"",    "x",  "X",   "5x",  "5X",   "5 x",  "5  X",
                                           " 5x", "x5", "a5x", "5ax", "(5)x", "5\txx"};
  // An x at every place of the first three blocks of 16 and the last, with
  // a digit right before it, blanks between, or a letter between.
  for (std::size_t at = 0; at < 50; ++at) {
    for (const std::string before : {"7", "7 ", "7      ", "7a", " "}) {
      std::string description(at + 20, '.');
      const std::size_t from = at >= before.size() ? at - before.size() : 0;
      description.replace(from, at - from, before.substr(before.size() - (at - from)));
      description[at] = at % 2 == 0 ? 'x' : 'X';
      descriptions.push_back(description);
      descriptions.push_back(description.substr(0, at + 1));
    }
  }
  // Codes above 127 that are an x, an X or a digit with the top bit set.
  for (const char high : {'\xf8', '\xd8', '\xb5', '\x80', '\xff'}) {
    descriptions.push_back(std::string("5") + high + " of a long record at the edge");
    descriptions.push_back(std::string(1, high) + "x of a long record at the edge of it");
    descriptions.push_back("a long record at the edge of it 4" + std::string(1, high));
  }
  std::mt19937 random(20261226);
  const char alphabet[] = {' ', ' ', ' ', 'x', 'X', '0', '9', 'a', '/', '\xf8', '\xb9', '\xd8'};
  for (int i = 0; i < 20000; ++i) {
    std::string description(random() % 70, ' ');
    for (char& c : description) {
      // Mostly blanks and letters, so that few hold a digit before an x.
      c = random() % 4 == 0 ? alphabet[random() % std::size(alphabet)] : "ab  "[random() % 4];
    }
    descriptions.push_back(description);
  }
  for (const std::string& description : descriptions) {
    EXPECT_EQ(mayHoldResult(description), expected(description)) << "\"" << description << "\"";
  }
}

TEST(RemoveOldTags, TakesOutEveryOtherTextOfTagShape) {
  struct Case {
    std::string before;
    std::vector<std::string> reports;
    std::string after;
  };
  const Case cases[] = {
      {"[640x480x256]", {}, "[640x480x256]"},
      {"(640x480)", {"(640x480) Removed"}, ""},
      {"640x480", {"640x480 Removed"}, ""},
      {"[640 x 480]", {"[640 x 480] Removed"}, ""},
      {"[1024x768x16M]", {}, "[1024x768x16M]"},
      {"Nice [12x", {}, "Nice [12x"},
      {"x12]", {}, "x12]"},
      {"GIF [12x34] more", {"[12x34] Removed"}, "GIF more"},
      {"[640x480]. Done", {"[640x480] Removed"}, ". Done"},
      {"640x480x256 Nice", {"640x480x256  Removed"}, "Nice"},
      {"800x600, nice", {"800x600 Removed"}, ", nice"},
      {"[12 34x56]", {}, "[12 34x56]"},
      {"12x[640x480]", {}, "12x[640x480]"},
      {"Version 1.2x3 beta", {}, "Version 1.2x3 beta"},
      {"[1x2x3x4]", {}, "[1x2x3x4]"},
      {"[640X480X256]", {"[640X480X256] Removed"}, ""},
      {"A [1x2] b [3x4] c", {"[1x2] Removed", "[3x4] Removed"}, "A b c"},
      {"[320x200] [640x480x256]", {"[320x200] Removed"}, " [640x480x256]"},
      {"[640x480x256] [320x200]", {"[320x200] Removed", "[640x480x256] Removed"}, " "},
      {"[640x480x256] [640x480x256]", {"[640x480x256] Removed", "[640x480x256] Removed"}, " "},
      // A removal cuts where the scan gathered the text, never in the
      // passed-over tag; the rescan then meets that tag with the flag set.
      {"[640x480x256] 640x480", {"640x480 Removed", "[640x480x256] Removed"}, " "},
      {"Nice [640x480x256] 640x480", {"640x480 Removed", "[640x480x256] Removed"}, "Nice "},
      {"640x480 [640x480x256]", {"640x480  Removed"}, "[640x480x256]"},
      {"Sunset 2 640x480", {"640x480 Removed"}, "Sunset 2 "},
      // A tag with an empty colour part goes whole, leaving no closing mark.
      {"Old [320x200x] tag", {"[320x200x] Removed"}, "Old tag"},
      {"(320x200x)", {"(320x200x) Removed"}, ""},
      // Numbers in prose stay; so does a tag glued to a word after it, or to
      // one before it when it is bare.
      {"Red 4x4 truck on a 2x3 trailer", {}, "Red 4x4 truck on a 2x3 trailer"},
      {"SVGA 800x600x16M", {}, "SVGA 800x600x16M"},
      {"(VGA 320x200)", {}, "(VGA 320x200)"},
      {"(VGA 320x200, 16 col)", {}, "(VGA 320x200, 16 col)"},
      {"June640x480", {}, "June640x480"},
      {"June[320x200]", {"[320x200] Removed"}, "June"},
      {"June[640x480x256]", {}, "June[640x480x256]"},
      // A lone bracket stays in the description.
      {"Nice [12x34", {"12x34 Removed"}, "Nice ["},
      {"640x480) Lake", {"640x480 Removed"}, ") Lake"},
      // Removing the word glued to a tag sets the tag free.
      {"Lake [1x2]3x4", {"3x4 Removed", "[1x2] Removed"}, "Lake "},
      {"Lake [1x2]3x4 more", {}, "Lake [1x2]3x4 more"},
      // Blanks before the removed text stay; those after it go only then.
      {"A  [1x2]  B", {"[1x2] Removed"}, "A  B"},
      {"1x2 B", {"1x2  Removed"}, "B"},
      {"A 1x2", {"1x2 Removed"}, "A "},
      {"Nothing here 1.5 x y", {}, "Nothing here 1.5 x y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    ListingRecord record = recordOf({c.before});
    const std::string padded(record.lines[0]);
    EXPECT_EQ(tagChangeTexts(removeOldTags(record, kTag)), c.reports);
    EXPECT_EQ(record.description(0), c.reports.empty() ? padded.substr(kPrefixWidth) : c.after);
    EXPECT_EQ(record.lines[0], c.reports.empty() ? padded : kEntryPrefix + c.after);
    EXPECT_EQ(record.changed, !c.reports.empty());
  }
}

TEST(RemoveOldTags, PassesOverOnlyTheFirstCopyOfTheNewTagInTheRecord) {
  struct Case {
    std::string name;
    std::vector<std::string> before;
    std::vector<std::string> reports;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"new tag on lines 1 and 3",
       {kTag, "Mountain lake", kTag},
       {kTag + " Removed"},
       {kTag, "Mountain lake", ""}},
      {"the copy passed over on line 1 is gone when line 2 is scanned",
       {kTag + " [320x200]", kTag},
       {"[320x200] Removed", kTag + " Removed", kTag + " Removed"},
       {" ", ""}},
      {"an old tag on every line",
       {"Lake (320x200)", "[1x2] at dawn", "800x600"},
       {"(320x200) Removed", "[1x2] Removed", "800x600 Removed"},
       {"Lake ", " at dawn", ""}},
      {"an old tag before the new tag on a continuation line",
       {"Lake", "640x480 " + kTag},
       {"640x480  Removed"},
       {"Lake", kTag}},
      {"a copy glued to a word is not the new tag",
       {kTag + "a", kTag, kTag},
       {kTag + " Removed"},
       {kTag + "a", kTag, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListingRecord record = recordOf(c.before);
    const ListingRecord expected = recordOf(c.after);
    EXPECT_EQ(tagChangeTexts(removeOldTags(record, kTag)), c.reports);
    for (std::size_t i = 0; i < c.after.size(); ++i) {
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(record.description(i), c.after[i]);
      EXPECT_EQ(record.lines[i], std::string(expected.lines[i].substr(0, kPrefixWidth)) + c.after[i]);
    }
    EXPECT_TRUE(record.changed);
  }
}

// Removal goes through a line once, however many texts it takes out; it must
// come to what the rescans come to, passed-over tags and restarts included.
TEST(RemoveOldTags, RemovesWhatTheRescansFromTheStartRemove) {
  std::mt19937 random(20261224);
  const std::string pieces[] = {"[",  "]", "(",  ")", "x",   "X", " ",
                                "  ", "1", "23", "a", "1x2", ".", "\xe9"};
  const std::string tags[] = {kTag, "1x2", "[1x2]", "(12x3x1)", "1x2x"};
  int failures = 0;
  for (int round = 0; round < 20000 && failures < 3; ++round) {
    const std::string& tag = tags[round % std::size(tags)];
    std::vector<std::string> descriptions(1 + random() % 3);
    for (std::string& description : descriptions) {
      const std::size_t count = random() % 24;
      for (std::size_t i = 0; i < count; ++i) {
        description += random() % 6 == 0 ? tag : pieces[random() % std::size(pieces)];
      }
    }
    ListingRecord expected = recordOf(descriptions);
    ListingRecord actual = expected;
    const std::vector<std::string> expectedReports = rescanAndCut(expected, tag);
    const std::vector<std::string> reports = tagChangeTexts(removeOldTags(actual, tag));
    if (reports != expectedReports || actual.lines != expected.lines ||
        actual.changed != expected.changed) {
      ++failures;
      std::string shown;
      for (const std::string& description : descriptions) {
        shown += "\"" + description + "\" ";
      }
      ADD_FAILURE() << shown << "with tag " << tag;
      EXPECT_EQ(reports, expectedReports);
      EXPECT_EQ(actual.lines.strings(), expected.lines.strings());
    }
  }
}

// Polls come every so many characters of work: inside one long line, and
// over the many short lines of one record.
TEST(RemoveOldTags, PollsWhileALongRecordIsWorkedThrough) {
  std::string longLine;
  for (int i = 0; i < 100000; ++i) {
    longLine += "[1x2] ";
  }
  const std::vector<std::string> manyLines(50000, "Lake [1x2] shore");
  struct Case {
    std::string name;
    std::vector<std::string> descriptions;
    std::size_t removals;
  };
  const Case cases[] = {{"one long line", {longLine}, 100000}, {"many lines", manyLines, 50000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListingRecord record = recordOf(c.descriptions);
    int polls = 0;
    const auto count = [&polls] { ++polls; };
    const AbortPoll poll(count);
    EXPECT_EQ(removeOldTags(record, kTag, &poll).size(), c.removals);
    EXPECT_GE(polls, 4);
  }
}

TEST(CutFromDescription, CutsAtThePositionGivenAndKeepsThePrefix) {
  struct Case {
    std::string before;
    std::size_t start, size;
    std::string after;
  };
  const Case cases[] = {
      {"1x2 and 1x2", 8, 3, "1x2 and "},
      {"A 1x2   B", 2, 3, "A B"},
      {"A1x2   B", 1, 3, "A   B"},
      {"1x2  B", 0, 3, "  B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    ListingRecord record = recordOf({"Lake", c.before});
    cutFromDescription(record, 1, c.start, c.size);
    EXPECT_EQ(record.description(1), c.after);
    EXPECT_EQ(record.lines[1], kContinuationPrefix + c.after);
    EXPECT_EQ(record.lines[0], kEntryPrefix + "Lake");
    EXPECT_TRUE(record.changed);
  }
}

}  // namespace
}  // namespace picdims
