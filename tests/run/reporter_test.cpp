/*
 * Checks what a run shows and logs. The first tests call the text helpers directly; the rest drive
 * a Reporter whose screen is a string in memory and whose log is a real file in the fixture's
 * temporary directory. Each Reporter works on a RunOptions set up beforehand, and openLog comes
 * before any line expected in the log. The log is read back either after the Reporter has gone out
 * of scope or after a flushLog.
 */
#include "run/reporter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace picdims {
namespace {

// The first place holds a minus or a blank, so 7 and -3 both take three characters, the trailing
// blank included.
TEST(NumberText, HasASignPlaceAndATrailingBlank) {
  EXPECT_EQ(numberText(0), " 0 ");
  EXPECT_EQ(numberText(7), " 7 ");
  EXPECT_EQ(numberText(12), " 12 ");
  EXPECT_EQ(numberText(-3), "-3 ");
  EXPECT_EQ(numberText(1000000), " 1000000 ");
}

TEST(ZoneSeparator, AlwaysMovesToTheNextZone) {
  // Zones are 14 wide and the gap is 14 - column % 14: column 13 needs 1 blank, but column 14,
  // already at the start of a zone, gets a full 14 and not none.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 14},  {1, 13},  {13, 1},
                                                       {14, 14}, {15, 13}, {28, 14}};
  for (const auto& [column, blanks] : cases) {
    SCOPED_TRACE(column);
    EXPECT_EQ(zoneSeparator(column), std::string(blanks, ' '));
  }
}

TEST(EntryLine, PutsTheMessageAtPosition29) {
  for (const std::string name : {"A", "ABCDEFGH.GIF"}) {
    std::string reportName = name;
    // The report name comes in padded to 14. Position 29 counts from 1, so the message is looked
    // for at index 28.
    reportName.resize(14, ' ');
    const std::string line = composeEntryLine(reportName, "Skipped - Image Not Found!");
    EXPECT_EQ(line.substr(0, name.size()), name);
    EXPECT_EQ(line.substr(28), "Skipped - Image Not Found!");
    // Nothing but blanks may stand between name and message: for "A" the search starts at index 1
    // and must run on to 28.
    EXPECT_EQ(line.find_first_not_of(' ', name.size()), 28u);
  }
}

TEST(LogHeader, FramesDateAndTime) {
  const std::vector<std::string> header = logHeaderLines("12-22-2026", "09:05:07");
  // ASSERT ends the test here on a wrong count, before the lines are indexed.
  ASSERT_EQ(header.size(), 3u);
  EXPECT_EQ(header[0], std::string(58, '-'));
  EXPECT_EQ(header[1], "*** PICDIMS LOG FILE *** - DATE: 12-22-2026 - TIME: 09:05:07");
  EXPECT_EQ(header[2], header[0]);
}

// The header of a log opened with "D" for its date and "T" for its time.
const std::string kHeader = std::string(58, '-') +
                            "\r\n*** PICDIMS LOG FILE *** - DATE: D - TIME: T\r\n" +
                            std::string(58, '-') + "\r\n";

using testing::readFile;

class ReporterTest : public ::testing::Test {
 protected:
  // Must stay declared before dir_: members are initialised in order of declaration, and dir_
  // takes its value from scratch_.path().
  const testing::TempDir scratch_;
  std::filesystem::path dir_ = scratch_.path();
};

TEST_F(ReporterTest, SendsEachKindOfLineToItsSinks) {
  struct Case {
    bool verbose, logging;
    std::string screen, log;
  };
  const std::string entry = "PIC.GIF                     [1x2] Removed\r\n";
  // screenText and screenLine reach the screen alone, reportLine both sinks, logLine the log
  // alone. entryLine is logged whenever logging is on but shown only when verbose, which is why
  // the second case lacks it on the screen.
  const Case cases[] = {
      {true, true, "text line\r\nreport\r\n" + entry, kHeader + "report\r\nlog only\r\n" + entry},
      {false, true, "text line\r\nreport\r\n", kHeader + "report\r\nlog only\r\n" + entry},
      {true, false, "text line\r\nreport\r\n" + entry, ""},
      {false, false, "text line\r\nreport\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.verbose) + std::to_string(c.logging));
    const std::filesystem::path log = dir_ / "run.log";
    // openLog appends to a log it finds, so one left by the case before would put old text ahead
    // of the header, and would also make the existence check fail when logging is off.
    std::filesystem::remove(log);
    RunOptions options;
    options.verbose = c.verbose;
    options.logging = c.logging;
    options.logName = "RUN.LOG";
    options.logPath = log.string();
    platform::StringSink screen;
    {
      // The inner block destroys the Reporter before the log is read. Neither flushLog nor
      // closeLog is called, so the whole text has to be on disk by then.
      Reporter reporter(screen, options);
      if (options.logging) {
        reporter.openLog("D", "T");
      }
      // screenText ends no line: "text" and " line" come out as the single line "text line".
      reporter.screenText("text");
      reporter.screenLine(" line");
      reporter.reportLine("report");
      reporter.logLine("log only");
      reporter.entryLine("PIC.GIF       ", "[1x2] Removed");
    }
    EXPECT_EQ(screen.text(), c.screen);
    EXPECT_EQ(std::filesystem::exists(log), c.logging);
    if (c.logging) {
      EXPECT_EQ(readFile(log), c.log);
    }
  }
}

// Control codes in a name take one position each, on the screen and in the
// log alike: the message always starts at position 29.
TEST_F(ReporterTest, PutsTheMessageAtPosition29WhateverControlCodesTheNameHolds) {
  // The name with a NUL is built with its length, 7, since a plain literal would end after the A.
  // The \x7f literal is split because the B after it would be read as one more hex digit.
  const std::string names[] = {"A\tB.GIF",
                               "\x1b[2JX.GIF",
                               "A\aB.GIF",
                               std::string("A\0B.GIF", 7),
                               "A\rB.GIF",
                               "A\bB.GIF",
                               "A\x7f"
                               "B.GIF",
                               "\t\t\t\t\t\t\t\t\t\t\t\t"};
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const std::filesystem::path log = dir_ / "run.log";
    std::filesystem::remove(log);
    RunOptions options;
    options.logging = true;
    options.logName = "RUN.LOG";
    options.logPath = log.string();
    platform::StringSink screen;
    std::string reportName = name;
    reportName.resize(14, ' ');
    {
      Reporter reporter(screen, options);
      reporter.openLog("D", "T");
      reporter.entrySkipped(reportName, ProbeOutcome::notFound);
    }
    // The name's bytes are expected back unchanged, each counted as one position: a name of 7
    // bytes is followed by 21 blanks.
    const std::string line =
        name + std::string(28 - name.size(), ' ') + "Skipped - Image Not Found!\r\n";
    EXPECT_EQ(screen.text(), line);
    EXPECT_EQ(readFile(log), kHeader + line);
  }
}

TEST_F(ReporterTest, RemembersWhetherAFailureWasShown) {
  RunOptions options;
  platform::StringSink screen;
  Reporter reporter(screen, options);
  // Surplus words, a skipped entry and a user abort are all shown, yet none of them counts as a
  // failure.
  reporter.showSurplusWords({"X"});
  reporter.entrySkipped("PIC.GIF       ", ProbeOutcome::notFound);
  reporter.screenLine(RunNote{RunMessage::userAbort});
  EXPECT_FALSE(reporter.hasShownFailure());
  reporter.reportLine(RunNote{RunMessage::workOpenFailed, "DIR1.TMP"});
  // A harmless line after the failure must not clear what is remembered.
  reporter.screenLine();
  EXPECT_TRUE(reporter.hasShownFailure());

  RunOptions logged;
  logged.logging = true;
  logged.logName = "NO/SUCH.LOG";
  // The directory "no" is never created, so the log cannot be opened there.
  logged.logPath = (dir_ / "no" / "such.log").string();
  Reporter cancelled(screen, logged);
  cancelled.openLog("D", "T");
  EXPECT_TRUE(cancelled.hasShownFailure()) << "a cancelled log counts";
}

TEST_F(ReporterTest, AppendsToAnExistingLogAndCancelsAnUnopenableOne) {
  RunOptions options;
  options.logging = true;
  options.logPath = (dir_ / "a.log").string();
  options.logName = "A.LOG";
  {
    // The stream is a temporary that closes at the end of this statement, so the old text is on
    // disk before openLog appends to it.
    std::ofstream(dir_ / "a.log", std::ios::binary) << "old\r\n";
    platform::StringSink screen;
    Reporter reporter(screen, options);
    reporter.openLog("D", "T");
    reporter.reportLine("new");
  }
  EXPECT_EQ(readFile(dir_ / "a.log").substr(0, 5), "old\r\n");
  EXPECT_EQ(readFile(dir_ / "a.log").substr(readFile(dir_ / "a.log").size() - 5), "new\r\n");

  RunOptions broken;
  broken.logging = true;
  broken.logName = "NO/SUCH.LOG";
  broken.logPath = (dir_ / "no" / "such.log").string();
  platform::StringSink screen;
  {
    Reporter reporter(screen, broken);
    reporter.openLog("D", "T");
    reporter.reportLine("still shown");
  }
  EXPECT_EQ(screen.text(),
            ">>>>> ERROR OPENING LOG FILE 'NO/SUCH.LOG' - LOG CANCELLED!\r\nstill shown\r\n");
  // The Reporter switches logging off in the caller's own options, so these have to outlive it.
  EXPECT_FALSE(broken.logging);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));

  RunOptions unnamed;
  unnamed.logging = true;
  Reporter reporter(screen, unnamed);
  EXPECT_TRUE(unnamed.logName.empty());
  const std::filesystem::path before = std::filesystem::current_path();
  // With no name or path given, openLog falls back to a default in the current directory. The test
  // moves into the scratch directory for it and then back, since the current directory belongs to
  // the whole process.
  std::filesystem::current_path(dir_);
  reporter.openLog("D", "T");
  reporter.closeLog();
  std::filesystem::current_path(before);
  EXPECT_EQ(unnamed.logName, "PICDIMS.LOG");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "picdims.log")) << "lower case on disk";
}

TEST_F(ReporterTest, WritesTheLogByEachFlushAndCancelsItOnceWhenAWriteFails) {
  RunOptions options;
  options.logging = true;
  options.logName = "RUN.LOG";
  options.logPath = (dir_ / "run.log").string();
  platform::StringSink screen;
  Reporter reporter(screen, options);
  reporter.openLog("D", "T");
  reporter.reportLine("first job");
  reporter.flushLog();
  // The Reporter is still alive here, so flushLog alone must have brought the text to disk.
  EXPECT_EQ(readFile(dir_ / "run.log"), kHeader + "first job\r\n") << "on disk before the run ends";

  RunOptions full;
  full.logging = true;
  full.logName = "/DEV/FULL";
  // On Linux this device opens normally but fails writes with "no space left", so the error comes
  // from writing and not from openLog.
  full.logPath = "/dev/full";
  platform::StringSink fullScreen;
  {
    Reporter fullReporter(fullScreen, full);
    fullReporter.openLog("D", "T");
    fullReporter.reportLine("one");
    fullReporter.flushLog();
    fullReporter.reportLine("two");
    fullReporter.entryLine("PIC.GIF       ", "[1x2] Removed");
    fullReporter.flushLog();
  }
  // The error follows "one" because it surfaces at the first flush. Later lines still reach the
  // screen, and the second flush reports nothing more.
  EXPECT_EQ(fullScreen.text(),
            "one\r\n>>>>> ERROR WRITING LOG FILE '/DEV/FULL' - LOG CANCELLED!\r\n"
            "two\r\nPIC.GIF                     [1x2] Removed\r\n");
  EXPECT_FALSE(full.logging);
}

}  // namespace
}  // namespace picdims
