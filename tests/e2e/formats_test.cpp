// The FILES.BBS and DESCRIPT.ION formats end to end: a whole area of each
// tagged and its other bytes kept, a second run that changes nothing, and an
// input list that changes format from line to line.
#include "e2e/format_areas.h"
#include "e2e/run_helpers.h"

namespace picdims::testing {
namespace {

namespace fs = std::filesystem;

// The second run takes the listing the first one rewrote as its input, so both share one area and
// their order matters.
TEST(Formats, TagAFilesBbsAreaAndKeepEveryOtherByte) {
  TempDir area;
  copyAreaPictures(area.path());
  writeFile(area / "files.bbs", kFilesBbs);
  const RunOutput run = runPicdims(area.path(), {"files.bbs", "files", "/F:BBS"});
  EXPECT_EQ(run.status, 0);
  // The comparison covers the whole file, so it also holds the LF ends of the fjord.gif lines and
  // the ALPS.GIF line behind code 26, whose (1x1) must survive.
  EXPECT_EQ(readFile(area / "files.bbs"), kFilesBbsTagged);
  EXPECT_EQ(readFile(area / "files.bak"), kFilesBbs);
  // Removing an old size and adding a tag are reported separately, but the total counts pictures:
  // ALPS, DUNES, fjord and PORTRAIT make 4. SHUTTLE.GIF already carries its right tag [37x21x2],
  // so it gives no report and is not counted.
  EXPECT_EQ(run.screen,
            kBanner + backupLines("FILES.BAK") + announcement("FILES.BBS", "FILES") +
                report("ALPS.GIF", "(640x480) Removed") +
                report("ALPS.GIF", "[27x20x256] Appended to Line # 1 ") +
                report("DUNES.JPG", "[52x36] Appended to Line # 2 ") +
                report("fjord.gif", "320x200 Removed") +
                report("fjord.gif", "[45x23x16] Appended to Line # 1 ") +
                report("PORTRAIT.BMP", "[39x25x256] Added as Line # 3 ") +
                report("EARTH.GIF", "Skipped - Image Not Found!") + totals(4) + kMoved);

  // /F:B selects the same format as /F:BBS, and /K:N drops the backup lines from the screen.
  // EARTH.GIF is still reported because its picture is still absent.
  const RunOutput again = runPicdims(area.path(), {"files.bbs", "files", "/F:B", "/K:N"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(readFile(area / "files.bbs"), kFilesBbsTagged);
  EXPECT_EQ(again.screen, kBanner + announcement("FILES.BBS", "FILES") +
                              report("EARTH.GIF", "Skipped - Image Not Found!") + kNoChanges);
}

TEST(Formats, TagADescriptIonFromThePicturesBesideIt) {
  TempDir area;
  copyAreaPictures(area.path());
  writeFile(area / "files/descript.ion", kDescriptIon);
  // No disk directory: the pictures are looked for in the listing's folder.
  const RunOutput run = runPicdims(area.path(), {"files/descript.ion", "/F:d", "/K:N"});
  EXPECT_EQ(run.status, 0);
  // The tag of portrait.bmp goes in front of code 04, taking the place of one of the two spaces
  // there, and the bytes from 04 on stay as they were.
  EXPECT_EQ(readFile(area / "files/descript.ion"), kDescriptIonTagged);
  EXPECT_EQ(run.screen, kBanner + announcement("FILES/DESCRIPT.ION", "") +
                            report("beach day.jpg", "[52x36] Appended to Line # 1 ") +
                            report("alps.gif", "(640x480) Removed") +
                            report("alps.gif", "[27x20x256] Appended to Line # 1 ") +
                            report("portrait.bmp", "[39x25x256] Appended to Line # 1 ") +
                            report("fjord.gif", "[45x23x16] Appended to Line # 1 ") + totals(4) +
                            kMoved);

  const RunOutput again = runPicdims(area.path(), {"files/descript.ion", "/F:D", "/K:N"});
  EXPECT_EQ(readFile(area / "files/descript.ion"), kDescriptIonTagged);
  EXPECT_EQ(again.screen, kBanner + announcement("FILES/DESCRIPT.ION", "") + kNoChanges);
}

TEST(Formats, AnInputListChangesFormatFromLineToLine) {
  TempDir area;
  // This creates files/, which the DESCRIPT.ION below is written into.
  copyAreaPictures(area.path());
  // The same lines in each format: each is read by the format its line gives.
  const std::string gallery = joined({entryLine("ALPS.GIF", "Sunrise (640x480)")});
  // Here the tag is padded to the right: 7 letters, 27 spaces and 10 characters of tag give a
  // description of 44. The .bbs listings below get a single space instead, which shows which
  // format was applied.
  const std::string galleryTagged =
      joined({entryLine("ALPS.GIF", "Sunrise" + std::string(27, ' ') + "[27x20x256]")});
  writeFile(area / "one.lst", gallery);
  writeFile(area / "files.bbs", kFilesBbs);
  writeFile(area / "files/descript.ion", kDescriptIon);
  writeFile(area / "two.lst", gallery);
  writeFile(area / "three.bbs", "ALPS.GIF Sunrise (640x480)\n");
  writeFile(area / "four.bbs", "ALPS.GIF Sunrise (640x480)\n");
  // The order of these lines is part of the test. The first has no /F and so shows the starting
  // format, /F:C has to switch back after /F:D, and four.bbs must directly follow three.bbs to
  // inherit its /f:b.
  writeFile(area / "lists",
            "one.lst files\r\n"
            "files.bbs files /F:B\r\n"
            "files/descript.ion /F:D\r\n"
            "two.lst files /F:C\r\n"
            "three.bbs files /f:b\r\n"
            "four.bbs files\r\n");
  // /V:N quiets the reports, so the listings themselves are what is checked here.
  const RunOutput run = runPicdims(area.path(), {"@lists", "/K:N", "/V:N"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(area / "one.lst"), galleryTagged);
  EXPECT_EQ(readFile(area / "files.bbs"), kFilesBbsTagged);
  EXPECT_EQ(readFile(area / "files/descript.ion"), kDescriptIonTagged);
  EXPECT_EQ(readFile(area / "two.lst"), galleryTagged);
  EXPECT_EQ(readFile(area / "three.bbs"), "ALPS.GIF Sunrise [27x20x256]\n");
  EXPECT_EQ(readFile(area / "four.bbs"), "ALPS.GIF Sunrise [27x20x256]\n") << "the format carries over";
}

}  // namespace
}  // namespace picdims::testing
