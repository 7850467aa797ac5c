// The log beside other users and other runs: a link planted under its name,
// a log that is the run's own input list or a listing, and two runs that
// append to one log at the same time.
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "e2e/run_helpers.h"
#include "support/as_user.h"
#include "support/pictures.h"

namespace picdims::testing {
namespace {

namespace fs = std::filesystem;

const std::string kEntry = entryLine("A.GIF", "picture");
const std::string kTagged = appended(kEntry, "[640x480x256]") + "\r\n";

// A folder with the picture A.GIF and the listings named, each of the one entry.
void prepareArea(const TempDir& dir, const std::vector<std::string>& listings) {
  writeBytes(dir / "A.GIF", gifHeader("GIF89a", 640, 480, 0xF7));
  for (const std::string& name : listings) {
    writeFile(dir / name, kEntry + "\r\n");
  }
}

std::string logRefused(const std::string& name) {
  return ">>>>> ERROR OPENING LOG FILE '" + name + "' - LOG CANCELLED!\r\n";
}

// The run as root, or as `user` (in a group of its own) when given.
RunOutput runAs(const fs::path& dir, const std::vector<std::string>& arguments,
                std::optional<uid_t> user) {
  StartedProgram program(dir, arguments, 0,
                         [user] { return !user || becomeUser(*user, *user, *user); });
  RunOutput run;
  run.status = program.wait();
  run.screen = program.screen();
  return run;
}

// In a folder that others may write to, picdims.log is a link to mid.log,
// which links to secret.log; the log is appended to only when the runner
// owns both links.
TEST(LogFile, FollowsOnlyLinksThatTheRunnerOwns) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give links to another user and to run as one";
  }
  constexpr uid_t kRoot = 0;
  constexpr uid_t kMember = 64031;
  struct Case {
    std::string name;
    uid_t firstOwner, secondOwner;
    std::optional<uid_t> runner;  // root when none
    bool followed;
  };
  const Case cases[] = {
      {"root's own links", kRoot, kRoot, std::nullopt, true},
      {"a link planted by another user", kMember, kRoot, std::nullopt, false},
      {"a planted link further on", kRoot, kMember, std::nullopt, false},
      {"a user's own links", kMember, kMember, kMember, true},
      {"root's links for another runner", kRoot, kRoot, kMember, false},
  };
  const std::string secret = "not for the log\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    prepareArea(dir, {"dir1"});
    ASSERT_EQ(::chmod((dir / "dir1").c_str(), 0666), 0);
    writeFile(dir / "secret.log", secret);
    ASSERT_EQ(::chmod((dir / "secret.log").c_str(), 0666), 0);
    fs::create_symlink("secret.log", dir / "mid.log");
    fs::create_symlink("mid.log", dir / "picdims.log");
    ASSERT_EQ(::lchown((dir / "picdims.log").c_str(), c.firstOwner, c.firstOwner), 0);
    ASSERT_EQ(::lchown((dir / "mid.log").c_str(), c.secondOwner, c.secondOwner), 0);

    const RunOutput run = runAs(dir.path(), {"dir1", "/L", "/K:N"}, c.runner);
    const std::string placed = "[640x480x256] Appended to Line # 1 ";
    const std::string work =
        announcement("DIR1", "") + report("A.GIF", placed) + totals(1) + kMoved;
    if (c.followed) {
      EXPECT_EQ(run.screen, kBanner + work);
      EXPECT_EQ(logBody(readFile(dir / "secret.log").substr(secret.size())),
                "Processing FileList 'DIR1' using DiskDir ''\r\n" + report("A.GIF", placed) +
                    "Total modifications:  1 \r\n");
    } else {
      EXPECT_EQ(run.screen, kBanner + logRefused("PICDIMS.LOG") + work);
      EXPECT_EQ(readFile(dir / "secret.log"), secret);
    }
    EXPECT_EQ(readFile(dir / "dir1"), kTagged) << "the run goes on";
    EXPECT_TRUE(fs::is_symlink(dir / "picdims.log"));
  }
}

// A log that is the file the run reads its work from is refused before a
// line is written; one that is the listing of an input-list line ends the
// logging when that listing's turn comes, and the listing gets no log line.
TEST(LogFile, IsNeverTheInputListNorAListingOfTheRun) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string inputList;      // the lines of in.lst
    std::string refusedAs;      // the log's name in the message
    std::string refusedBefore;  // the screen text the message comes before
  };
  const Case cases[] = {
      {"the input list", {"@in.lst", "/L:in.lst"}, "dir1\r\n", "IN.LST", "Processing"},
      {"the input list by a link",
       {"@in.lst", "/L:link.log"},
       "dir1\r\n",
       "LINK.LOG",
       "Processing"},
      {"the listing", {"dir1", "/L:dir1"}, "", "DIR1", "Processing"},
      {"the listing of an input-list line",
       {"@in.lst", "/L:dir2"},
       "dir1\r\ndir2\r\ndir3\r\n",
       "DIR2",
       "Processing FileList 'dir2'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    prepareArea(dir, {"dir1", "dir2", "dir3"});
    writeFile(dir / "in.lst", c.inputList);
    fs::create_symlink("in.lst", dir / "link.log");
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("/K:N");
    RunSettings settings;
    settings.timeoutSeconds = 10;  // a log fed to its own input list would never end
    const RunOutput run = runPicdims(dir.path(), arguments, settings);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1) << "a cancelled log";
    const std::size_t refusal = run.screen.find(logRefused(c.refusedAs));
    if (refusal == std::string::npos) {
      ADD_FAILURE() << "no refusal in " << run.screen.substr(0, 4096);
      continue;
    }
    EXPECT_EQ(run.screen.find(">>>>>", refusal + 1), std::string::npos) << run.screen;
    EXPECT_LT(refusal, run.screen.find(c.refusedBefore)) << run.screen;
    EXPECT_EQ(readFile(dir / "in.lst"), c.inputList);
    EXPECT_EQ(readFile(dir / "dir1"), kTagged);
  }
  // The listing that is the log is worked on as it stands: when it comes
  // first, not even the log's header goes into it, and nothing after it is logged.
  TempDir dir;
  prepareArea(dir, {"dir1", "run.log"});
  writeFile(dir / "in.lst", "run.log\r\ndir1\r\n");
  const RunOutput run = runPicdims(dir.path(), {"@in.lst", "/L:run.log", "/K:N"});
  EXPECT_EQ(run.screen.substr(0, kBanner.size() + logRefused("RUN.LOG").size()),
            kBanner + logRefused("RUN.LOG"));
  EXPECT_EQ(readFile(dir / "run.log"), kTagged);
  EXPECT_EQ(readFile(dir / "dir1"), kTagged);
}

// A log under the name of a job's backup or work file would be replaced or
// removed with its lines when that file takes its name: it is given up, as
// a log that is the listing is, when the job's listing has been opened.
TEST(LogFile, UnderTheNameOfABackupOrWorkFileIsGivenUpWhenTheJobStarts) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string refusedAs;
    std::string backup;  // screen lines of the backup
  };
  const Case cases[] = {
      {"the backup", {"dir1", "/L:dir1.bak"}, "DIR1.BAK", backupLines("DIR1.BAK")},
      {"the work file", {"dir1", "/L:dir1.tmp", "/K:N"}, "DIR1.TMP", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    prepareArea(dir, {"dir1"});
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("/V:N");
    const RunOutput run = runPicdims(dir.path(), arguments);
    EXPECT_EQ(run.status, 1) << "a cancelled log";
    EXPECT_EQ(run.screen,
              kBanner + logRefused(c.refusedAs) + c.backup + announcement("DIR1", "") + kMoved);
    EXPECT_EQ(readFile(dir / "dir1"), kTagged);
  }
  // A listing that cannot be opened makes neither: the log stays.
  TempDir dir;
  const RunOutput run = runPicdims(dir.path(), {"nosuch", "/L:nosuch.bak"});
  EXPECT_EQ(run.screen.find(logRefused("NOSUCH.BAK")), std::string::npos) << run.screen;
  EXPECT_NE(readFile(dir / "nosuch.bak").find("ERROR OPENING FILE LIST"), std::string::npos);
}

// Two input-list runs, started together, append the lines of many large
// listings (each far more than the log's buffer) to one log: every entry
// line stands under the heading of its own listing.
TEST(LogFile, TwoRunsSharingALogKeepEachListingsLinesTogether) {
  constexpr int kListings = 6;
  constexpr int kEntries = 3000;
  TempDir dir;
  for (const char run : {'a', 'b'}) {
    std::string inputList;
    for (int listing = 0; listing < kListings; ++listing) {
      const std::string name = std::string(1, run) + std::to_string(listing);
      std::string text;
      for (int entry = 0; entry < kEntries; ++entry) {
        char picture[16];
        std::snprintf(picture, sizeof picture, "%c%d%06d.GIF", run - 'a' + 'A', listing, entry);
        text += entryLine(picture, "missing picture") + "\r\n";
      }
      writeFile(dir / name, text);
      inputList += name + "\r\n";
    }
    writeFile(dir / (std::string(1, run) + ".lst"), inputList);
  }
  {
    StartedProgram first(dir.path(), {"@a.lst", "/L:shared.log", "/K:N", "/V:N"});
    StartedProgram second(dir.path(), {"@b.lst", "/L:shared.log", "/K:N", "/V:N"});
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
  }
  std::istringstream log(readFile(dir / "shared.log"));
  std::string line;
  std::string listing;  // the listing whose heading came last, as in "A0"
  int entryLines = 0;
  int misplaced = 0;
  while (std::getline(log, line)) {
    const std::string heading = "Processing FileList '";
    if (line.starts_with(heading)) {
      // Listing a0 has the pictures A0...
      listing = line.substr(heading.size(), 2);
      listing[0] = static_cast<char>(listing[0] - 'a' + 'A');
    } else if (line.find("Skipped - Image Not Found!") != std::string::npos) {
      ++entryLines;
      misplaced += line.substr(0, 2) != listing;
    }
  }
  EXPECT_EQ(entryLines, 2 * kListings * kEntries);
  EXPECT_EQ(misplaced, 0);
}

}  // namespace
}  // namespace picdims::testing
