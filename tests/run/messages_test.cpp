/*
 * Pins the exact wording of what a run can tell its user: run notes, skip reasons, tag changes,
 * command line complaints, the usage text and diff lines. The table tests call the text functions
 * directly and compare whole strings, so blanks and punctuation count as much as words. The last
 * test hands the same kinds of values to a Reporter that writes into a StringSink, which shows
 * what the reporter adds: line ends, the entry name in front and the filter set by verbose. Some
 * texts are spelled out in both places, so rewording one can mean changing both.
 */
#include "run/messages.h"

#include <gtest/gtest.h>

#include "platform/byte_stream.h"
#include "run/reporter.h"

namespace picdims {
namespace {

TEST(RunMessageText, ComposesEveryRunMessageWhole) {
  struct Case {
    // Most rows fill the message and then up to two texts by position. The totals name their
    // fields instead, because count comes after the texts, which then keep their defaults.
    RunNote note;
    std::string expected;
  };
  // Blanks at the end of a text are part of it. The backup and replacement notes end in one
  // because the outcome, Done! or FAILED!, can follow on the same line, and a total has two blanks
  // before its number and one after. An empty name is still quoted, so an empty disk directory
  // gives ''.
  const Case cases[] = {
      {{RunMessage::title},
       "PICDIMS v4.00 - GIF, JPEG, BMP, PNG and WebP resolution tags for BBS file listings (12-25-2026)"},
      {{RunMessage::dryRunNote}, "DRY RUN - changes are shown, nothing is written..."},
      {{RunMessage::backupStarted, "DIR1.BAK"}, "Making Backup File 'DIR1.BAK'... "},
      {{RunMessage::backupLogged, "DIR1.BAK"}, "MAKING BACKUP 'DIR1.BAK'"},
      {{RunMessage::replacementStarted}, "Moving WorkFile the NEW FileList... "},
      {{RunMessage::stepDone}, "Done!"},
      {{RunMessage::stepFailed}, "FAILED!"},
      {{RunMessage::processingStarted, "DIR1", "/SRV/FILES"},
       "Processing FileList 'DIR1' using DiskDir '/SRV/FILES'"},
      {{RunMessage::processingStarted, "DIR1", ""}, "Processing FileList 'DIR1' using DiskDir ''"},
      {{RunMessage::abortHint}, "Press <ESC> to ABORT PROCESSING at any time..."},
      {{RunMessage::working}, "WORKING..."},
      {{RunMessage::noModifications}, "No modifications made..."},
      {{.message = RunMessage::modificationTotal, .count = 1}, "Total modifications:  1 "},
      {{.message = RunMessage::modificationTotal, .count = 12345}, "Total modifications:  12345 "},
      {{RunMessage::userAbort}, ">>>>> USER ABORT <<<<< PROCESSING TERMINATED..."},
      {{RunMessage::logOpenFailed, "RUN.LOG"},
       ">>>>> ERROR OPENING LOG FILE 'RUN.LOG' - LOG CANCELLED!"},
      {{RunMessage::logWriteFailed, "RUN.LOG"},
       ">>>>> ERROR WRITING LOG FILE 'RUN.LOG' - LOG CANCELLED!"},
      {{RunMessage::inputListOpenFailed, "LISTS"},
       ">>>>> ERROR OPENING INPUT FILE @'LISTS' - TRY AGAIN"},
      {{RunMessage::inputListReadFailed, "LISTS"},
       ">>>>> ERROR READING INPUT FILE @'LISTS' - RUN ENDED!"},
      {{RunMessage::backupFailed, "DIR1.BAK"},
       ">>>>> ERROR MAKING BACKUP 'DIR1.BAK' - SKIPPING LIST!"},
      {{RunMessage::diskDirOpenFailed, "/SRV/FILES"},
       ">>>>> ERROR OPENING DISK DIRECTORY '/SRV/FILES' - SKIPPING LIST!"},
      {{RunMessage::listingOpenFailed, "DIR1"},
       ">>>>> ERROR OPENING FILE LIST 'DIR1' - SKIPPING LIST!"},
      {{RunMessage::workOpenFailed, "DIR1.TMP"},
       ">>>>> ERROR OPENING TEMP FILE 'DIR1.TMP' - SKIPPING LIST!"},
      {{RunMessage::listingReadFailed, "DIR1"},
       ">>>>> ERROR READING FILE LIST 'DIR1' - RUN ENDED!"},
      {{RunMessage::workWriteFailed, "DIR1.TMP"},
       ">>>>> ERROR WRITING TEMP FILE 'DIR1.TMP' - RUN ENDED!"},
      {{RunMessage::replacementDiscarded, "DIR1"},
       ">>>>> ERROR REPLACING FILE LIST 'DIR1' - NEW LIST DISCARDED!"},
      {{RunMessage::replacementLeftInWork, "DIR1", "DIR1.TMP"},
       ">>>>> ERROR REPLACING FILE LIST 'DIR1' - NEW LIST LEFT IN 'DIR1.TMP'"},
      {{RunMessage::changesNotShown, "DIR1"},
       ">>>>> ERROR READING FILE LIST 'DIR1' - CHANGES NOT SHOWN!"},
      {{RunMessage::changesNotKept, "DIR1"},
       ">>>>> ERROR KEEPING NEW FILE LIST 'DIR1' - CHANGES NOT SHOWN!"},
  };
  for (const Case& c : cases) {
    // The expected text doubles as the name of the row, so a failure in the loop tells which
    // message broke.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(runMessageText(c.note), c.expected);
  }
}

// The lines that make a run end with the status of a failed listing.
TEST(FailureLines, AreTheErrorsOfAListingOrOfTheLog) {
  // isFailureLine gets nothing but the finished line, so the wording itself carries the status.
  // The true rows all start with '>>>>> ERROR ' and a blank after the word. The false rows come
  // close: a surplus word has 'ERROR!' there, a user abort has the arrows without the word, an
  // entry can be named ERROR.GIF, and one line is moved by a leading blank.
  const std::pair<std::string, bool> cases[] = {
      {runMessageText({RunMessage::listingOpenFailed, "DIR1"}), true},
      {runMessageText({RunMessage::replacementLeftInWork, "DIR1", "DIR1.TMP"}), true},
      {runMessageText({RunMessage::logOpenFailed, "RUN.LOG"}), true},
      {runMessageText({RunMessage::logWriteFailed, "RUN.LOG"}), true},
      {runMessageText({RunMessage::changesNotShown, "DIR1"}), true},
      {runMessageText({RunMessage::userAbort}), false},
      {runMessageText({RunMessage::stepFailed}), false},  // the error line follows it
      {surplusWordText("X"), false},
      {commandLineCheckText(CommandLineCheck::listingRequired), false},
      {"ERROR.GIF                   Skipped - Image Not Found!", false},
      {" >>>>> ERROR OPENING FILE LIST", false},
  };
  for (const auto& [line, failure] : cases) {
    SCOPED_TRACE(line);
    // Most lines come from the text functions rather than from literals, so a rewording that
    // isFailureLine no longer recognizes fails here too.
    EXPECT_EQ(isFailureLine(line), failure);
  }
}

TEST(EntryMessageText, ComposesSkipsAndTagChangesWhole) {
  // An image that was probed has no reason to be skipped, and its text is empty rather than a
  // message.
  const std::pair<ProbeOutcome, std::string_view> skips[] = {
      {ProbeOutcome::notFound, "Skipped - Image Not Found!"},
      {ProbeOutcome::unreadable, "Skipped - Bad/Unreadable Image"},
      {ProbeOutcome::notGif, "Skipped - Not a GIF Image!"},
      {ProbeOutcome::notJpeg, "Skipped - Not a JPEG Image!"},
      {ProbeOutcome::notPng, "Skipped - Not a PNG Image!"},
      {ProbeOutcome::notWebp, "Skipped - Not a WebP Image!"},
      {ProbeOutcome::notBmp, "Skipped - Not a BMP Image!"},
      {ProbeOutcome::probed, ""},
  };
  for (const auto& [outcome, expected] : skips) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(skippedEntryText(outcome), expected);
  }

  // The number is a line number and shows only where a tag was appended or added: the removal
  // carries a 2 that its text leaves out. The tag goes in as given, with whatever brackets it has
  // or none, and the numbered texts end in a blank.
  const std::pair<TagChange, std::string> changes[] = {
      {{TagChangeKind::removed, 2, "(320 x 200)"}, "(320 x 200) Removed"},
      {{TagChangeKind::rightJustified, 1, "[640x480x256]"}, "[640x480x256] Right Justified"},
      {{TagChangeKind::appended, 1, "[640x480x256]"}, "[640x480x256] Appended to Line # 1 "},
      {{TagChangeKind::appended, 12, "640X480"}, "640X480 Appended to Line # 12 "},
      {{TagChangeKind::added, 3, "[1x1x2]"}, "[1x1x2] Added as Line # 3 "},
  };
  for (const auto& [change, expected] : changes) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(tagChangeText(change), expected);
  }
}

TEST(CommandLineMessageText, ComposesSurplusWordsAndChecksWhole) {
  // Each word gives one line, in the order given. An empty word is not dropped: its line has two
  // blanks between the arrow and IGNORED!.
  EXPECT_EQ(surplusWordTexts({"X", "", "c:\\files"}),
            (std::vector<std::string>{">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> X IGNORED!",
                                      ">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! ->  IGNORED!",
                                      ">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> c:\\files "
                                      "IGNORED!"}));
  EXPECT_EQ(commandLineCheckText(CommandLineCheck::allTypesDisabled),
            ">>>>> ALL IMAGE TYPES HAVE BEEN DISABLED - NOTHING TO DO!");
  EXPECT_EQ(commandLineCheckText(CommandLineCheck::listingRequired),
            ">>>>> PROGRAM REQUIRES 'FILELIST' OR @LIST TO BE SPECIFIED");
}

TEST(UsageLines, AreTheWholeUsageText) {
  // The comparison covers the order and number of lines as well as their wording. The empty
  // strings are blank lines between the sections, and some lines end in a blank that has to stay.
  const std::vector<std::string> expected = {
      "Usage: PICDIMS [@inp-list] [file-list] [disk-dir] [/B:y|n] [/C:y|n] ",
      "        [/G:y|n] [/J:y|n] [/L:logfile] [/S:b|p|n] [/V:y|n] [/X:u|l] ",
      "",
      "@inp-list = INPUT LIST to be used for MULTIPLE FILE LIST PROCESSING",
      "file-list = FILE LISTING to process. May be omitted if using '@list'",
      "disk-dir = DISK DIRECTORY of files in the file list (Default = Current)",
      "/K = BACKUP file listings before processing them (Default = YES)",
      "/C = Include # of COLORS in the image resolutions? (Default = YES)",
      "/G = Verify/Update GIF resolutions? 'Y'=yes, 'N'=no (Default = YES)",
      "/J = Verify/Update JPG resolutions? 'Y'=yes, 'N'=no (Default = YES)",
      "/B = Verify/Update BMP resolutions? 'Y'=yes, 'N'=no (Default = YES)",
      "/L = LOG FILE for  output (Default = NONE, /L alone = PICDIMS.LOG)",
      "/S = SURROUND res with; B=[0x0x0], P=(0x0x0), N=None (Default = B) ",
      "/V = VERBOSE screen output while processing/updating (Default = YES)",
      "/X = Case of X's in resolutions; U=Ucase'X' L=Lcase'x' (Default = L)",
      "/P = Verify/Update PNG resolutions? 'Y'=yes, 'N'=no (Default = YES)",
      "/W = Verify/Update WEBP resolutions? 'Y'=yes, 'N'=no (Default = YES)",
      "/F = File list FORMAT: C=Columns, B=FILES.BBS, D=DESCRIPT.ION (Default = C)",
      "",
      "--dry-run (anywhere) = show what would change and write nothing",
      "--help or -h = this text, --version = the title, man picdims = the manual",
      "Exit status: 0 done, 1 a listing failed, 2 unusable command line, 3 aborted",
  };
  EXPECT_EQ(usageLines(), expected);
}

TEST(DiffLineText, ComposesEveryKindOfDiffLineWhole) {
  struct Case {
    // For a hunk start the four numbers are the old start and count, then the new start and count.
    DiffLine line;
    std::string expected;
  };
  // Starts count from 0 here and are shown from 1, so 0, 3 becomes 1,3. A count of 1 is left out:
  // 4, 1 shows as 5 alone. A count of 0 keeps the start as it is, naming the line before the gap:
  // 4, 0 shows as 4,0 and 0, 0 as 0,0. The text of a line follows its one-character mark directly,
  // so an empty added line is just a plus sign.
  const Case cases[] = {
      {{DiffLineKind::oldName, "DIR1"}, "--- DIR1"},
      {{DiffLineKind::newName, "DIR1"}, "+++ DIR1 (new)"},
      {{DiffLineKind::hunkStart, {}, 0, 3, 0, 4}, "@@ -1,3 +1,4 @@"},
      {{DiffLineKind::hunkStart, {}, 4, 1, 4, 0}, "@@ -5 +4,0 @@"},
      {{DiffLineKind::hunkStart, {}, 0, 0, 0, 2}, "@@ -0,0 +1,2 @@"},
      {{DiffLineKind::same, "KEPT.GIF"}, " KEPT.GIF"},
      {{DiffLineKind::removed, "OLD.GIF"}, "-OLD.GIF"},
      {{DiffLineKind::added, ""}, "+"},
      {{DiffLineKind::noLineEnd}, "\\ No newline at end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(diffLineText(c.line), c.expected);
  }
}

// The values handed to the reporter reach the screen as the texts above.
TEST(ReporterMessages, ShowsWhatItIsHandedAsWholeLines) {
  RunOptions options;
  platform::StringSink screen;
  {
    // The block ends the reporter's life before the screen is read, so the comparison sees all it
    // has written by then.
    Reporter reporter(screen, options);
    // screenText adds no line end and screenLine adds CR LF, so these two calls make one line on
    // the screen.
    reporter.screenText(RunNote{RunMessage::backupStarted, "DIR1.BAK"});
    reporter.screenLine(RunNote{RunMessage::stepDone});
    reporter.showSurplusWords({"X"});
    reporter.showCheckFailed(CommandLineCheck::listingRequired);
    // The name comes in already padded to 14 characters, and the reporter puts further blanks
    // between it and the text.
    reporter.entrySkipped("GONE.GIF      ", ProbeOutcome::notFound);
    // Two changes to one entry give two lines, each with the name in front.
    reporter.entryChanges("PIC.GIF       ", {{TagChangeKind::removed, 1, "[1x2]"},
                                             {TagChangeKind::added, 2, "[3x4]"}});
    // Lines of the texts end as they do there; the diff's own lines in LF.
    reporter.diffLine({DiffLineKind::hunkStart, {}, 0, 1, 0, 2});
    reporter.diffLine({.kind = DiffLineKind::removed, .text = "a", .lineEnd = "\r\n"});
    reporter.diffLine({.kind = DiffLineKind::added, .text = "b", .lineEnd = "\n"});
    // No line end is set here, yet the line still goes out with an LF, so the marker that follows
    // starts on a line of its own.
    reporter.diffLine({DiffLineKind::added, "c"});
    reporter.diffLine({DiffLineKind::noLineEnd});
  }
  EXPECT_EQ(screen.text(),
            "Making Backup File 'DIR1.BAK'... Done!\r\n"
            ">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> X IGNORED!\r\n"
            ">>>>> PROGRAM REQUIRES 'FILELIST' OR @LIST TO BE SPECIFIED\r\n"
            "GONE.GIF                    Skipped - Image Not Found!\r\n"
            "PIC.GIF                     [1x2] Removed\r\n"
            "PIC.GIF                     [3x4] Added as Line # 2 \r\n"
            "@@ -1 +1,2 @@\n-a\r\n+b\n+c\n\\ No newline at end of file\n");

  // The first reporter is gone by now, so the change reaches only the one made below.
  options.verbose = false;
  platform::StringSink quiet;
  {
    Reporter reporter(quiet, options);
    reporter.entryChanges("PIC.GIF       ", {{TagChangeKind::removed, 1, "[1x2]"}});
    reporter.logLine(RunNote{RunMessage::backupLogged, "DIR1.BAK"});
    // The usage is not an entry line, so it appears even with verbose off.
    reporter.showUsage();
  }
  // Built from usageLines, whose wording has its own test, so this checks only that each line goes
  // out in order with CR LF.
  std::string usage;
  for (const std::string& line : usageLines()) {
    usage += line + "\r\n";
  }
  EXPECT_EQ(quiet.text(), usage) << "entry lines only when verbose, log lines never on screen";
}

}  // namespace
}  // namespace picdims
