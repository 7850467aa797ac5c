/*
 * Runs tag removal and then tag placement over hand-built listing records and compares the
 * resulting lines, report texts and changed flag with what is expected. Small builders turn a
 * description into a full listing line, runPass takes a record through both steps, and the tests
 * feed a finished record back in to see whether it has settled. Removal has to come first, because
 * it leaves a hint in the record about where the new tag stands and placement reads that hint. Two
 * tests walk tables of single cases, two follow an overlong description over several runs, and the
 * last sweeps short texts exhaustively. Line widths tie the expected values together: a 33-column
 * prefix and a line end at column 78 leave 45 columns for description and tag.
 */
#include "listing/tag_placement.h"

#include <gtest/gtest.h>

#include "listing/tag_scanner.h"
#include "run/messages.h"

namespace picdims {
namespace {

// 13 characters long, so a tag that ends in column 78 leaves 32 columns of description before it,
// which is where blanks(32) and word(32) in the cases come from.
const std::string kTag = "[640x480x256]";
// 11 characters long, leaving 34 columns before it.
const std::string kBareTag = "640x480x256";  // no surround marks
// Exactly 33 characters, so a description added to it begins at offset kPrefixWidth. Changing its
// length would shift the expected columns in the cases below.
const std::string kEntryPrefix = "MOUNT.GIF      123456  01-02-95  ";
// 31 blanks and two more characters give the same 33 columns as an entry line.
const std::string kContinuationPrefix = std::string(31, ' ') + "| ";

// A line as the reader hands it over: right-trimmed, padded to 34 characters.
std::string asRead(std::string line) {
  // For a line of blanks alone find_last_not_of returns npos, and npos + 1 wraps to 0, so the line
  // becomes empty before it is padded again.
  line.resize(line.find_last_not_of(' ') + 1);
  // Only ever lengthens. A 31-character line with name, size and date grows to 34, so its
  // description is one blank and not empty.
  line.resize(std::max<std::size_t>(line.size(), kPrefixWidth + 1), ' ');
  return line;
}
// Trimming covers the prefix too: an empty description loses the prefix's closing blanks and gets
// them back from the padding.
std::string entry(const std::string& description) { return asRead(kEntryPrefix + description); }
std::string continuation(const std::string& description) {
  return asRead(kContinuationPrefix + description);
}
std::string blanks(std::size_t count) { return std::string(count, ' '); }
// Filler made of a letter matters to the scan: a bracketed tag may stand directly behind it, a
// bare one may not.
std::string word(std::size_t length) { return std::string(length, 'w'); }

// Leaves lookAhead unset. A test that needs a following entry sets it itself, as expectPlacement
// does.
ListingRecord recordOf(const std::vector<std::string>& lines) {
  ListingRecord record;
  record.reportName = "MOUNT.GIF     ";
  record.lines = lines;
  return record;
}

// The record as it stands after both steps, with the report texts in the order they arose:
// removals first, then placement.
struct Pass {
  ListingRecord record;
  std::vector<std::string> reports;
};

// What the record loop does with one gathered record: removal, then placement.
Pass runPass(ListingRecord record, const std::string& tag) {
  // Cleared so that the flag tells of this pass alone. A record fed back in from an earlier pass
  // would otherwise still carry that pass's true.
  record.changed = false;
  // The parameter is moved from here, so the steps below work on pass.record. The caller's own
  // record stays as it was, because it came in by value.
  Pass pass{std::move(record), {}};
  pass.reports = tagChangeTexts(removeOldTags(pass.record, tag));
  // Placement after a removal looks only where the removal left the new tag;
  // it must come to what a look at every line comes to.
  ListingRecord everyLine = pass.record;
  // Without the hint placeTag has to search the whole record. The copy must be taken after the
  // removal and before the real placement, so that both placements start from the same lines.
  everyLine.newTagLine.reset();
  const std::vector<TagChange> placedEverywhere = placeTag(everyLine, tag);
  const std::vector<TagChange> placed = placeTag(pass.record, tag);
  EXPECT_EQ(placed, placedEverywhere);
  EXPECT_EQ(pass.record.lines.strings(), everyLine.lines.strings());
  for (std::string& report : tagChangeTexts(placed)) {
    pass.reports.push_back(std::move(report));
  }
  return pass;
}

// One row of a table. The lines in before and after are complete, prefix included; reports number
// lines from 1, and an empty list also means that the record must not be marked as changed.
struct PlacementCase {
  std::string name;
  std::vector<std::string> before;
  std::string tag;
  std::vector<std::string> after;
  std::vector<std::string> reports;
};

// Checks lines, reports, changed flag and an untouched look-ahead after one pass, then runs a
// second pass on the result.
void expectPlacement(const PlacementCase& c) {
  SCOPED_TRACE(c.name);
  ListingRecord record = recordOf(c.before);
  // Lives until the program ends, so a look-ahead that merely refers to the text would stay valid
  // in copies of the record.
  static const std::string kNextEntry = entry("Next entry");
  record.lookAhead = ListingLine{kNextEntry, 0, "MOUNT.GIF", "GIF"};
  const ListingLine lookAhead = *record.lookAhead;
  const Pass pass = runPass(record, c.tag);
  EXPECT_EQ(pass.record.lines.strings(), c.after);
  EXPECT_EQ(pass.reports, c.reports);
  EXPECT_EQ(pass.record.changed, !c.reports.empty());
  EXPECT_EQ(pass.record.lookAhead, lookAhead);
  // Every place written is found there again on the next run.
  const Pass second = runPass(pass.record, c.tag);
  // An entry line beyond column 78 may still be rebuilt once more on the second run, so stability
  // is asked only of lines that fit. The overlong descriptions have tests of their own below.
  if (pass.record.lines[0].size() <= 78) {
    EXPECT_EQ(second.record.lines.strings(), pass.record.lines.strings());
    EXPECT_EQ(second.reports, std::vector<std::string>{});
  }
}

TEST(PlaceTag, JustifiesAppendsOrAddsALine) {
  const std::string rightJustified = kTag + " Right Justified";
  const PlacementCase cases[] = {
      {"right-justified, fill above 0",
       {entry("Nice picture " + kTag)},
       kTag,
       {entry("Nice picture" + blanks(20) + kTag)},
       {rightJustified}},
      {"right-justified after a leading tag",
       {entry(kTag + " Nice picture")},
       kTag,
       {entry("  Nice picture" + blanks(18) + kTag)},
       {rightJustified}},
      {"right-justified, fill 0",
       {entry(kTag + " " + word(30))},
       kTag,
       {entry("  " + word(30) + kTag)},
       {rightJustified}},
      {"right-justified, fill below 0",
       {entry("Beautiful sunset over the bay " + kTag + " at dusk in June")},
       kTag,
       {entry("Beautiful sunset over the bay  at dusk in June" + kTag)},
       {rightJustified}},
      {"fill below 0, the description already as rebuilt",
       {entry("Beautiful sunset over the bay  at dusk in June " + kTag)},
       kTag,
       {entry("Beautiful sunset over the bay  at dusk in June " + kTag)},
       {}},
      {"tag already ends in column 78",
       {entry(word(32) + kTag)},
       kTag,
       {entry(word(32) + kTag)},
       {}},
      {"appended with blanks",
       {entry("Nice picture")},
       kTag,
       {entry("Nice picture" + blanks(20) + kTag)},
       {kTag + " Appended to Line # 1 "}},
      {"appended with no blank to a 65-character line",
       {entry(word(32))},
       kTag,
       {entry(word(32) + kTag)},
       {kTag + " Appended to Line # 1 "}},
      {"appended with no blank after a full stop",
       {entry(word(31) + ".")},
       kTag,
       {entry(word(31) + "." + kTag)},
       {kTag + " Appended to Line # 1 "}},
      {"appended with no blank after digits, behind its bracket",
       {entry(word(28) + "1995")},
       kTag,
       {entry(word(28) + "1995" + kTag)},
       {kTag + " Appended to Line # 1 "}},
      {"no room on a 66-character line",
       {entry(word(33))},
       kTag,
       {entry(word(33)), continuation(blanks(32) + kTag)},
       {kTag + " Added as Line # 2 "}},
      {"entry line with name, size and date only",
       {asRead("MOUNT.GIF      123456  01-02-95")},
       kTag,
       {"MOUNT.GIF      123456  01-02-95" + blanks(34) + kTag},
       {kTag + " Appended to Line # 1 "}},
      {"full entry line, room on the continuation line",
       {entry(word(45)), continuation("more text")},
       kTag,
       {entry(word(45)), continuation("more text" + blanks(23) + kTag)},
       {kTag + " Appended to Line # 2 "}},
      {"tag already on line 2 while line 1 has room",
       {entry("Lake"), continuation("at dawn " + kTag + " ")},
       kTag,
       {entry("Lake"), continuation("at dawn" + blanks(25) + kTag)},
       {rightJustified}},
      {"continuation line that held only the old tag",
       {entry(word(45)), continuation("[320x200]")},
       kTag,
       {entry(word(45)), continuation(blanks(32) + kTag)},
       {"[320x200] Removed", kTag + " Appended to Line # 2 "}},
      {"two full lines",
       {entry(word(45)), continuation(word(45))},
       kTag,
       {entry(word(45)), continuation(word(45)), continuation(blanks(32) + kTag)},
       {kTag + " Added as Line # 3 "}},
      {"a tag with an empty colour part is passed over and stays",
       {entry("Lake [320x200x]")},
       "[320x200x]",
       {entry("Lake" + blanks(31) + "[320x200x]")},
       {"[320x200x] Right Justified"}},
      {"a tag with an empty colour part is appended",
       {entry("Lake")},
       "(320x200x)",
       {entry("Lake" + blanks(31) + "(320x200x)")},
       {"(320x200x) Appended to Line # 1 "}},
  };
  for (const PlacementCase& c : cases) {
    expectPlacement(c);
  }
}

TEST(PlaceTag, RefusesAPlaceWhereTheTagWouldNotBeReadBackWhole) {
  const PlacementCase cases[] = {
      {"after Zoomed 2x the scan would take 640x480x256] alone",
       {entry("Zoomed 2x")},
       kTag,
       {entry("Zoomed 2x"), continuation(blanks(32) + kTag)},
       {kTag + " Added as Line # 2 "}},
      {"after Zoomed 2x a bare tag would be read with the 2x",
       {entry("Zoomed 2x")},
       kBareTag,
       {entry("Zoomed 2x"), continuation(blanks(34) + kBareTag)},
       {kBareTag + " Added as Line # 2 "}},
      {"a refused line is passed for the next one",
       {entry("Zoomed 2x"), continuation("at dawn")},
       kTag,
       {entry("Zoomed 2x"), continuation("at dawn" + blanks(25) + kTag)},
       {kTag + " Appended to Line # 2 "}},
      {"a bare tag glued to 1995 would eat it",
       {entry(word(30) + "1995")},
       kBareTag,
       {entry(word(30) + "1995"), continuation(blanks(34) + kBareTag)},
       {kBareTag + " Added as Line # 2 "}},
      {"a bare tag after 1995 and a blank is read whole",
       {entry(word(29) + "1995")},
       kBareTag,
       {entry(word(29) + "1995 " + kBareTag)},
       {kBareTag + " Appended to Line # 1 "}},
      {"a copy glued to x3 is text: it stays and the tag is appended",
       {entry("Version 2 " + kTag + "x3")},
       kTag,
       {entry("Version 2 " + kTag + "x3" + blanks(7) + kTag)},
       {kTag + " Appended to Line # 1 "}},
      {"justifying would put the tag behind Zoomed 2x",
       {entry(kTag + " Zoomed 2x")},
       kTag,
       {entry(" Zoomed 2x"), continuation(blanks(32) + kTag)},
       {kTag + " Removed", kTag + " Added as Line # 2 "}},
      {"a refused justification on line 2 is appended to line 1",
       {entry("Lake"), continuation(kTag + " Zoomed 2x")},
       kTag,
       {entry("Lake" + blanks(28) + kTag), kContinuationPrefix + " Zoomed 2x"},
       {kTag + " Removed", kTag + " Appended to Line # 1 "}},
      {"a copy that the scan does not take whole is text",
       {entry("Lake"), continuation("Zoomed 2x " + kTag)},
       kTag,
       {entry("Lake" + blanks(28) + kTag), continuation("Zoomed 2x " + kTag)},
       {kTag + " Appended to Line # 1 "}},
      {"taking the tag out joins a further copy, which goes too",
       {entry("[1[1x2] x2]")},
       "[1x2]",
       {"MOUNT.GIF      123456  01-02-95" + blanks(42) + "[1x2]"},
       {"[1x2] Removed", "[1 x2] Removed", "[1x2] Appended to Line # 1 "}},
  };
  for (const PlacementCase& c : cases) {
    expectPlacement(c);
  }
}

// The text has 46 characters, so the line is 33 + 46 + 13 = 92 long after the first run. The
// second run puts one blank before the tag, making it 93, and reports a justification again; the
// third finds nothing to do.
TEST(PlaceTag, TextTooLongForItsTagSettlesOnTheSecondRun) {
  const std::string text = "Beautiful sunset over the bay  at dusk in June";
  ListingRecord record =
      recordOf({entry("Beautiful sunset over the bay " + kTag + " at dusk in June")});
  const std::vector<std::string> reports = {kTag + " Right Justified"};

  const Pass first = runPass(record, kTag);
  EXPECT_EQ(first.record.lines[0], entry(text + kTag));
  const Pass second = runPass(first.record, kTag);
  EXPECT_EQ(second.record.lines[0], entry(text + " " + kTag));
  EXPECT_EQ(second.reports, reports);
  EXPECT_TRUE(second.record.changed);
  // From then on the rebuilt description is the one that stands.
  const Pass third = runPass(second.record, kTag);
  EXPECT_EQ(third.record.lines.strings(), second.record.lines.strings());
  EXPECT_EQ(third.reports, std::vector<std::string>{});
  EXPECT_FALSE(third.record.changed);
}

// Behind a lone opening bracket the bare tag is read back, but with a blank
// between them it would not be: the tag stays glued where it stands.
TEST(PlaceTag, TextTooLongForItsTagKeepsATagThatEndsItWhereItIsReadBack) {
  // The leading blank stands where the tag was. With its 49 characters the text leaves no room for
  // the 11 of the tag.
  const std::string text = " , " + word(40) + " 21[2[";
  const Pass first = runPass(recordOf({entry(kBareTag + ", " + word(40) + " 21[2[")}), kBareTag);
  EXPECT_EQ(first.record.lines.strings(), std::vector<std::string>{entry(text + kBareTag)});
  EXPECT_EQ(first.reports, std::vector<std::string>{kBareTag + " Right Justified"});
  const Pass second = runPass(first.record, kBareTag);
  // Unlike the sunset text above, this one is settled after the first run, since no blank is put
  // before the tag.
  EXPECT_EQ(second.record.lines.strings(), first.record.lines.strings());
  EXPECT_EQ(second.reports, std::vector<std::string>{});
  EXPECT_FALSE(second.record.changed);
}

// Checks one record: after one pass the tag stands in the record and every
// original line keeps its first 33 columns; a second pass changes nothing,
// except that a text too long for its tag is justified again, and a third
// pass then changes nothing at all. Returns what went wrong, or an empty text.
std::string checkPlacedAndStable(const ListingRecord& before, const std::string& tag) {
  // Works on a copy, so before keeps the original prefixes for the comparison below.
  const Pass first = runPass(before, tag);
  const std::vector<std::string> lines = first.record.lines.strings();
  if (lines.size() < before.lines.size()) {
    return "lines lost";
  }
  bool placed = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Lines added by placement have no original to compare with, hence the bound on i.
    if (i < before.lines.size() &&
        lines[i].compare(0, kPrefixWidth, before.lines[i], 0, kPrefixWidth) != 0) {
      return "prefix changed on line " + std::to_string(i + 1);
    }
    // A plain substring search: it shows that the tag's text is present on some line, while the
    // second pass shows whether it is recognised there.
    placed = placed || first.record.description(i).find(tag) != std::string::npos;
  }
  if (!placed) {
    return "tag not placed";
  }
  const Pass second = runPass(first.record, tag);
  if (second.reports.empty() && !second.record.changed && second.record.lines == first.record.lines) {
    return "";
  }
  // The one excuse for a second change: a line past column 78 that ends in the tag. It is accepted
  // only with a single justification report, so a further removal or append still counts as a
  // failure.
  const bool tooLong =
      std::any_of(second.record.lines.begin(), second.record.lines.end(),
                  [&](std::string_view line) { return line.size() > 78 && line.ends_with(tag); });
  if (tooLong && second.reports == std::vector<std::string>{tag + " Right Justified"}) {
    const Pass third = runPass(second.record, tag);
    if (third.reports.empty() && !third.record.changed &&
        third.record.lines == second.record.lines) {
      return "";
    }
  }
  std::string what = "second pass changed:";
  for (const std::string& report : second.reports) {
    what += " {" + report + "}";
  }
  for (const std::string& line : lines) {
    what += "\n  first:  \"" + line + "\"";
  }
  for (const std::string& line : second.record.lines.strings()) {
    what += "\n  second: \"" + line + "\"";
  }
  return what;
}

// Calls `visit` with every text of at most `maxLength` characters of `alphabet`.
template <typename Visit>
void forEachText(std::string_view alphabet, std::size_t maxLength, const Visit& visit) {
  std::string text;
  // A lambda cannot name itself, so it receives itself as an argument in order to recurse.
  const auto extend = [&](const auto& self) -> void {
    visit(text);
    if (text.size() == maxLength) {
      return;
    }
    for (const char c : alphabet) {
      text.push_back(c);
      self(self);
      // Restores the buffer, so the next character is tried behind the same beginning.
      text.pop_back();
    }
  };
  extend(extend);
}

TEST(PlaceTag, EveryShortDescriptionGetsTheTagAndASecondPassChangesNothing) {
  // Records built around a text: alone, glued to the tag, on a continuation
  // line, before and after the tag, and too long for its tag.
  const auto recordsAround = [](const std::string& text, const std::string& tag) {
    // The text must not be longer than this, or the unsigned subtraction below would wrap. The
    // sweeps stay well inside: the 13-character tag leaves 32 and its texts have at most 4
    // characters.
    const std::size_t room = kDescriptionWidth - tag.size();
    std::vector<ListingRecord> records = {
        recordOf({entry(text)}),
        recordOf({entry(word(room - text.size()) + text)}),
        recordOf({entry(word(45)), continuation(text)}),
        recordOf({entry(text), continuation(text)}),
        recordOf({entry(text + tag)}),
        recordOf({entry(tag + text)}),
        recordOf({entry(text + " " + tag + text)}),
        recordOf({entry(word(40) + text + tag)}),
    };
    return records;
  };
  // Characters of one class that the tag does not hold behave alike, so
  // each sweep's alphabet keeps one of them.
  struct Sweep {
    std::vector<std::string> tags;
    std::string_view alphabet;
    std::size_t maxLength;
  };
  // The number of texts grows with the alphabet's size to the power of the length, so larger
  // alphabets get shorter texts: eleven characters give 16105 texts up to length 4, but 1464 up to
  // length 3. Each text is tried in eight records, with several passes per record.
  const Sweep sweeps[] = {
      {{"1x2"}, "12xX[] a", 5},
      {{"[1x2]", "(1x2x)"}, "12xX[]() a", 4},
      {{kTag, kBareTag}, "12xX[]() a.", 4},
      {{"(320x200x)", "[1x2x1]", "2X1"}, "12xX[]() a.", 3},
  };
  for (const Sweep& sweep : sweeps) {
    for (const std::string& tag : sweep.tags) {
      std::size_t failures = 0;
      forEachText(sweep.alphabet, sweep.maxLength, [&](const std::string& text) {
        for (const ListingRecord& record : recordsAround(text, tag)) {
          const std::string what = checkPlacedAndStable(record, tag);
          // The count goes up for each failing record, but only the first five per tag are printed
          // in full; the check after the sweep reports the total.
          if (!what.empty() && ++failures <= 5) {
            ADD_FAILURE() << "tag " << tag << ", text \"" << text << "\": " << what;
          }
        }
      });
      EXPECT_EQ(failures, 0u) << "tag " << tag;
    }
  }
}

}  // namespace
}  // namespace picdims
