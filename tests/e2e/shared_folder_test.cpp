// Safe beside other writers: a second run on the same listing, another
// program that renames, rewrites or appends to the listing while a run works
// on it, a link planted under the work file's name, a signal that ends a run
// over an input list, kills at any moment, a log that cannot be written, and
// a run by a member of the listing's group. Each run is held halfway through
// by not reading its screen, and let go once the other writer is done.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "e2e/run_helpers.h"
#include "support/as_user.h"
#include "support/pictures.h"
#include "support/unnamed_files.h"

namespace picdims::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTag = "[27x20x256]";

// How a run is started: as whom, and on what kind of file system.
struct Start {
  bool withoutUnnamedFiles = false;  // O_TMPFILE refused
  std::optional<uid_t> user;         // run as this user, in `group` too
  gid_t group = 0;
};

// The program started in a folder with its screen on a small pipe that is
// read only when asked, so that the run stops halfway once the pipe is full.
class HeldRun {
 public:
  HeldRun(const fs::path& dir, const std::vector<std::string>& arguments, const Start& start = {})
      : program_(dir, arguments, 4096, [start] {
          if (start.user && !becomeUser(*start.user, *start.user, start.group)) {
            return false;
          }
          return !start.withoutUnnamedFiles || refuseUnnamedFiles();
        }) {}

  // Waits until the run is stopped writing to its full screen; false when it
  // ended first or did not stop within a minute.
  bool waitUntilHeld() {
    const Clock::time_point deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      if (isWritingTheScreen()) {
        return true;
      }
      if (program_.hasEnded()) {
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Reads until `text` has appeared on the screen or the run has ended.
  bool readUntil(const std::string& text) { return program_.readUntil(text, Clock::now() + 120s); }

  void signal(int number) { program_.signal(number); }

  // Reads the rest of the screen, waits for the end and returns the exit
  // status (128 + signal when a signal ended it).
  int finish() { return program_.wait(); }

  const std::string& screen() const { return program_.screen(); }

 private:
  // Whether the main thread waits in a write to standard output.
  bool isWritingTheScreen() const {
    const std::string call = readFile("/proc/" + std::to_string(program_.pid()) + "/syscall");
    return call.starts_with(std::to_string(SYS_write) + " 0x1 ");
  }

  StartedProgram program_;
};

// A listing whose first entry gets a tag, followed by `missing` entries of
// pictures that are not there: each of those is a line on the screen, which
// is what holds the run. With the listing the run makes of it.
struct Listing {
  std::string before, after;
};
Listing heldListing(int missing, int first = 0) {
  const std::string mount = entryLine("MOUNT.GIF", "Mount Rainier at dawn");
  Listing listing;
  listing.before = mount + " (320x200)\r\n";
  listing.after = appended(mount, kTag) + "\r\n";
  for (int i = first; i < first + missing; ++i) {
    const std::string line = entryLine(pictureName(i), "picture " + std::to_string(i)) + "\r\n";
    listing.before += line;
    listing.after += line;
  }
  return listing;
}

void preparePictures(const fs::path& dir) {
  fs::create_directories(dir / "pics");
  copyPicture("gif_256.gif", dir / "pics" / "mount.gif");
}

void writeInPlace(const fs::path& path, const std::string& bytes, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | flags);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

const std::string kReplacing = kMoving + "FAILED!\r\n\r\n";
std::string leftIn(const std::string& list, const std::string& work) {
  return ">>>>> ERROR REPLACING FILE LIST '" + list + "' - NEW LIST LEFT IN '" + work + "'\r\n";
}

TEST(SharedFolder, ASecondRunSkipsTheListingTheFirstHoldsAtOnce) {
  TempDir dir;
  preparePictures(dir.path());
  const Listing listing = heldListing(6000);
  writeFile(dir / "DIR1", listing.before);

  HeldRun first(dir.path(), {"DIR1", "pics"});
  ASSERT_TRUE(first.waitUntilHeld());
  RunSettings settings;
  settings.timeoutSeconds = 20;
  const RunOutput second = runPicdims(dir.path(), {"DIR1", "pics"}, settings);
  EXPECT_FALSE(second.timedOut) << "a held listing is never waited on";
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.screen, kBanner + announcement("DIR1", "PICS") +
                               ">>>>> ERROR OPENING FILE LIST 'DIR1' - SKIPPING LIST!\r\n")
      << "no backup is made of a held listing";
  // The first run's copy takes its name only when the listing is replaced.
  EXPECT_FALSE(fs::exists(dir / "DIR1.bak")) << "the second run makes no backup";

  EXPECT_EQ(first.finish(), 0);
  EXPECT_NE(first.screen().find(kMoving + "Done!\r\n"), std::string::npos);
  EXPECT_TRUE(readFile(dir / "DIR1") == listing.after);
  EXPECT_TRUE(readFile(dir / "DIR1.bak") == listing.before);
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"DIR1", "DIR1.bak", "pics"}));
}

// Another program changes the listing while the run is held; whatever it
// wrote stays, and the run leaves what it made in the work file.
TEST(SharedFolder, AListingChangedDuringTheRunKeepsTheOtherWritersBytes) {
  const Listing listing = heldListing(6000);  // more than one read of the listing
  const std::string newEntry = entryLine("NEWFILE.ZIP", "Uploaded during the run") + "\r\n";
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> change;
    std::string expected;  // the listing after the run
    bool workFileWhole;    // the work file is what the run makes of the old listing
  };
  const Case cases[] = {
      {"renamed over",
       [&](const fs::path& dir) {
         writeFile(dir / "NEW", listing.before + newEntry);
         fs::rename(dir / "NEW", dir / "DIR1");
       },
       listing.before + newEntry, true},
      {"rewritten in place with an entry before the others",
       [&](const fs::path& dir) { writeInPlace(dir / "DIR1", newEntry + listing.before, O_TRUNC); },
       newEntry + listing.before, false},
      {"appended to", [&](const fs::path& dir) { writeInPlace(dir / "DIR1", newEntry, O_APPEND); },
       listing.before + newEntry, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    preparePictures(dir.path());
    writeFile(dir / "DIR1", listing.before);
    HeldRun run(dir.path(), {"DIR1", "pics", "/K:N"});
    ASSERT_TRUE(run.waitUntilHeld());
    c.change(dir.path());
    EXPECT_EQ(run.finish(), 1);
    const std::string& screen = run.screen();
    const std::string ending = kReplacing + leftIn("DIR1", "DIR1.TMP");
    ASSERT_GE(screen.size(), ending.size());
    EXPECT_EQ(screen.substr(screen.size() - ending.size()), ending);
    EXPECT_TRUE(readFile(dir / "DIR1") == c.expected) << "the other writer's bytes are lost";
    ASSERT_TRUE(fs::exists(dir / "DIR1.tmp"));
    if (c.workFileWhole) {
      EXPECT_TRUE(readFile(dir / "DIR1.tmp") == listing.after);
    }
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"DIR1", "DIR1.tmp", "pics"}));
  }
}

// The work file kept after Escape or a failed replacement holds the listing's
// text: no one may read it who may not read the listing.
TEST(SharedFolder, AKeptWorkFileHasNoPermissionTheListingLacks) {
  const Listing listing = heldListing(3000);
  const mode_t umaskBefore = ::umask(022);
  struct Case {
    std::string name;
    mode_t listingMode;
    bool escape;  // otherwise the listing is appended to while the run is held
    mode_t expected;
  };
  const Case cases[] = {
      {"escape, listing 0600", 0600, true, 0600},
      {"changed listing 0640", 0640, false, 0640},
      {"changed listing 0666, umask 022", 0666, false, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    preparePictures(dir.path());
    writeFile(dir / "DIR1", listing.before);
    ASSERT_EQ(::chmod((dir / "DIR1").c_str(), c.listingMode), 0);
    std::string screen;
    if (c.escape) {
      const RunOutput run = runPicdims(dir.path(), {"DIR1", "pics", "/K:N"},
                                       {.standardInput = std::string(1, '\x1b')});
      EXPECT_EQ(run.status, 3);
      screen = run.screen;
    } else {
      HeldRun run(dir.path(), {"DIR1", "pics", "/K:N"});
      ASSERT_TRUE(run.waitUntilHeld());
      writeInPlace(dir / "DIR1", "\r\n", O_APPEND);
      EXPECT_EQ(run.finish(), 1);
      screen = run.screen();
    }
    ASSERT_TRUE(fs::exists(dir / "DIR1.tmp")) << screen;
    EXPECT_EQ(modeOf(dir / "DIR1.tmp"), c.expected);
  }
  ::umask(umaskBefore);
}

// The backup copy, made before the run is held, takes its name only right
// before the listing is replaced: a listing that another program changes
// meanwhile is not replaced, and its backup stays as it stood (where there
// was none, the copy takes the name); a copy that cannot take the name
// leaves the listing unreplaced.
TEST(SharedFolder, TheBackupTakesItsNameOnlyRightBeforeTheListingIsReplaced) {
  const Listing listing = heldListing(6000);
  const std::string older = "the backup of an earlier night\r\n";
  const std::string newEntry = entryLine("NEWFILE.ZIP", "Uploaded during the run") + "\r\n";
  struct Case {
    std::string name;
    bool olderBackup;
    std::function<void(const fs::path& dir)> change;
    std::string expectedListing;
  };
  const Case cases[] = {
      {"appended to, with an older backup", true,
       [&](const fs::path& dir) { writeInPlace(dir / "DIR1", newEntry, O_APPEND); },
       listing.before + newEntry},
      {"appended to, with no backup yet", false,
       [&](const fs::path& dir) { writeInPlace(dir / "DIR1", newEntry, O_APPEND); },
       listing.before + newEntry},
      {"a folder made under the backup's name", false,
       [](const fs::path& dir) { fs::create_directory(dir / "DIR1.bak"); }, listing.before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    preparePictures(dir.path());
    writeFile(dir / "DIR1", listing.before);
    if (c.olderBackup) {
      writeFile(dir / "DIR1.bak", older);
    }
    HeldRun run(dir.path(), {"DIR1", "pics"});
    ASSERT_TRUE(run.waitUntilHeld());
    EXPECT_EQ(fs::exists(dir / "DIR1.bak"), c.olderBackup) << "the copy has no name yet";
    c.change(dir.path());
    EXPECT_EQ(run.finish(), 1);
    const std::string& screen = run.screen();
    const std::string ending = kReplacing + leftIn("DIR1", "DIR1.TMP");
    ASSERT_GE(screen.size(), ending.size());
    EXPECT_EQ(screen.substr(screen.size() - ending.size()), ending);
    EXPECT_TRUE(readFile(dir / "DIR1") == c.expectedListing);
    if (fs::is_directory(dir / "DIR1.bak")) {
      EXPECT_TRUE(fs::is_empty(dir / "DIR1.bak"));
      EXPECT_TRUE(readFile(dir / "DIR1.tmp") == listing.after);
    } else {
      EXPECT_TRUE(readFile(dir / "DIR1.bak") == (c.olderBackup ? older : listing.before));
    }
    EXPECT_EQ(entriesOf(dir.path()),
              (std::vector<std::string>{"DIR1", "DIR1.bak", "DIR1.tmp", "pics"}));
  }
}

// SIGTERM while the run is held, with the backup copy made but not named:
// a backup that stands stays as it was, a missing one is the copy, and no
// copy is left under a temporary name (on a file system without unnamed
// files the copy has one all along).
TEST(SharedFolder, ASignalLeavesTheBackupThatStandsOrNamesTheCopyAndNoTemporaryName) {
  const Listing listing = heldListing(6000);
  const std::string older = "the backup of an earlier night\r\n";
  std::vector<bool> withoutUnnamedFiles = {false};
  if (canRefuseUnnamedFiles()) {
    withoutUnnamedFiles.push_back(true);
  }
  for (const bool refused : withoutUnnamedFiles) {
    for (const bool olderBackup : {true, false}) {
      SCOPED_TRACE(std::string(refused ? "named copies" : "unnamed copies") +
                   (olderBackup ? ", an older backup" : ", no backup yet"));
      TempDir dir;
      preparePictures(dir.path());
      writeFile(dir / "DIR1", listing.before);
      if (olderBackup) {
        writeFile(dir / "DIR1.bak", older);
      }
      Start start;
      start.withoutUnnamedFiles = refused;
      HeldRun run(dir.path(), {"DIR1", "pics"}, start);
      ASSERT_TRUE(run.waitUntilHeld());
      const std::size_t names = entriesOf(dir.path()).size();
      // DIR1, pics, an older backup; a named copy and work file on top.
      EXPECT_EQ(names, (olderBackup ? 3u : 2u) + (refused ? 2u : 0u));
      run.signal(SIGTERM);
      EXPECT_EQ(run.finish(), 128 + SIGTERM);

      EXPECT_TRUE(readFile(dir / "DIR1") == listing.before);
      EXPECT_TRUE(readFile(dir / "DIR1.bak") == (olderBackup ? older : listing.before));
      // A work file that has its name from the start keeps it, as after Escape.
      std::vector<std::string> expected = {"DIR1", "DIR1.bak", "pics"};
      if (refused) {
        expected.insert(expected.begin() + 2, "DIR1.tmp");
      }
      EXPECT_EQ(entriesOf(dir.path()), expected);
    }
  }
}

// A user who may write the folder swaps the work file's name for a link to a
// file of root's while root's run is held: that file must stay as it was.
TEST(SharedFolder, ALinkPlantedUnderTheWorkFileNameChangesNothingThroughIt) {
  const Listing listing = heldListing(3000);
  struct Case {
    std::string name;
    bool withoutUnnamedFiles;
    int status;
    std::string screenEnding;
    std::string expected;  // the listing after the run
    std::vector<std::string> names;
  };
  const std::vector<std::string> allNames = {"DIR1", "DIR1.tmp", "SECRET", "pics"};
  std::vector<Case> cases = {
      {"unnamed work file", false, 0, kMoving + "Done!\r\n\r\n", listing.after, allNames},
  };
  if (canRefuseUnnamedFiles()) {
    cases.push_back(
        {"named work file, on a file system without unnamed files", true, 1,
         kReplacing + ">>>>> ERROR REPLACING FILE LIST 'DIR1' - NEW LIST DISCARDED!\r\n",
         listing.before, allNames});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    preparePictures(dir.path());
    writeFile(dir / "DIR1", listing.before);
    ::chmod((dir / "DIR1").c_str(), 0644);
    writeFile(dir / "SECRET", "root's own bytes\r\n");
    ::chmod((dir / "SECRET").c_str(), 0600);
    Start start;
    start.withoutUnnamedFiles = c.withoutUnnamedFiles;
    HeldRun run(dir.path(), {"DIR1", "pics", "/K:N"}, start);
    ASSERT_TRUE(run.waitUntilHeld());
    EXPECT_EQ(fs::exists(dir / "DIR1.tmp"), c.withoutUnnamedFiles);
    fs::remove(dir / "DIR1.tmp");
    fs::create_symlink("SECRET", dir / "DIR1.tmp");
    EXPECT_EQ(run.finish(), c.status);

    const std::string& screen = run.screen();
    ASSERT_GE(screen.size(), c.screenEnding.size());
    EXPECT_EQ(screen.substr(screen.size() - c.screenEnding.size()), c.screenEnding);
    EXPECT_EQ(readFile(dir / "SECRET"), "root's own bytes\r\n");
    EXPECT_EQ(modeOf(dir / "SECRET"), 0600u);
    EXPECT_EQ(fs::symlink_status(dir / "DIR1").type(), fs::file_type::regular);
    EXPECT_EQ(modeOf(dir / "DIR1"), 0644u);
    EXPECT_TRUE(readFile(dir / "DIR1") == c.expected);
    EXPECT_TRUE(fs::is_symlink(dir / "DIR1.tmp")) << "the planted link is not the run's";
    EXPECT_EQ(entriesOf(dir.path()), c.names);
  }
}

// A user who may write the board swaps the listing's folder for a link to a
// folder of their choosing while the run is held: the listing, now in
// area.real, is not replaced, and the work file, the whole new listing, is
// written nowhere, neither into that folder nor where its name no longer
// leads.
TEST(SharedFolder, AFolderSwappedForALinkReceivesNothingOfTheRun) {
  const Listing listing = heldListing(3000);
  const std::string theirs = "the swapper's own listing\r\n";
  const std::string discarded =
      kReplacing + ">>>>> ERROR REPLACING FILE LIST 'AREA/DIR1' - NEW LIST DISCARDED!\r\n";
  std::vector<bool> withoutUnnamedFiles = {false};
  if (canRefuseUnnamedFiles()) {
    withoutUnnamedFiles.push_back(true);
  }
  for (const bool named : withoutUnnamedFiles) {
    SCOPED_TRACE(named ? "named work file" : "unnamed work file");
    TempDir dir;
    preparePictures(dir.path());
    fs::create_directories(dir / "area");
    fs::create_directories(dir / "elsewhere");
    writeFile(dir / "area" / "DIR1", listing.before);
    writeFile(dir / "elsewhere" / "DIR1", theirs);
    Start start;
    start.withoutUnnamedFiles = named;
    HeldRun run(dir.path(), {"area/DIR1", "pics", "/K:N"}, start);
    ASSERT_TRUE(run.waitUntilHeld());
    fs::rename(dir / "area", dir / "area.real");
    fs::create_directory_symlink("elsewhere", dir / "area");
    EXPECT_EQ(run.finish(), 1);

    const std::string& screen = run.screen();
    ASSERT_GE(screen.size(), discarded.size());
    EXPECT_EQ(screen.substr(screen.size() - discarded.size()), discarded);
    EXPECT_EQ(entriesOf(dir / "elsewhere"), std::vector<std::string>{"DIR1"});
    EXPECT_EQ(readFile(dir / "elsewhere" / "DIR1"), theirs);
    EXPECT_EQ(entriesOf(dir / "area.real"), std::vector<std::string>{"DIR1"});
    EXPECT_TRUE(readFile(dir / "area.real" / "DIR1") == listing.before);
  }
}

// SIGTERM while an input list is worked through: every listing replaced
// before it is in the log, and so is what the listing at hand had logged.
TEST(SharedFolder, ASignalDuringAnInputListLeavesEveryReplacedListingInTheLog) {
  TempDir dir;
  preparePictures(dir.path());
  constexpr int kListings = 40;
  std::string jobs;
  std::vector<Listing> listings;
  for (int i = 0; i < kListings; ++i) {
    const std::string name = "dir" + std::to_string(i) + ".lst";
    listings.push_back(heldListing(60, i * 60));
    writeFile(dir / name, listings.back().before);
    jobs += name + " pics\r\n";
  }
  writeFile(dir / "jobs", jobs);

  HeldRun run(dir.path(), {"@jobs", "/K:N", "/L:run.log"});
  ASSERT_TRUE(run.waitUntilHeld());
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 128 + SIGTERM);

  // The lines each listing logs.
  const auto logOf = [](int i) {
    std::string log = "Processing FileList 'dir" + std::to_string(i) +
                      ".lst' using DiskDir 'pics'\r\n" + report("MOUNT.GIF", "(320x200) Removed") +
                      report("MOUNT.GIF", kTag + " Appended to Line # 1 ");
    for (int p = i * 60; p < i * 60 + 60; ++p) {
      log += report(pictureName(p), "Skipped - Image Not Found!");
    }
    return log + "Total modifications:  1 \r\n";
  };
  int replaced = 0;
  while (replaced < kListings &&
         readFile(dir / ("dir" + std::to_string(replaced) + ".lst")) == listings[replaced].after) {
    ++replaced;
  }
  ASSERT_GT(replaced, 0) << "no listing was replaced before the signal";
  ASSERT_LT(replaced, kListings) << "the run ended before the signal";
  EXPECT_TRUE(readFile(dir / ("dir" + std::to_string(replaced) + ".lst")) ==
              listings[replaced].before);
  std::string expected;
  for (int i = 0; i < replaced; ++i) {
    expected += logOf(i);
  }
  const std::string log = readFile(dir / "run.log");
  const std::string body = logBody(log);
  ASSERT_GE(body.size(), expected.size()) << log;
  EXPECT_EQ(body.substr(0, expected.size()), expected);
  // Then whole lines of the listing at hand, as far as it got.
  const std::string rest = body.substr(expected.size());
  EXPECT_EQ(rest, logOf(replaced).substr(0, rest.size()));
  EXPECT_TRUE(rest.empty() || rest.ends_with("\r\n")) << "a line cut in half";
}

// Kills at random moments, a few of them while the backup is written: no
// run leaves a file of its own behind but a whole backup.
TEST(SharedFolder, AKilledRunLeavesNoStrayFile) {
  TempDir dir;
  preparePictures(dir.path());
  std::string text;
  const std::string line = entryLine("ARCHIVE.ZIP", "An archive of the board") + "\r\n";
  text.reserve(48u << 20);
  while (text.size() < (48u << 20)) {
    text += line;
  }
  const Listing listing{text + heldListing(0).before, text + heldListing(0).after};
  const std::string making = "Making Backup File 'DIR1.BAK'... ";
  std::mt19937 random(std::random_device{}());
  int duringBackup = 0;
  for (int kill = 0; kill < 10; ++kill) {
    writeFile(dir / "DIR1", listing.before);
    fs::remove(dir / "DIR1.bak");
    {
      HeldRun run(dir.path(), {"DIR1", "pics", "/V:N"});
      ASSERT_TRUE(run.readUntil(making));
      std::this_thread::sleep_for(std::chrono::milliseconds(
          std::uniform_int_distribution<int>(0, kill < 6 ? 30 : 600)(random)));
      run.signal(SIGKILL);
      run.finish();
      if (run.screen().find(making + "Done!") == std::string::npos) {
        ++duringBackup;
      }
    }
    SCOPED_TRACE("kill " + std::to_string(kill));
    for (const std::string& name : entriesOf(dir.path())) {
      EXPECT_TRUE(name == "DIR1" || name == "DIR1.bak" || name == "pics") << name << " is left";
    }
    if (fs::exists(dir / "DIR1.bak")) {
      EXPECT_TRUE(readFile(dir / "DIR1.bak") == listing.before) << "a torn backup";
    }
  }
  EXPECT_GT(duringBackup, 0) << "no kill came while the backup was written";

  // The next run finds nothing to clear away.
  writeFile(dir / "DIR1", listing.before);
  const RunOutput run = runPicdims(dir.path(), {"DIR1", "pics", "/V:N"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"DIR1", "DIR1.bak", "pics"}));
  EXPECT_TRUE(readFile(dir / "DIR1") == listing.after);
}

TEST(SharedFolder, ALogThatCannotBeWrittenIsCancelledOnceAndTheRunGoesOn) {
  TempDir dir;
  writeFile(dir / "dir1", "A\r\n");
  writeFile(dir / "dir2", "B\r\n");
  writeFile(dir / "jobs", "dir1\r\ndir2\r\n");
  const RunOutput run = runPicdims(dir.path(), {"@jobs", "/K:N", "/L:/dev/full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.screen, kBanner + announcement("dir1", "") + kNoChanges +
                            ">>>>> ERROR WRITING LOG FILE '/DEV/FULL' - LOG CANCELLED!\r\n" +
                            announcement("dir2", "") + kNoChanges);
}

// Run by a member of the listing's group who is not its owner: the replaced
// listing keeps its group and mode; the owner is the runner, who may not
// give the file away. Run by root: owner, group and mode are all kept.
TEST(SharedFolder, AReplacedListingKeepsItsGroupWhenTheRunnerMaySetIt) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the program as another user";
  }
  constexpr uid_t kUser = 64021;
  constexpr gid_t kGroup = 64022;
  constexpr uid_t kOwner = 64023;
  struct Case {
    std::string name;
    std::optional<uid_t> runner;
    uid_t owner, expectedOwner;
  };
  const Case cases[] = {
      {"a member of the group", kUser, 0, kUser},
      {"root", std::nullopt, kOwner, kOwner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    preparePictures(dir.path());
    const Listing listing = heldListing(0);
    writeFile(dir / "DIR1", listing.before);
    ASSERT_EQ(::chown((dir / "DIR1").c_str(), c.owner, kGroup), 0);
    ASSERT_EQ(::chmod((dir / "DIR1").c_str(), 0664), 0);
    Start start;
    start.user = c.runner;
    start.group = kGroup;
    HeldRun run(dir.path(), {"DIR1", "pics", "/K:N", "/V:N"}, start);
    EXPECT_EQ(run.finish(), 0);
    EXPECT_NE(run.screen().find(kMoving + "Done!"), std::string::npos) << run.screen();
    EXPECT_EQ(readFile(dir / "DIR1"), listing.after);
    struct stat status {};
    ASSERT_EQ(::stat((dir / "DIR1").c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, kGroup);
    EXPECT_EQ(status.st_uid, c.expectedOwner);
    EXPECT_EQ(status.st_mode & 07777, 0664u);
  }
}

// A listing whose owner gave it set-user and set-group bits: a file the
// runner owns (the backup always, the new listing where the runner may not
// give it away) never takes a bit that would run the owner's bytes as the
// runner, or in a group that is not the listing's.
TEST(SharedFolder, AFileTheRunnerOwnsTakesNoSetUserOrSetGroupBitOfTheListing) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the program as another user";
  }
  constexpr uid_t kUser = 64021;
  constexpr gid_t kGroup = 64022;
  constexpr uid_t kOwner = 64023;
  struct Case {
    std::string name;
    std::optional<uid_t> runner;
    mode_t listingMode;
    uid_t expectedOwner;
    mode_t expectedMode, backupMode;
  };
  const Case cases[] = {
      {"root", std::nullopt, 06755, kOwner, 06755, 0755},
      {"a member of the group", kUser, 06775, kUser, 02775, 0775},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    preparePictures(dir.path());
    const Listing listing = heldListing(0);
    writeFile(dir / "DIR1", listing.before);
    ASSERT_EQ(::chown((dir / "DIR1").c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(::chmod((dir / "DIR1").c_str(), c.listingMode), 0);
    Start start;
    start.user = c.runner;
    start.group = kGroup;
    HeldRun run(dir.path(), {"DIR1", "pics", "/V:N"}, start);
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(readFile(dir / "DIR1"), listing.after) << run.screen();
    EXPECT_EQ(readFile(dir / "DIR1.bak"), listing.before);
    struct stat status {};
    ASSERT_EQ(::stat((dir / "DIR1").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, c.expectedOwner);
    EXPECT_EQ(status.st_gid, kGroup);
    EXPECT_EQ(status.st_mode & 07777, c.expectedMode);
    ASSERT_EQ(::stat((dir / "DIR1.bak").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, c.runner.value_or(0));
    EXPECT_EQ(status.st_mode & 07777, c.backupMode);
  }
}

}  // namespace
}  // namespace picdims::testing
