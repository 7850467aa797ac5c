// A dry run end to end: it shows what a real run shows, less the backup and
// replacement lines, plus the diff of each listing that a real run replaces;
// and it leaves the area, bytes and times, as it found it.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <map>

#include "e2e/format_areas.h"
#include "e2e/gallery.h"
#include "e2e/run_helpers.h"
#include "support/pictures.h"
#include "support/unnamed_files.h"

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

// The output of `command`, run by the shell.
std::string outputOf(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    text.append(buffer, n);
  }
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return text;
}

// What `diff -u` shows of the change from `before` to `after`, every line of
// the texts with its own line end, under the header a dry run gives the
// listing `name`.
std::string unifiedDiff(const fs::path& before, const fs::path& after, const std::string& name) {
  const std::string text =
      outputOf("diff -u '" + before.string() + "' '" + after.string() + "'; test $? -le 1");
  if (text.empty()) {
    return text;
  }
  const std::size_t body = text.find('\n', text.find('\n') + 1) + 1;  // past diff's own header
  return "--- " + name + "\n+++ " + name + " (new)\n" + text.substr(body);
}

// What `patch` makes of `listing` with the diff that a dry run's `screen`
// shows under the name `name`.
std::string patched(const fs::path& listing, const std::string& screen, const std::string& name,
                    const fs::path& scratch) {
  const std::size_t from = screen.find("--- " + name + "\n");
  EXPECT_NE(from, std::string::npos) << "no diff of " << name;
  // Up to the header of the next listing's diff, if any.
  std::size_t next = from;
  do {
    next = screen.find("\n--- ", next + 1);
  } while (next != std::string::npos &&
           screen.compare(screen.find('\n', next + 1) + 1, 4, "+++ ") != 0);
  writeFile(scratch / "diff", screen.substr(from, next == std::string::npos ? next : next + 1 - from));
  fs::copy_file(listing, scratch / "listing", fs::copy_options::overwrite_existing);
  outputOf("patch -s '" + (scratch / "listing").string() + "' '" + (scratch / "diff").string() +
           "'");
  return readFile(scratch / "listing");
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

// A listing of some 100,000 lines, its pictures far apart: entries with old
// tags to remove, bare "|" lines that go, a stretch in LF line ends, a record
// of many continuation lines, and a last line without a line end.
void makeLargeListing(const fs::path& area, const std::string& name) {
  fs::create_directories(area / "files");
  copyPicture("gif_2.gif", area / "files" / "p.gif", fs::copy_options::skip_existing);
  std::string text = "Large listing\r\n\r\n";
  for (int i = 0; i < 60000; ++i) {
    const std::string number = std::to_string(i);
    const char* end = i >= 30000 && i < 30100 ? "\n" : "\r\n";
    text += (i % 997 == 5 ? entryLine("P.GIF", "picture (320x200) " + number)
                          : entryLine("F" + number + ".ZIP", "archive " + number)) +
            end;
    if (i % 2 == 0) {
      text += continuationLine("more about " + number) + end;
    }
    if (i % 1999 == 6) {
      text += std::string(31, ' ') + "|" + end;
    }
    if (i == 40000) {
      for (int k = 0; k < 5000; ++k) {
        text += continuationLine("line " + std::to_string(k) + " of a long record") + "\r\n";
      }
    }
  }
  writeFile(area / name, text + "-- end --");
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
      {"a gallery in LF",
       {"gallerylf.lst", "files"},
       2,
       {"gallerylf.lst"},
       {{"gallerylf.lst", "GALLERYLF.LST"}}},
      {"a large listing", {"large.lst", "files", "/V:N"}, 0, {"large.lst"},
       {{"large.lst", "LARGE.LST"}}},
      {"an input list of a long listing, an unchanged one and the gallery",
       {"@lists", "/L:run.log"},
       1,
       {"long.lst", "same.lst", "gallery.lst"},
       {{"long.lst", "long.lst"}, {"gallery.lst", "gallery.lst"}}},
      {"an input list of the three formats",
       {"@formats"},
       1,
       {"files.bbs", "files/descript.ion", "gallery.lst"},
       {{"files.bbs", "files.bbs"},
        {"files/descript.ion", "files/descript.ion"},
        {"gallery.lst", "gallery.lst"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir area, saved;
    makeGallery(area.path(), "gallery.lst");
    makeGallery(area.path(), "gallerylf.lst", "\n");
    makeLongListing(area.path(), "long.lst");
    makeLargeListing(area.path(), "large.lst");
    writeFile(area / "same.lst", joined({"Nothing to tag", entryLine("A.ZIP", "an archive")}));
    writeFile(area / "lists", "long.lst files\r\nsame.lst\r\ngallery.lst files\r\n");
    copyAreaPictures(area.path());
    writeFile(area / "files.bbs", kFilesBbs);
    writeFile(area / "files/descript.ion", kDescriptIon);
    writeFile(area / "formats",
              "files.bbs files /F:B\r\nfiles/descript.ion /F:D\r\ngallery.lst files /F:C\r\n");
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
      fs::create_directories((saved / listing).parent_path());
      fs::copy_file(area / listing, saved / listing);
    }
    const RunOutput real = runPicdims(area.path(), c.arguments);
    EXPECT_EQ(real.status, 0);
    std::vector<std::string> diffs;
    for (const auto& [listing, shown] : c.changed) {
      diffs.push_back(unifiedDiff(saved / listing, area / listing, shown));
      EXPECT_FALSE(diffs.back().empty()) << listing << " is to change";
      TempDir scratch;
      EXPECT_EQ(patched(saved / listing, dry.screen, shown, scratch.path()),
                readFile(area / listing))
          << "patch with the dry run's diff gives what the real run wrote";
    }
    EXPECT_NE(snapshot(area.path()), before) << "the real run has changed the listings";
    EXPECT_EQ(dry.screen, dryRunScreenOf(real.screen, diffs));
  }
}

// In a child about to become the program: /tmp is a small file system of
// its own, in a mount namespace of its own, full but for `room` bytes (of
// which a sanitizer's runtime may take its share).
bool fillTemporaryFolder(off_t room) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=1m") != 0) {
    return false;
  }
  const int fd = ::open("/tmp/filler", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  char block[4096] = {};
  off_t size = 0;
  for (ssize_t n = 0; fd >= 0 && (n = ::write(fd, block, sizeof block)) > 0;) {
    size += n;
  }
  return errno == ENOSPC && ::ftruncate(fd, size - room) == 0;
}

// A dry run with a full /tmp holds the new text in memory from the first
// write /tmp has no room for, and shows the same changes; when memory cannot
// hold it either, it says so for that listing and goes on with the next.
TEST(DryRun, WithAFullTemporaryFolderShowsTheChangesFromMemory) {
  TempDir area;
  makeLongListing(area.path(), "long.lst");  // some 280 KB
  writeFile(area / "same.lst", joined({"Nothing to tag", entryLine("A.ZIP", "an archive")}));
  writeFile(area / "lists", "long.lst files\r\nsame.lst\r\n");
  const std::vector<std::string> arguments = {"--dry-run", "@lists"};
  const RunOutput plain = runPicdims(area.path(), arguments);
  ASSERT_EQ(plain.status, 0);
  const std::size_t diffAt = plain.screen.find("--- long.lst\n");
  const std::size_t nextAt = plain.screen.find("Processing FileList 'same.lst'");
  ASSERT_LT(diffAt, nextAt) << plain.screen;
  std::string notShown = plain.screen;
  notShown.replace(diffAt, nextAt - diffAt,
                   ">>>>> ERROR KEEPING NEW FILE LIST 'long.lst' - CHANGES NOT SHOWN!\r\n");

  struct Case {
    std::string name;
    bool withoutMemoryFiles;
    int status;
    std::string screen;
  };
  const Case cases[] = {
      {"room for a part of the text", false, 0, plain.screen},
      {"and no memory file", true, 1, notShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.withoutMemoryFiles && !canRefuseUnnamedFiles()) {
      continue;
    }
    StartedProgram run(area.path(), arguments, 0, [&c] {
      return fillTemporaryFolder(128 * 1024) && (!c.withoutMemoryFiles || refuseMemoryFiles());
    });
    const int status = run.wait();
    if (status == 126) {
      GTEST_SKIP() << "needs root to mount a small /tmp in a mount namespace of its own";
    }
    EXPECT_EQ(status, c.status);
    const std::string& screen = run.screen();
    EXPECT_TRUE(screen == c.screen)
        << "the screen ends in "
        << screen.substr(screen.size() - std::min<std::size_t>(screen.size(), 2500));
  }
  EXPECT_EQ(entriesOf(area.path()),
            (std::vector<std::string>{"files", "lists", "long.lst", "same.lst"}));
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
