/*
 * Checks the steps that work on one listing line at a time: finding and removing old size tags,
 * measuring the line's width, and splitting a line of either listing format into the part to keep
 * and the description. The split matters to the removal, which starts after a given prefix size
 * and leaves the bytes before it alone. Where a table gives a size, it is a byte offset into the
 * row's line, whereas widths count columns.
 */
#include "listing/free_text_lines.h"

#include <gtest/gtest.h>

#include "listing/descript_ion_format.h"
#include "listing/files_bbs_format.h"

namespace picdims {
namespace {

TEST(TagWords, TakeEveryShapeOfOldTagAndNothingElse) {
  struct Case {
    std::string word;
    bool tag;
    bool marked;
  };
  // Two or three numbers joined by x make a tag, with both marks of one pair or with none. A
  // number may have up to eight digits, so 12345678x1 is a tag and 123456789x1 is not.
  const Case cases[] = {
      {"[640x480]", true, true},
      {"(640x480)", true, true},
      {"640x480", true, false},
      {"[640X480X256]", true, true},
      {"(1x2x3)", true, true},
      {"12345678x1", true, false},
      {"[1x12345678x1]", true, true},
      {"123456789x1", false, false},  // nine digits
      {"1x2x123456789", false, false},
      {"[640x480)", false, true},  // marks not paired
      {"(640x480]", false, true},
      {"[640x480", false, true},
      {"640x480]", false, false},
      {"<640x480>", false, false},
      {"x640x480", false, false},
      {"640x", false, false},
      {"640xx480", false, false},
      {"[640x480x]", false, true},
      {"640x480x256x2", false, false},
      {"640x480,", false, false},
      {"[640x480].", false, true},
      {"4x4", true, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    bool marked = false;
    EXPECT_EQ(isTagWord(c.word, marked), c.tag);
    // For a word that is no tag the flag is not compared, so the last column of those rows pins
    // nothing down.
    if (c.tag) {
      EXPECT_EQ(marked, c.marked);
    }
  }
}

TEST(TagWords, GoMarkedAnywhereBareOnlyLastAndTheNewTagEverywhere) {
  struct Case {
    std::string description;
    std::string tag;
    std::string left;
    std::vector<std::string> removed;
  };
  // In the row "Truck 4x4 2x3" the bare 2x3 is last and goes, which leaves 4x4 last, so it goes
  // too. Blanks before a removed word go with it and those after it stay, unless nothing is left
  // before it: "  [1x2] Club" becomes "Club".
  const Case cases[] = {
      {"Snowy peak (320x200)", "[1x1]", "Snowy peak", {"(320x200)"}},
      {"Snowy [320x200] peak", "[1x1]", "Snowy peak", {"[320x200]"}},
      {"Red 4x4 truck on a 2x3", "[1x1]", "Red 4x4 truck on a", {"2x3"}},
      {"Truck 4x4 2x3\t", "[1x1]", "Truck\t", {"4x4", "2x3"}},
      {"Red 4x4 truck", "[1x1]", "Red 4x4 truck", {}},
      {"A 27x20x256 copy", "27x20x256", "A copy", {"27x20x256"}},
      {"Peak\t (1x2)   ", "[1x1]", "Peak   ", {"(1x2)"}},
      {"(1x2)  (3x4) Peak", "[1x1]", "Peak", {"(1x2)", "(3x4)"}},
      {"  [1x2] Club", "[1x1]", "Club", {"[1x2]"}},
      {"[1x2] (3x4) 5x6", "[1x1]", "", {"[1x2]", "(3x4)", "5x6"}},
      {"Shows [640x480], (1x2)x", "[1x1]", "Shows [640x480], (1x2)x", {}},
      {"One\\nTwo [1x1]", "[1x1]", "One\\nTwo", {"[1x1]"}},
      {"", "[1x1]", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // NAME.GIF and two blanks take 10 bytes, the prefix size given here, so the two must be
    // changed together.
    KeptLine line{"NAME.GIF  " + c.description, 10, "\r\n"};
    std::vector<TagChange> changes;
    // True as the last argument lets a bare tag go that became last only through another removal.
    // The result tells whether anything was taken out.
    EXPECT_EQ(removeTagWords(line, c.tag, 2, changes, true), !c.removed.empty());
    EXPECT_EQ(line.text, "NAME.GIF  " + c.left) << "the prefix stays as it was";
    std::vector<TagChange> expected;
    for (const std::string& word : c.removed) {
      // The 2 passed in as the line number comes back in each change. The words are expected from
      // left to right, even where the left one could go only after the right one.
      expected.push_back({TagChangeKind::removed, 2, word});
    }
    EXPECT_EQ(changes, expected);
  }
}

TEST(TagWords, KeepABareOneThatOnlyTheRemovalsLeaveLastWhenAsked) {
  struct Case {
    std::string description;
    std::string left;
    std::vector<std::string> removed;
  };
  // With false, a bare tag is judged by where it stood at the start. In "Red 4x4" it is last
  // already and goes, but in "Red 4x4 [1x2]" only the marked tag goes.
  const Case cases[] = {
      {"Red 4x4 [1x2]", "Red 4x4", {"[1x2]"}},
      {"Truck 4x4 2x3", "Truck 4x4", {"2x3"}},
      {"4x4 (1x2)", "4x4", {"(1x2)"}},
      {"Red 4x4", "Red", {"4x4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    KeptLine line{"NAME.GIF  " + c.description, 10, "\r\n"};
    std::vector<TagChange> changes;
    EXPECT_TRUE(removeTagWords(line, "[1x1]", 2, changes, false));
    EXPECT_EQ(line.text, "NAME.GIF  " + c.left);
    std::vector<TagChange> expected;
    for (const std::string& word : c.removed) {
      expected.push_back({TagChangeKind::removed, 2, word});
    }
    EXPECT_EQ(changes, expected);
  }
}

TEST(ColumnWidth, CountsTabsToStopsOfEight) {
  EXPECT_EQ(columnWidth(""), 0u);
  EXPECT_EQ(columnWidth("abc"), 3u);
  EXPECT_EQ(columnWidth("\t"), 8u);
  // The tab moves from column 3 to 8, and the x makes 9.
  EXPECT_EQ(columnWidth("abc\tx"), 9u);
  // Column 8 is already a stop, so the tab goes on to 16 rather than adding nothing.
  EXPECT_EQ(columnWidth("abcdefgh\tx"), 17u);
  EXPECT_EQ(columnWidth(" \t\t"), 16u);
}

TEST(FilesBbsLines, AreSortedByTheFirstRuleThatFits) {
  using enum FilesBbsLineKind;
  struct Case {
    std::string line;
    FilesBbsLineKind kind;
    std::size_t prefixSize;  // continuation lines
    std::string name;        // entry lines
  };
  // One leading blank does not make a continuation line, but two blanks, a tab, or a mark after
  // blanks do. The prefix takes in the blanks after the mark: 31 blanks, the mark and one more
  // blank give 33. The literal with code 7f is split because the D and E after it would be read as
  // further hex digits.
  const Case cases[] = {
      {"", blank, 0, ""},
      {" \t  ", blank, 0, ""},
      {"| more", marked, 2, ""},
      {"+north shore", marked, 1, ""},
      {">\t x", marked, 3, ""},
      {"                               | the river", marked, 33, ""},
      {" |x", marked, 2, ""},
      {"  Scanned from a postcard", indented, 2, ""},
      {"\tat sunset", indented, 1, ""},
      {" \tat sunset", indented, 2, ""},
      {" Pictures scanned by the sysop", other, 0, ""},
      {"- Scenery ----", other, 0, ""},
      {". comment", other, 0, ""},
      {"; comment", other, 0, ""},
      {"~", other, 0, ""},
      {"@include", other, 0, ""},
      {"%/srv/notices/uploads.txt", other, 0, ""},
      {"*HEADING", other, 0, ""},
      {"+", marked, 1, ""},
      {"\x7f" "DEL.GIF x", other, 0, ""},
      {"\xc4\xc4 box", other, 0, ""},
      {"\"open quote.gif x", other, 0, ""},
      {"\"\" empty", other, 0, ""},
      {"SUNSET.GIF Sunset", entry, 0, "SUNSET.GIF"},
      {"SUNSET.GIF\tSunset", entry, 0, "SUNSET.GIF"},
      {"README.TXT", entry, 0, "README.TXT"},
      {"\"BEACH DAY.JPG\" Beach", entry, 0, "BEACH DAY.JPG"},
      {"#1.GIF x", entry, 0, "#1.GIF"},
      {"MOUNTAIN.LAKE.AT.DAWN.GIF\tx", entry, 0, "MOUNTAIN.LAKE.AT.DAWN.GIF"},
      {"SIXTEEN_BYTES.GIF", entry, 0, "SIXTEEN_BYTES.GIF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const FilesBbsLine line = classifyFilesBbsLine(c.line);
    EXPECT_EQ(line.kind, c.kind);
    if (c.kind == marked || c.kind == indented) {
      EXPECT_EQ(line.prefixSize, c.prefixSize);
    }
    if (c.kind == entry) {
      EXPECT_EQ(line.name, c.name);
    }
  }
}

TEST(FilesBbsLines, KeepNameSizeDateCounterAndFlagsAsTheEntryPrefix) {
  struct Case {
    std::string line;
    std::string prefix;
  };
  // Words after the name count as prefix up to the first that does not fit, so in "A.GIF 1024 [12]
  // /t x" only the x is description. (640x480) is no counter and stays in the description, where
  // it can be removed as an old tag.
  const Case cases[] = {
      {"SUNSET.GIF Sunset over the bay", "SUNSET.GIF "},
      {"FERN.GIF      61440  05-02-94  Close-up", "FERN.GIF      61440  05-02-94  "},
      {"MOUNT.GIF 08/14/94 Snowy", "MOUNT.GIF 08/14/94 "},
      {"A.GIF 1,234 12.05.95 x", "A.GIF 1,234 12.05.95 "},
      {"LAKE.JPG     [00] Mountain", "LAKE.JPG     [00] "},
      {"A.GIF [ 0] x", "A.GIF [ 0] "},
      {"A.GIF (12) x", "A.GIF (12) "},
      {"A.GIF <3> x", "A.GIF <3> "},
      {"A.GIF 1024 [12] /t x", "A.GIF 1024 [12] /t "},
      {"BIRD.JPG /b A robin", "BIRD.JPG /b "},
      {"A.GIF /tb x", "A.GIF /tb "},
      {"A.GIF\t\t[00]\tx", "A.GIF\t\t[00]\t"},
      {"A.GIF 12345", "A.GIF 12345"},
      {"A.GIF", "A.GIF"},
      {"\"A B.GIF\" [0] x", "\"A B.GIF\" [0] "},
      // What is no prefix word begins the description.
      {"A.GIF [00]x", "A.GIF "},
      {"A.GIF [0a] x", "A.GIF "},
      {"A.GIF [] x", "A.GIF "},
      {"A.GIF [  ] x", "A.GIF "},
      {"A.GIF {12} x", "A.GIF "},
      {"A.GIF /x y", "A.GIF "},
      {"TRUCK.GIF 4x4 truck", "TRUCK.GIF "},
      {"A.GIF -5 x", "A.GIF "},
      {"A.GIF (640x480) x", "A.GIF "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const FilesBbsLine line = classifyFilesBbsLine(c.line);
    // The name's end is used below, so a line that is no entry stops the test here.
    ASSERT_EQ(line.kind, FilesBbsLineKind::entry);
    EXPECT_EQ(std::string(c.line).substr(0, filesBbsEntryPrefix(c.line, line.nameEnd)), c.prefix);
  }
}

TEST(DescriptIonLines, SplitIntoNamePrefixAndData) {
  struct Case {
    std::string line;
    std::optional<std::string> name;
    std::size_t prefixSize;
    std::size_t dataBegin;
  };
  // The prefix takes just one blank after the name; where three follow, the other two belong to
  // the description. The data begins at code 04 or, without one, at the end of the line: 9 bytes
  // of prefix and 9 of description give 18. Code 04 ends even a name, which leaves "LO" in the row
  // that has it there.
  const Case cases[] = {
      {"LOGO.BMP Club logo", "LOGO.BMP", 9, 18},
      {"LOGO.BMP Club logo\x04Zdata", "LOGO.BMP", 9, 18},
      {"\"beach day.jpg\" Beach at noon", "beach day.jpg", 16, 29},
      {"LOGO.BMP", "LOGO.BMP", 8, 8},
      {"LOGO.BMP\x04" "data", "LOGO.BMP", 8, 8},
      {"LOGO.BMP   Club", "LOGO.BMP", 9, 15},
      {"LO\x04GO.BMP x", "LO", 2, 2},
      {"\"open.gif x", std::nullopt, 0, 0},
      {"\"\" x", std::nullopt, 0, 0},
      {" LOGO.BMP x", std::nullopt, 0, 0},
      {"", std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<DescriptIonLine> line = splitDescriptIonLine(c.line);
    // Stops the test if only one side has a name, so that the expected name is not read below when
    // there is none.
    ASSERT_EQ(line.has_value(), c.name.has_value());
    if (line) {
      EXPECT_EQ(line->name, *c.name);
      EXPECT_EQ(line->prefixSize, c.prefixSize);
      EXPECT_EQ(line->dataBegin, c.dataBegin);
    }
  }
}

TEST(NamedPictureKind, GoesByThePartAfterTheLastDot) {
  const PictureSettings settings;
  EXPECT_EQ(namedPictureKind("SUNSET.GIF", settings), PictureKind::gif);
  EXPECT_EQ(namedPictureKind("OLD.ZIP.GIF", settings), PictureKind::gif);
  // Only ZIP counts here, as the GIF stands before the last dot.
  EXPECT_EQ(namedPictureKind("SUNSET.GIF.ZIP", settings), std::nullopt);
  EXPECT_EQ(namedPictureKind("SUNSETGIF", settings), std::nullopt);
  // A name with a path in it is not taken, though its ending fits.
  EXPECT_EQ(namedPictureKind("X\\SUNSET.GIF", settings), std::nullopt);
  EXPECT_EQ(namedPictureKind("X/SUNSET.GIF", settings), std::nullopt);
  // The same name as in the first check, so only the setting can make the difference.
  PictureSettings noGif;
  noGif.doGif = false;
  EXPECT_EQ(namedPictureKind("SUNSET.GIF", noGif), std::nullopt);
}

}  // namespace
}  // namespace picdims
