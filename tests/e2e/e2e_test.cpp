// The built program run end to end in temporary folders: what it shows, what
// it logs, and which files it leaves, byte for byte.
#include <sys/stat.h>

#include <thread>

#include "e2e/run_helpers.h"
#include "support/as_user.h"
#include "support/pictures.h"

namespace picdims::testing {
namespace {

namespace fs = std::filesystem;

// The expected help screen, compared byte for byte behind kBanner, so the trailing blanks before
// some CRLF pairs count as much as the words do. A change to the program's help text has to be
// repeated here exactly.
std::string usageText() {
  return "Usage: PICDIMS [@inp-list] [file-list] [disk-dir] [/B:y|n] [/C:y|n] \r\n"
         "        [/G:y|n] [/J:y|n] [/L:logfile] [/S:b|p|n] [/V:y|n] [/X:u|l] \r\n"
         "\r\n"
         "@inp-list = INPUT LIST to be used for MULTIPLE FILE LIST PROCESSING\r\n"
         "file-list = FILE LISTING to process. May be omitted if using '@list'\r\n"
         "disk-dir = DISK DIRECTORY of files in the file list (Default = Current)\r\n"
         "/K = BACKUP file listings before processing them (Default = YES)\r\n"
         "/C = Include # of COLORS in the image resolutions? (Default = YES)\r\n"
         "/G = Verify/Update GIF resolutions? 'Y'=yes, 'N'=no (Default = YES)\r\n"
         "/J = Verify/Update JPG resolutions? 'Y'=yes, 'N'=no (Default = YES)\r\n"
         "/B = Verify/Update BMP resolutions? 'Y'=yes, 'N'=no (Default = YES)\r\n"
         "/L = LOG FILE for  output (Default = NONE, /L alone = PICDIMS.LOG)\r\n"
         "/S = SURROUND res with; B=[0x0x0], P=(0x0x0), N=None (Default = B) \r\n"
         "/V = VERBOSE screen output while processing/updating (Default = YES)\r\n"
         "/X = Case of X's in resolutions; U=Ucase'X' L=Lcase'x' (Default = L)\r\n"
         "/P = Verify/Update PNG resolutions? 'Y'=yes, 'N'=no (Default = YES)\r\n"
         "/W = Verify/Update WEBP resolutions? 'Y'=yes, 'N'=no (Default = YES)\r\n"
         "/F = File list FORMAT: C=Columns, B=FILES.BBS, D=DESCRIPT.ION (Default = C)\r\n"
         "\r\n"
         "--dry-run (anywhere) = show what would change and write nothing\r\n"
         "--help or -h = this text, --version = the title, man picdims = the manual\r\n"
         "Exit status: 0 done, 1 a listing failed, 2 unusable command line, 3 aborted\r\n";
}

// Checks the header at the front of the log without knowing the date and time: the fixed parts are
// compared as text, and the digits between them are left open. The log may go on behind the
// header, so the same check serves for a second header further down once the text before it is cut
// off. An ASSERT that fails in here leaves this helper but not the calling test.
void expectLogHeader(const std::string& log) {
  const std::string rule(58, '-');
  // Two rules of 58 dashes plus CRLF take 60 bytes each, and the title line takes 60 characters
  // plus CRLF, 62 in all, so a full header is 182 bytes. A shorter log stops here, because
  // substr(60) and substr(122) below would throw if they started past the end.
  ASSERT_GE(log.size(), 2 * 60 + 62u);
  EXPECT_EQ(log.substr(0, 60), rule + "\r\n");
  // Without a CRLF behind the title, find gives npos and substr runs to the end of the log; the
  // length check that follows then catches it.
  const std::string second = log.substr(60, log.find("\r\n", 60) - 60);
  // *** PICDIMS LOG FILE *** - DATE: mm-dd-yyyy - TIME: hh:mm:ss
  ASSERT_EQ(second.size(), 60u) << second;
  // The fixed text fills positions 0 to 32, the ten characters of the date 33 to 42, " - TIME: "
  // 43 to 51 and the time 52 to 59. That puts the dashes of the date at 35 and 38 and the colons
  // of the time at 54 and 57.
  EXPECT_EQ(second.substr(0, 33), "*** PICDIMS LOG FILE *** - DATE: ");
  EXPECT_EQ(second.substr(43, 9), " - TIME: ");
  EXPECT_EQ(second[35], '-');
  EXPECT_EQ(second[38], '-');
  EXPECT_EQ(second[54], ':');
  EXPECT_EQ(second[57], ':');
  EXPECT_EQ(log.substr(122, 60), rule + "\r\n");
}

// None of these command lines gets as far as a listing. Asking for help or the version ends with
// 0, and so does giving nothing at all, while a command line that has settings but no work to do
// ends with 2.
TEST(Program, ShowsUsageOrRefusesWithoutTouchingFiles) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string screen;
  };
  // An empty command line gets the usage text and status 0, but a lone switch such as /V:N gets
  // this line and status 2.
  const std::string required = ">>>>> PROGRAM REQUIRES 'FILELIST' OR @LIST TO BE SPECIFIED\r\n";
  // The order of the words matters: with "/?" second, the words behind it draw no complaint, while
  // the surplus "c" in front of "/?" is reported before the usage text. Names from the command
  // line come back in upper case, so "c" is shown as C and "@nolist" as 'NOLIST'.
  const Case cases[] = {
      {{}, 0, kBanner + usageText()},
      {{"   "}, 0, kBanner + usageText()},
      {{"--help"}, 0, kBanner + usageText()},
      {{"-h"}, 0, kBanner + usageText()},
      {{"--version"}, 0, kBanner},
      {{"--version", "--dry-run"}, 0, kDryRunBanner},
      {{"dir1", "/?", "x", "y"}, 0, kBanner + usageText()},
      {{"a", "b", "c", "/?"},
       0,
       kBanner + ">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> C IGNORED!\r\n" + usageText()},
      {{"/V:N"}, 2, kBanner + required},
      {{"/V:N", "--dry-run"}, 2, kDryRunBanner + required},
      {{"dir1", "/g:n", "/J:N", "/B=no", "/P:N", "/w:n", "/L"},
       2,
       kBanner + ">>>>> ALL IMAGE TYPES HAVE BEEN DISABLED - NOTHING TO DO!\r\n"},
      {{"@nolist", "/K:N"},
       2,
       kBanner + ">>>>> ERROR OPENING INPUT FILE @'NOLIST' - TRY AGAIN\r\n"},
      // Opened, but its first read fails (address 0 of the program itself).
      {{"@/proc/self/mem", "/K:N"},
       2,
       kBanner + ">>>>> ERROR READING INPUT FILE @'/PROC/SELF/MEM' - RUN ENDED!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    TempDir dir;
    RunSettings noInput;
    noInput.closedInput = true;
    const RunOutput run = runPicdims(dir.path(), c.arguments, noInput);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.screen, c.screen);
    EXPECT_TRUE(entriesOf(dir.path()).empty()) << "no file may be created";
  }
}

// The exit status is the worst that happened in the run, the same for a dry
// run wherever --dry-run stands, but for what a dry run never does (backup, log).
TEST(Program, EndsWithTheStatusOfTheWorstThatHappened) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string standardInput;
    int status, dryStatus;
  };
  // The two numbers are the status of the real run and of the dry run. They differ where the
  // trouble lies in a backup or a log, which a dry run does not make. A surplus word is reported
  // but leaves the status at 0, and Escape gives 3 even when a listing has already failed with 1.
  const Case cases[] = {
      {"tags written and pictures skipped", {"dir1", "pics"}, "", 0, 0},
      {"a surplus word", {"dir1", "pics", "extra"}, "", 0, 0},
      {"a listing that is missing", {"nosuch"}, "", 1, 1},
      {"a listing that is a folder", {"pics", "/K:N"}, "", 1, 1},
      {"a missing listing before a good one", {"@lists"}, "", 1, 1},
      {"a backup that cannot be made", {"dir2.lst", "pics"}, "", 1, 0},
      {"a disk directory that is not there", {"dir1", "nopics"}, "", 1, 1},
      {"a log that cannot be opened", {"dir1", "pics", "/L:nodir/x.log"}, "", 1, 0},
      {"a log that cannot be written", {"dir1", "pics", "/L:/dev/full"}, "", 1, 0},
      {"an input list that cannot be opened", {"@nolist", "/L:nodir/x.log"}, "", 2, 2},
      {"Escape", {"dir1", "pics"}, "\x1b", 3, 3},
      {"Escape after a failed listing", {"@lists"}, "\x1b", 3, 3},
  };
  for (const Case& c : cases) {
    // Each pass builds its own folder, so the dry run starts from an untagged listing and not from
    // what the real run left behind.
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(c.name + (dry ? ", dry run" : ""));
      TempDir dir;
      fs::create_directory(dir / "pics");
      // The picture is stored in lower case while the listing says TAGGED.GIF, so the entry is
      // found only if the lookup ignores case. GONE.GIF has no file and gives the run a skipped
      // picture as well.
      copyPicture("gif_256.gif", dir / "pics" / "tagged.gif");
      const std::string listing =
          joined({entryLine("TAGGED.GIF", "a picture"), entryLine("GONE.GIF", "not on the disk")});
      writeFile(dir / "dir1", listing);
      writeFile(dir / "dir2.lst", listing);
      fs::create_directory(dir / "dir2.bak");  // a backup cannot replace a folder
      // The bad listing comes first on purpose of the case: the good job after it must not bring
      // the status back from 1 to 0.
      writeFile(dir / "lists", "nosuch\r\ndir1 pics\r\n");
      std::vector<std::string> arguments = c.arguments;
      if (dry) {
        arguments.push_back("--dry-run");
      }
      const RunOutput run = runPicdims(dir.path(), arguments, {.standardInput = c.standardInput});
      ASSERT_FALSE(run.timedOut);
      EXPECT_EQ(run.status, dry ? c.dryStatus : c.status) << run.screen;
    }
  }
}

// A job that cannot start says why in one line, shown and logged: a listing
// that cannot be opened gets no backup line before its announcement, and a
// disk directory that is not there gets neither.
TEST(Program, ReportsAListingOrDiskDirectoryThatCannotBeOpened) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string screen, log;  // after the banner, after the log header
  };
  const std::string listingFailed =
      ">>>>> ERROR OPENING FILE LIST 'NOSUCH.LST' - SKIPPING LIST!\r\n";
  const std::string missingDir = ">>>>> ERROR OPENING DISK DIRECTORY 'NODIR' - SKIPPING LIST!\r\n";
  // The screen and the log word the same event differently: announcement() on the screen stands
  // against the "Processing FileList" line in the log, while error lines are identical in both.
  // The disk directory is examined before the listing, so when both are missing only the directory
  // is named.
  const Case cases[] = {
      {"missing listing",
       {"nosuch.lst", "files"},
       announcement("NOSUCH.LST", "FILES") + listingFailed,
       "Processing FileList 'NOSUCH.LST' using DiskDir 'FILES'\r\n" + listingFailed},
      {"missing listing, no backup asked",
       {"nosuch.lst", "/K:N"},
       announcement("NOSUCH.LST", "") + listingFailed,
       "Processing FileList 'NOSUCH.LST' using DiskDir ''\r\n" + listingFailed},
      {"listing that is a folder",
       {"files"},
       announcement("FILES", "") + ">>>>> ERROR OPENING FILE LIST 'FILES' - SKIPPING LIST!\r\n",
       "Processing FileList 'FILES' using DiskDir ''\r\n"
       ">>>>> ERROR OPENING FILE LIST 'FILES' - SKIPPING LIST!\r\n"},
      {"missing disk directory", {"dir1", "nodir"}, missingDir, missingDir},
      {"missing disk directory and listing", {"nosuch.lst", "nodir"}, missingDir, missingDir},
      {"disk directory that is a file",
       {"dir1", "dir1"},
       ">>>>> ERROR OPENING DISK DIRECTORY 'DIR1' - SKIPPING LIST!\r\n",
       ">>>>> ERROR OPENING DISK DIRECTORY 'DIR1' - SKIPPING LIST!\r\n"},
      {"disk directory that is a dangling link",
       {"dir1", "dangling"},
       ">>>>> ERROR OPENING DISK DIRECTORY 'DANGLING' - SKIPPING LIST!\r\n",
       ">>>>> ERROR OPENING DISK DIRECTORY 'DANGLING' - SKIPPING LIST!\r\n"},
      {"disk directory through a link",
       {"dir1", "linked", "/K:N"},
       announcement("DIR1", "LINKED") + report("GONE.GIF", "Skipped - Image Not Found!") +
           kNoChanges,
       "Processing FileList 'DIR1' using DiskDir 'LINKED'\r\n" +
           report("GONE.GIF", "Skipped - Image Not Found!") + "No modifications made...\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / "files");
    fs::create_directory_symlink("files", dir / "linked");
    fs::create_symlink("nowhere", dir / "dangling");
    const std::string listing = entryLine("GONE.GIF", "not on the disk") + "\r\n";
    writeFile(dir / "dir1", listing);
    std::vector<std::string> arguments = c.arguments;
    // Added to every case, so that the text in the log can be checked beside the screen. It also
    // accounts for run.log among the folder's entries below.
    arguments.push_back("/L:run.log");
    const RunOutput run = runPicdims(dir.path(), arguments);
    EXPECT_EQ(run.screen, kBanner + c.screen);
    EXPECT_EQ(logBody(readFile(dir / "run.log")), c.log);
    EXPECT_EQ(readFile(dir / "dir1"), listing);
    // Backups are on by default and most cases leave them on, so a dir1.bak would show up here if
    // the backup were made before the disk directory had been checked.
    EXPECT_EQ(entriesOf(dir.path()),
              (std::vector<std::string>{"dangling", "dir1", "files", "linked", "run.log"}))
        << "no backup made";
  }
}

// A listing that the runner may not read gets no backup line either.
TEST(Program, ReportsAListingTheRunnerMayNotReadWithoutABackupLine) {
  // Changing to another user id needs root, so the test is skipped for an ordinary user instead of
  // failing.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the program as another user";
  }
  constexpr uid_t kUser = 64021;
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  // The folder is open to everyone so that the other user can create run.log in it, while mode
  // 0600 keeps the listing to root, who writes it here. The mode is set after the file exists, and
  // with ASSERT, because a readable listing would make the test meaningless.
  writeFile(dir / "dir1", entryLine("GONE.GIF", "not on the disk") + "\r\n");
  ASSERT_EQ(::chmod((dir / "dir1").c_str(), 0600), 0);
  // Root may read a file whatever its mode, so the program has to run as kUser for the open to
  // fail.
  StartedProgram run(dir.path(), {"dir1", "/L:run.log"}, 0,
                     [] { return becomeUser(kUser, kUser, kUser); });
  EXPECT_EQ(run.wait(), 1);
  const std::string failed = ">>>>> ERROR OPENING FILE LIST 'DIR1' - SKIPPING LIST!\r\n";
  EXPECT_EQ(run.screen(), kBanner + announcement("DIR1", "") + failed);
  EXPECT_EQ(logBody(readFile(dir / "run.log")),
            "Processing FileList 'DIR1' using DiskDir ''\r\n" + failed);
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"dir1", "run.log"}));
}

// With nothing to tag, even lines that could be tidied must survive: bare LF line ends, trailing
// blanks and a continuation line holding nothing but a bar. Backups are on, so the untouched copy
// stays beside the listing, while dir1.tmp must be gone.
TEST(Program, LeavesAnUnchangedListingAsItWasAndRemovesItsWorkFile) {
  TempDir dir;
  const std::string listing = "Heading line\n\n" + entryLine("README.TXT", "Read me first") + "\n" +
                              continuationLine("more words") + "   \n" + "  |  \n";
  writeFile(dir / "dir1.lst", listing);
  const RunOutput run = runPicdims(dir.path(), {"dir1.lst"});
  EXPECT_EQ(run.status, 0);
  // The screen shows the names in upper case, but the files keep the case that was typed:
  // 'DIR1.BAK' here is dir1.bak on the disk.
  EXPECT_EQ(run.screen,
            kBanner + backupLines("DIR1.BAK") + announcement("DIR1.LST", "") + kNoChanges);
  EXPECT_EQ(readFile(dir / "dir1.lst"), listing);
  EXPECT_EQ(readFile(dir / "dir1.bak"), listing);
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"dir1.bak", "dir1.lst"}));
}

TEST(Program, LogsAcrossRunsAndCancelsAnUnopenableLog) {
  TempDir dir;
  writeFile(dir / "dir1", entryLine("A.ZIP", "archive") + "\r\n");
  // With /V:N the screen ends at the announcement, and the log has the "Processing FileList" line
  // without a result line after it.
  RunOutput run = runPicdims(dir.path(), {"dir1", "/L:run.log", "/V:N", "/K:N"});
  EXPECT_EQ(run.screen, kBanner + announcement("DIR1", ""));
  // The second run uses the same log and must append to it. The switch is in lower case here and
  // has to work like /K:N.
  run = runPicdims(dir.path(), {"dir1", "/L:run.log", "/k:n"});
  EXPECT_EQ(run.screen, kBanner + announcement("DIR1", "") + kNoChanges);
  const std::string log = readFile(dir / "run.log");
  expectLogHeader(log);
  const std::string firstRun = "Processing FileList 'DIR1' using DiskDir ''\r\n";
  // Only the start of the body is compared, because the header of the second run follows straight
  // behind it.
  EXPECT_EQ(logBody(log).substr(0, firstRun.size()), firstRun) << "verbose off: no totals";
  // Cutting off the first header and the first run's one line leaves text that must begin with a
  // complete header of its own, which shows that each run writes one.
  const std::string secondRun = logBody(log).substr(firstRun.size());
  expectLogHeader(secondRun);
  EXPECT_EQ(logBody(secondRun), firstRun + "No modifications made...\r\n");

  // A log that cannot be opened is given up, not the run: the error comes before the backup lines,
  // and the listing is then handled as usual. Here the folder is missing; further down the log
  // name is itself a folder.
  run = runPicdims(dir.path(), {"dir1", "/L:nodir/x.log"});
  EXPECT_EQ(run.screen, kBanner +
                            ">>>>> ERROR OPENING LOG FILE 'NODIR/X.LOG' - LOG CANCELLED!\r\n" +
                            backupLines("DIR1.BAK") + announcement("DIR1", "") + kNoChanges);
  fs::create_directory(dir / "logdir");
  run = runPicdims(dir.path(), {"dir1", "/L:logdir", "/K:N"});
  EXPECT_EQ(run.screen, kBanner + ">>>>> ERROR OPENING LOG FILE 'LOGDIR' - LOG CANCELLED!\r\n" +
                            announcement("DIR1", "") + kNoChanges);

  // A bare /L logs to picdims.log in the folder where the run starts.
  run = runPicdims(dir.path(), {"dir1", "/L", "/K:N"});
  expectLogHeader(readFile(dir / "picdims.log"));
  EXPECT_EQ(logBody(readFile(dir / "picdims.log")),
            "Processing FileList 'DIR1' using DiskDir ''\r\nNo modifications made...\r\n");
}

// The work file and the backup take the listing's name with the ending replaced by .tmp or .bak,
// so a listing may already bear one of those names. Writing to it would then destroy the source
// while it is being read, and the program has to refuse the job and leave the bytes alone.
TEST(Program, NeverUsesTheListingAsItsOwnWorkFileOrBackup) {
  TempDir dir;
  const std::string listing = entryLine("A.GIF", "missing picture") + "\r\n";
  // The work file of dir1.tmp would be dir1.tmp itself.
  writeFile(dir / "dir1.tmp", listing);
  // Backups are off here, so that the run gets as far as opening the work file; the announcement
  // has been shown by then.
  RunOutput run = runPicdims(dir.path(), {"dir1.tmp", "/K:N"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.screen, kBanner + announcement("DIR1.TMP", "") +
                            ">>>>> ERROR OPENING TEMP FILE 'DIR1.TMP' - SKIPPING LIST!\r\n");
  EXPECT_EQ(readFile(dir / "dir1.tmp"), listing);

  // The backup of dir2.bak would be dir2.bak itself.
  writeFile(dir / "dir2.bak", listing);
  // The backup comes before the announcement, so a refused backup leaves no announcement on the
  // screen.
  run = runPicdims(dir.path(), {"dir2.bak"});
  EXPECT_EQ(run.screen, kBanner + "Making Backup File 'DIR2.BAK'... FAILED!\r\n\r\n" +
                            ">>>>> ERROR MAKING BACKUP 'DIR2.BAK' - SKIPPING LIST!\r\n");
  EXPECT_EQ(readFile(dir / "dir2.bak"), listing);

  // A work file name that links to another listing is replaced, not written through.
  writeFile(dir / "other", "other listing\r\n");
  writeFile(dir / "dir3.lst", listing);
  fs::create_symlink("other", dir / "dir3.tmp");
  // The picture is missing, so nothing changes and the work file is thrown away. That removes the
  // link dir3.tmp, while the file it pointed to must keep its content.
  run = runPicdims(dir.path(), {"dir3.lst", "/K:N"});
  EXPECT_EQ(readFile(dir / "other"), "other listing\r\n");
  EXPECT_FALSE(fs::exists(dir / "dir3.tmp"));

  // A hard link of the listing under the work file's name is the listing itself.
  writeFile(dir / "dir4.lst", listing);
  // The two names differ but lead to the same file, so comparing names would not be enough to
  // protect the listing: emptying dir4.tmp would empty dir4.lst as well.
  fs::create_hard_link(dir / "dir4.lst", dir / "dir4.tmp");
  run = runPicdims(dir.path(), {"dir4.lst", "/K:N"});
  EXPECT_EQ(run.screen, kBanner + announcement("DIR4.LST", "") +
                            ">>>>> ERROR OPENING TEMP FILE 'DIR4.TMP' - SKIPPING LIST!\r\n");
  EXPECT_EQ(readFile(dir / "dir4.lst"), listing);
}

TEST(Program, SkipsAListingWhoseBackupFailsAndGoesOnWithTheNext) {
  TempDir dir;
  const std::string listing = entryLine("A.ZIP", "archive") + "\r\n";
  writeFile(dir / "dir1.lst", listing);
  writeFile(dir / "dir2.lst", listing);
  fs::create_directory(dir / "dir1.bak");  // a backup cannot replace a folder
  // Besides the two jobs, the list holds a comment line and an empty line, which are passed over,
  // and blanks around dir2.lst, which are stripped before the name is used.
  writeFile(dir / "lists", "dir1.lst\r\n; a comment\r\n\r\n   dir2.lst   \r\n");
  const RunOutput run = runPicdims(dir.path(), {"@lists", "/L"});
  EXPECT_EQ(run.status, 1);
  // Names from an input list keep their case on the screen, unlike those from the command line.
  // Only the new ending is shown in capitals, so dir1.lst gives 'dir1.BAK'.
  EXPECT_EQ(run.screen, kBanner + "Making Backup File 'dir1.BAK'... FAILED!\r\n\r\n" +
                            ">>>>> ERROR MAKING BACKUP 'dir1.BAK' - SKIPPING LIST!\r\n" +
                            backupLines("dir2.BAK") + announcement("dir2.lst", "") + kNoChanges);
  // The log notes a backup before it is tried, so the failed one has its "MAKING BACKUP" line too,
  // followed by the error.
  EXPECT_EQ(logBody(readFile(dir / "picdims.log")),
            "MAKING BACKUP 'dir1.BAK'\r\n>>>>> ERROR MAKING BACKUP 'dir1.BAK' - SKIPPING LIST!\r\n"
            "MAKING BACKUP 'dir2.BAK'\r\nProcessing FileList 'dir2.lst' using DiskDir ''\r\n"
            "No modifications made...\r\n");
  EXPECT_TRUE(fs::is_directory(dir / "dir1.bak"));
  EXPECT_EQ(readFile(dir / "dir2.bak"), listing);
}

TEST(Program, HandlesEveryInputListLineWithSettingsThatCarryOver) {
  TempDir dir;
  // The Ctrl-Z is a string literal of its own because a hex escape takes in all hex digits that
  // follow: "\x1adir9" would be read as \x1ad and then "ir9". It ends the list, so dir9 must not
  // be tried.
  writeFile(dir / "lists",
            "; both listings share one backup and one work file\r\n"
            "dir1.a /k:n\r\n"
            "\t;tab first: not a comment\r\n"
            "   \r\n"
            "dir1.b x y\r\n"
            "\x1a"
            "dir9\r\n");
  writeFile(dir / "dir1.a", "A\r\n");
  // The word "ignored" stands where a disk directory would, but beside an @list it has no effect
  // and draws no complaint.
  const RunOutput run = runPicdims(dir.path(), {"@lists", "ignored", "/L:log"});
  EXPECT_EQ(run.status, 1);
  // The line that starts with a tab is split like any job: ";tab" is the listing, "first:" the
  // disk directory, and "not", "a" and "comment" are surplus. Surplus words are reported before
  // the disk directory is checked. In the same way "dir1.b x y" loses y and then fails on x.
  EXPECT_EQ(run.screen, kBanner + announcement("dir1.a", "") + kNoChanges +
                            ">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> not IGNORED!\r\n"
                            ">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> a IGNORED!\r\n"
                            ">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> comment IGNORED!\r\n" +
                            ">>>>> ERROR OPENING DISK DIRECTORY 'first:' - SKIPPING LIST!\r\n"
                            ">>>>> ERROR! TOO MANY PROGRAM PARAMETERS! -> y IGNORED!\r\n"
                            ">>>>> ERROR OPENING DISK DIRECTORY 'x' - SKIPPING LIST!\r\n");
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"dir1.a", "lists", "log"}));
}

TEST(Program, ReadsAnInputListAsItComesFromAPipeAFifoOrADevice) {
  // The captured screen goes to a second folder, so that it does not appear among the entries
  // counted at the end.
  TempDir dir, elsewhere;
  writeFile(dir / "dir1", entryLine("A.ZIP", "archive") + "\r\n");
  writeFile(dir / "dir2", "Heading\r\n");
  fs::create_directory(dir / "folder");
  // Only the first line turns backups off, yet the second job must show no backup lines either: a
  // switch in an input list holds for the lines after it.
  const std::string lists = "dir1 /k:n\r\ndir2\r\n";
  const std::string both =
      kBanner + announcement("dir1", "") + kNoChanges + announcement("dir2", "") + kNoChanges;
  RunSettings noInput;
  noInput.closedInput = true;

  // Process substitution: the list is a pipe that the shell hands over as /dev/fd/N.
  const std::string command = "cd '" + dir.path().string() + "' && bash -c 'exec \"$0\" " +
                              "@<(printf \"dir1 /k:n\\r\\ndir2\\r\\n\")' '" + PICDIMS_BINARY +
                              "' </dev/null >'" + (elsewhere / "screen").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(elsewhere / "screen"), both);

  // A pipe of this test's own, written and closed before the run starts.
  int ends[2];
  // Both ends start out closed to child processes, and the flag is then cleared on the reading end
  // alone. The descriptor keeps its number in the program, which makes the /dev/fd path valid
  // there. An inherited writing end would stay open in the reader itself, and the end of the list
  // would never come.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFD, 0), 0);  // the program inherits the reading end only
  // The list is 17 bytes, which fit in the pipe's buffer, so the write returns although nobody is
  // reading yet.
  ASSERT_EQ(::write(ends[1], lists.data(), lists.size()), static_cast<ssize_t>(lists.size()));
  ::close(ends[1]);
  RunOutput run = runPicdims(dir.path(), {"@/dev/fd/" + std::to_string(ends[0])}, noInput);
  ::close(ends[0]);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen, both);

  // A FIFO whose writer comes only once the program is reading.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opening a FIFO for writing waits for a reader, and runPicdims holds this thread until the
  // program ends, so the writer needs a thread of its own.
  std::thread writer([&] {
    // A reader that has gone makes the write fail, not end the test.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const int fd = ::open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      // The pause lets the program meet an open but still empty FIFO, where it must wait for data
      // and not take the list for finished.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(::write(fd, lists.data(), lists.size()), static_cast<ssize_t>(lists.size()));
      ::close(fd);
    }
  });
  run = runPicdims(dir.path(), {"@fifo"}, noInput);
  // Should the program not have opened the FIFO, the writer is let go here.
  ::close(::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // The join comes after the nonblocking open above, since a writer still waiting for a reader
  // would otherwise hang the test here.
  writer.join();
  EXPECT_EQ(run.screen, both);

  // A list without lines is no error: only the banner is shown, yet the log is still created.
  run = runPicdims(dir.path(), {"@/dev/null", "/L"}, noInput);
  EXPECT_EQ(run.screen, kBanner) << "an empty list";
  EXPECT_TRUE(fs::exists(dir / "picdims.log"));
  run = runPicdims(dir.path(), {"@folder"}, noInput);
  EXPECT_EQ(run.screen, kBanner + ">>>>> ERROR OPENING INPUT FILE @'FOLDER' - TRY AGAIN\r\n");
  // None of the runs above may leave a backup or a work file, not even the ones that handled dir1
  // and dir2.
  EXPECT_EQ(entriesOf(dir.path()),
            (std::vector<std::string>{"dir1", "dir2", "fifo", "folder", "picdims.log"}));
}

// A job's lines are on the screen while the run waits for the next line of
// an input list that a writer feeds as it goes.
TEST(Program, ShowsAFinishedJobBeforeWaitingForTheNextInputListLine) {
  TempDir dir;
  writeFile(dir / "dir1", entryLine("A.ZIP", "archive") + "\r\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The program is started and left running, so that the test can feed it and look at its screen
  // in between.
  StartedProgram run(dir.path(), {"@fifo", "/K:N"});
  // Opened for reading and writing, the FIFO does not wait for the program.
  const int writer = ::open((dir / "fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string line = "dir1\r\n";
  ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  const auto deadline = StartedProgram::Clock::now() + std::chrono::seconds(20);
  // Output held back in a buffer until the program ends would not arrive while it waits for input,
  // and the deadline would pass.
  EXPECT_TRUE(run.readUntil(kBanner + announcement("dir1", "") + kNoChanges, deadline))
      << run.screen();
  EXPECT_FALSE(run.hasEnded()) << "the input list is still open";
  ::close(writer);
  // Closing the last writing end gives the program the end of its list, so it can finish by itself
  // with status 0.
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(run.screen(), kBanner + announcement("dir1", "") + kNoChanges);
}

TEST(Program, EndsTheRunWithStatusOneWhenTheListingCannotBeRead) {
  TempDir dir;
  // Reading a process's own memory from offset 0 fails with an I/O error.
  fs::create_symlink("/proc/self/mem", dir / "mem.lst");
  writeFile(dir / "dir2", "A\r\n");
  writeFile(dir / "lists", "mem.lst\r\ndir2\r\n");
  const RunOutput run = runPicdims(dir.path(), {"@lists", "/K:N", "/L"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.screen, kBanner + announcement("mem.lst", "") +
                            ">>>>> ERROR READING FILE LIST 'mem.lst' - RUN ENDED!\r\n");
  EXPECT_EQ(logBody(readFile(dir / "picdims.log")),
            "Processing FileList 'mem.lst' using DiskDir ''\r\n"
            ">>>>> ERROR READING FILE LIST 'mem.lst' - RUN ENDED!\r\n");
  EXPECT_FALSE(fs::exists(dir / "mem.tmp"));
}

TEST(Program, TagsFoundPicturesAndReportsSkippedOnesOnScreenAndInTheLog) {
  TempDir dir;
  fs::create_directory(dir / "files");
  copyPicture("gif_256.gif", dir / "files/mount.gif");
  // The two bad files stand for different answers: enough bytes with the wrong content give "Not a
  // BMP Image!", while a file with no bytes gives "Bad/Unreadable Image".
  writeFile(dir / "files/BAD.BMP", "this text is longer than a header but no bitmap");
  writeFile(dir / "files/EMPTY.GIF", "");
  const std::string mount = entryLine("MOUNT.GIF", "A mountain lake");
  const std::string listing =
      "Pictures\r\n" + mount + "\r\n" + entryLine("MISSING.JPG", "Not there") + "\r\n" +
      continuationLine("its second line") + "\r\n" + entryLine("BAD.BMP", "No bitmap") + "\r\n" +
      entryLine("EMPTY.GIF", "Nothing in it") + "\r\n" +
      entryLine("MOUNT.GIF.Z", "no picture ending: not a picture entry") + "\r\n";
  writeFile(dir / "dir1", listing);
  const RunOutput run = runPicdims(dir.path(), {"dir1", "files", "/L"});
  EXPECT_EQ(run.status, 0);
  // MOUNT.GIF.Z has no line here, because its name does not end like a picture's and the entry is
  // passed over in silence.
  const std::string entries =
      "MOUNT.GIF                   [27x20x256] Appended to Line # 1 \r\n"
      "MISSING.JPG                 Skipped - Image Not Found!\r\n"
      "BAD.BMP                     Skipped - Not a BMP Image!\r\n"
      "EMPTY.GIF                   Skipped - Bad/Unreadable Image\r\n";
  EXPECT_EQ(run.screen, kBanner + backupLines("DIR1.BAK") + announcement("DIR1", "FILES") +
                            entries + "\r\nTotal modifications:  1 \r\n\r\n" +
                            "Moving WorkFile the NEW FileList... Done!\r\n\r\n");
  EXPECT_EQ(logBody(readFile(dir / "picdims.log")),
            "MAKING BACKUP 'DIR1.BAK'\r\nProcessing FileList 'DIR1' using DiskDir 'FILES'\r\n" +
                entries + "Total modifications:  1 \r\n");
  // The tag is set flush right so that the line ends at column 78. "[27x20x256]" is 11 characters
  // long, so the blanks fill whatever the entry leaves of the other 67.
  std::string tagged = mount + std::string(78 - mount.size() - 11, ' ') + "[27x20x256]";
  std::string expected = listing;
  expected.replace(expected.find(mount), mount.size(), tagged);
  EXPECT_EQ(readFile(dir / "dir1"), expected);
  EXPECT_EQ(readFile(dir / "dir1.bak"), listing);
  EXPECT_FALSE(fs::exists(dir / "dir1.tmp"));

  // A second run finds every tag in place and leaves the listing as it is.
  const RunOutput again = runPicdims(dir.path(), {"dir1", "files", "/K:N", "/V:N"});
  // A rewritten listing shows the "Moving WorkFile" line even with /V:N, so its absence here means
  // that nothing was replaced.
  EXPECT_EQ(again.screen, kBanner + announcement("DIR1", "FILES"));
  EXPECT_EQ(readFile(dir / "dir1"), expected);
}

// A listing in the shape operators keep, in a folder beside the one the run
// starts in: banner, include line, headings with blank separators, a framed
// heading, a continuation line with an early bar, an empty continuation line,
// and a Ctrl-Z with a second file joined behind it. Every line keeps its
// place, the bytes behind the Ctrl-Z stay, and a second run changes nothing.
TEST(Program, RewritesAListingInAnotherFolderKeepingEveryLineInItsPlace) {
  TempDir dir;
  fs::create_directories(dir / "lists");
  fs::create_directories(dir / "files");
  fs::create_directories(dir / "bbs");
  copyPicture("gif_256.gif", dir / "files/HILLS.GIF");
  copyPicture("jpeg_baseline.jpg", dir / "files/COAST.JPG");
  copyPicture("bmp_8.bmp", dir / "files/FAMILY.BMP");
  copyPicture("gif_16.gif", dir / "files/MOON.GIF");
  copyPicture("jpeg_baseline.jpg", dir / "files/STARS.JPG");
  // The lines built here go into the listing and the expected result alike, so they must come
  // through unchanged.
  const std::string banner = "=====[  Picture Corner - Area 5  ]" + std::string(44, '=');
  const std::string earlyBar = "          | see FAMILY.TXT";
  const std::string familyText = entryLine("FAMILY.TXT", "Notes on the photo", "1204");
  // The part behind the Ctrl-Z holds an entry with an old resolution, "(1x1)", which would be
  // removed if the program read on. It gets no report line either. The text ends with a second
  // Ctrl-Z and no line end, and both must be kept.
  const std::string secondFile =
      "\x1aSecond area\r\n" + entryLine("LATE.GIF", "Late (1x1)") + "\r\n\x1a";
  // Old resolutions come in several shapes: in round or square brackets, with a capital X, with
  // blanks around the x, with a colour count, and bare. MOON.GIF has two of them, and both have to
  // go.
  const std::string listing =
      joined({banner,
              "",
              "%C:\\PCB\\DIR\\AREA5.HDR",
              "",
              "Scenery",
              "-------",
              entryLine("HILLS.GIF", "Rolling hills in spring (320x200)"),
              continuationLine("by a caller"),
              entryLine("COAST.JPG", "Rocky coast [1024X768]"),
              "",
              "|  FAMILY ALBUM  |",
              entryLine("FAMILY.BMP", "Old family photo 800x600x256"),
              earlyBar,
              familyText,
              "",
              "Night sky",
              "---------",
              entryLine("MOON.GIF", "Moon over the lake [320x200x16] (320 x 200)"),
              entryLine("STARS.JPG", "Star trails, long exposure"),
              continuationLine("Taken with a wide lens, 1996"),
              continuationLine(""),
              "",
              "-- 5 pictures --"}) +
      secondFile;
  writeFile(dir / "lists/gallery.lst", listing);
  // Each picture entry loses its old resolution together with the blank before it and gets the
  // real one at the right edge. The JPG tags have no colour count, as in "[52x36]", while the GIF
  // and BMP tags do. The continuation line without text is left out of the rewritten listing; text
  // further up keeps its order.
  const std::string expected =
      joined({banner,
              "",
              "%C:\\PCB\\DIR\\AREA5.HDR",
              "",
              "Scenery",
              "-------",
              appended(entryLine("HILLS.GIF", "Rolling hills in spring"), "[27x20x256]"),
              continuationLine("by a caller"),
              appended(entryLine("COAST.JPG", "Rocky coast"), "[52x36]"),
              "",
              "|  FAMILY ALBUM  |",
              appended(entryLine("FAMILY.BMP", "Old family photo"), "[39x25x256]"),
              earlyBar,
              familyText,
              "",
              "Night sky",
              "---------",
              appended(entryLine("MOON.GIF", "Moon over the lake"), "[45x23x16]"),
              appended(entryLine("STARS.JPG", "Star trails, long exposure"), "[52x36]"),
              continuationLine("Taken with a wide lens, 1996"),
              "",
              "-- 5 pictures --"}) +
      secondFile;

  const RunOutput run = runPicdims(dir / "bbs", {"../lists/gallery.lst", "../files"});
  EXPECT_EQ(run.status, 0);
  // Ten report lines, five removals and five appended tags, count as five modifications, one for
  // each picture entry. MOON.GIF alone has three of the lines.
  EXPECT_EQ(run.screen, kBanner + backupLines("../LISTS/GALLERY.BAK") +
                            announcement("../LISTS/GALLERY.LST", "../FILES") +
                            report("HILLS.GIF", "(320x200) Removed") +
                            report("HILLS.GIF", "[27x20x256] Appended to Line # 1 ") +
                            report("COAST.JPG", "[1024X768] Removed") +
                            report("COAST.JPG", "[52x36] Appended to Line # 1 ") +
                            report("FAMILY.BMP", "800x600x256 Removed") +
                            report("FAMILY.BMP", "[39x25x256] Appended to Line # 1 ") +
                            report("MOON.GIF", "[320x200x16] Removed") +
                            report("MOON.GIF", "(320 x 200) Removed") +
                            report("MOON.GIF", "[45x23x16] Appended to Line # 1 ") +
                            report("STARS.JPG", "[52x36] Appended to Line # 1 ") + totals(5) +
                            "Moving WorkFile the NEW FileList... Done!\r\n\r\n");
  // Compared inside EXPECT_TRUE, so a failure does not print the two long listings.
  EXPECT_TRUE(readFile(dir / "lists/gallery.lst") == expected);
  EXPECT_TRUE(readFile(dir / "lists/gallery.bak") == listing);
  // The backup belongs beside the listing, and the work file must be gone from there; neither may
  // turn up in bbs, where the program was started.
  EXPECT_EQ(entriesOf(dir / "lists"), (std::vector<std::string>{"gallery.bak", "gallery.lst"}));
  EXPECT_TRUE(entriesOf(dir / "bbs").empty()) << "nothing is left where the run started";

  // Backups are still on and gallery.bak already exists; the second run must report its backup
  // just as the first did.
  const RunOutput again = runPicdims(dir / "bbs", {"../lists/gallery.lst", "../files"});
  EXPECT_EQ(again.screen, kBanner + backupLines("../LISTS/GALLERY.BAK") +
                              announcement("../LISTS/GALLERY.LST", "../FILES") + totals(0));
  EXPECT_TRUE(readFile(dir / "lists/gallery.lst") == expected);
}

// The screen is no evidence here, so the log and the listing are checked instead. With 2000
// entries the program reports far more than a few lines, and losing the screen must neither end
// the run nor cut the listing short.
TEST(Program, FinishesTheListingWhenNobodyReadsTheScreen) {
  TempDir dir;
  copyPicture("gif_2.gif", dir / "a.gif");
  std::string listing;
  for (int i = 0; i < 2000; ++i) {
    listing += entryLine("A.GIF", "entry " + std::to_string(i)) + "\r\n";
  }
  writeFile(dir / "dir1", listing);
  RunSettings settings;
  settings.goneScreen = true;
  const RunOutput run = runPicdims(dir.path(), {"dir1", "/L"}, settings);
  EXPECT_EQ(run.status, 0);
  const std::string log = readFile(dir / "picdims.log");
  // The total shows that the run reached the last entry and did not stop at the first failed
  // write.
  EXPECT_NE(log.find("Total modifications:  2000 \r\n"), std::string::npos);
  // The first entry is 40 characters long and "[37x21x2]" is 9, so 29 blanks bring the line to
  // column 78; with CRLF that makes the 80 bytes compared.
  EXPECT_EQ(readFile(dir / "dir1").substr(0, 80),
            entryLine("A.GIF", "entry 0") + std::string(78 - 40 - 9, ' ') + "[37x21x2]\r\n");
}

TEST(Program, ReplacesTheListingKeepingItsModeAndItsLink) {
  TempDir dir;
  fs::create_directory(dir / "store");
  copyPicture("gif_2.gif", dir / "a.gif");
  // This listing ends its line with a bare LF, and the rewritten line must do the same.
  writeFile(dir / "store/real.lst", entryLine("A.GIF", "two colours") + "\n");
  ::chmod((dir / "store/real.lst").c_str(), 0640);
  // The program is given the link, not the file. Moving the work file onto the link's own name
  // would turn dir1.lst into a plain file and leave store/real.lst untagged.
  fs::create_symlink("store/real.lst", dir / "dir1.lst");
  const RunOutput run = runPicdims(dir.path(), {"dir1.lst", "/K:N", "/V:N"});
  EXPECT_EQ(run.screen, kBanner + announcement("DIR1.LST", "") +
                            "Moving WorkFile the NEW FileList... Done!\r\n\r\n");
  EXPECT_TRUE(fs::is_symlink(dir / "dir1.lst"));
  const std::string line = entryLine("A.GIF", "two colours");
  EXPECT_EQ(readFile(dir / "store/real.lst"),
            line + std::string(78 - line.size() - 9, ' ') + "[37x21x2]\n");
  // The mask keeps the permission bits and the three special bits and drops the file type. A newly
  // created file usually gets another mode, such as 0644 with a umask of 022, so 0640 has to be
  // carried over from the old listing.
  struct stat status {};
  ASSERT_EQ(::stat((dir / "store/real.lst").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(dir / "dir1.tmp"));
}

}  // namespace
}  // namespace picdims::testing
