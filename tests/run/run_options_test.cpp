/*
 * Checks how a command line, and later each line of an input list, turns into RunOptions. A line
 * is split into words that have two forms: a filtered text, from which names and options are read,
 * and a spelling with the bytes as typed, from which paths are taken. Command-line names are also
 * put in upper case, while input-list names keep their case. Whether a path exists is asked
 * through a function passed in, so the parsing cases need no files on disk. The last tests cover
 * refused runs, input-list lines and the usage text.
 */
#include "run/run_options.h"

#include <gtest/gtest.h>

#include <set>

#include "run/messages.h"

namespace picdims {
namespace {

TEST(SplitWords, CutsAtBlanksAndDropsWhatNoWordHolds) {
  struct Case {
    std::string name, line;
    std::vector<std::string> words;
  };
  // A word keeps codes 33 to 122 and ends only at a blank; other bytes vanish without ending it,
  // so a tab joins A and B. A run of blanks cuts once and leading blanks count for nothing, but a
  // trailing blank leaves an empty last word. So does a bar standing alone, as its code is 124.
  const Case cases[] = {
      {"two blanks", "A  B", {"A", "B"}},
      {"tab is dropped", "A\tB", {"AB"}},
      {"tab then blank", "A\t B", {"A", "B"}},
      {"bar makes an empty word", "A | B", {"A", "", "B"}},
      {"trailing blank", "A ", {"A", ""}},
      {"empty line", "", {""}},
      {"leading blank", " A", {"A"}},
      {"codes above 122 dropped",
       "A{}~\xe9"
       "B",
       {"AB"}},
      {"codes 33 and 122 kept", "!z", {"!z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitWords(c.line), c.words);
  }
}

TEST(SplitTypedWords, SpellsEachWordWithTheWholeRunOfNonBlanksItStandsIn) {
  struct Case {
    std::string name, line;
    std::vector<Word> words;
  };
  // Each pair is the filtered text and then the spelling. A "|" inside "dir|1.lst" is missing from
  // the first and present in the second, and a word made of dropped bytes alone has an empty text
  // but still a spelling.
  const Case cases[] = {
      {"plain names", "dir1.lst  pics", {{"dir1.lst", "dir1.lst"}, {"pics", "pics"}}},
      {"dropped bytes kept in the spelling",
       "dir1.lst~ caf\xc3\xa9.lst dir|1.lst",
       {{"dir1.lst", "dir1.lst~"}, {"caf.lst", "caf\xc3\xa9.lst"}, {"dir1.lst", "dir|1.lst"}}},
      {"control bytes are no blanks", "dir\n1.lst\tpics", {{"dir1.lstpics", "dir\n1.lst\tpics"}}},
      {"a run of dropped bytes only", "A | B", {{"A", "A"}, {"", "|"}, {"B", "B"}}},
      {"tab then blank", "A\t B", {{"A", "A\t"}, {"B", "B"}}},
      {"leading and trailing blanks", "  ~A ", {{"A", "~A"}, {"", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitTypedWords(c.line), c.words);
  }
  // The number counts kept characters to skip. Dropped bytes met on the way are skipped without
  // being counted, those after the last counted one stay: in "/L\t:~" the three are "/", "L" and
  // ":", which leaves "~".
  EXPECT_EQ(spellingAfterKept("@lists~", 1), "lists~");
  EXPECT_EQ(spellingAfterKept("~@\x01lists", 1), "\x01lists");
  EXPECT_EQ(spellingAfterKept("/L:run.log~", 3), "run.log~");
  EXPECT_EQ(spellingAfterKept("/L\t:~", 3), "~");
  // Only two kept characters are there to skip, so nothing is left, not even the dropped byte.
  EXPECT_EQ(spellingAfterKept("/L~", 3), "");
}

TEST(CommandTail, JoinsArgumentsAndDropsLeadingBlanks) {
  EXPECT_EQ(joinCommandTail({}), "");
  EXPECT_EQ(joinCommandTail({"dir1", "/l"}), "dir1 /l");
  // The empty argument still adds its joining blank, which is dropped together with the two typed
  // ones.
  EXPECT_EQ(joinCommandTail({"", "  dir1"}), "dir1");
  EXPECT_EQ(upperCaseAscii("dir1.lst /l:Run.log \xe9"), "DIR1.LST /L:RUN.LOG \xe9");
}

// With no path existing, a word of one component such as "/pics" is read as an option.
const PathExists kNoPaths = [](const std::string&) { return false; };

// Drops the outcome and the surplus words; tests that need them call parseCommandLine themselves.
RunOptions parsed(const std::string& line, const PathExists& exists = kNoPaths) {
  RunOptions options;
  parseCommandLine(line, options, exists);
  return options;
}

TEST(ParseCommandLine, AppliesEveryOptionOfTheTable) {
  struct Case {
    std::string line;
    // Applied to a default RunOptions, which is then compared whole with the parsed one. An empty
    // function therefore says that the line changes nothing.
    std::function<void(RunOptions&)> expect;  // changes from the defaults
  };
  // The value is the fourth character, whatever the third is: "/GxN" works like "/G:N", while
  // "/GN" has no value and does nothing. A later option overrides an earlier one, so "/S:P /S:B"
  // ends at the default, but an unknown value such as "/F:Z" leaves the setting as it was.
  const Case cases[] = {
      {"/K:N", [](RunOptions& o) { o.backup = false; }},
      {"/C:N", [](RunOptions& o) { o.includeColours = false; }},
      {"/g:n", [](RunOptions& o) { o.doGif = false; }},
      {"/G:N", [](RunOptions& o) { o.doGif = false; }},
      {"/GxN", [](RunOptions& o) { o.doGif = false; }},
      {"/G=NO", [](RunOptions& o) { o.doGif = false; }},
      {"/GN", [](RunOptions&) {}},
      {"/G:Y", [](RunOptions&) {}},
      {"/J:N", [](RunOptions& o) { o.doJpg = false; }},
      {"/B:N", [](RunOptions& o) { o.doBmp = false; }},
      {"/P:N", [](RunOptions& o) { o.doPng = false; }},
      {"/w:no", [](RunOptions& o) { o.doWebp = false; }},
      {"/P:Y /W:Y", [](RunOptions&) {}},
      {"/V:N", [](RunOptions& o) { o.verbose = false; }},
      {"/S:N", [](RunOptions& o) { o.surround = Surround::none; }},
      {"/S:P", [](RunOptions& o) { o.surround = Surround::parentheses; }},
      {"/S:P /S:B", [](RunOptions&) {}},
      {"/X:U", [](RunOptions& o) { o.upperCaseX = true; }},
      {"/X:U /X:L", [](RunOptions&) {}},
      {"/F:B", [](RunOptions& o) { o.listingFormat = 'B'; }},
      {"/f:descript.ion", [](RunOptions& o) { o.listingFormat = 'D'; }},
      {"/F:D /F:COLUMNS", [](RunOptions&) {}},
      {"/F:B /F:Z", [](RunOptions& o) { o.listingFormat = 'B'; }},
      {"/F", [](RunOptions&) {}},
      {"/L", [](RunOptions& o) { o.logging = true; }},
      {"/L:", [](RunOptions& o) { o.logging = true; }},
      {"/l:run.log",
       [](RunOptions& o) {
         o.logging = true;
         o.logName = "RUN.LOG";
         o.logPath = "run.log";
       }},
      {"/", [](RunOptions&) {}},
      {"/Z:N", [](RunOptions&) {}},
      {"dir1.lst files",
       [](RunOptions& o) {
         o.fileList = "DIR1.LST";
         o.fileListPath = "dir1.lst";
         o.diskDir = "FILES";
         o.diskDirPath = "files";
       }},
      {"@lists dir1 /pics",
       [](RunOptions& o) {
         o.useInputList = true;
         o.inputListName = "LISTS";
         o.inputListPath = "lists";
         o.fileList = "DIR1";
         o.fileListPath = "dir1";
       }},
      {"@A @B",
       [](RunOptions& o) {
         // The last @ word wins; the first is not reported as surplus.
         o.useInputList = true;
         o.inputListName = "B";
         o.inputListPath = "B";
       }},
      {"dir1.lst~ pics\x7f @lists~ /l:run.log~",
       [](RunOptions& o) {
         // "~" and code 127 lie above 122, so they are missing from the names but must stay in the
         // paths, or another file would be opened.
         o.fileList = "DIR1.LST";
         o.fileListPath = "dir1.lst~";
         o.diskDir = "PICS";
         o.diskDirPath = "pics\x7f";
         o.useInputList = true;
         o.inputListName = "LISTS";
         o.inputListPath = "lists~";
         o.logging = true;
         o.logName = "RUN.LOG";
         o.logPath = "run.log~";
       }},
      {"dir1 ~ /L:\xe9",
       [](RunOptions& o) {
         // "~" has an empty text yet still takes the second place, so diskDir stays empty while
         // diskDirPath is set. The log name is likewise empty beside its path.
         o.fileList = "DIR1";
         o.fileListPath = "dir1";
         o.diskDirPath = "~";
         o.logging = true;
         o.logPath = "\xe9";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunOptions expected;
    c.expect(expected);
    EXPECT_EQ(parsed(c.line), expected);
  }
}

TEST(ParseCommandLine, ReportsSurplusWordsAndStopsAtTheQuestionMark) {
  struct Case {
    std::string line;
    ParseOutcome outcome;
    std::vector<std::string> screenLines;
  };
  // The first two plain words are taken and the rest reported. The blank after FILES makes an
  // empty third word, hence the two blanks before IGNORED. "/?" ends the parsing, so C before it
  // is reported but D after it is not.
  const Case cases[] = {
      {"DIR1 C:\\FILES X",
       ParseOutcome::proceed,
       {">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> X IGNORED!"}},
      {"DIR1 FILES ",
       ParseOutcome::proceed,
       {">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! ->  IGNORED!"}},
      {"A B C /? D",
       ParseOutcome::showUsage,
       {">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> C IGNORED!"}},
      {"/? A B C", ParseOutcome::showUsage, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunOptions options;
    const ParseResult result = parseCommandLine(c.line, options, kNoPaths);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(surplusWordTexts(result.surplusWords), c.screenLines);
  }
  RunOptions options;
  parseCommandLine("DIR1 C:\\FILES X", options, kNoPaths);
  EXPECT_EQ(options.fileList, "DIR1");
  EXPECT_EQ(options.diskDir, "C:\\FILES");
}

TEST(ParseCommandLine, TakesAbsolutePathsAsPlainWords) {
  const std::set<std::string> existing = {"/pics", "/srv/bbs/dir1"};
  // Stands in for the disk, with only the two paths above existing.
  const PathExists exists = [&](const std::string& s) { return existing.count(s) > 0; };
  struct Case {
    std::string word;
    bool plain;  // taken as the listing; otherwise an option word
  };
  // A second slash makes a word a path, even "//" or "/S/". Words with a colon right after the
  // option letter, such as "/L:logs/x.log" and "/S:P/", remain options in spite of theirs.
  const Case cases[] = {
      {"/srv/bbs/dir1", true},
      {"/srv/bbs/filez", true},  // missing: a path all the same
      {"/lists/dir1", true},
      {"//", true},
      {"/S/", true},
      {"/pics", true},  // one component: a path only when it exists
      {"/srv", false},
      {"/", false},
      {"/L:logs/x.log", false},
      {"/S:P/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const RunOptions options = parsed(c.word, exists);
    // An option word must leave both listing fields empty, so a wrong reading shows up either way.
    EXPECT_EQ(options.fileListPath, c.plain ? c.word : "");
    EXPECT_EQ(options.fileList, c.plain ? upperCaseAscii(c.word) : "");
  }
  // The word rule, not the disk, decides: a misspelt folder never becomes a log.
  const RunOptions options = parsed("/lists/dir1 /srv/bbs/Files /L:logs/x.log /K:N", exists);
  EXPECT_EQ(options.diskDirPath, "/srv/bbs/Files");
  EXPECT_EQ(options.logPath, "logs/x.log");
  EXPECT_FALSE(options.backup);

  RunOptions listOptions = parsed("@LIST");
  // The same word rule holds on input-list lines, with no path existing at all, and the options
  // after the paths still take effect.
  applyInputListLine("/srv/bbs/dir1 /srv/bbs/filez /S:P", listOptions, kNoPaths);
  EXPECT_EQ(listOptions.fileList, "/srv/bbs/dir1");
  EXPECT_EQ(listOptions.diskDir, "/srv/bbs/filez");
  EXPECT_EQ(listOptions.surround, Surround::parentheses);
}

TEST(CheckCommandLine, RefusesRunsWithNothingToDo) {
  struct Case {
    std::string line;
    std::optional<std::string> refusal;
  };
  // PNG and WebP are on by default, so switching off the other three still leaves work; only all
  // five off is refused. The last line also lacks a listing, yet gets the message about image
  // types: that check comes first.
  const Case cases[] = {
      {"DIR1", std::nullopt},
      {"@LIST", std::nullopt},
      {"/V:N", ">>>>> PROGRAM REQUIRES 'FILELIST' OR @LIST TO BE SPECIFIED"},
      {"DIR1 /G:N /J:N /B:N", std::nullopt},
      {"DIR1 /G:N /J:N /B:N /P:N", std::nullopt},
      {"DIR1 /G:N /J:N /B:N /W:N", std::nullopt},
      {"DIR1 /G:N /J:N /B:N /P:N /W:N",
       ">>>>> ALL IMAGE TYPES HAVE BEEN DISABLED - NOTHING TO DO!"},
      {"/w:n /G:N /J:N /B:N /p:n", ">>>>> ALL IMAGE TYPES HAVE BEEN DISABLED - NOTHING TO DO!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<CommandLineCheck> failed = checkCommandLine(parsed(c.line));
    EXPECT_EQ(failed ? std::optional(commandLineCheckText(*failed)) : std::nullopt, c.refusal);
  }
}

TEST(InputListLines, FilterCommentsAndCarrySettingsOver) {
  // Empty, blank and comment lines give nothing, and leading blanks are removed from the rest. A
  // tab is no blank here, so a line with a tab before its semicolon is not taken as a comment.
  EXPECT_EQ(acceptInputListLine(""), std::nullopt);
  EXPECT_EQ(acceptInputListLine("   "), std::nullopt);
  EXPECT_EQ(acceptInputListLine("  ; comment"), std::nullopt);
  EXPECT_EQ(acceptInputListLine("  dir1 files"), "dir1 files");
  EXPECT_EQ(acceptInputListLine("\t;dir1"), "\t;dir1");

  // One options object goes through all the lines below, so each step depends on what the earlier
  // ones left.
  RunOptions options = parsed("@LIST /L:RUN.LOG");
  applyInputListLine("dir1 files /g:n /s:p /l:other.log /? @more", options, kNoPaths);
  EXPECT_EQ(options.fileList, "dir1");
  EXPECT_EQ(options.diskDir, "files");
  EXPECT_FALSE(options.doGif);
  EXPECT_EQ(options.surround, Surround::parentheses);
  EXPECT_EQ(options.logName, "RUN.LOG") << "/L is for the command line only";
  EXPECT_EQ(options.inputListName, "LIST") << "@ words are skipped on input-list lines";

  // Plain words are counted afresh on each line: dir2 and x fill the two places and only y is
  // surplus. "/G:Y" cannot undo the "/g:n" of the line before.
  const std::vector<std::string> surplus =
      surplusWordTexts(applyInputListLine("dir2 /G:Y x y", options, kNoPaths));
  EXPECT_EQ(options.fileList, "dir2");
  EXPECT_EQ(options.diskDir, "x");
  EXPECT_FALSE(options.doGif) << "a switched-off kind stays off";
  EXPECT_EQ(options.surround, Surround::parentheses);
  EXPECT_EQ(surplus,
            std::vector<std::string>{">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> y IGNORED!"});

  applyInputListLine("caf\xc3\xa9.lst pics~ @x~ /l:x~", options, kNoPaths);
  EXPECT_EQ(options.fileList, "caf.lst");
  EXPECT_EQ(options.fileListPath, "caf\xc3\xa9.lst");
  EXPECT_EQ(options.diskDir, "pics");
  EXPECT_EQ(options.diskDirPath, "pics~");
  // The @ word and "/l:" are passed over here as well, so the paths from the command line stay.
  EXPECT_EQ(options.inputListPath, "LIST");
  EXPECT_EQ(options.logPath, "RUN.LOG");

  // A line without names empties the listing and directory of the line before, unlike the
  // settings, which carry over.
  applyInputListLine("/S:N", options, kNoPaths);
  EXPECT_EQ(options.fileList, "");
  EXPECT_EQ(options.diskDir, "");

  // The format is set either way from line to line.
  applyInputListLine("files.bbs /f:b", options, kNoPaths);
  EXPECT_EQ(options.listingFormat, 'B');
  applyInputListLine("descript.ion /F:d", options, kNoPaths);
  EXPECT_EQ(options.listingFormat, 'D');
  applyInputListLine("gallery.lst /F:c", options, kNoPaths);
  EXPECT_EQ(options.listingFormat, 'C');
}

TEST(UsageText, KeepsItsTrailingBlanksAndEmptyLines) {
  const std::vector<std::string>& lines = usageLines();
  // ASSERT ends the test on a wrong count, since the checks below index into the list.
  ASSERT_EQ(lines.size(), 22u);
  // back() needs a line that isn't empty; the lines meant to be empty are compared with ""
  // instead.
  EXPECT_EQ(lines[0].back(), ' ');
  EXPECT_EQ(lines[1].back(), ' ');
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[11], "/L = LOG FILE for  output (Default = NONE, /L alone = PICDIMS.LOG)");
  EXPECT_EQ(lines[12].back(), ' ');
  EXPECT_EQ(lines[18], "");
}

}  // namespace
}  // namespace picdims
