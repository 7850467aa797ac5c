// Whole-board acceptance: the program run over a board made by
// tests/fixtures/make_board.py, with the listings, the log and the screen
// compared byte for byte against texts written out by hand, a large listing
// checked against what the generator put into each entry, and the road of one
// entry from the program's description as one run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "e2e/run_helpers.h"

namespace picdims::testing {
namespace {

namespace fs = std::filesystem;

// Standard input is an empty pipe: no key is ever waiting.
const RunSettings kNoKeys;

// Runs the board generator; no shell is involved.
void makeBoard(const fs::path& out, int size) {
  const std::string script = std::string(PICDIMS_SOURCE_DIR) + "/tests/fixtures/make_board.py";
  const pid_t child = ::fork();
  if (child == 0) {
    // execvp() wants writable, null-terminated character arrays, so each argument is a named
    // string that lives until the child becomes the generator; a literal or a temporary would not
    // do.
    std::string python = "python3";
    std::string scriptArg = script;
    std::string outArg = out.string();
    std::string sizeArg = std::to_string(size);
    char* argv[] = {python.data(), scriptArg.data(), outArg.data(), sizeArg.data(), nullptr};
    ::execvp("python3", argv);
    ::_exit(127);
  }
  // A child that could not start python3 leaves with status 127 and so fails the same check as a
  // script that ends badly. An ASSERT only returns from makeBoard(); the test that called it goes
  // on.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "make_board.py failed";
}

// Each line comes back without its ending. An ending at the very end of the text adds no empty
// line, so "a\r\n\r\nb\r\n" gives "a", "" and "b"; a last line without an ending is kept, and an
// empty text gives no lines at all.
std::vector<std::string> splitLines(const std::string& text, const std::string& end = "\r\n") {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t next = text.find(end, at);
    if (next == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return lines;
}

// Unlike splitLines(), this keeps an empty part at the end and returns at least one part, even for
// an empty text. readManifest() relies on that: a manifest line whose last fields are empty still
// counts six fields.
std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = text.find(separator, at);
    // At the last part `next` is npos, and the huge count that results is cut by substr() to the
    // rest of the text.
    parts.push_back(text.substr(at, next - at));
    if (next == std::string::npos) {
      return parts;
    }
    at = next + 1;
  }
}

// Only blanks are cut, not tabs. For a text of nothing but blanks the search gives npos, npos + 1
// wraps to 0, and the whole text is erased.
std::string trimmedRight(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A 45-column description with the tag right-justified after `text`.
std::string field(const std::string& text, const std::string& tag) {
  // Text and tag together may take at most 45 characters, since the unsigned subtraction would
  // wrap beyond that. "Mountain lake" (13) with "[45x23x16]" (10) gets 22 blanks between them.
  return text + std::string(45 - text.size() - tag.size(), ' ') + tag;
}

// Both names are given as messages show them, which depends on where they were read: the command
// line is upper-cased, so "files" there is announced as "FILES", while a line of an input list
// keeps "files" as it was typed.
std::string announcementLine(const std::string& list, const std::string& dir) {
  return "Processing FileList '" + list + "' using DiskDir '" + dir + "'\r\n";
}

// Splits a log into its runs: each begins with the three header lines, whose
// form is checked here; the bodies are returned.
std::vector<std::string> logBodies(const std::string& log) {
  // The rule line marks both the top and the bottom of a header, and the search for it also finds
  // where a body ends. A body that held such a line itself would be cut there, so the expected
  // reports must not contain one.
  const std::string rule = std::string(58, '-') + "\r\n";
  std::vector<std::string> bodies;
  std::size_t at = 0;
  while (at < log.size()) {
    // The checks on the header's form do not stop the loop: `at` moves past both rule lines in
    // each round, so a malformed header is reported and reading goes on.
    EXPECT_EQ(log.compare(at, rule.size(), rule), 0) << "header expected at " << at;
    const std::size_t second = at + rule.size();
    const std::size_t secondEnd = log.find("\r\n", second);
    if (secondEnd == std::string::npos) {
      ADD_FAILURE() << "log header cut short";
      break;
    }
    const std::string line = log.substr(second, secondEnd - second);
    // *** PICDIMS LOG FILE *** - DATE: mm-dd-yyyy - TIME: hh:mm:ss
    EXPECT_EQ(line.size(), 60u) << line;
    // The 60 characters are 33 of text, 10 for the date, 9 of text and 8 for the time. Date and
    // time are those of the run, so only the fixed text around them is compared.
    EXPECT_EQ(line.substr(0, 33), "*** PICDIMS LOG FILE *** - DATE: ") << line;
    EXPECT_EQ(line.substr(43, 9), " - TIME: ") << line;
    const std::size_t third = secondEnd + 2;
    EXPECT_EQ(log.compare(third, rule.size(), rule), 0);
    const std::size_t bodyStart = third + rule.size();
    std::size_t next = log.find(rule, bodyStart);
    // No further rule line means that this is the last run in the log, whose body reaches to the
    // end.
    if (next == std::string::npos) {
      next = log.size();
    }
    bodies.push_back(log.substr(bodyStart, next - bodyStart));
    at = next;
  }
  return bodies;
}

// The input list board.inp of the generated board holds, in this order:
// DIR1 (defaults), LONG.LST, DIR2.LST /S:P /X:U, DIR4 /S:N /X:L and
// DIR3 /S:B /C:N /G:N /K:N, all with the disk directory "files".
struct ListingRun {
  std::string list;    // name in messages
  std::string backup;  // empty: no backup (/K:N)
  // Complete lines in the order in which the run reports them; the same lines go to the screen and
  // to the log.
  std::vector<std::string> reports;
  // The number of entries changed, not of report lines: DIR2.LST has seven report lines in the
  // first run but a count of 4, because a removal and the tag that takes its place belong to one
  // entry.
  int count;
};

// Screen and log body of one run over the listings in order.
std::pair<std::string, std::string> expectedOutput(const std::vector<ListingRun>& runs) {
  // The banner is written once, before the first listing, and only to the screen; the log has its
  // own header, which logBodies() strips before the comparison.
  std::string screen = kBanner;
  std::string log;
  for (const ListingRun& run : runs) {
    if (!run.backup.empty()) {
      screen += backupLines(run.backup);
      log += "MAKING BACKUP '" + run.backup + "'\r\n";
    }
    // The listings come from the input list, so the disk directory keeps the small letters it has
    // there. The working lines appear on the screen only.
    screen += announcementLine(run.list, "files") + kWorkingLines;
    log += announcementLine(run.list, "files");
    for (const std::string& line : run.reports) {
      screen += line;
      log += line;
    }
    screen += totals(run.count);
    // The log words its total in its own way: a fixed sentence for zero, otherwise the number
    // followed by a blank before the line end. That blank is part of the expected bytes.
    log += run.count == 0 ? "No modifications made...\r\n"
                          : "Total modifications:  " + std::to_string(run.count) + " \r\n";
    // The listing is replaced only when something in it changed, so a run that counts nothing ends
    // with its totals.
    if (run.count > 0) {
      screen += kMoved;
    }
  }
  return {screen, log};
}

// Kept apart from the other reports because skipped pictures are reported in every run: these
// lines stand in the middle of the first run's reports and are all that DIR1 reports in the
// second.
const std::vector<std::string> kDir1Skips = {
    report("GONE.GIF", "Skipped - Image Not Found!"),
    report("BROKEN.GIF", "Skipped - Bad/Unreadable Image"),
    report("FAKE.GIF", "Skipped - Not a GIF Image!"),
    report("FAKE.BMP", "Skipped - Not a BMP Image!"),
    report("TWIN.GIF", "Skipped - Image Not Found!"),
};

// Reports follow the order of the entries in DIR1, and within one entry the removals come before
// the placement of the new tag. "Line #" counts from the entry's own first line, not from the top
// of the listing. LOGO.GIF, README.TXT and NODATE.GIF stand in dir1Result() without a line here,
// since nothing is done to them.
std::vector<std::string> dir1Reports() {
  std::vector<std::string> lines = {
      report("SUNSET.GIF", "(320x200) Removed"),
      report("SUNSET.GIF", "[27x20x256] Appended to Line # 1 "),
      report("LAKE.GIF", "[45x23x16] Right Justified"),
      report("CHART.BMP", "[39x25x16] Removed"),
      report("CHART.BMP", "[39x25x256] Appended to Line # 1 "),
      report("ICONS.BMP", "(35x19) Removed"),
      report("ICONS.BMP", "[35X19X16] Removed"),
      report("ICONS.BMP", "[35x19x16] Appended to Line # 1 "),
      report("MONO.BMP", "[33x17x2] Appended to Line # 2 "),
      report("PHOTO.BMP", "[21x13x16777216] Added as Line # 2 "),
      report("TOPDOWN.BMP", "[21x13x16777216] Appended to Line # 1 "),
      report("OS2.BMP", "[27x15x16] Appended to Line # 1 "),
      report("WIDE.GIF", "[320x200] Removed"),
      report("WIDE.GIF", "[45x23x16] Appended to Line # 2 "),
      report("BEACH.JPG", "(640x480x256) Removed"),
      report("BEACH.JPG", "[52x36] Appended to Line # 1 "),
      report("THUMB.JPG", "[52x36] Appended to Line # 1 "),
      report("PROG.JPG", "[800x600] Removed"),
      report("PROG.JPG", "[52x36] Appended to Line # 1 "),
      report("GREY.JPG", "[52x36] Appended to Line # 1 "),
      report("CAMERA.JPG", "[52x36] Appended to Line # 1 "),
  };
  // The skipped entries sit under "Problems" in the listing, between CAMERA.JPG and pic.gif, so
  // their reports must go in at this point.
  lines.insert(lines.end(), kDir1Skips.begin(), kDir1Skips.end());
  const std::vector<std::string> rest = {
      report("pic.gif", "(320x200) Removed"),
      report("pic.gif", "[37x21x2] Appended to Line # 1 "),
      report("VIEWER.GIF", "[37x21x2] Appended to Line # 1 "),
      report("MULTI.GIF", "[1x2] Removed"),
      report("MULTI.GIF", "[3x4] Removed"),
      report("MULTI.GIF", "[45x23x16] Appended to Line # 1 "),
      report("SPACED.GIF", "[640 x 480] Removed"),
      report("SPACED.GIF", "[27x20x256] Appended to Line # 1 "),
      report("BARE.GIF", "[37x21x2] Appended to Line # 1 "),
      report("Exact.GIF", "[45x23x16] Appended to Line # 1 "),
      report("ZOOM.GIF", "[27x20x256] Added as Line # 2 "),
  };
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

// DIR1 after a run. Short lines met while a picture entry is gathered (blank
// lines, short headings) keep their places after the lines they followed.
std::string dir1Result() {
  // Bytes above 127 must come through unchanged. A hex escape takes in every hex digit that
  // follows it, so text that begins with a digit or with a to f may not follow one directly within
  // the same literal.
  const std::string rule(60, '\xcd');
  // Where a tag lands depends on the room in the 45-column description. MONO.BMP's first line is
  // full with 45 characters, so its tag goes to the continuation line. PHOTO.BMP has 40 characters
  // and a tag of 16, which do not fit together, and no second line, so a line is added for the
  // tag.
  return joined({
      "\xc9" + rule + "\xbb",
      "\xba  Area 1: Scenic pictures - uploaded by our callers       \xba",
      "\xc8" + rule + "\xbc",
      "",
      appended(entryLine("SUNSET.GIF", "Sunset over the bay", "48213", "03-15-95"), "[27x20x256]"),
      continuationLine("Taken from the pier at dusk"),
      entryLine("LAKE.GIF", field("Mountain lake", "[45x23x16]"), "20511", "03-16-95"),
      entryLine("LOGO.GIF", field("Board logo", "[37x21x2]"), "1520", "03-17-95"),
      continuationLine("Our new logo, drawn by the sysop"),
      "",
      "Bitmaps",
      appended(entryLine("CHART.BMP", "Sales chart", "12345", "04-01-95"), "[39x25x256]"),
      appended(entryLine("ICONS.BMP", "Icons for the door menus", "2222", "04-02-95"),
               "[35x19x16]"),
      continuationLine("More icons"),
      entryLine("MONO.BMP", "Pen and ink drawing of the harbour at Whitby.", "198", "04-03-95"),
      appended(continuationLine("Black and white"), "[33x17x2]"),
      entryLine("PHOTO.BMP", "True colour scan of a summer meadow here", "886", "04-04-95"),
      addedLine("[21x13x16777216]"),
      appended(entryLine("TOPDOWN.BMP", "Top-down rows", "886", "04-05-95"), "[21x13x16777216]"),
      appended(entryLine("OS2.BMP", "An old OS/2 bitmap", "314", "04-06-95"), "[27x15x16]"),
      entryLine("WIDE.GIF", "Panorama of the valley from the north ridges.", "299", "04-07-95"),
      appended(std::string(31, ' ') + "|", "[45x23x16]"),
      "",
      "JPEG pictures",
      appended(entryLine("BEACH.JPG", "Beach at noon", "359", "05-01-95"), "[52x36]"),
      appended(entryLine("THUMB.JPG", "Camera shot with a thumbnail", "724", "05-02-95"),
               "[52x36]"),
      appended(entryLine("PROG.JPG", "Progressive scan", "604", "05-03-95"), "[52x36]"),
      appended(entryLine("GREY.JPG", "Greyscale portrait", "388", "05-04-95"), "[52x36]"),
      appended(entryLine("CAMERA.JPG", "Straight from the camera", "706", "05-05-95"), "[52x36]"),
      "",
      "Problems",
      entryLine("GONE.GIF", "Missing picture 640x480", "31337", "06-01-95"),
      continuationLine("Deleted by the uploader"),
      entryLine("BROKEN.GIF", "Upload broke off", "8", "06-02-95"),
      entryLine("FAKE.GIF", "Really a bitmap", "1250", "06-03-95"),
      entryLine("FAKE.BMP", "Really a GIF", "299", "06-04-95"),
      entryLine("TWIN.GIF", "Two files, one name", "155", "06-05-95"),
      appended(entryLine("pic.gif", "Lower-case name", "155", "06-06-95"), "[37x21x2]"),
      entryLine("README.TXT", "How to use this area", "4096", "06-07-95"),
      continuationLine("Read it before you upload"),
      std::string(31, ' ') + "|  ",  // passed through as read, padded to column 34
      appended(entryLine("VIEWER.GIF", "Viewer version 1.2x3 beta", "155", "07-01-95"),
               "[37x21x2]"),
      appended(entryLine("MULTI.GIF", "A b c", "299", "07-02-95"), "[45x23x16]"),
      appended(entryLine("SPACED.GIF", "Scanned at home", "1340", "07-03-95"), "[27x20x256]"),
      "",
      continuationLine(" by the sysop"),
      appended("BARE.GIF          155  07-04-95", "[37x21x2]"),
      "NODATE.GIF      1234",
      appended(entryLine("Exact.GIF", "File name in mixed case", "299", "07-05-95"), "[45x23x16]"),
      entryLine("ZOOM.GIF", "Zoomed 2x", "1340", "07-06-95"),
      addedLine("[27x20x256]"),
      "-- End of area 1 --",
  });
}

// The description has 46 characters before the tag, more than the 45 columns even without it, so
// the tag cannot be lined up at column 78. `gap` is what stands between the two: nothing after the
// first run, one blank from the second run on.
std::string longResult(const std::string& gap) {
  // A line of 31 to 33 characters passes through padded to column 34.
  return joined({"Pictures with long descriptions   ",
                 entryLine("SUNSET.GIF",
                           "Beautiful sunset over the bay  at dusk in June" + gap + "[27x20x256]",
                           "48213", "03-15-95")});
}

// DIR2.LST runs with parentheses and a capital X, so a tag of the right size in another form is
// replaced too. "[1024x768x16M]" is not read as a tag and stays as text. LAKE.GIF already carries
// its tag in the right form and place, so it has no report.
std::string dir2Result() {
  return joined(
      {
          "Area 2 - Scanned photographs",
          std::string(44, '='),
          appended(entryLine("SUNSET.GIF", "Harbour at dawn", "48213", "03-15-95"), "(27X20X256)"),
          entryLine("LAKE.GIF", field("Lake in autumn", "(45X23X16)"), "20511", "03-16-95"),
          appended(entryLine("CHART.BMP", "Chart [1024x768x16M]", "12345", "04-01-95"),
                   "(39X25X256)"),
          appended(entryLine("ICONS.BMP", "Nice icons", "2222", "04-02-95"), "(35X19X16)"),
          entryLine("BEACH.JPG", field("Beach and", "(52X36)"), "359", "05-01-95"),
          "",
      },
      "\n");  // its lines end in LF, as the listing's do
}

std::string dir4Result() {
  // YEAR.GIF shows the limit: its text has 36 characters and the tag 9, which fill the 45 columns
  // exactly and leave no blank between them. By width alone the tag would fit, yet it gets a line
  // of its own.
  return joined({
      "Area 4 - Tags without brackets",
      // Glued to "1995" the tag would be read back as 199527x20x256.
      entryLine("YEAR.GIF", "Photographed at the harbours in 1995", "1340", "08-01-95"),
      addedLine("27x20x256"),
      // After "2x" the blanks and the tag would be read back as one tag.
      entryLine("ZOOM.GIF", "Zoomed 2x", "1340", "08-02-95"),
      addedLine("27x20x256"),
      appended(entryLine("SUNSET.GIF", "Sunset", "48213", "08-03-95"), "27x20x256"),
      // Numbers in the middle of prose are text, even when they read as the tag.
      appended(entryLine("LOGO.GIF", "Logo 37x21x2 old style", "1520", "08-04-95"), "37x21x2"),
  });
}

// DIR3 runs without GIF pictures and without colours: SUNSET.GIF keeps its old "(320x200)", and
// CHART.BMP's tag loses its third number. BEACH.JPG is right as it stands.
std::string dir3Result() {
  // What follows the end-of-file mark is kept as it was, unread.
  const std::string tail = "\x1a" + joined({entryLine("LOST.GIF", "(1x1)", "1", "01-01-95")});
  return joined({
             "Area 3 - No GIFs, no colours",
             entryLine("SUNSET.GIF", "Sunset (320x200)", "48213", "03-15-95"),
             appended(entryLine("CHART.BMP", "Chart", "12345", "04-01-95"), "[39x25]"),
             entryLine("BEACH.JPG", field("Beach", "[52x36]"), "359", "05-01-95"),
             entryLine("MONO.BMP", field("Mono", "[33x17]"), "198", "04-03-95"),
         }) +
         tail;
}

// The three runs work on the same folder one after another, so each expectation builds on what the
// run before it left: the listings, the backups and a log that grows by one run each time.
TEST(Board, InputListRunRewritesEachListingAsDocumentedAndASecondRunSettles) {
  TempDir dir;
  makeBoard(dir.path(), 0);
  // The program rewrites these files in place, so their bytes must be read before the first run;
  // the backups are compared with them later.
  const std::map<std::string, std::string> originals = {
      {"DIR1", readFile(dir / "DIR1")},         {"LONG.LST", readFile(dir / "LONG.LST")},
      {"DIR2.LST", readFile(dir / "DIR2.LST")}, {"DIR4", readFile(dir / "DIR4")},
      {"DIR3", readFile(dir / "DIR3")},
  };

  // The order must be that of board.inp, because expectedOutput() strings the listings together
  // into one screen and one log. DIR3 has an empty backup name for its /K:N.
  const std::vector<ListingRun> firstRuns = {
      {"DIR1", "DIR1.BAK", dir1Reports(), 21},
      {"LONG.LST", "LONG.BAK", {report("SUNSET.GIF", "[27x20x256] Right Justified")}, 1},
      {"DIR2.LST",
       "DIR2.BAK",
       {report("SUNSET.GIF", "[27x20x256] Removed"),
        report("SUNSET.GIF", "(27X20X256) Appended to Line # 1 "),
        report("CHART.BMP", "(39X25X256) Appended to Line # 1 "),
        report("ICONS.BMP", "640x480x256  Removed"),
        report("ICONS.BMP", "(35X19X16) Appended to Line # 1 "),
        report("BEACH.JPG", "[52X36] Removed"), report("BEACH.JPG", "(52X36) Right Justified")},
       4},
      {"DIR4",
       "DIR4.BAK",
       {report("YEAR.GIF", "27x20x256 Added as Line # 2 "),
        report("ZOOM.GIF", "27x20x256 Added as Line # 2 "),
        report("SUNSET.GIF", "[27x20x256] Removed"),
        report("SUNSET.GIF", "27x20x256 Appended to Line # 1 "),
        report("LOGO.GIF", "37x21x2 Appended to Line # 1 ")},
       4},
      {"DIR3",
       "",
       {report("CHART.BMP", "[39x25x256] Removed"),
        report("CHART.BMP", "[39x25] Appended to Line # 1 "),
        report("MONO.BMP", "[33x17] Right Justified")},
       2},
  };
  // Command-line words are upper-cased for messages, but files are opened by their spelling as
  // typed: what follows the "@" and the "/L:" is "board.inp" and "board.log", and the log is
  // expected under that name in small letters.
  const std::vector<std::string> arguments = {"@board.inp", "/L:board.log"};
  RunOutput run = runPicdims(dir.path(), arguments, kNoKeys);
  const auto [firstScreen, firstLog] = expectedOutput(firstRuns);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen, firstScreen);
  EXPECT_EQ(readFile(dir / "DIR1"), dir1Result());
  EXPECT_EQ(readFile(dir / "LONG.LST"), longResult(""));
  EXPECT_EQ(readFile(dir / "DIR2.LST"), dir2Result());
  EXPECT_EQ(readFile(dir / "DIR4"), dir4Result());
  EXPECT_EQ(readFile(dir / "DIR3"), dir3Result());
  EXPECT_EQ(readFile(dir / "DIR1.bak"), originals.at("DIR1"));
  EXPECT_EQ(readFile(dir / "LONG.bak"), originals.at("LONG.LST"));
  EXPECT_EQ(readFile(dir / "DIR2.bak"), originals.at("DIR2.LST"));
  EXPECT_EQ(readFile(dir / "DIR4.bak"), originals.at("DIR4"));
  // The full list of names also shows what must not be there: no DIR3.bak, since that listing
  // asked for no backup, and no work file left over. Names are in byte order, capitals first.
  EXPECT_EQ(entriesOf(dir.path()),
            (std::vector<std::string>{"BULK.EXP", "BULK.LST", "DIR1", "DIR1.bak", "DIR2.LST",
                                      "DIR2.bak", "DIR3", "DIR4", "DIR4.bak", "LONG.LST",
                                      "LONG.bak", "board.inp", "board.log", "files"}));
  std::vector<std::string> bodies = logBodies(readFile(dir / "board.log"));
  // This has to be an ASSERT, because the next line reads the first body and must not run when
  // there is none.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], firstLog);

  // The second run finds every tag in place. Skipped pictures are reported
  // again, and the description too long for its text and tag is rebuilt.
  const std::vector<ListingRun> secondRuns = {
      {"DIR1", "DIR1.BAK", kDir1Skips, 0},
      {"LONG.LST", "LONG.BAK", {report("SUNSET.GIF", "[27x20x256] Right Justified")}, 1},
      {"DIR2.LST", "DIR2.BAK", {}, 0},
      {"DIR4", "DIR4.BAK", {}, 0},
      {"DIR3", "", {}, 0},
  };
  run = runPicdims(dir.path(), arguments, kNoKeys);
  const auto [secondScreen, secondLog] = expectedOutput(secondRuns);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen, secondScreen);
  EXPECT_EQ(readFile(dir / "DIR1"), dir1Result());
  EXPECT_EQ(readFile(dir / "LONG.LST"), longResult(" "));
  EXPECT_EQ(readFile(dir / "DIR2.LST"), dir2Result());
  EXPECT_EQ(readFile(dir / "DIR4"), dir4Result());
  EXPECT_EQ(readFile(dir / "DIR3"), dir3Result());
  // Backups of the listings that were not replaced stay the first run's.
  EXPECT_EQ(readFile(dir / "DIR1.bak"), originals.at("DIR1"));
  EXPECT_EQ(readFile(dir / "DIR2.bak"), originals.at("DIR2.LST"));
  // LONG.LST is the one listing that the second run replaced, so its backup has moved on to what
  // the first run had written.
  EXPECT_EQ(readFile(dir / "LONG.bak"), longResult(""));
  bodies = logBodies(readFile(dir / "board.log"));
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], firstLog);
  EXPECT_EQ(bodies[1], secondLog);

  // From then on the long description is rebuilt as it stands: nothing
  // changes, and no listing is replaced.
  std::vector<ListingRun> thirdRuns = secondRuns;
  // Index 1 is LONG.LST; the other listings are expected to do just what they did in the second
  // run.
  thirdRuns[1] = {"LONG.LST", "LONG.BAK", {}, 0};
  run = runPicdims(dir.path(), arguments, kNoKeys);
  EXPECT_EQ(run.screen, expectedOutput(thirdRuns).first);
  EXPECT_EQ(readFile(dir / "LONG.LST"), longResult(" "));
  // The listing now has the blank before its tag, but its backup is still the text without it,
  // because the third run replaced nothing.
  EXPECT_EQ(readFile(dir / "LONG.bak"), longResult(""));
  EXPECT_EQ(readFile(dir / "DIR1"), dir1Result());
}

// What make_board.py put into one entry of BULK.LST.
struct BulkEntry {
  std::string name;
  std::string outcome;    // tag, skip or text
  std::string value;      // the tag or the skip message
  // This decides what checkTaggedEntry() expects: inPlace leaves the entry untouched, duplicate
  // reports only removals, misplaced reports the tag as right justified, and new reports it as
  // appended to a line or added as one.
  std::string placement;  // inPlace, duplicate, misplaced, new
  // The old tags that the run must remove, in the order in which their removals are reported.
  std::vector<std::string> found;
  // The words of the description that must be left, in order, once every tag is taken out.
  std::vector<std::string> words;
};

std::vector<BulkEntry> readManifest(const fs::path& path) {
  std::vector<BulkEntry> entries;
  for (const std::string& line : splitLines(readFile(path), "\n")) {
    const std::vector<std::string> fields = splitOn(line, '\t');
    if (fields.size() != 6) {
      // A malformed line fails the test but does not end the reading. ASSERT cannot be used here,
      // as it needs a function that returns nothing.
      ADD_FAILURE() << "bad manifest line: " << line;
      continue;
    }
    BulkEntry entry{fields[0], fields[1], fields[2], fields[3], {}, {}};
    // splitOn() turns an empty field into one empty part. Without this check an entry with no old
    // tags would be expected to report the removal of a tag with no text.
    if (!fields[4].empty()) {
      entry.found = splitOn(fields[4], '|');
    }
    if (!fields[5].empty()) {
      entry.words = splitOn(fields[5], ' ');
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// A continuation line has its bar at index 31, within the first 33 characters; a bar further on
// belongs to the description. Without any bar find() gives npos, the largest value, and the answer
// is false.
bool isContinuation(const std::string& line) { return line.find('|') < 33; }

// The name fills the first 12 characters, padded with blanks, and has to match as a whole with its
// case. Lines under 31 characters are too short to be an entry and count as plain text.
bool beginsEntry(const std::string& line, const std::string& name) {
  return line.size() >= 31 && !isContinuation(line) && trimmedRight(line.substr(0, 12)) == name;
}

// The entry line at `at` and the continuation lines after it.
std::vector<std::string> takeBlock(const std::vector<std::string>& lines, std::size_t& at) {
  // `at` must be a valid index on entry. It is the caller's own cursor and is left on the first
  // line after the block.
  std::vector<std::string> block = {lines[at++]};
  while (at < lines.size() && isContinuation(lines[at])) {
    block.push_back(lines[at++]);
  }
  return block;
}

// Words are cut at any run of white space, so a comparison of words does not depend on how the
// program pads or joins the lines.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// Checks a tagged entry's lines after the run against what the generator put
// in; returns the placement report that the lines call for ("" for none).
std::string checkTaggedEntry(const BulkEntry& entry, const std::vector<std::string>& before,
                             const std::vector<std::string>& after) {
  const std::string& tag = entry.value;
  EXPECT_EQ(after[0].substr(0, 33), before[0].substr(0, 33)) << "name, size and date stay";
  if (entry.placement == "inPlace") {
    EXPECT_EQ(after, before) << "a tag in place changes nothing";
    return "";
  }
  // The size of the entry, one past its last line, stands for "no tag found" until a line with the
  // tag turns up.
  std::size_t tagLine = after.size();
  int copies = 0;
  std::string text;
  for (std::size_t i = 0; i < after.size(); ++i) {
    // The description begins at index 33, after name, size and date or after the bar of a
    // continuation line. A shorter line has none.
    std::string description = after[i].size() > 33 ? after[i].substr(33) : "";
    for (std::size_t at = description.find(tag); at != std::string::npos;
         at = description.find(tag, at + 1)) {
      ++copies;
      tagLine = i;
      // A blank takes the tag's place so that words on both sides of it stay apart. The search
      // goes on at the next character, which is the first one after the removed tag.
      description.replace(at, tag.size(), " ");
    }
    // The added blank keeps the last word of one line from running into the first word of the
    // next.
    text += description + " ";
  }
  EXPECT_EQ(copies, 1) << "exactly one tag";
  // The missing tag has already failed the count above. The "?" ends up among the expected reports
  // and matches none, and the checks below, which index by tagLine, are not reached.
  if (tagLine == after.size()) {
    return "?";
  }
  EXPECT_EQ(after[tagLine].size(), 78u) << "the tag ends in column 78: " << after[tagLine];
  EXPECT_EQ(after[tagLine].substr(after[tagLine].size() - tag.size()), tag);
  EXPECT_EQ(wordsOf(text), entry.words) << "every word stays, every old tag goes";
  if (entry.placement == "duplicate") {
    return "";
  }
  if (entry.placement == "misplaced") {
    return tag + " Right Justified";
  }
  // No line before the tag's line had room for it.
  for (std::size_t i = 0; i < tagLine; ++i) {
    // A line has room when its text and the tag together end by column 78. With a tag of 11
    // characters, a line of 67 would have had room (78) and one of 68 would not (79).
    EXPECT_GE(trimmedRight(after[i]).size() + tag.size(), 79u) << after[i];
  }
  // Only an added line makes the entry longer: a line that had room for the
  // tag is used before any line left empty by a removal is dropped.
  const bool added = after.size() == before.size() + 1;
  if (added) {
    EXPECT_EQ(tagLine + 1, after.size());
    EXPECT_EQ(after[tagLine], addedLine(tag));
  }
  // tagLine counts from 0 and the report from 1. The blank at the end is part of the report.
  return tag + (added ? " Added as Line # " : " Appended to Line # ") +
         std::to_string(tagLine + 1) + " ";
}

TEST(Board, LargeListingKeepsEveryWordAndGetsOneTagPerPicture) {
  TempDir dir;
  makeBoard(dir.path(), 3000);
  const std::vector<BulkEntry> entries = readManifest(dir / "BULK.EXP");
  // The walk below relies on a complete manifest, so a short one ends the test here.
  ASSERT_EQ(entries.size(), 3000u);
  const std::string original = readFile(dir / "BULK.LST");
  const std::vector<std::string> arguments = {"BULK.LST", "files", "/L:bulk.log"};
  const RunOutput run = runPicdims(dir.path(), arguments, kNoKeys);
  ASSERT_EQ(run.status, 0);
  const std::string result = readFile(dir / "BULK.LST");

  // Walk the listing before and after side by side.
  const std::vector<std::string> before = splitLines(original);
  const std::vector<std::string> after = splitLines(result);
  std::vector<std::string> expectedReports;
  std::vector<std::string> skipReports;
  int changed = 0;
  // Three cursors: `in` for the old listing, `out` for the new one and `next` for the manifest.
  // `in` and `out` can drift apart, since an entry may gain or lose lines.
  std::size_t in = 0;
  std::size_t out = 0;
  std::size_t next = 0;
  while (in < before.size() && out < after.size()) {
    // Entries are recognised only in manifest order. If one were missed, its lines would be
    // compared as plain text and `next` would stop short of the end, which is checked after the
    // loop.
    if (next == entries.size() || !beginsEntry(before[in], entries[next].name)) {
      EXPECT_EQ(after[out], before[in]) << "line " << in + 1 << " passes through";
      ++in;
      ++out;
      continue;
    }
    const BulkEntry& entry = entries[next++];
    SCOPED_TRACE(entry.name + " (" + entry.outcome + " " + entry.placement + ")");
    // Short lines after the entry stay after it: they pass through above.
    const std::vector<std::string> oldLines = takeBlock(before, in);
    // If the new listing does not show the same entry here, the two are out of step and every
    // later comparison would be noise, so the test stops.
    ASSERT_TRUE(beginsEntry(after[out], entry.name)) << after[out];
    const std::vector<std::string> newLines = takeBlock(after, out);
    // A picture that is skipped and an entry that is only text both stay as they were; the
    // difference is that a skip is reported, in the second run as well.
    if (entry.outcome != "tag") {
      EXPECT_EQ(newLines, oldLines);
      if (entry.outcome == "skip") {
        expectedReports.push_back(report(entry.name, entry.value));
        skipReports.push_back(report(entry.name, entry.value));
      }
      continue;
    }
    for (const std::string& found : entry.found) {
      expectedReports.push_back(report(entry.name, found + " Removed"));
    }
    const std::string placed = checkTaggedEntry(entry, oldLines, newLines);
    if (!placed.empty()) {
      expectedReports.push_back(report(entry.name, placed));
    }
    // An entry that only lost a duplicate has no placement report but is still a modification, so
    // the count goes by the placement and not by the report.
    if (entry.placement != "inPlace") {
      ++changed;
    }
  }
  // The loop stops as soon as either listing ends; only all three cursors at their ends show that
  // nothing was lost, added or left unmatched.
  EXPECT_EQ(next, entries.size());
  EXPECT_EQ(in, before.size());
  EXPECT_EQ(out, after.size());
  // These two guard the test itself: a board with hardly any changes or skips would pass without
  // showing much.
  ASSERT_GT(changed, 1000);
  ASSERT_GT(skipReports.size(), 200u);

  std::string reports;
  for (const std::string& line : expectedReports) {
    reports += line;
  }
  // The names come from the command line here, so the disk directory is announced in capitals,
  // unlike in the run over the input list.
  const std::string head =
      kBanner + backupLines("BULK.BAK") + announcementLine("BULK.LST", "FILES") + kWorkingLines;
  EXPECT_EQ(run.screen, head + reports + totals(changed) + kMoved);
  std::vector<std::string> bodies = logBodies(readFile(dir / "bulk.log"));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], "MAKING BACKUP 'BULK.BAK'\r\n" + announcementLine("BULK.LST", "FILES") +
                           reports + "Total modifications:  " + std::to_string(changed) + " \r\n");
  EXPECT_EQ(readFile(dir / "BULK.bak"), original);

  // A second run finds everything in place and reports only the skips again.
  const RunOutput second = runPicdims(dir.path(), arguments, kNoKeys);
  std::string skips;
  for (const std::string& line : skipReports) {
    skips += line;
  }
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.screen, head + skips + totals(0));
  // The listing must be the same to the last byte, so a run over its own result changes nothing.
  EXPECT_EQ(readFile(dir / "BULK.LST"), result);
  bodies = logBodies(readFile(dir / "bulk.log"));
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], "MAKING BACKUP 'BULK.BAK'\r\n" + announcementLine("BULK.LST", "FILES") +
                           skips + "No modifications made...\r\n");
}

// The road of one entry: DIR1 with MOUNT.GIF, 640 by 480 in 256 colours, whose
// continuation line ends in an old (320x200), run as "DIR1 files /L".
TEST(Board, RoadOfOneEntry) {
  TempDir dir;
  // The generated board only lends its picture; the run takes place in a folder that holds this
  // one listing and this one picture.
  makeBoard(dir / "board", 0);
  const fs::path road = dir / "road";
  fs::create_directories(road / "files");
  fs::copy_file(dir / "board" / "files" / "mount.gif", road / "files" / "mount.gif");
  // The description has exactly 45 characters, so the first line has no room and the tag must go
  // to the continuation line.
  const std::string entry =
      entryLine("MOUNT.GIF", "Mount Rainier at sunrise, seen from Paradise.", "17666", "03-15-95");
  const std::string next = entryLine("README.TXT", "How to use this file area", "4096", "03-15-95");
  const std::string original =
      joined({entry, continuationLine("Scanned by the sysop (320x200)"), next});
  writeFile(road / "DIR1", original);

  // "/L" without a name leaves the choice of the log's name to the program; picdims.log is
  // expected below.
  const RunOutput run = runPicdims(road, {"DIR1", "files", "/L"}, kNoKeys);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen, kBanner + backupLines("DIR1.BAK") + announcementLine("DIR1", "FILES") +
                            kWorkingLines + report("MOUNT.GIF", "(320x200) Removed") +
                            report("MOUNT.GIF", "[640x480x256] Appended to Line # 2 ") +
                            "\r\nTotal modifications:  1 \r\n\r\n" + kMoved);
  // Once "(320x200)" is gone, 33 columns and the 20 characters of text make 53; 12 blanks and the
  // tag's 13 characters bring the line to 78.
  const std::string second =
      continuationLine("Scanned by the sysop") + std::string(12, ' ') + "[640x480x256]";
  // This checks the expected line itself, so that a slip in the number of blanks is not taken for
  // a fault of the program.
  ASSERT_EQ(second.size(), 78u);
  EXPECT_EQ(readFile(road / "DIR1"), joined({entry, second, next}));
  EXPECT_EQ(readFile(road / "DIR1.bak"), original);
  const std::vector<std::string> bodies = logBodies(readFile(road / "picdims.log"));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0],
            "MAKING BACKUP 'DIR1.BAK'\r\n"
            "Processing FileList 'DIR1' using DiskDir 'FILES'\r\n" +
                report("MOUNT.GIF", "(320x200) Removed") +
                report("MOUNT.GIF", "[640x480x256] Appended to Line # 2 ") +
                "Total modifications:  1 \r\n");
  EXPECT_EQ(entriesOf(road),
            (std::vector<std::string>{"DIR1", "DIR1.bak", "files", "picdims.log"}));
}

}  // namespace
}  // namespace picdims::testing
