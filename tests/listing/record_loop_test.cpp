#include "listing/record_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/reporter.h"
#include "run/run_options.h"
#include "support/listing_lines.h"
#include "support/loop_run.h"
#include "support/pictures.h"
#include "support/screen_lines.h"
#include "support/temp_dir.h"

namespace picdims {
namespace {

namespace fs = std::filesystem;

using testing::appended;
using testing::continuationLine;
using testing::copyPicture;
using testing::entryLine;
using testing::joined;
using testing::report;

class RecordLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    copyPicture("gif_256.gif", dir_ / "mount.gif");
    copyPicture("jpeg_baseline.jpg", dir_ / "LAKE.JPG");
    copyPicture("jpeg_baseline.jpg", dir_ / "scan.jpeg");
    copyPicture("png_palette.png", dir_ / "shot.png");
    copyPicture("webp_lossless.webp", dir_ / "CLIP.WEBP");
    copyPicture("gif_256.gif", dir_ / "FAKE.PNG");
    copyPicture("png_palette.png", dir_ / "FAKE.WEBP");
    // A picture in a folder below the disk directory, which no entry may reach.
    fs::create_directory(dir_ / "x");
    fs::copy_file(dir_ / "mount.gif", dir_ / "x/MOUNT.GIF");
  }

  using Result = testing::LoopRun;
  using Ahead = testing::ProbedAhead;

  Result run(const std::string& listing, const std::function<void(RunOptions&)>& adjust = {},
             std::optional<Ahead> ahead = std::nullopt) {
    RunOptions options;
    options.diskDir = "PICS";
    options.diskDirPath = dir_.string();
    if (adjust) {
      adjust(options);
    }
    return testing::runLoopOver(listing, options, ahead, dir_ / "listing");
  }

  // `listing` written to a file in the disk directory, open for reading.
  platform::FileDescriptor listingFile(const std::string& listing) {
    const fs::path file = dir_ / "listing";
    testing::writeFile(file, listing);
    return platform::FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  }

  const testing::TempDir scratch_;
  fs::path dir_ = scratch_.path();
};

const std::string kTag = "[27x20x256]";  // mount.gif
const std::string kJpegTag = "[52x36]";  // LAKE.JPG

TEST_F(RecordLoopTest, GathersRecordsAndWritesEveryLineInItsPlace) {
  const std::string lake = entryLine("MOUNT.GIF", "Lake");
  const std::string full = entryLine("MOUNT.GIF", std::string(45, 'd'));
  std::vector<std::string> longRecord = {full};
  for (int i = 0; i < 39; ++i) {
    longRecord.push_back(continuationLine(std::string(45, 'c')));
  }
  std::vector<std::string> longExpected = longRecord;
  longExpected.push_back(continuationLine(std::string(45 - kTag.size(), ' ') + kTag));
  struct Case {
    std::string name;
    std::vector<std::string> listing;
    std::function<void(RunOptions&)> adjust;
    std::vector<std::string> work;
    std::string screen;
    long long count;
    int polls;
  };
  const Case cases[] = {
      {"blank line between entry and continuation",
       {lake, "", continuationLine("at dawn"), entryLine("NEXT.ZIP", "zip")},
       {},
       {appended(lake, kTag), "", continuationLine("at dawn"), entryLine("NEXT.ZIP", "zip")},
       report("MOUNT.GIF", kTag + " Appended to Line # 1 "),
       1,
       2},
      {"picture entry as the last line",
       {"Head", lake},
       {},
       {"Head", appended(lake, kTag)},
       report("MOUNT.GIF", kTag + " Appended to Line # 1 "),
       1,
       1},
      {"two picture entries in a row",
       {lake, entryLine("LAKE.JPG", "Water")},
       {},
       {appended(lake, kTag), appended(entryLine("LAKE.JPG", "Water"), kJpegTag)},
       report("MOUNT.GIF", kTag + " Appended to Line # 1 ") +
           report("LAKE.JPG", kJpegTag + " Appended to Line # 1 "),
       2,
       2},
      {"skipped picture keeps its continuation lines",
       {entryLine("GONE.GIF", "x  "), continuationLine("y"), "  |  ", continuationLine("z")},
       {},
       {entryLine("GONE.GIF", "x"), continuationLine("y"), continuationLine("z")},
       report("GONE.GIF", "Skipped - Image Not Found!"),
       0,
       3},
      {"a line that starts with the separator",
       {"|" + entryLine("MOUNT.GIF", "x")},
       {},
       {"|" + entryLine("MOUNT.GIF", "x")},
       "",
       0,
       1},
      {"separator in column 20 after a picture name",
       {"MOUNT.GIF          |             x"},
       {},
       {appended("MOUNT.GIF          |             x", kTag)},
       report("MOUNT.GIF", kTag + " Appended to Line # 1 "),
       1,
       1},
      {"kinds by the ending after the last dot, in any case",
       {entryLine("mount.Gif", "x"), entryLine("SCAN.JPEG", "y"), entryLine("A.B.GIF", "z"),
        entryLine("MOUNTGIF", "w"), entryLine("MOUNT.", "v"), entryLine("PIC.GIF.TXT", "u")},
       {},
       {appended(entryLine("mount.Gif", "x"), kTag),
        appended(entryLine("SCAN.JPEG", "y"), kJpegTag), entryLine("A.B.GIF", "z"),
        entryLine("MOUNTGIF", "w"), entryLine("MOUNT.", "v"), entryLine("PIC.GIF.TXT", "u")},
       report("mount.Gif", kTag + " Appended to Line # 1 ") +
           report("SCAN.JPEG", kJpegTag + " Appended to Line # 1 ") +
           report("A.B.GIF", "Skipped - Image Not Found!"),
       2,
       6},
      {"PNG and WebP",
       {entryLine("SHOT.PNG", "x"), entryLine("clip.webp", "y"), entryLine("FAKE.PNG", "z"),
        entryLine("FAKE.WEBP", "w")},
       {},
       {appended(entryLine("SHOT.PNG", "x"), "[37x21x16]"),
        appended(entryLine("clip.webp", "y"), "[301x203]"), entryLine("FAKE.PNG", "z"),
        entryLine("FAKE.WEBP", "w")},
       report("SHOT.PNG", "[37x21x16] Appended to Line # 1 ") +
           report("clip.webp", "[301x203] Appended to Line # 1 ") +
           report("FAKE.PNG", "Skipped - Not a PNG Image!") +
           report("FAKE.WEBP", "Skipped - Not a WebP Image!"),
       2,
       4},
      {"PNG and WebP switched off",
       {entryLine("SHOT.PNG", "x"), entryLine("clip.webp", "y")},
       [](RunOptions& o) { o.doPng = o.doWebp = false; },
       {entryLine("SHOT.PNG", "x"), entryLine("clip.webp", "y")},
       "",
       0,
       2},
      {"disabled kind",
       {entryLine("MOUNT.GIF", "(1x1)")},
       [](RunOptions& o) { o.doGif = false; },
       {entryLine("MOUNT.GIF", "(1x1)")},
       "",
       0,
       1},
      {"a name that leads out of the disk directory",
       {entryLine("x/MOUNT.GIF", "x")},
       {},
       {entryLine("x/MOUNT.GIF", "x")},
       report("x/MOUNT.GIF", "Skipped - Image Not Found!"),
       0,
       1},
      {"record of forty lines",
       longRecord,
       {},
       longExpected,
       report("MOUNT.GIF", kTag + " Added as Line # 41 "),
       1,
       1},
      {"short lines with and without separator while gathering",
       {lake, "   |", "note", continuationLine("more"), lake},
       [](RunOptions& o) { o.verbose = false; },
       {appended(lake, kTag), "note", continuationLine("more"), appended(lake, kTag)},
       "",
       2,
       2},
      {"tag already in place", {appended(lake, kTag)}, {}, {appended(lake, kTag)}, "", 0, 1},
      {"padded pass-through of a 31-character line",
       {std::string(31, 'a')},
       {},
       {std::string(31, 'a') + "   "},
       "",
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = run(joined(c.listing), c.adjust);
    EXPECT_EQ(result.work, joined(c.work));
    EXPECT_EQ(result.screen, c.screen);
    EXPECT_EQ(result.count, c.count);
    EXPECT_EQ(result.polls, c.polls);
  }
}

// Short lines met while a record is gathered keep their place among its
// lines; those after its last line follow a line that placement adds.
TEST_F(RecordLoopTest, ShortLinesKeepTheirPlaceAmongTheRecordsLines) {
  const std::string lake = entryLine("MOUNT.GIF", "Lake");
  const std::string full = entryLine("MOUNT.GIF", std::string(45, 'd'));
  const std::string fullMore = continuationLine(std::string(45, 'c'));
  const std::string tagLine = continuationLine(std::string(45 - kTag.size(), ' ') + kTag);
  const std::string next = entryLine("NEXT.ZIP", "zip");
  const std::string earlyBar = std::string(20, ' ') + "| see A1.ZIP";
  struct Case {
    std::string name;
    std::vector<std::string> listing, work;
  };
  const Case cases[] = {
      {"blank line and heading after the record",
       {lake, continuationLine("at dawn"), "", "Next section", next},
       {appended(lake, kTag), continuationLine("at dawn"), "", "Next section", next}},
      {"after the record, with an added line",
       {full, "", "Next section", next},
       {full, tagLine, "", "Next section", next}},
      {"between the record's lines, with an added line",
       {full, "", fullMore, "Sub", "", fullMore, "  |  ", "End"},
       {full, "", fullMore, "Sub", "", fullMore, tagLine, "End"}},
      {"at the end of the listing", {lake, "", "--"}, {appended(lake, kTag), "", "--"}},
      {"framed heading and an early bar",
       {lake, "|  GRAPHICS  |", earlyBar, next},
       {appended(lake, kTag), "|  GRAPHICS  |", earlyBar, next}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(joined(c.listing)).work, joined(c.work));
  }
}

// A code 26 ends the lines read; what follows it, the code included, comes
// after the last line as it was.
TEST_F(RecordLoopTest, KeepsEverythingFromTheFirstEndOfTextMark) {
  const std::string lake = entryLine("MOUNT.GIF", "Lake");
  const std::string second = joined({"Second file", entryLine("MOUNT.GIF", "Again")});
  // More than one chunk of read-back, with further marks and bare line ends.
  std::string bulky(200 * 1024, 'b');
  for (std::size_t i = 0; i < bulky.size(); i += 997) {
    bulky[i] = i % 2 == 0 ? '\x1a' : '\n';
  }
  struct Case {
    std::string name, listing, work;
  };
  const Case cases[] = {
      {"in the middle, entries after it", joined({lake}) + "\x1a" + second,
       joined({appended(lake, kTag)}) + "\x1a" + second},
      {"at the end", joined({lake, "Bye"}) + "\x1a",
       joined({appended(lake, kTag), "Bye"}) + "\x1a"},
      {"right after the last line's text", lake + "\x1a\r\n",
       joined({appended(lake, kTag)}) + "\x1a\r\n"},
      {"as the first byte", "\x1a" + second, "\x1a" + second},
      {"after lines in LF", joined({lake}, "\n") + "\x1a" + second,
       joined({appended(lake, kTag)}, "\n") + "\x1a" + second},
      {"a long tail", joined({"Head"}) + "\x1a" + bulky, joined({"Head"}) + "\x1a" + bulky},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.listing).work, c.work);
  }
}

// Every line written ends as the listing's first line does: in LF when that
// is a lone LF, in CR LF otherwise, whatever the other lines end in; a line
// that ends in a CR ends in CR LF.
TEST_F(RecordLoopTest, EndsTheLinesAsTheListingsFirstLineEnds) {
  const std::string lake = entryLine("MOUNT.GIF", "Lake");
  const std::string next = entryLine("NEXT.ZIP", "zip");
  const std::string more = continuationLine("at dawn");
  struct Case {
    std::string name, listing, work;
  };
  const Case cases[] = {
      {"lf", joined({"Heading", lake, more, next}, "\n"),
       joined({"Heading", appended(lake, kTag), more, next}, "\n")},
      {"lf, then cr lf", "Heading\n" + joined({lake, more, next}),
       joined({"Heading", appended(lake, kTag), more, next}, "\n")},
      {"an empty first line in lf", "\n" + joined({lake, next}),
       joined({"", appended(lake, kTag), next}, "\n")},
      {"cr lf, then lf", "Heading\r\n" + joined({lake, more, next}, "\n"),
       joined({"Heading", appended(lake, kTag), more, next})},
      {"no line end at all", lake, joined({appended(lake, kTag)})},
      // A lone LF after it would make the CR part of the line end.
      {"lf after a first line that ends in a cr", joined({"Heading\r  ", lake}, "\n"),
       joined({"Heading\r", appended(lake, kTag)})},
      // The same once the removal of old tags leaves the first line ending in one.
      {"lf after a first line that a removal leaves ending in a cr",
       joined({entryLine("MOUNT.GIF", "Lake at dawn over the hills and sea (1x2)\r(3x4)"), more,
               next},
              "\n"),
       joined({entryLine("MOUNT.GIF", "Lake at dawn over the hills and sea \r"),
               appended(more, kTag), next})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = run(c.listing).work;
    EXPECT_EQ(work, c.work);
    EXPECT_EQ(run(work).work, work) << "a second run";
  }
}

// The work file of a listing is written only once an entry is counted as
// changed: a listing as operators keep it (headings padded when read, lines
// of blanks and "|" dropped, an empty continuation line, trailing blanks,
// code 26 at the end) costs no write while nothing changes, and whatever is written in
// the end, or when the run is aborted, is what writing at once would give.
TEST_F(RecordLoopTest, DefersTheWorkFileUntilAnEntryIsCounted) {
  const std::string tagged = appended(entryLine("MOUNT.GIF", "Lake"), kTag);
  const std::vector<std::string> block = {
      "=====[  The Gallery  ]=====",
      "",
      "Landscapes and the sea, page 1",    // 31 characters, padded to 34
      "Portraits and faces, all scanned",  // 32
      tagged + "   ",
      continuationLine("by the uploader"),
      "  |",
      entryLine("NOTES.TXT", "Notes   "),
      continuationLine(""),
      "|  PEOPLE AND FACES  |",
      appended(entryLine("LAKE.JPG", "Water"), kJpegTag),
  };
  std::string unchanged;
  while (unchanged.size() < 3 * platform::LineReader::kBufferSize) {
    unchanged += joined(block);
  }
  const std::string changeLate = unchanged + joined({entryLine("MOUNT.GIF", "untagged")});
  std::string unchangedLf;
  while (unchangedLf.size() < 3 * platform::LineReader::kBufferSize) {
    unchangedLf += joined(block, "\n");
  }
  const std::string changeLateLf = unchangedLf + joined({entryLine("MOUNT.GIF", "untagged")}, "\n");
  struct Outcome {
    std::size_t writesBeforeFlush = 0;
    std::string work;
    long long count = 0;
    bool aligned = true;
  };
  // With `abortAt`, the poll of that pass ends the run, as Escape does.
  const auto runListing = [&](const std::string& listing, bool defer, int abortAt) {
    class CountingSink : public platform::ByteSink {
     public:
      void write(std::string_view bytes) override {
        aligned = aligned && text.size() % platform::LineWriter::kBufferSize == 0;
        text.append(bytes);
        ++writes;
      }
      std::string text;
      std::size_t writes = 0;
      bool aligned = true;
    };
    struct Aborted {};
    RunOptions options;
    options.diskDirPath = dir_.string();
    platform::MemorySource source(listing);
    platform::LineReader reader(source);
    CountingSink sink;
    platform::LineWriter work(sink);
    if (defer) {
      work.deferWriting(reader);
    }
    platform::StringSink screen;
    Reporter reporter(screen, options);
    Outcome outcome;
    int polls = 0;
    try {
      outcome.count = runRecordLoop(reader, work, options, reporter, [&] {
        if (++polls == abortAt) {
          throw Aborted{};
        }
      });
    } catch (const Aborted&) {
    }
    outcome.writesBeforeFlush = sink.writes;
    work.flush();
    outcome.work = sink.text;
    outcome.aligned = sink.aligned;
    return outcome;
  };
  struct Case {
    std::string name;
    const std::string& listing;
    int abortAt;
    bool written;  // the work file was written to before the end of the loop
    long long count;
  };
  const Case cases[] = {
      {"nothing changes", unchanged, 0, false, 0},
      {"a change at the very end", changeLate, 0, true, 1},
      {"aborted before the change", changeLate, 5000, false, 0},
      {"aborted at the first pass", changeLate, 1, false, 0},
      {"nothing changes, lines in LF", unchangedLf, 0, false, 0},
      {"a change at the very end, lines in LF", changeLateLf, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome direct = runListing(c.listing, false, c.abortAt);
    const Outcome deferred = runListing(c.listing, true, c.abortAt);
    EXPECT_EQ(deferred.count, c.count);
    EXPECT_EQ(deferred.writesBeforeFlush > 0, c.written);
    EXPECT_EQ(deferred.work, direct.work);
    EXPECT_TRUE(deferred.aligned);
  }
}

TEST_F(RecordLoopTest, FindsPicturesWithoutRegardToCaseOnDisk) {
  const Result result = run(entryLine("MOUNT.GIF", "x") + "\r\n" + entryLine("lake.jpg", "y") +
                            "\r\n" + entryLine("LAKE.JPG", "z") + "\r\n");
  EXPECT_EQ(result.count, 3);
  EXPECT_EQ(result.work, joined({appended(entryLine("MOUNT.GIF", "x"), kTag),
                                 appended(entryLine("lake.jpg", "y"), kJpegTag),
                                 appended(entryLine("LAKE.JPG", "z"), kJpegTag)}));
}

// Pictures probed ahead on other threads must change nothing of what the loop
// writes and reports: entries found by exact name, found only without regard
// to case, one of two files whose names differ only in case, missing, out of
// bounds, named again, or only looking like entries inside a record; batches
// and windows of every size, the smallest included.
TEST_F(RecordLoopTest, ProbesAheadWithTheSameResults) {
  fs::copy_file(dir_ / "mount.gif", dir_ / "SEA.GIF");
  copyPicture("gif_16.gif", dir_ / "sea.gif");
  const std::vector<std::string> block = {
      entryLine("SEA.GIF", "the exact spelling of two"),
      entryLine("Sea.GIF", "matches both without case"),
      entryLine("LAKE.JPG", "Lake (320x200)"),
      continuationLine("at dawn"),
      std::string(40, ' ') + "| LAKE.JPG inside no record",
      entryLine("MOUNT.GIF", "found without regard to case"),
      "LAKE.JPG         | a continuation that looks like an entry",
      entryLine("MISSING.BMP", "not there"),
      entryLine("x/MOUNT.GIF", "outside the disk directory"),
      "",
      "Heading",
      entryLine("README.TXT", "no picture"),
      "LAKE.JPG         | after a text entry, probed as an entry",
      "|LAKE.JPG        starts with its separator",
      entryLine("LAKE.JPG", "again"),
  };
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    lines.insert(lines.end(), block.begin(), block.end());
  }
  // The probes ahead start where the reader's bytes begin at the first
  // picture entry: at the start, or after a reader's buffer of text.
  std::vector<std::string> text;
  for (int i = 0; i < 5000; ++i) {
    text.push_back(entryLine("FILE" + std::to_string(i) + ".ZIP", "An archive of the week"));
  }
  const std::string afterText = joined(text) + joined(lines);
  // Pictures far apart: a batch not yet full is handed over on the way.
  std::vector<std::string> sparse = lines;
  for (int i = 0; i < 3; ++i) {
    sparse.insert(sparse.begin() + 1 + i * 6000, 6000, continuationLine("a long record"));
  }
  // Lines longer than a reader's buffer, which the reading ahead cuts short.
  std::vector<std::string> longLines = lines;
  const std::string longText(300 * 1024, 'w');
  longLines.insert(longLines.begin() + 3, entryLine("MOUNT.GIF", "Mountain " + longText));
  longLines.insert(longLines.begin() + 20, continuationLine(longText + " 640x480"));
  longLines.insert(longLines.begin() + 40, entryLine("FILES.ZIP", longText));
  const auto noJpeg = [](RunOptions& options) { options.doJpg = false; };
  struct Variant {
    std::string name, listing;
    std::function<void(RunOptions&)> adjust;
  };
  const Variant variants[] = {{"from the start", joined(lines), {}},
                              {"with long records", joined(sparse), {}},
                              {"with long lines", joined(longLines), {}},
                              {"after text", afterText, {}},
                              {"without JPEGs", joined(lines), noJpeg}};
  for (const Variant& variant : variants) {
    const Result alone = run(variant.listing, variant.adjust);
    ASSERT_GT(alone.count, 0);
    EXPECT_NE(alone.work.find(appended(entryLine("SEA.GIF", "the exact spelling of two"), kTag)),
              std::string::npos);
    EXPECT_NE(alone.screen.find(report("Sea.GIF", "Skipped - Image Not Found!")),
              std::string::npos);
    EXPECT_NE(alone.screen.find(report("MISSING.BMP", "Skipped - Image Not Found!")),
              std::string::npos);
    if (variant.name == "with long lines") {
      // A long line keeps its text, less the old tag taken out of it.
      EXPECT_NE(alone.work.find("Mountain " + longText), std::string::npos);
      EXPECT_NE(alone.work.find(continuationLine(longText) + "\r\n"), std::string::npos);
      EXPECT_EQ(alone.work.find("640x480"), std::string::npos);
    }
    for (const Ahead ahead : {Ahead{1, 1, 1}, Ahead{2, 3, 2}, Ahead{3, 32, 16}, Ahead{4, 1, 2}}) {
      SCOPED_TRACE(variant.name + ", " + std::to_string(ahead.workers) + " workers, batches of " +
                   std::to_string(ahead.batchSize) + ", window " + std::to_string(ahead.window));
      const Result probed = run(variant.listing, variant.adjust, ahead);
      EXPECT_EQ(probed.work, alone.work);
      EXPECT_EQ(probed.screen, alone.screen);
      EXPECT_EQ(probed.count, alone.count);
    }
  }
}

// A run that ends early, as on Escape, stops the threads with pictures still
// named and not probed; and a picture the listing never named is not waited for.
TEST_F(RecordLoopTest, ProbesAheadStopEarlyAndNeverWaitForAPictureNotNamed) {
  std::string listing;
  for (int i = 0; i < 5000; ++i) {
    listing += entryLine("LAKE.JPG", "Lake") + "\r\n";
  }
  const platform::FileDescriptor fd = listingFile(listing);
  RunOptions options;
  options.diskDirPath = dir_.string();
  const std::string lake = (dir_ / "LAKE.JPG").string();
  platform::DirectoryNames folders;
  const auto folder = folders.folder(options.diskDirPath);
  {
    ProbeAhead probes(fd.get(), 0, options, folder, 2, 4, 2);
    const std::optional<ProbeResult> first = probes.take("LAKE.JPG", PictureKind::jpeg);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, probeImage(lake, PictureKind::jpeg));
  }
  ProbeAhead probes(fd.get(), 0, options, folder, 1, 8, 4);
  EXPECT_EQ(probes.take("LAKE.JPG", PictureKind::gif), std::nullopt);
  EXPECT_EQ(probes.take("LAKE.JPG", PictureKind::jpeg), std::nullopt) << "all were passed over";
}

// The pool is sized from the cores the run may use, not the cores of the
// machine: confined to one, two or all of its cores, the thread asking gets
// one worker a core, at most four.
TEST(ProbeAheadWorkersTest, SizedFromTheCoresThisThreadMayUse) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      allowed.push_back(cpu);
    }
  }
  ASSERT_FALSE(allowed.empty());
  const auto confinedTo = [&](std::size_t count) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < count; ++i) {
      CPU_SET(allowed[i], &some);
    }
    return sched_setaffinity(0, sizeof some, &some) == 0;
  };
  struct Case {
    std::size_t cores;
    unsigned workers;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{4, 4}, Case{5, 4}}) {
    if (c.cores > allowed.size()) {
      continue;  // not on this machine
    }
    SCOPED_TRACE(std::to_string(c.cores) + " cores");
    ASSERT_TRUE(confinedTo(c.cores));
    EXPECT_EQ(ProbeAhead::usableCores(), c.cores);
    EXPECT_EQ(ProbeAhead::suitableWorkers(), c.workers);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(ProbeAhead::usableCores(), allowed.size());
}

}  // namespace
}  // namespace picdims
