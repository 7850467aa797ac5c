// Durability and bad input: a listing killed mid-run is always either its old
// or its whole new self; a full disk during the work file, the backup or the
// replacement loses no byte of the listing and gives the documented messages;
// and hostile names and contents neither hang nor crash the program nor touch
// anything outside its folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "e2e/run_helpers.h"
#include "support/pictures.h"

namespace picdims::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Standard input is an empty pipe: no key is ever waiting.
RunSettings within(int timeoutSeconds) {
  RunSettings settings;
  settings.timeoutSeconds = timeoutSeconds;
  return settings;
}

// Compares large texts without printing them whole.
void expectSameBytes(const std::string& actual, const std::string& expected,
                     const std::string& what) {
  if (actual == expected) {
    return;
  }
  // The four-iterator form stops at the end of the shorter text, so when one text is only the
  // beginning of the other, the difference reported is the shorter one's length.
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const std::size_t at = static_cast<std::size_t>(a - actual.begin());
  // Shows up to 80 bytes before the difference and up to 80 from it on: a difference at byte 200
  // prints bytes 120 to 279. The start is never past the difference, which lies within both texts
  // or at the end of one, so substr cannot throw.
  const std::size_t from = at < 80 ? 0 : at - 80;
  ADD_FAILURE() << what << ": " << actual.size() << " bytes instead of " << expected.size()
                << ", first difference at byte " << at
                << "\n  actual:   " << ::testing::PrintToString(actual.substr(from, 160))
                << "\n  expected: " << ::testing::PrintToString(expected.substr(from, 160));
}

// Runs a system tool such as /bin/mount with its output discarded; no shell.
int runTool(const std::vector<std::string>& arguments) {
  // After the fork the child points its own standard output and error at /dev/null and becomes the
  // tool, while the parent goes on to wait for it. The first argument is the program's path and
  // the rest are handed to it unchanged.
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    execProgram(arguments.front(), {arguments.begin() + 1, arguments.end()});
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A tool ended by a signal gives 128 plus the signal number, as in a shell: signal 9 gives 137.
  // Zero therefore means just one thing, a normal exit with success, which is what SmallDisk tests
  // for.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The pictures the kill and disk-full listings name, with the tags they get.
struct Picture {
  // The name as the listing spells it, in capitals; writePictureSet may put the file on disk in
  // lower case.
  std::string name;
  // The file among the test pictures that is copied under that name.
  std::string fixture;
  // The tag a run must append for this picture: width, height and, for the GIF and BMP pictures
  // here, the number of colours.
  std::string tag;
};
// The order matters. pictureListing starts with the first entry, so tests that add
// pictureListing(1) expect reports about MOUNT.GIF with the tag of kPictureSet[0].
const Picture kPictureSet[] = {
    {"MOUNT.GIF", "gif_256.gif", "[27x20x256]"}, {"LAKE.GIF", "gif_16.gif", "[45x23x16]"},
    {"CHART.BMP", "bmp_8.bmp", "[39x25x256]"},   {"BEACH.JPG", "jpeg_baseline.jpg", "[52x36]"},
    {"ICONS.BMP", "bmp_4.bmp", "[35x19x16]"},
};

// The pictures under lower-case names, or under the names the listing gives.
void writePictureSet(const fs::path& dir, bool exactCase = false) {
  fs::create_directories(dir);
  for (const Picture& picture : kPictureSet) {
    std::string name = picture.name;
    // By default the disk holds mount.gif where the listing says MOUNT.GIF, so a test passes only
    // if the program finds pictures regardless of case.
    if (!exactCase) {
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    copyPicture(picture.fixture, dir / name);
  }
}

// A listing of `count` picture entries, each with an old tag at the end, and
// the listing a full run makes of it: the old tag gone and the new one
// appended so that it ends in column 78.
std::pair<std::string, std::string> pictureListing(int count) {
  std::string before;
  std::string after;
  for (int i = 0; i < count; ++i) {
    // The pictures repeat in turn: entries 0, 5 and 10 all name MOUNT.GIF. A set of five files
    // thus serves a listing of any length.
    const Picture& picture = kPictureSet[i % std::size(kPictureSet)];
    // The running number makes the entries differ, so a lost, doubled or swapped entry shows up
    // when the whole listing is compared.
    const std::string text = "Upload " + std::to_string(i + 1) + " of the week";
    before += entryLine(picture.name, text + " (320x200)") + "\r\n";
    // The expected line is built from the text without the old tag. As it ends in column 78 and
    // the line end adds two bytes, an entry takes 80 bytes in the new listing.
    after += appended(entryLine(picture.name, text), picture.tag) + "\r\n";
  }
  return {before, after};
}

// The listing is killed at random moments, some anywhere in the run, some
// once the replacement has begun. It must hold its old or its whole new
// content every time.
TEST(Durability, KilledRunLeavesTheOldOrTheWholeNewListing) {
  TempDir dir;
  writePictureSet(dir / "pics", true);
  // At 80 bytes an entry the new listing comes to 16,000,000 bytes, so a listing written in place
  // would have plenty of points at which a kill leaves it half done.
  const auto [original, result] = pictureListing(200000);
  const std::vector<std::string> arguments = {"DIR1", "pics", "/V:N"};
  const std::string done = kMoving + "Done!";

  // One full run first, to learn how long the run takes and how long after
  // the replacement is announced the new listing takes the old one's place.
  writeFile(dir / "DIR1", original);
  // A rename puts a different file under the name DIR1, and with it a different inode number. That
  // shows the moment of replacement from outside, without reading the listing. A failed stat gives
  // 0, which also differs from the old number.
  const auto inode = [&dir] {
    struct stat status {};
    return ::stat((dir / "DIR1").c_str(), &status) == 0 ? status.st_ino : 0;
  };
  const ino_t oldInode = inode();
  // Taken before the program is started, so the run time measured below includes its start-up, as
  // the random delays of the kills do.
  const Clock::time_point start = Clock::now();
  StartedProgram full(dir.path(), arguments);
  ASSERT_TRUE(full.readUntil(kMoving, start + std::chrono::seconds(300)));
  const Clock::time_point announced = Clock::now();
  // Polls without sleeping, since the replacement may take far less time than the shortest sleep.
  // The 30 seconds bound the loop in case the inode never changes.
  while (inode() == oldInode && Clock::now() < announced + std::chrono::seconds(30)) {
  }
  const Clock::duration replacementTime = Clock::now() - announced;
  ASSERT_EQ(full.wait(), 0);
  const Clock::duration runTime = Clock::now() - start;
  ASSERT_NE(full.screen().find(done), std::string::npos);
  expectSameBytes(readFile(dir / "DIR1"), result, "listing after a full run");

  // The seed is printed so that the same delays can be drawn again; where in the run a kill lands
  // still depends on the speed of the machine.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::printf("kill test: seed %u, run %.3f s, replacement %.6f s\n", seed,
              std::chrono::duration<double>(runTime).count(),
              std::chrono::duration<double>(replacementTime).count());

  // Twelve kills anywhere in the run, eight once the replacement has begun.
  constexpr int kKills = 20;
  int before = 0;
  int duringOld = 0;
  int duringNew = 0;
  int after = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    // Clears what the previous kill left, such as a work file or a backup, so that the checks
    // below see only traces of this run. The pictures stay, as they are only read.
    for (const std::string& name : entriesOf(dir.path())) {
      if (name != "pics") {
        fs::remove(dir / name);
      }
    }
    writeFile(dir / "DIR1", original);
    StartedProgram run(dir.path(), arguments);
    if (kill < 12) {
      // Drawn from zero to the measured length of a full run: with a run of 3 s the kill comes
      // between 0 and 3 s after the start. A run faster than the measured one may already be over
      // by then.
      std::uniform_int_distribution<long long> delay(0, runTime.count());
      run.readFor(Clock::duration(delay(random)));
    } else {
      // Waits for the announcement with a generous limit, four times the measured run plus five
      // seconds. The result is not checked here: if the announcement does not come, the kill is
      // counted below as one before the replacement.
      run.readUntil(kMoving, Clock::now() + 4 * runTime + std::chrono::seconds(5));
      // The range is twice the time measured from the announcement to the new inode. If that took
      // 2 ms, the delay lies between 0 and 4 ms, so kills can land on either side of the rename.
      std::uniform_int_distribution<long long> delay(0, 2 * replacementTime.count());
      run.readFor(Clock::duration(delay(random)));
    }
    run.kill();
    SCOPED_TRACE("kill " + std::to_string(kill) + ", screen: " + run.screen());
    const std::string listing = readFile(dir / "DIR1");
    // Plain comparisons kept in flags instead of EXPECT_EQ, which would print megabytes of listing
    // on a mismatch.
    const bool isOld = listing == original;
    const bool isNew = listing == result;
    EXPECT_TRUE(isOld || isNew) << "a torn listing of " << listing.size() << " bytes";
    // The phase is judged by what had reached the screen when the program died. This holds the
    // program to an order: the announcement must be out before the listing is touched, and "Done!"
    // may come only once the new listing is in place.
    const bool replacing = run.screen().find(kMoving) != std::string::npos;
    const bool replaced = run.screen().find(done) != std::string::npos;
    if (!replacing) {
      EXPECT_TRUE(isOld) << "changed before the replacement began";
      ++before;
    } else if (replaced) {
      EXPECT_TRUE(isNew) << "old content after the replacement was reported done";
      ++after;
    } else {
      // Between the two messages both contents are allowed. A torn listing is counted here as old,
      // but the check above has already failed the test for it.
      ++(isNew ? duringNew : duringOld);
    }
    // A backup is there whole or not at all.
    if (fs::exists(dir / "DIR1.bak")) {
      EXPECT_TRUE(readFile(dir / "DIR1.bak") == original) << "a torn backup";
    }
  }
  std::printf(
      "kill test: %d kills before the replacement (old listing), %d during it (%d old, %d new), "
      "%d after it (new listing)\n",
      before, duringOld + duringNew, duringOld, duringNew, after);
  // Without this the test could pass with every kill landing before the replacement, and so prove
  // nothing about it.
  EXPECT_GT(duringOld + duringNew + after, 0) << "no kill reached the replacement";
}

// A small tmpfs for the disk-full tests, mounted for the life of the object.
class SmallDisk {
 public:
  // Only root may mount here, so for other users the tool is not even started. A failed mount is
  // no error either: the object just reports that it is not mounted, and the test is skipped.
  SmallDisk(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::geteuid() == 0 && runTool({"/bin/mount", "-t", "tmpfs", "-o", "size=" + size,
                                            "tmpfs", at.string()}) == 0;
  }
  // The tests declare the disk after their TempDir, so it is destroyed first and the mount is gone
  // before the folder around it is removed. Keep that order of declaration.
  ~SmallDisk() {
    if (mounted_) {
      runTool({"/bin/umount", at_.string()});
    }
  }
  // A copy would unmount the same folder a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would end the helper and let the test run on.
#define SKIP_UNLESS_MOUNTED(disk)                                                    \
  if (!(disk).mounted()) {                                                           \
    GTEST_SKIP() << "needs root and a tmpfs mount (mount -t tmpfs) for a full disk"; \
  }

// About 600 KB of entries of files that are not pictures.
std::string textListing() {
  std::string text;
  for (int i = 0; i < 11000; ++i) {
    // Counting from 10000 keeps the number at five digits, FILE10000.ZIP to FILE20999.ZIP, so the
    // names have the same width and the lines the same length.
    text += entryLine("FILE" + std::to_string(10000 + i) + ".ZIP", "Archive of the week") + "\r\n";
  }
  return text;
}

// The picture entry at the end changes the listing, so the whole work file
// must be written.
TEST(DiskFull, WhileWritingTheWorkFileEndsTheRunAndKeepsTheListing) {
  TempDir dir;
  // The disk holds 1,048,576 bytes. The listing of about 600 KB fits once, but a second copy
  // beside it does not.
  SmallDisk disk(dir / "m", "1m");
  SKIP_UNLESS_MOUNTED(disk);
  writePictureSet(dir / "pics");
  const std::string listing = textListing() + pictureListing(1).first;
  writeFile(dir / "m" / "DIR1", listing);

  // With /K:N no backup is made, so the work file is the first file to meet the full disk. The
  // pictures lie outside the small disk and take none of its room.
  const RunOutput run = runPicdims(dir / "m", {"DIR1", "../pics", "/K:N"}, within(60));

  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 1);
  // The picture's reports come out although the run then fails, since the entry is handled before
  // the write error ends the run. "Line # 1" counts within the entry, not the listing: this one
  // follows 11,000 others.
  EXPECT_EQ(run.screen, kBanner + announcement("DIR1", "../PICS") +
                            report("MOUNT.GIF", "(320x200) Removed") +
                            report("MOUNT.GIF", kPictureSet[0].tag + " Appended to Line # 1 ") +
                            ">>>>> ERROR WRITING TEMP FILE 'DIR1.TMP' - RUN ENDED!\r\n");
  expectSameBytes(readFile(dir / "m" / "DIR1"), listing, "listing");
  EXPECT_EQ(entriesOf(dir / "m"), std::vector<std::string>{"DIR1"}) << "the work file is deleted";
}

// A listing that comes out as it went in is never written again, so a disk
// without room for a second copy does not stop it.
TEST(DiskFull, ListingWithNothingToChangeNeedsNoRoom) {
  TempDir dir;
  SmallDisk disk(dir / "m", "1m");
  SKIP_UNLESS_MOUNTED(disk);
  // Just the entries that are not pictures, and no picture entry at the end as in the test before:
  // nothing is removed or appended, so the text comes out as it went in.
  const std::string listing = textListing();
  writeFile(dir / "m" / "DIR1", listing);

  const RunOutput run = runPicdims(dir / "m", {"DIR1", "/K:N"}, within(60));

  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen, kBanner + announcement("DIR1", "") + totals(0));
  expectSameBytes(readFile(dir / "m" / "DIR1"), listing, "listing");
  EXPECT_EQ(entriesOf(dir / "m"), std::vector<std::string>{"DIR1"}) << "the work file is deleted";
}

// Without /K:N a backup is made first, and here that copy is what does not fit. The failure costs
// this one listing: the run goes on to SUB/DIR2, whose small backup fits again once the unfinished
// copy of DIR1 is gone.
TEST(DiskFull, WhileMakingTheBackupSkipsTheListingAndKeepsTheOldBackup) {
  TempDir dir;
  SmallDisk disk(dir / "m", "1m");
  SKIP_UNLESS_MOUNTED(disk);
  const fs::path m = dir / "m";
  const std::string listing = textListing();
  const std::string oldBackup = "the backup of an earlier run\r\n";
  const std::string small = joined({entryLine("README.TXT", "Read me first")});
  writeFile(m / "DIR1", listing);
  writeFile(m / "DIR1.bak", oldBackup);
  fs::create_directories(m / "SUB");
  writeFile(m / "SUB" / "DIR2", small);
  // The list file names one listing a line. DIR1 comes first, so the test shows that a failed
  // backup does not stop the listings after it.
  writeFile(m / "lists", "DIR1\r\nSUB/DIR2\r\n");

  const RunOutput run = runPicdims(m, {"@lists"}, within(60));

  EXPECT_FALSE(run.timedOut);
  // One skipped listing is enough for status 1, even though the last listing was handled in full.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.screen, kBanner + "Making Backup File 'DIR1.BAK'... FAILED!\r\n\r\n" +
                            ">>>>> ERROR MAKING BACKUP 'DIR1.BAK' - SKIPPING LIST!\r\n" +
                            backupLines("SUB/DIR2.BAK") + announcement("SUB/DIR2", "") + totals(0));
  expectSameBytes(readFile(m / "DIR1"), listing, "listing");
  // The old backup must survive a failed attempt at a new one, so the new copy may not be written
  // over DIR1.bak directly.
  EXPECT_EQ(readFile(m / "DIR1.bak"), oldBackup);
  EXPECT_EQ(entriesOf(m), (std::vector<std::string>{"DIR1", "DIR1.bak", "SUB", "lists"}));
  EXPECT_EQ(readFile(m / "SUB" / "DIR2.bak"), small);
}

// The work file of DIR1 is DIR1.tmp beside the name DIR1: when that name is a
// link into x.d, a full disk of its own, the new content cannot be renamed in
// and there is no room to copy it in either.
TEST(DiskFull, WhileReplacingTheListingLeavesTheNewListInTheWorkFile) {
  TempDir dir;
  SmallDisk disk(dir / "x.d", "1m");
  SKIP_UNLESS_MOUNTED(disk);
  writePictureSet(dir / "pics");
  // The new listing takes 10,000 times 80 bytes, 800,000 in all. Beside the old one, whose entries
  // are well over 25 bytes long, it cannot fit into 1,048,576 bytes.
  const auto [listing, result] = pictureListing(10000);
  writeFile(dir / "x.d" / "DIR1", listing);
  // The link and the pictures lie outside the small disk, so the backup and the work file, made
  // beside the link, have room. Only the last step, bringing the new content to the link's target,
  // can fail.
  fs::create_symlink("x.d/DIR1", dir / "DIR1");

  const RunOutput run = runPicdims(dir.path(), {"DIR1", "pics", "/V:N"}, within(60));

  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.screen, kBanner + backupLines("DIR1.BAK") + announcement("DIR1", "PICS") +
                            "Moving WorkFile the NEW FileList... FAILED!\r\n\r\n"
                            ">>>>> ERROR REPLACING FILE LIST 'DIR1' - NEW LIST LEFT IN "
                            "'DIR1.TMP'\r\n");
  expectSameBytes(readFile(dir / "x.d" / "DIR1"), listing, "listing");
  EXPECT_EQ(entriesOf(dir / "x.d"), std::vector<std::string>{"DIR1"});
  // The work file is the one place that holds the finished listing, so here, unlike after a failed
  // write, it must be kept, and kept whole.
  expectSameBytes(readFile(dir / "DIR1.tmp"), result, "work file");
  expectSameBytes(readFile(dir / "DIR1.bak"), listing, "backup");
}

// A file size limit (ulimit -f) below the size of the backup or the work
// file: the write past it fails as on a full disk, and the run says so on the
// screen and in the log instead of being ended by the limit's signal.
TEST(FileSizeLimit, ABackupOrWorkFilePastTheLimitFailsAsOnAFullDisk) {
  const std::string listing = textListing() + pictureListing(1).first;
  const std::string working = announcement("DIR1", "PICS") +
                              report("MOUNT.GIF", "(320x200) Removed") +
                              report("MOUNT.GIF", kPictureSet[0].tag + " Appended to Line # 1 ");
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string screen;  // after the banner
  };
  const Case cases[] = {
      {"backup",
       {"DIR1", "pics", "/L:run.log"},
       1,
       "Making Backup File 'DIR1.BAK'... FAILED!\r\n\r\n"
       ">>>>> ERROR MAKING BACKUP 'DIR1.BAK' - SKIPPING LIST!\r\n"},
      {"work file",
       {"DIR1", "pics", "/K:N", "/L:run.log"},
       1,
       working + ">>>>> ERROR WRITING TEMP FILE 'DIR1.TMP' - RUN ENDED!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writePictureSet(dir / "pics");
    writeFile(dir / "DIR1", listing);
    // The function passed in prepares the process that becomes the program. The limit and the
    // signal's default action both carry over into it, and a false return reports that the
    // preparation failed.
    StartedProgram run(dir.path(), c.arguments, 0, [] {
      // Soft and hard limit are both 65,536 bytes. The listing of about 600 KB is far above that,
      // so either copy of it fails, while the short log stays well below.
      const rlimit limit{64 * 1024, 64 * 1024};
      ::signal(SIGXFSZ, SIG_DFL);
      return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    });
    EXPECT_EQ(run.wait(), c.status);
    EXPECT_EQ(run.screen(), kBanner + c.screen);
    const std::string log = readFile(dir / "run.log");
    // Takes the text from the last ">>>>>" to the end, which is the error message with its line
    // end. The log must finish with the same message the screen showed.
    const std::string lastLine = c.screen.substr(c.screen.rfind(">>>>>"));
    EXPECT_TRUE(logBody(log).ends_with(lastLine)) << log;
    expectSameBytes(readFile(dir / "DIR1"), listing, "listing");
    // Neither DIR1.bak nor DIR1.tmp may remain: an unfinished copy is removed in both cases.
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"DIR1", "pics", "run.log"}));
  }
}

// Files in a folder open as `folder`, by descriptor: paths to them may be
// longer than any call takes.
void writeAt(int folder, const char* name, const std::string& bytes) {
  const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A failed ASSERT returns from this function alone and the calling test goes on, so a missing
  // file also shows up in its later checks.
  ASSERT_GE(fd, 0) << name;
  // One call must take all the bytes; a short write counts as a failure and is not continued.
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A file that cannot be opened gives an empty text and a read error ends the text early, so either
// shows up as a difference when the caller compares contents.
std::string readAt(int folder, const char* name) {
  std::string bytes;
  const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
  char buffer[65536];
  for (ssize_t n = 0; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return bytes;
}

// Removes `name` in `parent` with all it holds, by descriptors.
void removeTreeAt(int parent, const char* name) {
  // With O_NOFOLLOW a symbolic link is not opened, so the removal cannot wander out of the tree
  // through one.
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // From here on the directory stream owns the descriptor and closedir closes it, so fd may be
  // used up to that call and must not be closed separately.
  if (DIR* folder = fd >= 0 ? ::fdopendir(fd) : nullptr) {
    // The names are collected before anything is removed, so that the folder does not change while
    // readdir is still walking through it.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
      if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") {
        names.emplace_back(entry->d_name);
      }
    }
    for (const std::string& inside : names) {
      // Without flags unlinkat removes files and links but refuses folders, so a failure here
      // means a folder to descend into. Each level keeps its descriptor open until its contents
      // are gone.
      if (::unlinkat(fd, inside.c_str(), 0) != 0) {
        removeTreeAt(fd, inside.c_str());
      }
    }
    ::closedir(folder);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// A run inside a folder whose path is longer than PATH_MAX, with short names
// for its files: the listing is replaced as anywhere else, also through a
// link to a file in the folder below.
TEST(DeepFolder, AListingDeeperThanPathMaxIsReplaced) {
  const std::string part(200, 'd');  // 25 of them: a path of over 5,000 bytes
  constexpr int kDepth = 25;
  const auto [listing, result] = pictureListing(3);
  struct Case {
    std::string name;
    bool throughLink;  // DIR1 is a link to real/DIR1
  };
  for (const Case& c : {Case{"a file", false}, Case{"a link", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Goes down one folder at a time, making and opening the next from the descriptor of the last.
    // Just the deepest descriptor stays open, and the files of the test are reached through it.
    int deep = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kDepth; ++i) {
      ASSERT_EQ(::mkdirat(deep, part.c_str(), 0755), 0);
      const int next = ::openat(deep, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(deep);
      deep = next;
    }
    ASSERT_EQ(::mkdirat(deep, "pics", 0755), 0);
    ASSERT_EQ(::mkdirat(deep, "real", 0755), 0);
    const int pics = ::openat(deep, "pics", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const Picture& p : kPictureSet) {
      writeAt(pics, p.name.c_str(), readFile(kPictures / p.fixture));
    }
    ::close(pics);
    const char* listingAt = c.throughLink ? "real/DIR1" : "DIR1";
    writeAt(deep, listingAt, listing);
    if (c.throughLink) {
      ASSERT_EQ(::symlinkat("real/DIR1", deep, "DIR1"), 0);
    }

    const char* step = part.c_str();
    // The program's process enters the depth in the same way, 25 steps of one 200-byte name,
    // because a single chdir with the whole path would be refused as too long.
    StartedProgram run(dir.path(), {"DIR1", "pics", "/V:N", "/K:N"}, 0, [step] {
      for (int i = 0; i < kDepth; ++i) {
        if (::chdir(step) != 0) {
          return false;
        }
      }
      return true;
    });
    EXPECT_EQ(run.wait(), 0);
    EXPECT_TRUE(run.screen().ends_with(kMoved)) << run.screen();
    expectSameBytes(readAt(deep, listingAt), result, "listing");
    char link[16] = {};
    // The text "real/DIR1" has 9 characters, which is what readlinkat returns for the link; for a
    // plain file it fails with -1. So a link must still be a link after the run, and a plain file
    // must not have become one.
    EXPECT_EQ(::readlinkat(deep, "DIR1", link, sizeof link), c.throughLink ? 9 : -1);
    // The link itself is looked at, not its target, so a work file left as a dangling link would
    // be noticed too.
    EXPECT_NE(::faccessat(deep, "DIR1.tmp", F_OK, AT_SYMLINK_NOFOLLOW), 0) << "a work file is left";
    ::close(deep);
    // Removes the tree by descriptors from its top folder, whose own path is still short. Removing
    // it by full paths would meet the same length limit as opening it.
    removeTreeAt(AT_FDCWD, (dir / part).c_str());
  }
}

// Bad input. Each case builds its files in `area`, the folder the program
// runs in; the folder around it holds a picture and a note that nothing may
// touch.
struct BadInput {
  // Becomes part of the test's name, for which googletest takes letters, digits and underscores;
  // the readable wording belongs in the title.
  std::string name;
  std::string title;
  // Builds the files of the case. It runs before the surroundings are recorded, and the check
  // below runs after the program has ended.
  std::function<void(const fs::path& area)> setup;
  std::vector<std::string> arguments;
  int status;
  // The whole screen, banner included; it is compared byte for byte.
  std::string screen;
  std::function<void(const fs::path& area)> check;
  // A hang is reported once this time is up. The cases with very large input set a longer one.
  int timeoutSeconds = 30;
};

// googletest finds this function by the type of its argument and prints the title; without it the
// object would be shown as raw bytes.
void PrintTo(const BadInput& c, std::ostream* out) { *out << c.title; }

// Opening a FIFO for reading normally blocks until someone opens it for writing. No one does in
// these tests, so a program that opens it like a plain file would hang and run into the timeout.
void makeFifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

const std::string kSunsetTag = "[27x20x256]";

std::string fiftyMegabytes() {
  const std::string sentence = "The quick brown fox jumps over the lazy dog. ";
  std::string text;
  text.reserve(50u << 20);
  // The sentence with its blank is 45 bytes long and goes 1,165,084 times into 52,428,800 bytes.
  // That makes 52,428,780 bytes, and one less once the last blank is cut off.
  while (text.size() + sentence.size() <= (50u << 20)) {
    text += sentence;
  }
  text.resize(text.size() - 1);  // no trailing blank
  return text;
}

// A full 45-column description.
std::string fullText(const std::string& words) {
  // The words may be at most 45 bytes long. The subtraction is unsigned, so a longer text would
  // ask for a gigantic string and throw.
  return words + std::string(45 - words.size(), '.');
}

std::vector<std::string> longRecord() {
  std::vector<std::string> lines = {entryLine("LONGREC.GIF", fullText("The story of the album"))};
  for (int i = 2; i <= 10000; ++i) {
    lines.push_back(i == 5000 ? continuationLine("[320x200]")
                              : continuationLine(fullText("Another page of the story")));
  }
  return lines;
}

constexpr int kTagCount = 174763;  // about a megabyte of "[1x1] "

// Puts a blank between tags but none after the last: 174,763 times 6 bytes less one, 1,048,577 in
// all.
std::string megabyteOfTags() {
  std::string tags = "[1x1]";
  for (int i = 1; i < kTagCount; ++i) {
    tags += " [1x1]";
  }
  return tags;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  all.reserve(text.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

std::string allByteValues() {
  std::string bytes;
  for (int c = 0; c < 256; ++c) {
    // Leaves out the line-end bytes, which would split the line, and byte 26, Ctrl-Z, which DOS
    // programs take as the end of a text file. The other 253 values stay in one line that must
    // pass through unchanged.
    if (c != '\n' && c != '\r' && c != 26) {
      bytes += static_cast<char>(c);
    }
  }
  return bytes;
}

// The length is given because a string built from the literal alone would stop at the NUL and hold
// just "A".
const std::string kNulName("A\0B.GIF", 7);
const std::string kHighName = "\x8e\x84.GIF";
// Eight bytes with the leading NUL counted; without the length the text would be empty.
const std::string kHighText("\0caf\xe9 \x80\xff", 8);

// Handed to a shell, this name would run touch and create the files pwned and pw2; $IFS stands in
// for a blank. The check on the folder's entries would then find the extra files.
const std::string kShellList = "a;touch$IFS'pwned';b>pw2&.lst";
const std::string kShellBackup = "a;touch$IFS'pwned';b>pw2&.bak";
const std::string kShellDir = "p;ls$IFS>x";

std::vector<BadInput> badInputs() {
  // The checks capture this line by value, since they run long after this function has returned.
  const std::string goodLine = entryLine("GOOD.GIF", "A real picture");
  return {
      {"FifoAndDirectoryNamedAsPictures",
       "a FIFO and a directory named as pictures",
       [](const fs::path& area) {
         fs::create_directories(area / "pics");
         makeFifo(area / "pics" / "fifo.gif");
         fs::create_directories(area / "pics" / "hole.gif");
         copyPicture("gif_256.gif", area / "pics" / "good.gif");
         writeFile(area / "DIR1", joined({entryLine("FIFO.GIF", "A pipe, not a picture"),
                                          entryLine("HOLE.GIF", "A folder, not a picture"),
                                          entryLine("GOOD.GIF", "A real picture")}));
       },
       {"DIR1", "pics", "/K:N"},
       0,
       kBanner + announcement("DIR1", "PICS") +
           report("FIFO.GIF", "Skipped - Bad/Unreadable Image") +
           report("HOLE.GIF", "Skipped - Bad/Unreadable Image") +
           report("GOOD.GIF", kSunsetTag + " Appended to Line # 1 ") + totals(1) + kMoved,
       [goodLine](const fs::path& area) {
         EXPECT_EQ(readFile(area / "DIR1"),
                   joined({entryLine("FIFO.GIF", "A pipe, not a picture"),
                           entryLine("HOLE.GIF", "A folder, not a picture"),
                           appended(goodLine, kSunsetTag)}));
         EXPECT_EQ(entriesOf(area / "pics"),
                   (std::vector<std::string>{"fifo.gif", "good.gif", "hole.gif"}));
       }},
      {"ParentFolderInPictureName",
       "../ in a picture name",
       [](const fs::path& area) {
         // The test puts a real picture OUT.GIF in the folder around the area, so a program that
         // followed the ../ would find it and append a tag instead of reporting it missing.
         writeFile(area / "DIR1", joined({entryLine("../OUT.GIF", "Outside the area")}));
       },
       {"DIR1", "/K:N"},
       0,
       // A name with a folder part is never looked up.
       kBanner + announcement("DIR1", "") + report("../OUT.GIF", "Skipped - Image Not Found!") +
           totals(0),
       [](const fs::path& area) {
         EXPECT_EQ(readFile(area / "DIR1"), joined({entryLine("../OUT.GIF", "Outside the area")}));
       }},
      {"FolderInPictureName",
       "a folder in a picture name",
       [](const fs::path& area) {
         fs::create_directories(area / "pics" / "SUB");
         copyPicture("gif_256.gif", area / "pics" / "SUB" / "IN.GIF");
         writeFile(area / "DIR1", joined({entryLine("SUB/IN.GIF", "Below the disk directory")}));
       },
       {"DIR1", "pics", "/K:N"},
       0,
       kBanner + announcement("DIR1", "PICS") + report("SUB/IN.GIF", "Skipped - Image Not Found!") +
           totals(0),
       [](const fs::path& area) {
         EXPECT_EQ(readFile(area / "DIR1"),
                   joined({entryLine("SUB/IN.GIF", "Below the disk directory")}));
       }},
      {"ShellMetacharactersInNames",
       "shell metacharacters in listing, disk directory and picture names",
       [](const fs::path& area) {
         fs::create_directories(area / kShellDir);
         copyPicture("gif_256.gif", area / kShellDir / "$(id).gif");
         copyPicture("gif_16.gif", area / kShellDir / "`id`;x.gif");
         copyPicture("gif_2.gif", area / kShellDir / "a&b>c.gif");
         // A match for both "*.GIF" and "?.GIF" if those names were taken as patterns. They must
         // be reported as not found although this file is there.
         copyPicture("gif_2.gif", area / kShellDir / "a.gif");
         writeFile(area / kShellList, joined({entryLine("$(ID).GIF", "Named like a command"),
                                              entryLine("`ID`;X.GIF", "Named like two"),
                                              entryLine("A&B>C.GIF", "Named like a pipe"),
                                              entryLine("*.GIF", "Named like every GIF"),
                                              entryLine("?.GIF", "Named like A.GIF")}));
       },
       {kShellList, kShellDir},
       0,
       kBanner + backupLines("A;TOUCH$IFS'PWNED';B>PW2&.BAK") +
           announcement("A;TOUCH$IFS'PWNED';B>PW2&.LST", "P;LS$IFS>X") +
           report("$(ID).GIF", "[27x20x256] Appended to Line # 1 ") +
           report("`ID`;X.GIF", "[45x23x16] Appended to Line # 1 ") +
           report("A&B>C.GIF", "[37x21x2] Appended to Line # 1 ") +
           report("*.GIF", "Skipped - Image Not Found!") +
           report("?.GIF", "Skipped - Image Not Found!") + totals(3) + kMoved,
       [](const fs::path& area) {
         EXPECT_EQ(readFile(area / kShellList),
                   joined({appended(entryLine("$(ID).GIF", "Named like a command"), kSunsetTag),
                           appended(entryLine("`ID`;X.GIF", "Named like two"), "[45x23x16]"),
                           appended(entryLine("A&B>C.GIF", "Named like a pipe"), "[37x21x2]"),
                           entryLine("*.GIF", "Named like every GIF"),
                           entryLine("?.GIF", "Named like A.GIF")}));
         EXPECT_EQ(entriesOf(area), (std::vector<std::string>{kShellBackup, kShellList, kShellDir}))
             << "no file appears from a command";
         EXPECT_EQ(entriesOf(area / kShellDir),
                   (std::vector<std::string>{"$(id).gif", "`id`;x.gif", "a&b>c.gif", "a.gif"}));
       }},
      {"LineOfFiftyMegabytes",
       "a line of 50 MB",
       [](const fs::path& area) {
         fs::create_directories(area / "pics");
         copyPicture("gif_256.gif", area / "pics" / "big.gif");
         // The first line is far beyond its last column, so the tag cannot be appended to it and
         // is expected on a line of its own, number 2.
         writeFile(area / "DIR1", entryLine("BIG.GIF", fiftyMegabytes()) + "\r\n");
       },
       {"DIR1", "pics", "/K:N"},
       0,
       kBanner + announcement("DIR1", "PICS") +
           report("BIG.GIF", kSunsetTag + " Added as Line # 2 ") + totals(1) + kMoved,
       [](const fs::path& area) {
         expectSameBytes(readFile(area / "DIR1"),
                         joined({entryLine("BIG.GIF", fiftyMegabytes()), addedLine(kSunsetTag)}),
                         "listing");
       },
       120},
      {"RecordOfTenThousandLines",
       "a record of 10,000 lines",
       [](const fs::path& area) {
         fs::create_directories(area / "pics");
         copyPicture("gif_256.gif", area / "pics" / "longrec.gif");
         writeFile(area / "DIR1", joined(longRecord()));
       },
       {"DIR1", "pics", "/K:N"},
       0,
       kBanner + announcement("DIR1", "PICS") + report("LONGREC.GIF", "[320x200] Removed") +
           report("LONGREC.GIF", kSunsetTag + " Appended to Line # 5000 ") + totals(1) + kMoved,
       [](const fs::path& area) {
         std::vector<std::string> lines = longRecord();
         lines[4999] = appended(std::string(31, ' ') + "|", kSunsetTag);
         expectSameBytes(readFile(area / "DIR1"), joined(lines), "listing");
       },
       60},
      {"MegabyteOfTagsOnOneLine",
       "a megabyte of tags on one line",
       [](const fs::path& area) {
         fs::create_directories(area / "pics");
         copyPicture("gif_256.gif", area / "pics" / "tags.gif");
         writeFile(area / "DIR1", entryLine("TAGS.GIF", megabyteOfTags()) + "\r\n");
       },
       {"DIR1", "pics", "/K:N"},
       0,
       kBanner + announcement("DIR1", "PICS") +
           repeated(report("TAGS.GIF", "[1x1] Removed"), kTagCount) +
           report("TAGS.GIF", kSunsetTag + " Appended to Line # 1 ") + totals(1) + kMoved,
       [](const fs::path& area) {
         // With the tags gone there is no description left, so the expected line is built from the
         // 31 columns in front of it.
         EXPECT_EQ(readFile(area / "DIR1"),
                   joined({appended(entryLine("TAGS.GIF", "").substr(0, 31), kSunsetTag)}));
       },
       60},
      {"NulAndHighBytes",
       "NUL and bytes 128-255 in lines and names",
       [](const fs::path& area) {
         fs::create_directories(area / "pics");
         copyPicture("gif_256.gif", area / "pics" / "nul.gif");
         // Cut at its NUL, the name A<NUL>B.GIF would open the picture A.
         copyPicture("gif_256.gif", area / "pics" / "A");
         copyPicture("gif_256.gif", area / "pics" / "a");
         // On disk just the extension is in lower case; the two high bytes are the same as in the
         // listing's name and must match as they stand.
         copyPicture("gif_16.gif", area / "pics" / "\x8e\x84.gif");
         writeFile(area / "DIR1",
                   joined({allByteValues(), entryLine("NUL.GIF", kHighText + " (320x200)"),
                           entryLine(kNulName, "A name with a NUL"),
                           entryLine(kHighName, "A name in code page 437")}));
       },
       {"DIR1", "pics", "/K:N"},
       0,
       kBanner + announcement("DIR1", "PICS") + report("NUL.GIF", "(320x200) Removed") +
           report("NUL.GIF", kSunsetTag + " Appended to Line # 1 ") +
           report(kNulName, "Skipped - Image Not Found!") +
           report(kHighName, "[45x23x16] Appended to Line # 1 ") + totals(2) + kMoved,
       [](const fs::path& area) {
         EXPECT_EQ(
             readFile(area / "DIR1"),
             joined({allByteValues(), appended(entryLine("NUL.GIF", kHighText), kSunsetTag),
                     entryLine(kNulName, "A name with a NUL"),
                     appended(entryLine(kHighName, "A name in code page 437"), "[45x23x16]")}));
       }},
      {"ListingIsADirectory",
       "a listing that is a directory",
       [](const fs::path& area) { fs::create_directories(area / "DIR1"); },
       {"DIR1"},
       1,
       kBanner + announcement("DIR1", "") +
           ">>>>> ERROR OPENING FILE LIST 'DIR1' - SKIPPING LIST!\r\n",
       [](const fs::path& area) {
         EXPECT_EQ(entriesOf(area), std::vector<std::string>{"DIR1"});
         EXPECT_TRUE(fs::is_empty(area / "DIR1"));
       }},
      {"ListingIsAFifo",
       "a listing that is a FIFO",
       [](const fs::path& area) { makeFifo(area / "DIR1"); },
       {"DIR1"},
       1,
       kBanner + announcement("DIR1", "") +
           ">>>>> ERROR OPENING FILE LIST 'DIR1' - SKIPPING LIST!\r\n",
       [](const fs::path& area) { EXPECT_EQ(entriesOf(area), std::vector<std::string>{"DIR1"}); }},
      {"DiskDirectoryIsAFile",
       "a disk directory that is a file",
       [](const fs::path& area) {
         // No backup line and no DIR1.bak are expected although /K:N is not given: the disk
         // directory is tried first, and the listing is given up before anything is written.
         writeFile(area / "pics", "not a directory\r\n");
         writeFile(area / "DIR1", joined({entryLine("MOUNT.GIF", "Mount Rainier")}));
       },
       {"DIR1", "pics"},
       1,
       kBanner + ">>>>> ERROR OPENING DISK DIRECTORY 'PICS' - SKIPPING LIST!\r\n",
       [](const fs::path& area) {
         EXPECT_EQ(readFile(area / "DIR1"), joined({entryLine("MOUNT.GIF", "Mount Rainier")}));
         EXPECT_EQ(readFile(area / "pics"), "not a directory\r\n");
         EXPECT_EQ(entriesOf(area), (std::vector<std::string>{"DIR1", "pics"}));
       }},
      {"LogNameIsADirectory",
       "a log name that is a directory",
       [](const fs::path& area) {
         // A log that cannot be opened costs the log but not the work: the listing is still
         // updated, and the trouble remains visible in the exit status 1.
         fs::create_directories(area / "logs");
         fs::create_directories(area / "pics");
         copyPicture("gif_256.gif", area / "pics" / "good.gif");
         writeFile(area / "DIR1", joined({entryLine("GOOD.GIF", "A real picture")}));
       },
       {"DIR1", "pics", "/L:logs", "/K:N"},
       1,
       kBanner + ">>>>> ERROR OPENING LOG FILE 'LOGS' - LOG CANCELLED!\r\n" +
           announcement("DIR1", "PICS") +
           report("GOOD.GIF", kSunsetTag + " Appended to Line # 1 ") + totals(1) + kMoved,
       [goodLine](const fs::path& area) {
         EXPECT_EQ(readFile(area / "DIR1"), joined({appended(goodLine, kSunsetTag)}));
         EXPECT_TRUE(fs::is_empty(area / "logs"));
         EXPECT_EQ(entriesOf(area), (std::vector<std::string>{"DIR1", "logs", "pics"}));
       }},
  };
}

// With standard input closed, the first file the program opens gets
// descriptor 0; it must never be read as the keyboard. The listing is longer
// than one read of the listing, and a colour sequence beyond that read starts
// with the Escape character.
TEST(StandardInput, ClosedIsNeverReadForKeys) {
  TempDir dir;
  writePictureSet(dir / "pics");
  const auto [listing, result] = pictureListing(1500);
  const std::string ansi = entryLine("README.TXT", "\x1b[1;33mRead me first\x1b[0m") + "\r\n";
  // The coloured line stands between two copies of the listing, so there is work on both sides of
  // it. If the Escape byte were taken for a key and ended the run, the second half would show it.
  writeFile(dir / "DIR1", listing + ansi + listing);
  RunSettings settings = within(60);
  settings.closedInput = true;

  const RunOutput run = runPicdims(dir.path(), {"DIR1", "pics", "/V:N"}, settings);

  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen, kBanner + backupLines("DIR1.BAK") + announcement("DIR1", "PICS") + kMoved);
  expectSameBytes(readFile(dir / "DIR1"), result + ansi + result, "listing");
}

// What the folder around the area holds: names and contents.
std::map<std::string, std::string> surroundings(const fs::path& root) {
  // A map sorts by name, so two snapshots compare equal whatever order the folder's entries are
  // read in.
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    // The area itself is left out because a run may change it; what happens there is for the
    // case's own check.
    if (name != "area") {
      found[name] = entry.is_regular_file() ? readFile(entry.path()) : "<not a file>";
    }
  }
  return found;
}

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, NeitherHangsNorCrashesNorTouchesAnythingOutside) {
  const BadInput& c = GetParam();
  {
    TempDir root;
    const fs::path area = root / "area";
    fs::create_directories(area);
    copyPicture("gif_256.gif", root / "OUT.GIF");
    writeFile(root / "NOTE.TXT", "nothing here may change\r\n");
    c.setup(area);
    // Recorded after the setup and just before the run, so a difference afterwards comes from the
    // run and not from preparing the case.
    const std::map<std::string, std::string> around = surroundings(root.path());

    const RunOutput run = runPicdims(area, c.arguments, within(c.timeoutSeconds));

    EXPECT_FALSE(run.timedOut) << "no end within " << c.timeoutSeconds << " s";
    EXPECT_EQ(run.status, c.status);
    // Some screens run to megabytes, such as the one with 174,763 removed tags, so a mismatch
    // shows just the place where they part.
    expectSameBytes(run.screen, c.screen, "screen");
    c.check(area);
    EXPECT_EQ(surroundings(root.path()), around);
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, BadInputTest, ::testing::ValuesIn(badInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                           // Uses the name of the case instead of its index, so a single case can
                           // be picked by name in a test filter.
                           return info.param.name;
                         });

}  // namespace
}  // namespace picdims::testing
