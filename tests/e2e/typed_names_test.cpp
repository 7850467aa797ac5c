// Names that hold bytes no word keeps (codes above 122, control codes,
// "|" and "~"): the file opened is the one typed, never the one the shown
// word would name.
#include "e2e/run_helpers.h"
#include "support/pictures.h"

namespace picdims::testing {
namespace {

namespace fs = std::filesystem;

const std::string kEntry = entryLine("A.GIF", "picture");

TEST(TypedNames, OpenTheFileTypedAndLeaveTheOneTheShownWordNames) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string listing, decoyListing;  // typed, and as the shown word spells it
    std::string folder, decoyFolder;    // the same for the disk folder
    std::string inputList;              // the lines of the input list "lists~", if any
  };
  const Case cases[] = {
      {"dropped ending", {"dir1.lst~", "pics~"}, "dir1.lst~", "dir1.lst", "pics~", "pics", ""},
      {"codes above 122 and DEL",
       {"caf\xc3\xa9.lst", "pics\x7f"},
       "caf\xc3\xa9.lst",
       "caf.lst",
       "pics\x7f",
       "pics",
       ""},
      {"bar and braces", {"dir|1.lst", "{pics}"}, "dir|1.lst", "dir1.lst", "{pics}", "pics", ""},
      {"a line feed and a tab",
       {"dir\n1.lst", "pics\t"},
       "dir\n1.lst",
       "dir1.lst",
       "pics\t",
       "pics",
       ""},
      // The shown disk folder is empty, which would be the current folder.
      {"a folder name of dropped bytes only", {"dir1.lst", "~"}, "dir1.lst", "", "~", ".", ""},
      {"input list", {"@lists~"}, "dir1.lst~", "dir1.lst", "pics~", "pics", "dir1.lst~ pics~\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / c.folder);
    if (c.decoyFolder != ".") {
      fs::create_directory(dir / c.decoyFolder);
    }
    writeBytes(dir / c.folder / "A.GIF", gifHeader("GIF89a", 640, 480, 0xF7));
    writeBytes(dir / c.decoyFolder / "A.GIF", gifHeader("GIF89a", 320, 200, 0x80));
    writeFile(dir / c.listing, kEntry + "\r\n");
    if (!c.decoyListing.empty()) {
      writeFile(dir / c.decoyListing, kEntry + "\r\n");
    }
    if (!c.inputList.empty()) {
      writeFile(dir / "lists~", c.inputList);
      writeFile(dir / "lists", "dir1.lst pics\r\n");
    }
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("/K:N");
    const RunOutput run = runPicdims(dir.path(), arguments);
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_EQ(readFile(dir / c.listing), appended(kEntry, "[640x480x256]") + "\r\n") << run.screen;
    if (!c.decoyListing.empty()) {
      EXPECT_EQ(readFile(dir / c.decoyListing), kEntry + "\r\n");
    }
  }
}

TEST(TypedNames, ShowTheWordButAppendToTheLogTyped) {
  TempDir dir;
  writeFile(dir / "dir1.lst", kEntry + "\r\n");
  writeFile(dir / "run.log", "");
  RunOutput run = runPicdims(dir.path(), {"dir1.lst", "/L:run.log~", "/K:N"});
  EXPECT_EQ(readFile(dir / "run.log"), "");
  EXPECT_EQ(logBody(readFile(dir / "run.log~")),
            "Processing FileList 'DIR1.LST' using DiskDir ''\r\n" +
                report("A.GIF", "Skipped - Image Not Found!") + "No modifications made...\r\n");

  // A log name of dropped bytes only is still the file named, not picdims.log;
  // the message shows the word, which is empty.
  fs::create_directory(dir / "\xe9");
  run = runPicdims(dir.path(), {"dir1.lst", "/L:\xe9", "/K:N"});
  EXPECT_EQ(run.screen.substr(kBanner.size(),
                              run.screen.find("\r\n", kBanner.size()) + 2 - kBanner.size()),
            ">>>>> ERROR OPENING LOG FILE '' - LOG CANCELLED!\r\n");
  EXPECT_FALSE(fs::exists(dir / "picdims.log"));
}

}  // namespace
}  // namespace picdims::testing
