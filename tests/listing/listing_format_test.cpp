// The FILES.BBS and DESCRIPT.ION formats through the record loop: which
// lines make a record, what of them is kept, where the tag goes, and that a
// second run over what the first wrote changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/loop_run.h"
#include "support/pictures.h"
#include "support/screen_lines.h"
#include "support/temp_dir.h"

namespace picdims {
namespace {

namespace fs = std::filesystem;

using testing::copyPicture;
using testing::report;

// The two other copies of this picture made below have the same tag. It is 11 columns wide, which
// the line widths in the tests rely on.
const std::string kTag = "[27x20x256]";  // MOUNT.GIF
// A JPEG tag has no colour part, even with the default settings.
const std::string kJpegTag = "[52x36]";  // LAKE.JPG

// The line number counts from the entry line of the record, not from the top of the listing, so it
// starts at 1 again for the next record. This fits kTag only; a row with another tag spells out
// its text with report.
std::string appendedReport(const std::string& name, std::size_t line) {
  return report(name, kTag + " Appended to Line # " + std::to_string(line) + " ");
}
// A removal is told without a line number, in one report for each word.
std::string removedReport(const std::string& name, const std::string& word) {
  return report(name, word + " Removed");
}

// Gives each test a folder of pictures and runs listings held in strings through the record loop.
// The tests only list rows and runCases does the comparing, so a new row also gets the checks for
// a second run and for probing ahead.
class ListingFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    copyPicture("gif_256.gif", dir_ / "MOUNT.GIF");
    // Has a blank in its name, so a listing must put it in quotes.
    copyPicture("gif_256.gif", dir_ / "MY MOUNT.GIF");
    // Longer than the 8.3 form and with several dots, of which only the last begins the ending.
    copyPicture("gif_256.gif", dir_ / "MOUNTAIN.LAKE.AT.DAWN.GIF");
    copyPicture("jpeg_baseline.jpg", dir_ / "LAKE.JPG");
  }

  using Result = testing::LoopRun;

  // With `probeAhead`, the pictures are probed ahead on threads.
  Result run(const std::string& listing, char format,
             const std::function<void(RunOptions&)>& adjust = {}, bool probeAhead = false) {
    RunOptions options;
    options.diskDirPath = dir_.string();
    options.listingFormat = format;
    // Comes after the folder and the format are set, so a row can change those too.
    if (adjust) {
      adjust(options);
    }
    // Both branches get the same listing and options, which is what lets runCases compare their
    // results directly.
    if (probeAhead) {
      return testing::runLoopOver(listing, options, testing::ProbedAhead{2, 1, 1},
                                  dir_ / "listing");
    }
    return testing::runLoopOver(listing, options);
  }

  // One listing and what must come of it: work is the listing as written, screen holds the reports
  // in their order, and count is the number of records that got a tag. A row may leave out adjust,
  // which then changes nothing.
  struct Case {
    std::string name;
    std::string listing;
    std::string work;
    std::string screen;
    long long count;
    std::function<void(RunOptions&)> adjust = {};
  };

  // Each case once, then again over what it wrote, which must stay as it is.
  void runCases(const std::vector<Case>& cases, char format) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Result first = run(c.listing, format, c.adjust);
      EXPECT_EQ(first.work, c.work);
      EXPECT_EQ(first.screen, c.screen);
      EXPECT_EQ(first.count, c.count);
      // Reads what the first run really wrote, not the expected text, and under the same options.
      // A tag or a leftover that the next run would treat differently shows up here.
      const Result second = run(first.work, format, c.adjust);
      EXPECT_EQ(second.work, first.work) << "the second run";
      // Only a picture that was not probed is told of again.
      EXPECT_EQ(second.screen, first.count == 0 ? first.screen : "") << "the second run";
      EXPECT_EQ(second.count, 0) << "the second run";
      // Probing ahead on threads changes nothing of what is written or shown.
      const Result ahead = run(c.listing, format, c.adjust, true);
      // Compared with the first run rather than with the row, so a failure here points to the way
      // of probing even if the row's own expectation is off.
      EXPECT_EQ(ahead.work, first.work) << "probed ahead";
      EXPECT_EQ(ahead.screen, first.screen) << "probed ahead";
    }
  }

  // Must stand before dir_, because members are initialised in the order of their declaration and
  // dir_ takes its path from this one.
  const testing::TempDir scratch_;
  fs::path dir_ = scratch_.path();
};

// An entry line of MOUNT.GIF `width` columns wide.
std::string entryOfWidth(std::size_t width) {
  // The name and its blank take 10 columns. The width must be at least 10, as the subtraction is
  // unsigned and would wrap round below that.
  return "MOUNT.GIF " + std::string(width - 10, 'd');
}

// A line has room if it ends by column 78 with the tag on it. Rule 1 takes the entry line, rule 2
// the last continuation line that holds more than its prefix, and rule 3 adds a new line when that
// one is full. Rule 4 goes past the width on the entry line, as there is no continuation line to
// use or to copy a prefix from.
TEST_F(ListingFormatTest, FilesBbsPlacesTheTagByTheWidthOfTheLines) {
  const std::string fits = entryOfWidth(66);  // 66 + 1 + 11 = 78 columns
  // 67 + 1 + 11 = 79 columns, one too many, so rule 1 does not apply.
  const std::string full = entryOfWidth(67);
  // The tab reaches column 8, the mark and its blank make 10, and 70 letters fill the line to 80,
  // so a tag has no room here.
  const std::string longMarked = "\t> " + std::string(70, 'c');  // 80 columns
  // In the row on tabs, the name ends at column 9 and the tab moves on to 16. With 50 letters the
  // line has 66 columns and takes the tag; with 51 it has 67, and the tag goes to the continuation
  // line. Where a new line follows one without a line end, the older line gets an end and the new
  // one goes without.
  runCases(
      {
          {"rule 1: the entry line, trailing blanks trimmed",
           "MOUNT.GIF Peak \t \r\n", "MOUNT.GIF Peak " + kTag + "\r\n",
           appendedReport("MOUNT.GIF", 1), 1},
          {"rule 1 right at the width", fits + "\r\n", fits + " " + kTag + "\r\n",
           appendedReport("MOUNT.GIF", 1), 1},
          {"rule 2: the last continuation line",
           full + "\r\n  | first\r\n  | second\n",
           full + "\r\n  | first\r\n  | second " + kTag + "\n", appendedReport("MOUNT.GIF", 3),
           1},
          {"rule 2 passes over a continuation line that holds only its prefix",
           full + "\r\n+north shore\r\n  |\r\n", full + "\r\n+north shore " + kTag + "\r\n  |\r\n",
           appendedReport("MOUNT.GIF", 2), 1},
          {"rule 3: a new line of the last continuation's prefix and line end",
           full + "\r\n" + longMarked + "\n", full + "\r\n" + longMarked + "\n\t> " + kTag + "\n",
           report("MOUNT.GIF", kTag + " Added as Line # 3 "), 1},
          {"rule 3 after a last line without a line end",
           full + "\n" + longMarked, full + "\n" + longMarked + "\n\t> " + kTag,
           report("MOUNT.GIF", kTag + " Added as Line # 3 "), 1},
          {"rule 3 takes the prefix of a last continuation line that a removal dropped",
           full + "\r\n  | (1x2)\r\n" + full + "\r\n  | (1x2)",
           full + "\r\n  | " + kTag + "\r\n" + full + "\r\n  | " + kTag,
           removedReport("MOUNT.GIF", "(1x2)") + report("MOUNT.GIF", kTag + " Added as Line # 2 ") +
               removedReport("MOUNT.GIF", "(1x2)") +
               report("MOUNT.GIF", kTag + " Added as Line # 2 "),
           2},
          {"a plain continuation line left with only a mark reads as a marked one: the tag "
           "takes its place after the mark",
           full + "\r\n" + std::string(28, ' ') + "(3X2X4)   | [3x2]\r\n",
           full + "\r\n" + std::string(28, ' ') + "| " + kTag + "\r\n",
           removedReport("MOUNT.GIF", "(3X2X4)") + removedReport("MOUNT.GIF", "[3x2]") +
               report("MOUNT.GIF", kTag + " Added as Line # 2 "),
           1},
          {"line numbers count the lines as written, not one a removal dropped",
           full + "\r\n  | (1x2)\r\n  | more\r\n" + full + "\r\n  | (1x2)\r\n" + longMarked +
               "\r\n",
           full + "\r\n  | more " + kTag + "\r\n" + full + "\r\n" + longMarked + "\r\n\t> " +
               kTag + "\r\n",
           removedReport("MOUNT.GIF", "(1x2)") + appendedReport("MOUNT.GIF", 2) +
               removedReport("MOUNT.GIF", "(1x2)") +
               report("MOUNT.GIF", kTag + " Added as Line # 3 "),
           2},
          {"rule 4: no continuation line, the entry line anyway",
           full + "\r\n heading\r\n", full + " " + kTag + "\r\n heading\r\n",
           appendedReport("MOUNT.GIF", 1), 1},
          {"tabs count to stops of 8",
           "MOUNT.GIF\t" + std::string(50, 'd') + "\r\nMOUNT.GIF\t" + std::string(51, 'd') +
               "\r\n  | c\r\n",
           "MOUNT.GIF\t" + std::string(50, 'd') + " " + kTag + "\r\nMOUNT.GIF\t" +
               std::string(51, 'd') + "\r\n  | c " + kTag + "\r\n",
           appendedReport("MOUNT.GIF", 1) + appendedReport("MOUNT.GIF", 2), 2},
      },
      'B');
}

// Several rows hold because the next run must read the written line as this run left it. A mark
// that becomes first counts as prefix at once: "   (1x2) |(3x4) d" loses (1x2), then (3x4) is a
// word of its own after the mark and goes too, which leaves "   |d". A cr left before a lone lf
// would be read as part of the line end, so the line is given cr lf and the cr stays text.
TEST_F(ListingFormatTest, FilesBbsRemovesOldTagsAndKeepsEveryOtherByte) {
  // Too wide for the tag, so a continuation line takes it where the record has one. Where a blank
  // line or another entry ends the record first, rule 4 puts the tag here after all.
  const std::string full = entryOfWidth(67);
  // With 54 letters and 4x4 the entry has 68 columns and the tag would end at 80; without 4x4 it
  // ends at 76, so 4x4 goes and the tag fits. With 58 letters it would end at 80 even then. The
  // tag moves to the next line, and 4x4 still goes, since a second run would find it last and
  // remove it. In "Red 4x4 [1x2]" there is room, and the new tag behind 4x4 keeps it from being
  // last.
  runCases(
      {
          {"old tags of every shape; a continuation left with its prefix goes",
           "MOUNT.GIF 08/14/94 Snowy (320x200) peak, 4x4 truck 2x3 [1X2X3]\r\n  | 640x480\r\n"
           "  Scanned 2x3 times\r\n",
           "MOUNT.GIF 08/14/94 Snowy peak, 4x4 truck 2x3 " + kTag + "\r\n  Scanned 2x3 times\r\n",
           removedReport("MOUNT.GIF", "(320x200)") + removedReport("MOUNT.GIF", "[1X2X3]") +
               removedReport("MOUNT.GIF", "640x480") + appendedReport("MOUNT.GIF", 1),
           1},
          {"a mark a removal leaves first is the next run's prefix: a line left with it goes",
           full + "\r\n  | c\r\n   (1x2) | (3x4)\r\n", full + "\r\n  | c " + kTag + "\r\n",
           removedReport("MOUNT.GIF", "(1x2)") + removedReport("MOUNT.GIF", "(3x4)") +
               appendedReport("MOUNT.GIF", 2),
           1},
          {"after a mark a removal leaves first, the words are words of their own",
           full + "\r\n  | c\r\n   (1x2) |(3x4) d\r\n",
           full + "\r\n  | c\r\n   |d " + kTag + "\r\n",
           removedReport("MOUNT.GIF", "(1x2)") + removedReport("MOUNT.GIF", "(3x4)") +
               appendedReport("MOUNT.GIF", 3),
           1},
          {"a removal that leaves a cr last before a lone lf: the line ends in cr lf",
           full + "\r (1x2)\n  | c\n", full + "\r\r\n  | c " + kTag + "\n",
           removedReport("MOUNT.GIF", "(1x2)") + appendedReport("MOUNT.GIF", 2), 1},
          {"a bare tag left last by a removal stays where the tag follows it",
           "MOUNT.GIF Red 4x4 [1x2]\r\n" + full + "\r\n  | Red 4x4 (1x2)\r\n",
           "MOUNT.GIF Red 4x4 " + kTag + "\r\n" + full + "\r\n  | Red 4x4 " + kTag + "\r\n",
           removedReport("MOUNT.GIF", "[1x2]") + appendedReport("MOUNT.GIF", 1) +
               removedReport("MOUNT.GIF", "(1x2)") + appendedReport("MOUNT.GIF", 2),
           2},
          {"an entry line with room only without the bare tag left last loses it",
           "MOUNT.GIF " + std::string(54, 'd') + " 4x4 (1x2)\r\n  | c\r\n",
           "MOUNT.GIF " + std::string(54, 'd') + " " + kTag + "\r\n  | c\r\n",
           removedReport("MOUNT.GIF", "4x4") + removedReport("MOUNT.GIF", "(1x2)") +
               appendedReport("MOUNT.GIF", 1),
           1},
          {"a bare tag left last by a removal goes too, wherever the tag is placed",
           "MOUNT.GIF " + std::string(58, 'd') + " 4x4 (1x2)\r\n  | c\r\n",
           "MOUNT.GIF " + std::string(58, 'd') + "\r\n  | c " + kTag + "\r\n",
           removedReport("MOUNT.GIF", "4x4") + removedReport("MOUNT.GIF", "(1x2)") +
               appendedReport("MOUNT.GIF", 2),
           1},
          {"copies of the new tag go wherever they stand",
           "MOUNT.GIF 27x20x256 Peak 27x20x256 view\r\n", "MOUNT.GIF Peak view 27x20x256\r\n",
           removedReport("MOUNT.GIF", "27x20x256") + removedReport("MOUNT.GIF", "27x20x256") +
               report("MOUNT.GIF", "27x20x256 Appended to Line # 1 "),
           1, [](RunOptions& o) { o.surround = Surround::none; }},
          {"the tag in place changes nothing", "MOUNT.GIF Peak " + kTag + "\r\n",
           "MOUNT.GIF Peak " + kTag + "\r\n", "", 0},
          {"the prefix is never scanned",
           "MOUNT.GIF  1024  01-02-95  [12] /t  Peak\r\n  |  (1x2) ok\r\n",
           "MOUNT.GIF  1024  01-02-95  [12] /t  Peak " + kTag + "\r\n  |  ok\r\n",
           removedReport("MOUNT.GIF", "(1x2)") + appendedReport("MOUNT.GIF", 1), 1},
          {"quoted names", "\"MY MOUNT.GIF\" [0] Peak\r\n",
           "\"MY MOUNT.GIF\" [0] Peak " + kTag + "\r\n", appendedReport("MY MOUNT.GIF", 1), 1},
          {"long names, dots in them",
           "MOUNTAIN.LAKE.AT.DAWN.GIF\tDawn\r\nMOUNTAIN.LAKE.AT.DAWN.GIF\r\nMOUNT.GIF\r\n",
           "MOUNTAIN.LAKE.AT.DAWN.GIF\tDawn " + kTag + "\r\nMOUNTAIN.LAKE.AT.DAWN.GIF " + kTag +
               "\r\nMOUNT.GIF " + kTag + "\r\n",
           appendedReport("MOUNTAIN.LAKE.AT.DAWN.GIF", 1) +
               appendedReport("MOUNTAIN.LAKE.AT.DAWN.GIF", 1) + appendedReport("MOUNT.GIF", 1),
           3},
          {"line ends as they were, the last line without one",
           "MOUNT.GIF Peak\nLAKE.JPG Lake", "MOUNT.GIF Peak " + kTag + "\nLAKE.JPG Lake " + kJpegTag,
           appendedReport("MOUNT.GIF", 1) + report("LAKE.JPG", kJpegTag + " Appended to Line # 1 "),
           2},
          {"from the first code 26 on, nothing is read",
           "MOUNT.GIF Peak\r\n\x1aMOUNT.GIF Tail (1x2)\r\n",
           "MOUNT.GIF Peak " + kTag + "\r\n\x1aMOUNT.GIF Tail (1x2)\r\n",
           appendedReport("MOUNT.GIF", 1), 1},
          {"a blank line, a heading or another file's entry ends the record",
           full + "\r\n\t\r\n  | after a blank line\r\n" + full + "\r\nREADME.TXT 640x480\r\n"
           "  | more (1x2)\r\n",
           full + " " + kTag + "\r\n\t\r\n  | after a blank line\r\n" + full + " " + kTag +
               "\r\nREADME.TXT 640x480\r\n  | more (1x2)\r\n",
           appendedReport("MOUNT.GIF", 1) + appendedReport("MOUNT.GIF", 1), 2},
          {"the board's own lines go through",
           "- Scenery (640x480) --\r\n Heading 640x480\r\n. comment\r\n~\r\n%/srv/x.txt\r\n"
           "@include\r\n*MOUNT.GIF x\r\n",
           "- Scenery (640x480) --\r\n Heading 640x480\r\n. comment\r\n~\r\n%/srv/x.txt\r\n"
           "@include\r\n*MOUNT.GIF x\r\n",
           "", 0},
          {"names that are no picture of the folder",
           "PICS\\MOUNT.GIF Peak\r\nx/MOUNT.GIF Peak\r\nMOUNT.GIF.ZIP Peak\r\nMOUNTGIF Peak\r\n"
           "PICTURES.OF.TODAY\\MOUNT.GIF Peak\r\n",
           "PICS\\MOUNT.GIF Peak\r\nx/MOUNT.GIF Peak\r\nMOUNT.GIF.ZIP Peak\r\nMOUNTGIF Peak\r\n"
           "PICTURES.OF.TODAY\\MOUNT.GIF Peak\r\n",
           "", 0},
          {"a skipped picture keeps its record as it is",
           "GONE.GIF Lost (1x2)\r\n  | more (3x4)\r\n", "GONE.GIF Lost (1x2)\r\n  | more (3x4)\r\n",
           report("GONE.GIF", "Skipped - Image Not Found!"), 0},
      },
      'B');
}

// A record is a single line in this format, so the tag has one place: after the description, whose
// trailing blanks are trimmed, and before code 04, from which the data is kept byte for byte. A
// bare 4x4 that a removal leaves last can stay, because the tag follows it on the same line.
TEST_F(ListingFormatTest, DescriptIonAppendsToTheDescriptionBeforeTheData) {
  // The row with 200 letters is far wider than 78 columns and still takes the tag. In "Peak (1x2)
  // 3x4" the bare 3x4 is last from the start, so both old tags go. A line that begins with a blank
  // or has an open quote yields no name and goes through as it is.
  runCases(
      {
          {"quoted name and old tags", "\"MY MOUNT.GIF\" Peak (1x2) 3x4\r\n",
           "\"MY MOUNT.GIF\" Peak " + kTag + "\r\n",
           removedReport("MY MOUNT.GIF", "(1x2)") + removedReport("MY MOUNT.GIF", "3x4") +
               appendedReport("MY MOUNT.GIF", 1),
           1},
          {"a bare tag left last by a removal stays", "MOUNT.GIF Red 4x4 (1x2)\r\n",
           "MOUNT.GIF Red 4x4 " + kTag + "\r\n",
           removedReport("MOUNT.GIF", "(1x2)") + appendedReport("MOUNT.GIF", 1), 1},
          {"the data after code 04 kept", "MOUNT.GIF Peak  \x04Zdata\xc2\r\n",
           "MOUNT.GIF Peak " + kTag + "\x04Zdata\xc2\r\n", appendedReport("MOUNT.GIF", 1), 1},
          {"no width limit", "MOUNT.GIF " + std::string(200, 'd') + "\n",
           "MOUNT.GIF " + std::string(200, 'd') + " " + kTag + "\n",
           appendedReport("MOUNT.GIF", 1), 1},
          {"a name alone, a name with its data only", "MOUNT.GIF\nLAKE.JPG\x04x",
           "MOUNT.GIF " + kTag + "\nLAKE.JPG " + kJpegTag + "\x04x",
           appendedReport("MOUNT.GIF", 1) + report("LAKE.JPG", kJpegTag + " Appended to Line # 1 "),
           2},
          {"the tag in place", "MOUNT.GIF Peak " + kTag + "\x04x\r\n",
           "MOUNT.GIF Peak " + kTag + "\x04x\r\n", "", 0},
          {"other files and lines go through",
           "README.TXT 640x480\r\n\r\n MOUNT.GIF x\r\n\"MOUNT.GIF x\r\nMOUNT.GIF.ZIP x\r\n",
           "README.TXT 640x480\r\n\r\n MOUNT.GIF x\r\n\"MOUNT.GIF x\r\nMOUNT.GIF.ZIP x\r\n", "",
           0},
      },
      'D');
}

}  // namespace
}  // namespace picdims
