// A dry run end to end: it shows what a real run shows, less the backup and
// replacement lines, plus the diff of each listing that a real run replaces;
// and it leaves the area, bytes and times, as it found it.
#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "e2e/run_helpers.h"
#include "support/pictures.h"

namespace picdims::testing {
namespace {

namespace fs = std::filesystem;

// Every file and folder under `root` with its bytes and modification time,
// the root's own time included.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const fs::path& root) {
  auto timeOf = [](const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
  };
  std::map<std::string, std::pair<std::string, std::int64_t>> files;
  files["."] = {"", timeOf(root)};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string bytes = entry.is_regular_file() ? readFile(entry.path()) : "";
    files[fs::relative(entry.path(), root).string()] = {bytes, timeOf(entry.path())};
  }
  return files;
}

// What `diff -u` shows of the change from `before` to `after`, lines taken
// without their CR, under the header a dry run gives the listing `name`.
std::string unifiedDiff(const fs::path& before, const fs::path& after, const std::string& name) {
  const std::string command =
      "diff -u --strip-trailing-cr '" + before.string() + "' '" + after.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    text.append(buffer, n);
  }
  ::pclose(pipe);
  if (text.empty()) {
    return text;
  }
  std::string shown = "--- " + name + "\r\n+++ " + name + " (new)\r\n";
  std::size_t at = text.find('\n', text.find('\n') + 1) + 1;  // past diff's own header
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    shown += text.substr(at, end - at) + "\r\n";
    at = end + 1;
  }
  return shown;
}

// The board a gallery keeps: banner, include line, headings with blank lines
// between them, a framed heading, an early "|", an empty continuation line
// and the closing end-of-text byte; its pictures in files/.
void makeGallery(const fs::path& area, const std::string& name) {
  fs::create_directories(area / "files");
  const std::pair<const char*, const char*> pictures[] = {
      {"gif_256.gif", "alps.gif"},  {"jpeg_baseline.jpg", "dunes.jpg"},
      {"gif_16.gif", "fjord.gif"},  {"bmp_8.bmp", "portrait.bmp"},
      {"gif_2.gif", "shuttle.gif"}, {"jpeg_progressive.jpg", "nebula.jpg"},
  };
  for (const auto& [fixture, picture] : pictures) {
    copyPicture(fixture, area / "files" / picture, fs::copy_options::skip_existing);
  }
  writeFile(area / name, joined({"=====[  The Gallery - Conference 3  ]=====",
                                 "",
                                 "%C:\\PCB\\DIR\\NOTICE",
                                 "",
                                 "Landscapes",
                                 "----------",
                                 entryLine("ALPS.GIF", "Sunrise over the Alps"),
                                 continuationLine("scanned from a print (640x480)"),
                                 entryLine("DUNES.JPG", "Sand dunes at noon [1024X768]"),
                                 entryLine("FJORD.GIF", "Norwegian fjord"),
                                 continuationLine("More in FJ.ZIP"),
                                 "",
                                 "|  PEOPLE AND FACES  |",
                                 entryLine("PORTRAIT.BMP", "Old family portrait"),
                                 "          | see PORTRAIT.TXT",
                                 entryLine("PORTRAIT.TXT", "Notes"),
                                 "",
                                 "Space",
                                 "-----",
                                 entryLine("SHUTTLE.GIF", "Shuttle launch [37x21x2]"),
                                 entryLine("NEBULA.JPG", "Orion nebula"),
                                 continuationLine("200mm lens"),
                                 std::string(31, ' ') + "| ",
                                 entryLine("EARTH.GIF", "not on the disk"),
                                 "",
                                 "-- 9 files --"}) +
                             "\x1a");
}

// A listing long enough to have its pictures probed ahead, with a tag to put
// in place every 40 entries.
void makeLongListing(const fs::path& area, const std::string& name) {
  fs::create_directories(area / "files");
  copyPicture("gif_2.gif", area / "files" / "p.gif", fs::copy_options::skip_existing);
  std::vector<std::string> lines = {"Long listing", ""};
  for (int i = 0; i < 4000; ++i) {
    const std::string number = std::to_string(i);
    lines.push_back(i % 40 == 7 ? entryLine("P.GIF", "picture " + number)
                                : entryLine("F" + number + ".ZIP", "archive number " + number));
    if (i % 3 == 0) {
      lines.push_back(continuationLine("more about " + number));
    }
  }
  writeFile(area / name, joined(lines));
}

// `screen` of a real run with the dry run's banner, its backup lines left out
// and each replacement line taken by the diff in `diffs`, in order.
std::string dryRunScreenOf(std::string screen, const std::vector<std::string>& diffs) {
  if (screen.starts_with(kBanner)) {
    screen.replace(0, kBanner.size(), kDryRunBanner);
  }
  for (std::size_t at; (at = screen.find("Making Backup File '")) != std::string::npos;) {
    screen.erase(at, screen.find("Done!\r\n\r\n", at) + 9 - at);
  }
  std::size_t from = 0;
  for (const std::string& diff : diffs) {
    const std::size_t at = screen.find(kMoved, from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no replacement line for a diff";
      return screen;
    }
    screen.replace(at, kMoved.size(), diff + "\r\n");
    from = at + diff.size() + 2;
  }
  EXPECT_EQ(screen.find(kMoved, from), std::string::npos) << "a replacement without its diff";
  return screen;
}

TEST(DryRun, ShowsTheChangesARealRunThenMakesAndLeavesEveryFileAsItWas) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::size_t dryRunAt;               // where --dry-run stands among the arguments
    std::vector<std::string> listings;  // as named on the command line or in the input list
    // The listings a real run replaces: file, and name as shown.
    std::vector<std::pair<std::string, std::string>> changed;
  };
  const Case cases[] = {
      {"a gallery, logged",
       {"gallery.lst", "files", "/L"},
       0,
       {"gallery.lst"},
       {{"gallery.lst", "GALLERY.LST"}}},
      {"a gallery, quietly",
       {"gallery.lst", "files", "/V:N", "/K:N"},
       4,
       {"gallery.lst"},
       {{"gallery.lst", "GALLERY.LST"}}},
      {"an input list of a long listing, an unchanged one and the gallery",
       {"@lists", "/L:run.log"},
       1,
       {"long.lst", "same.lst", "gallery.lst"},
       {{"long.lst", "long.lst"}, {"gallery.lst", "gallery.lst"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir area, saved;
    makeGallery(area.path(), "gallery.lst");
    makeLongListing(area.path(), "long.lst");
    writeFile(area / "same.lst", joined({"Nothing to tag", entryLine("A.ZIP", "an archive")}));
    writeFile(area / "lists", "long.lst files\r\nsame.lst\r\ngallery.lst files\r\n");
    // Times well in the past, so that any write would show.
    for (const auto& entry : fs::recursive_directory_iterator(area.path())) {
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(50));
    }
    fs::last_write_time(area.path(), fs::file_time_type::clock::now() - std::chrono::hours(50));
    const auto before = snapshot(area.path());

    std::vector<std::string> dryArguments = c.arguments;
    dryArguments.insert(dryArguments.begin() + static_cast<std::ptrdiff_t>(c.dryRunAt),
                        "--dry-run");
    const RunOutput dry = runPicdims(area.path(), dryArguments);
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(snapshot(area.path()), before) << "a dry run writes nothing";

    for (const std::string& listing : c.listings) {
      fs::copy_file(area / listing, saved / listing);
    }
    const RunOutput real = runPicdims(area.path(), c.arguments);
    EXPECT_EQ(real.status, 0);
    std::vector<std::string> diffs;
    for (const auto& [listing, shown] : c.changed) {
      diffs.push_back(unifiedDiff(saved / listing, area / listing, shown));
      EXPECT_FALSE(diffs.back().empty()) << listing << " is to change";
    }
    EXPECT_NE(snapshot(area.path()), before) << "the real run has changed the listings";
    EXPECT_EQ(dry.screen, dryRunScreenOf(real.screen, diffs));
  }
}

TEST(DryRun, AloneShowsTheUsageText) {
  TempDir area;
  const RunOutput usage = runPicdims(area.path(), {"--help"});
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--dry-run"}, {"--dry-run", " "}, {"--dry-run", "-h"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const RunOutput run = runPicdims(area.path(), arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.screen, kDryRunBanner + usage.screen.substr(kBanner.size()));
  }
  EXPECT_TRUE(entriesOf(area.path()).empty());
}

}  // namespace
}  // namespace picdims::testing
