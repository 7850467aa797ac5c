// The backup of a listing: the copy is made before the listing is worked on
// but takes the backup's name only right before the listing is replaced, so
// a run that replaces nothing leaves the backup of an earlier run as it was;
// a listing written while it is copied fails the backup; and a signal while a
// copy stands under a temporary name leaves no such name behind.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <thread>
#include <tuple>

#include "e2e/gallery.h"
#include "e2e/run_helpers.h"
#include "support/pictures.h"
#include "support/unnamed_files.h"

namespace picdims::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTag = "[27x20x256]";
const std::string kOlderBackup = "the backup of an earlier night\r\n";

// Every name in `dir` with its bytes, inode and modification time, and the
// folder's own time: what any write, new name or removal changes.
using Snapshot = std::map<std::string, std::tuple<std::string, ino_t, std::int64_t>>;
Snapshot snapshot(const fs::path& dir) {
  auto entry = [](const fs::path& path, bool withBytes) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return std::make_tuple(withBytes ? readFile(path) : std::string(), status.st_ino,
                           std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec);
  };
  Snapshot files;
  files["."] = entry(dir, false);
  for (const auto& found : fs::directory_iterator(dir)) {
    files[found.path().filename().string()] = entry(found.path(), found.is_regular_file());
  }
  return files;
}

// Sets every time in `dir` well in the past, so that a write shows in a time.
void ageFolder(const fs::path& dir) {
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(50);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    fs::last_write_time(entry.path(), past);
  }
  fs::last_write_time(dir, past);
}

// The gallery as it is kept, in CR LF, and an LF copy of it, whose lines
// stay in LF.
TEST(Backup, TwoRunsOverTheGalleryLeaveTheFirstRunsBackupAndTheSecondWritesNothing) {
  std::string inCrLf;  // the CR LF gallery after its first run
  for (const std::string lineEnd : {"\r\n", "\n"}) {
    SCOPED_TRACE(lineEnd == "\n" ? "LF" : "CR LF");
    TempDir area;
    makeGallery(area.path(), "gallery.lst", lineEnd);
    writeFile(area / "gallery.bak", kOlderBackup);
    const std::string before = readFile(area / "gallery.lst");

    const RunOutput first = runPicdims(area.path(), {"gallery.lst", "files"});
    EXPECT_EQ(first.status, 0);
    EXPECT_NE(first.screen.find(kMoved), std::string::npos);
    const std::string after = readFile(area / "gallery.lst");
    EXPECT_NE(after, before);
    if (lineEnd == "\r\n") {
      inCrLf = after;
    } else {
      // The same lines as the CR LF gallery gets, each ending in LF.
      std::string inLf;
      const std::size_t endOfText = inCrLf.find('\x1a');
      for (std::size_t at = 0; at < inCrLf.size(); ++at) {
        if (inCrLf.compare(at, 2, "\r\n") != 0 || at >= endOfText) {
          inLf += inCrLf[at];
        }
      }
      EXPECT_EQ(after, inLf);
    }
    EXPECT_TRUE(readFile(area / "gallery.bak") == before) << "the backup of the listing as it was";

    ageFolder(area.path());
    const Snapshot settled = snapshot(area.path());
    const RunOutput second = runPicdims(area.path(), {"gallery.lst", "files"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.screen.substr(0, kBanner.size() + backupLines("GALLERY.BAK").size()),
              kBanner + backupLines("GALLERY.BAK"));
    EXPECT_NE(second.screen.find(kNoChanges), std::string::npos);
    EXPECT_EQ(second.screen.find(kMoving), std::string::npos);
    EXPECT_EQ(snapshot(area.path()), settled) << "the second run writes, names or removes nothing";
    EXPECT_TRUE(readFile(area / "gallery.bak") == before) << "still the first run's backup";
  }
}

TEST(Backup, AJobThatReplacesNoListingLeavesTheBackupThatStandsAndMakesAMissingOne) {
  const std::string mount = entryLine("MOUNT.GIF", "Mount Rainier at dawn");
  const std::string tagged = mount + " (320x200)\r\n";
  const std::string untagged = entryLine("MOUNT.ZIP", "Not a picture") + "\r\n";
  struct Case {
    std::string name;
    std::string listing;
    std::string keys;                              // standard input
    std::function<void(const fs::path&)> prepare;  // more in the folder
    int status;
    std::string screenEnding;
    std::vector<std::string> names;  // besides DIR1, DIR1.bak and pics
  };
  const Case cases[] = {
      {"nothing to change", untagged, "", {}, 0, kNoChanges, {}},
      {"Escape", tagged, "\x1b", {}, 3,
       "\r\n>>>>> USER ABORT <<<<< PROCESSING TERMINATED...\r\n", {"DIR1.tmp"}},
      {"no work file",
       tagged,
       "",
       [](const fs::path& dir) { fs::create_directory(dir / "DIR1.tmp"); },
       1,
       ">>>>> ERROR OPENING TEMP FILE 'DIR1.TMP' - SKIPPING LIST!\r\n",
       {"DIR1.tmp"}},
  };
  for (const Case& c : cases) {
    for (const bool older : {true, false}) {
      SCOPED_TRACE(c.name + (older ? ", an older backup" : ", no backup yet"));
      TempDir dir;
      fs::create_directories(dir / "pics");
      copyPicture("gif_256.gif", dir / "pics" / "mount.gif");
      writeFile(dir / "DIR1", c.listing);
      if (older) {
        writeFile(dir / "DIR1.bak", kOlderBackup);
      }
      if (c.prepare) {
        c.prepare(dir.path());
      }

      const RunOutput run = runPicdims(dir.path(), {"DIR1", "pics"}, {.standardInput = c.keys});

      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.screen.substr(0, kBanner.size() + backupLines("DIR1.BAK").size()),
                kBanner + backupLines("DIR1.BAK"));
      ASSERT_GE(run.screen.size(), c.screenEnding.size());
      EXPECT_EQ(run.screen.substr(run.screen.size() - c.screenEnding.size()), c.screenEnding);
      EXPECT_EQ(readFile(dir / "DIR1"), c.listing);
      EXPECT_EQ(readFile(dir / "DIR1.bak"), older ? kOlderBackup : c.listing);
      std::vector<std::string> names = {"DIR1", "DIR1.bak", "pics"};
      names.insert(names.end(), c.names.begin(), c.names.end());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(entriesOf(dir.path()), names);
    }
  }

  // A job that replaces the listing replaces its backup too.
  TempDir dir;
  fs::create_directories(dir / "pics");
  copyPicture("gif_256.gif", dir / "pics" / "mount.gif");
  writeFile(dir / "DIR1", tagged);
  writeFile(dir / "DIR1.bak", kOlderBackup);
  const RunOutput run = runPicdims(dir.path(), {"DIR1", "pics", "/V:N"});
  EXPECT_EQ(run.screen, kBanner + backupLines("DIR1.BAK") + announcement("DIR1", "PICS") + kMoved);
  EXPECT_EQ(readFile(dir / "DIR1"), appended(mount, kTag) + "\r\n");
  EXPECT_EQ(readFile(dir / "DIR1.bak"), tagged);
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"DIR1", "DIR1.bak", "pics"}));
}

// In a child about to become the program: `folder` is read-only, in a mount
// namespace of its own (as a listing on a disc would be).
bool makeReadOnly(const fs::path& folder) {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// The area's listing is a link to a listing on a read-only disc: the backup
// and the work file can be made beside the link, but the listing cannot be
// replaced, so the backup of an earlier night must stay as it was.
TEST(Backup, AListingThatCannotBeReplacedLeavesTheBackupThatStands) {
  const std::string mount = entryLine("MOUNT.GIF", "Mount Rainier at dawn");
  const std::string tagged = mount + " (320x200)\r\n";
  TempDir dir;
  fs::create_directories(dir / "pics");
  fs::create_directories(dir / "disc");
  copyPicture("gif_256.gif", dir / "pics" / "mount.gif");
  writeFile(dir / "disc" / "DIR1", tagged);
  fs::create_symlink("disc/DIR1", dir / "DIR1");
  writeFile(dir / "DIR1.bak", kOlderBackup);
  const fs::path disc = dir / "disc";
  StartedProgram run(dir.path(), {"DIR1", "pics", "/V:N"}, 0, [disc] { return makeReadOnly(disc); });
  const int status = run.wait();
  if (status == 126) {
    GTEST_SKIP() << "needs root to mount a read-only folder in a mount namespace of its own";
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(run.screen(), kBanner + backupLines("DIR1.BAK") + announcement("DIR1", "PICS") +
                              kMoving + "FAILED!\r\n\r\n" +
                              ">>>>> ERROR REPLACING FILE LIST 'DIR1' - NEW LIST LEFT IN "
                              "'DIR1.TMP'\r\n");
  EXPECT_EQ(readFile(dir / "disc" / "DIR1"), tagged);
  EXPECT_EQ(readFile(dir / "DIR1.tmp"), appended(mount, kTag) + "\r\n");
  EXPECT_EQ(readFile(dir / "DIR1.bak"), kOlderBackup) << "the backup of an earlier night";
  EXPECT_EQ(entriesOf(dir.path()),
            (std::vector<std::string>{"DIR1", "DIR1.bak", "DIR1.tmp", "disc", "pics"}));
}

// strace widens a moment of the run: `injection` (an -e inject= argument)
// delays the system call it names, which is traced (to nowhere) so that it
// can be. The program runs as the process the test started, so signals sent
// to it reach the program itself. With `withoutUnnamedFiles` it runs as on
// a file system without unnamed files.
const char* const kStrace = "/usr/bin/strace";

std::function<bool()> underStrace(const std::string& injection,
                                  const std::vector<std::string>& arguments,
                                  bool withoutUnnamedFiles = false) {
  return [injection, arguments, withoutUnnamedFiles]() -> bool {
    if (withoutUnnamedFiles && !refuseUnnamedFiles()) {
      return false;
    }
    // LeakSanitizer, in a build that has it, cannot work in a traced program.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0").c_str(),
             1);
    const std::string call = injection.substr(0, injection.find(':'));
    std::vector<std::string> all = {"-D", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                                    "-e", "inject=" + injection, PICDIMS_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    execProgram(kStrace, all);
  };
}

// A listing of `lines` entries of pictures that are not there.
std::string missingPictures(int lines) {
  std::string listing;
  for (int i = 0; i < lines; ++i) {
    listing += entryLine(pictureName(i), "picture " + std::to_string(i)) + "\r\n";
  }
  return listing;
}

// An editor saves the listing in place while its backup is copied, which
// strace makes slow: the copy holds part old, part new lines and must not
// count as a backup, and the older backup stays.
TEST(Backup, AListingSavedInPlaceWhileItIsCopiedFailsTheBackup) {
  if (::access(kStrace, X_OK) != 0) {
    GTEST_SKIP() << "needs strace to hold the copy halfway";
  }
  TempDir dir;
  // More than one step of the copy (4 MiB), so that part is copied before the save.
  const std::string listing = missingPictures(110000);
  ASSERT_GT(listing.size(), 5u << 20);
  writeFile(dir / "DIR1", listing);
  writeFile(dir / "DIR1.bak", kOlderBackup);
  const std::vector<std::string> arguments = {"DIR1"};
  StartedProgram run(dir.path(), {}, 0,
                     underStrace("copy_file_range:delay_exit=600000", arguments));
  ASSERT_TRUE(run.readUntil("Making Backup File 'DIR1.BAK'... ", Clock::now() + 60s));
  std::this_thread::sleep_for(200ms);  // within the first step of the copy
  std::string saved = listing;
  saved.replace(0, 4, "SAVE");
  saved.replace(saved.size() - 6, 4, "SAVE");
  {
    const int fd = ::open((dir / "DIR1").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, saved.data(), saved.size(), 0), static_cast<ssize_t>(saved.size()));
    ::close(fd);
  }
  EXPECT_EQ(run.wait(), 1);
  EXPECT_EQ(run.screen().substr(0, 400),
            kBanner + "Making Backup File 'DIR1.BAK'... FAILED!\r\n\r\n" +
                ">>>>> ERROR MAKING BACKUP 'DIR1.BAK' - SKIPPING LIST!\r\n");
  EXPECT_TRUE(readFile(dir / "DIR1.bak") == kOlderBackup);
  EXPECT_TRUE(readFile(dir / "DIR1") == saved) << "the editor's save stays";
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"DIR1", "DIR1.bak"}));
}

// SIGTERM right after a file is named under a temporary name to be renamed
// over the backup or the listing (strace holds the run there): the signal
// waits for the rename, so the file stands under its own name or not at all,
// and the backup takes its name only with the listing's replacement.
// Without unnamed files the backup copy has a temporary name while it is
// written, which the signal removes.
TEST(Signals, BetweenNamingAFileAndItsRenameLeaveNoTemporaryName) {
  if (::access(kStrace, X_OK) != 0) {
    GTEST_SKIP() << "needs strace to hold the run between the two calls";
  }
  const std::string mount = entryLine("MOUNT.GIF", "Mount Rainier at dawn");
  const std::string before = mount + " (320x200)\r\n";
  const std::string after = appended(mount, kTag) + "\r\n";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string injection;  // holds the run while a temporary name stands
    bool withoutUnnamedFiles;
    std::string listing;  // after the run
    std::string backup;
  };
  const std::string naming = "linkat:delay_exit=800000";
  std::vector<Case> cases = {
      // The signal acts once both the backup and the listing have their names.
      {"the backup and the listing", {"DIR1", "pics"}, naming, false, after, before},
      {"the listing", {"DIR1", "pics", "/K:N"}, naming, false, after, kOlderBackup},
  };
  if (canRefuseUnnamedFiles()) {
    cases.push_back({"the backup copy, named while it is written",
                     {"DIR1", "pics"},
                     "copy_file_range:delay_exit=800000",
                     true,
                     before,
                     kOlderBackup});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "pics");
    copyPicture("gif_256.gif", dir / "pics" / "mount.gif");
    writeFile(dir / "DIR1", before);
    writeFile(dir / "DIR1.bak", kOlderBackup);
    StartedProgram run(dir.path(), {}, 0,
                       underStrace(c.injection, c.arguments, c.withoutUnnamedFiles));
    const std::vector<std::string> own = {"DIR1", "DIR1.bak", "pics"};
    const Clock::time_point deadline = Clock::now() + 60s;
    while (entriesOf(dir.path()) == own && !run.hasEnded() && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(entriesOf(dir.path()), own) << "no temporary name was seen";
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 128 + SIGTERM);
    EXPECT_EQ(readFile(dir / "DIR1"), c.listing);
    EXPECT_EQ(readFile(dir / "DIR1.bak"), c.backup);
    EXPECT_EQ(entriesOf(dir.path()), own);
  }
}

}  // namespace
}  // namespace picdims::testing
