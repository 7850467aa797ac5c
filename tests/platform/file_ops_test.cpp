/*
 * Runs the file operations against real files in scratch folders and checks both their results and
 * what is left on disk. Copies and replacements must either take effect whole or leave the old
 * target as it was, with no temporary file behind. NewFile is followed from creation through
 * writing to being placed, kept or dropped, and FileState is what reveals a change made in
 * between. Later tests cover locks, appended log lines and the clock text. Child processes are
 * forked where a test changes its user, installs a system call filter, dies by a signal or needs a
 * second lock holder.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/terminal.h"
#include "support/as_user.h"
#include "support/temp_dir.h"
#include "support/unnamed_files.h"

namespace picdims::platform {
namespace {

namespace fs = std::filesystem;

using testing::modeOf;
using testing::readFile;

// Writes the file, then gives it the permission bits `mode`.
void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  // The bits are set by chmod after the write because the umask does not apply to chmod, so the
  // file ends up with exactly `mode`.
  testing::writeFile(path, bytes);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Bytes of every value, long enough to cross the copy buffers several times.
std::string bigContent() {
  // The fixed seed gives the same bytes on every call, which lets a test call this once to write
  // and again to compare. The length is 786432 + 1234 = 787666 bytes, so the last piece does not
  // fill a 256 KiB block.
  std::mt19937 random(7);
  std::string bytes(3 * 256 * 1024 + 1234, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random());
  }
  return bytes;
}

// Gives each test a fresh folder. The aliases further down reuse this one fixture under different
// suite names, so a failure is reported under the operation it concerns.
class TempDirTest : public ::testing::Test {
 protected:
  // The names in the folder, sorted: shows any temporary file left behind.
  std::vector<std::string> namesInDir(const fs::path& dir) const { return testing::entriesOf(dir); }
  std::vector<std::string> namesInDir() const { return namesInDir(dir_); }

  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  // Must stay above dir_, which is initialized from its path.
  const testing::TempDir scratch_;
  fs::path dir_ = scratch_.path();
};

using CopyFileAtomically = TempDirTest;

TEST_F(CopyFileAtomically, CopiesTheWholeContentWithTheSourcePermissions) {
  struct Case {
    std::string name, content;
    bool targetExists;
    std::string oldTarget;
  };
  const Case cases[] = {
      {"new target", "line 1\r\nline 2\r\n", false, ""},
      {"longer old target is cut to the copy", "short", true, std::string(5000, 'x')},
      {"empty source", "", true, "old"},
      {"large content of every byte value", bigContent(), true, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source has 0640 and an existing target 0666, so finding 0640 afterwards shows that the
    // bits come from the source and not from the file that was replaced.
    writeFile(at("DIR1"), c.content, 0640);
    std::error_code ignored;
    // Each case starts without a target; the error code form keeps the first pass, where there is
    // nothing to remove, from throwing.
    fs::remove(at("DIR1.BAK"), ignored);
    if (c.targetExists) {
      writeFile(at("DIR1.BAK"), c.oldTarget, 0666);
    }
    EXPECT_EQ(copyFileAtomically(at("DIR1"), at("DIR1.BAK")), CopyOutcome::copied);
    EXPECT_EQ(readFile(at("DIR1.BAK")), c.content);
    EXPECT_EQ(modeOf(at("DIR1.BAK")), 0640u);
    EXPECT_EQ(readFile(at("DIR1")), c.content) << "the source is left alone";
    EXPECT_EQ(namesInDir(), (std::vector<std::string>{"DIR1", "DIR1.BAK"}));
  }
}

TEST_F(CopyFileAtomically, SourceThatCannotBeReadChangesNothing) {
  fs::create_directory(at("folder"));
  // A plain open of a FIFO for reading waits until a writer comes. None ever does here, so a copy
  // that waited would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  const std::string sources[] = {"missing", "folder", "fifo"};
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    writeFile(at("DIR1.BAK"), "previous backup");
    EXPECT_EQ(copyFileAtomically(at(source), at("DIR1.BAK")), CopyOutcome::sourceUnreadable);
    EXPECT_EQ(readFile(at("DIR1.BAK")), "previous backup");
  }
  EXPECT_EQ(namesInDir(), (std::vector<std::string>{"DIR1.BAK", "fifo", "folder"}));
}

TEST_F(CopyFileAtomically, RefusesToCopyAFileOntoItself) {
  writeFile(at("DIR1"), "the listing");
  fs::create_hard_link(at("DIR1"), at("HARD"));
  fs::create_symlink("DIR1", at("LINK"));
  // Only the first pair could be caught by comparing the strings; the others need the identity of
  // the files behind the names. A refusal counts as a failure of the target, not of the source.
  struct Case {
    std::string name, source, target;
  };
  const Case cases[] = {
      {"same spelling", at("DIR1"), at("DIR1")},
      {"other spelling", at("DIR1"), (dir_ / "." / "DIR1").string()},
      {"hard link as target", at("DIR1"), at("HARD")},
      {"symbolic link as target", at("DIR1"), at("LINK")},
      {"symbolic link as source", at("LINK"), at("DIR1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(copyFileAtomically(c.source, c.target), CopyOutcome::targetFailed);
    EXPECT_EQ(readFile(at("DIR1")), "the listing");
    EXPECT_TRUE(fs::is_symlink(at("LINK")));
  }
  EXPECT_EQ(namesInDir(), (std::vector<std::string>{"DIR1", "HARD", "LINK"}));
}

TEST_F(CopyFileAtomically, FailedCopyLeavesTheOldTargetAndNoTemporaryFile) {
  writeFile(at("DIR1"), "new content");
  fs::create_directory(at("DIR1.BAK"));
  // The file inside makes any damage to the folder visible, and a folder that is not empty cannot
  // be replaced by a rename.
  writeFile(at("DIR1.BAK") + "/inside", "kept");
  EXPECT_EQ(copyFileAtomically(at("DIR1"), at("DIR1.BAK")), CopyOutcome::targetFailed);
  EXPECT_EQ(readFile(at("DIR1.BAK") + "/inside"), "kept");
  EXPECT_EQ(copyFileAtomically(at("DIR1"), at("missing/DIR1.BAK")), CopyOutcome::targetFailed);
  EXPECT_EQ(namesInDir(), (std::vector<std::string>{"DIR1", "DIR1.BAK"}));
}

TEST_F(CopyFileAtomically, FailsInAFolderThatCannotBeWritten) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind the superuser";
  }
  writeFile(at("DIR1"), "new content");
  fs::create_directory(at("locked"));
  writeFile(at("locked/DIR1.BAK"), "previous backup");
  // Without write permission on the folder no entry can be made or renamed in it, even though the
  // backup file itself is writable.
  ASSERT_EQ(::chmod(at("locked").c_str(), 0555), 0);
  EXPECT_EQ(copyFileAtomically(at("DIR1"), at("locked/DIR1.BAK")), CopyOutcome::targetFailed);
  ::chmod(at("locked").c_str(), 0755);
  EXPECT_EQ(readFile(at("locked/DIR1.BAK")), "previous backup");
  EXPECT_EQ(namesInDir(dir_ / "locked"), std::vector<std::string>{"DIR1.BAK"});
}

// A link as the target is replaced by a regular file here, so DIR2 keeps its text.
// replaceFileAtomically does the opposite and follows the link.
TEST_F(CopyFileAtomically, ReplacesATargetLinkInsteadOfWritingThroughIt) {
  writeFile(at("DIR1"), "listing one");
  writeFile(at("DIR2"), "listing two");
  fs::create_symlink("DIR2", at("DIR1.BAK"));
  EXPECT_EQ(copyFileAtomically(at("DIR1"), at("DIR1.BAK")), CopyOutcome::copied);
  EXPECT_FALSE(fs::is_symlink(at("DIR1.BAK")));
  EXPECT_EQ(readFile(at("DIR1.BAK")), "listing one");
  EXPECT_EQ(readFile(at("DIR2")), "listing two");
}

// A work file made for `name` holding `content` with permission bits `mode`.
NewFile workFileWith(const std::string& name, const std::string& content, mode_t mode = 0600) {
  // The caller receives the only handle on the work file and must place it, keep it or let it
  // drop. Checks here are EXPECT, since ASSERT needs a function that returns nothing.
  NewFile file = NewFile::createAs(name);
  EXPECT_TRUE(file.isOpen()) << name;
  EXPECT_EQ(::write(file.fd(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  EXPECT_EQ(::fchmod(file.fd(), mode), 0);
  return file;
}

using ReplaceFileAtomically = TempDirTest;

TEST_F(ReplaceFileAtomically, ReplacesTheContentAndKeepsThePermissionBits) {
  // The read-only mode comes last: after it the next pass would have to write over a file that an
  // ordinary user cannot open for writing.
  const mode_t modes[] = {0640, 0604, 0444};
  for (const mode_t mode : modes) {
    SCOPED_TRACE(mode);
    writeFile(at("DIR1"), "old listing", mode);
    // The work file has 0600, which is none of the modes tried, so the mode found at the end must
    // have been taken over from the replaced file.
    NewFile work = workFileWith(at("DIR1.TMP"), "new listing");
    EXPECT_EQ(replaceFileAtomically(work, at("DIR1")), ReplaceOutcome::replaced);
    // A successful replacement uses the work file up: its descriptor is closed and its content now
    // stands under the target name.
    EXPECT_FALSE(work.isOpen());
    EXPECT_EQ(readFile(at("DIR1")), "new listing");
    EXPECT_EQ(modeOf(at("DIR1")), mode);
    EXPECT_EQ(namesInDir(), std::vector<std::string>{"DIR1"});
  }
}

TEST_F(ReplaceFileAtomically, KeepsALinkALinkAndReplacesTheFileItNames) {
  fs::create_directory(at("real"));
  fs::create_directory(at("links"));
  struct Case {
    std::string name, link, pointsTo;
  };
  // A relative link is resolved from the folder that holds it: "../real/DIR1" in links leads to
  // real/DIR1, and "abs" leads to links/abs, which leads there in turn.
  const Case cases[] = {
      {"absolute link", "links/abs", at("real/DIR1")},
      {"relative link from another folder", "links/rel", "../real/DIR1"},
      {"link to a link", "links/chain", "abs"},
  };
  for (const Case& c : cases) {
    fs::create_symlink(c.pointsTo, at(c.link));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(at("real/DIR1"), "old listing", 0640);
    NewFile work = workFileWith(at("DIR1.TMP"), "new listing of " + c.name);
    EXPECT_EQ(replaceFileAtomically(work, at(c.link)), ReplaceOutcome::replaced);
    EXPECT_TRUE(fs::is_symlink(at(c.link)));
    EXPECT_EQ(fs::read_symlink(at(c.link)), c.pointsTo);
    EXPECT_EQ(readFile(at("real/DIR1")), "new listing of " + c.name);
    EXPECT_EQ(modeOf(at("real/DIR1")), 0640u);
    // Looks in the folder of the real file, not that of the link, to see that nothing temporary
    // was left beside it.
    EXPECT_EQ(namesInDir(dir_ / "real"), std::vector<std::string>{"DIR1"});
  }
}

TEST_F(ReplaceFileAtomically, WorksAcrossFileSystems) {
  const testing::TempDir other("/dev/shm");
  const fs::path otherDir = other.path();
  struct stat here {};
  struct stat there {};
  ASSERT_EQ(::stat(dir_.c_str(), &here), 0);
  ASSERT_EQ(::stat(otherDir.c_str(), &there), 0);
  // The case needs two different devices. A rename or hard link cannot cross from one file system
  // to another, so the content has to be carried over before the target can be replaced.
  if (here.st_dev == there.st_dev) {
    GTEST_SKIP() << "/dev/shm and the temporary folder share one file system";
  }
  NewFile work = workFileWith((otherDir / "DIR1.TMP").string(), bigContent());
  writeFile(at("DIR1"), "old listing", 0640);
  // Taken after the old listing is written and its mode set, so that only a later change would
  // count as a change of the target.
  const FileState before = *stateOf(at("DIR1"));
  EXPECT_EQ(replaceFileAtomically(work, at("DIR1"), &before), ReplaceOutcome::replaced);
  // Compared inside EXPECT_TRUE, which reports a mismatch without printing both texts of 787666
  // bytes.
  EXPECT_TRUE(readFile(at("DIR1")) == bigContent());
  EXPECT_EQ(modeOf(at("DIR1")), 0640u);
  EXPECT_EQ(namesInDir(), std::vector<std::string>{"DIR1"});
  EXPECT_TRUE(namesInDir(otherDir).empty());
}

// After each outcome other than success the work file must still be open and able to take its own
// name, so the new listing is not lost along with the replacement.
TEST_F(ReplaceFileAtomically, FailureLeavesTheTargetAndTheWorkFileToKeep) {
  fs::create_directory(at("folder"));
  // The broken links live inside the folder, which leaves "folder" as the one expected name at the
  // top level besides DIR1.
  fs::create_symlink("missing", at("folder/nowhere"));
  fs::create_symlink("round", at("folder/round"));
  struct Case {
    std::string name, target;
    std::function<void()> meanwhile;  // done between the state taken and the replacement
    bool withState;
    ReplaceOutcome outcome;
  };
  // Grows the file from 11 to 19 bytes, so the change shows in the size as well and does not hang
  // on the clock's resolution.
  const auto rewrite = [this] { writeFile(at("DIR1"), "old listing, edited", 0644); };
  // Puts a different file with the same text under the name. Content and size match the old ones,
  // so these alone could not reveal the switch.
  const auto renameOver = [this] {
    writeFile(at("OTHER"), "old listing");
    fs::rename(at("OTHER"), at("DIR1"));
  };
  const auto remove = [this] { fs::remove(at("DIR1")); };
  const Case cases[] = {
      {"target is a folder", at("folder"), {}, false, ReplaceOutcome::failed},
      {"target in a missing folder", at("missing/DIR1"), {}, false, ReplaceOutcome::failed},
      {"link that leads nowhere", at("folder/nowhere"), {}, false, ReplaceOutcome::failed},
      {"links that go round", at("folder/round"), {}, false, ReplaceOutcome::failed},
      {"target rewritten", at("DIR1"), rewrite, true, ReplaceOutcome::targetChanged},
      {"target renamed over", at("DIR1"), renameOver, true, ReplaceOutcome::targetChanged},
      {"target removed", at("DIR1"), remove, true, ReplaceOutcome::targetChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts DIR1 back for each case, since an earlier one may have edited, replaced or removed it.
    // The state is taken only after this, and before `meanwhile` runs.
    writeFile(at("DIR1"), "old listing");
    const FileState before = *stateOf(at("DIR1"));
    NewFile work = workFileWith(at("DIR1.TMP"), "new listing");
    if (c.meanwhile) {
      c.meanwhile();
    }
    // Read after the interference, so the check below asks whether the replacement itself altered
    // the target, not whether the interference did.
    const std::string targetBefore = readFile(c.target);
    EXPECT_EQ(replaceFileAtomically(work, c.target, c.withState ? &before : nullptr), c.outcome);
    EXPECT_EQ(readFile(c.target), targetBefore);
    EXPECT_TRUE(fs::is_directory(at("folder")));
    ASSERT_TRUE(work.keep());
    EXPECT_EQ(readFile(at("DIR1.TMP")), "new listing");
    EXPECT_EQ(modeOf(at("DIR1.TMP")), 0600u);
    fs::remove(at("DIR1.TMP"));
    std::vector<std::string> names = namesInDir();
    // DIR1 is gone in the removal case and present in the others; dropping it from the list lets
    // one expectation serve them all.
    names.erase(std::remove(names.begin(), names.end(), "DIR1"), names.end());
    EXPECT_EQ(names, std::vector<std::string>{"folder"}) << "no temporary file is left";
  }
}

using OpenLocked = TempDirTest;

TEST_F(OpenLocked, LocksARegularFileAndNeverWaitsForAHeldOne) {
  writeFile(at("DIR1"), "the listing");
  fs::create_directory(at("folder"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  fs::create_symlink("DIR1", at("LINK"));
  // The FIFO has no other end open, so an attempt that waited for one would never return. For each
  // of these names the descriptor must stay closed.
  for (const std::string name : {"missing", "folder", "fifo"}) {
    SCOPED_TRACE(name);
    LockedFile file;
    EXPECT_EQ(openLocked(at(name), file), LockOutcome::unopened);
    EXPECT_FALSE(file.fd.isOpen());
  }
  LockedFile first;
  ASSERT_EQ(openLocked(at("DIR1"), first), LockOutcome::locked);
  EXPECT_EQ(first.state, *stateOf(at("DIR1")));
  EXPECT_EQ(first.state.size, 11u);
  // Both attempts come from the process that already holds the lock and are still refused. The
  // lock therefore belongs to the opened file, not to the process, and the link leads to the same
  // locked file.
  for (const std::string name : {"DIR1", "LINK"}) {
    SCOPED_TRACE(name);
    LockedFile second;
    EXPECT_EQ(openLocked(at(name), second), LockOutcome::heldElsewhere);
  }
  std::ignore = first.fd.close();
  LockedFile again;
  EXPECT_EQ(openLocked(at("LINK"), again), LockOutcome::locked) << "free once the holder closes";
}

TEST(FileStates, TellEveryChangeOfContentOrFile) {
  const testing::TempDir scratch;
  const fs::path dir = scratch.path();
  const fs::path file = dir / "DIR1";
  writeFile(file, "0123456789");
  const FileState before = *stateOf(file);
  struct Case {
    std::string name;
    std::function<void()> change;
  };
  // The sizes go from 10 to 5 and from 10 to 11 in the first two cases. In the third the size and
  // bytes stay the same, so the state must tell one file from another by more than those.
  const Case cases[] = {
      {"rewritten shorter", [&] { writeFile(file, "98765"); }},
      {"appended", [&] { std::ofstream(file, std::ios::app) << "x"; }},
      {"renamed over",
       [&] {
         writeFile(dir / "NEW", "0123456789");
         fs::rename(dir / "NEW", file);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the same ten bytes again so that each case starts from a known file, whatever the
    // previous change left; the state to compare with is taken afterwards.
    writeFile(file, "0123456789");
    const FileState start = *stateOf(file);
    c.change();
    EXPECT_NE(*stateOf(file), start);
  }
  EXPECT_NE(*stateOf(file), before);
  EXPECT_FALSE(stateOf(dir / "missing").has_value());
}

using NewFiles = TempDirTest;

TEST_F(NewFiles, AreUnnamedUntilPlacedAndLeaveNothingWhenDropped) {
  writeFile(at("DIR1.TMP"), "an old work file");
  {
    // Making the work file already removes an older one of that name, long before the new one is
    // placed. The folder is therefore empty while both new files are open.
    NewFile work = NewFile::createAs(at("DIR1.TMP"));
    ASSERT_TRUE(work.isOpen());
    EXPECT_TRUE(work.isUnnamed());
    EXPECT_EQ(namesInDir(), std::vector<std::string>{}) << "the old work file is removed";
    NewFile backup = NewFile::createBeside(at("DIR1.BAK"));
    ASSERT_TRUE(backup.isOpen());
    EXPECT_TRUE(backup.isUnnamed());
    ASSERT_EQ(::write(backup.fd(), "copy", 4), 4);
    EXPECT_EQ(namesInDir(), std::vector<std::string>{});
  }
  EXPECT_EQ(namesInDir(), std::vector<std::string>{}) << "nothing is left when dropped";

  // Made anew outside the block above, whose end closed the earlier files. Only replace gives this
  // one a name.
  NewFile backup = NewFile::createBeside(at("DIR1.BAK"));
  ASSERT_EQ(::write(backup.fd(), "copy", 4), 4);
  EXPECT_EQ(backup.replace(at("DIR1.BAK")), NewFile::Placed::placed);
  EXPECT_EQ(readFile(at("DIR1.BAK")), "copy");
  EXPECT_EQ(namesInDir(), std::vector<std::string>{"DIR1.BAK"});
}

TEST_F(NewFiles, KeepReplacesWhatStandsUnderTheNameWithoutWritingThroughIt) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> plant;
    bool kept;
  };
  // A folder is the one thing here that cannot be replaced by a file, so it is the one case where
  // keep fails.
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, true},
      {"a file", [](const fs::path& dir) { writeFile(dir / "DIR1.TMP", "planted", 0644); }, true},
      {"a symbolic link to another file",
       [](const fs::path& dir) { fs::create_symlink("SECRET", dir / "DIR1.TMP"); }, true},
      {"a hard link to another file",
       [](const fs::path& dir) { fs::create_hard_link(dir / "SECRET", dir / "DIR1.TMP"); }, true},
      {"a folder", [](const fs::path& dir) { fs::create_directory(dir / "DIR1.TMP"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    writeFile(at("SECRET"), "secret bytes", 0600);
    NewFile work = workFileWith(at("DIR1.TMP"), "lines so far", 0644);
    // Planted after the work file is made, because createAs would otherwise clear the name first.
    // This stands for something that appears while the lines are being written.
    c.plant(dir_);
    EXPECT_EQ(work.keep(), c.kept);
    // Closed in both outcomes: a failed keep also ends the work file, and it cannot be tried a
    // second time.
    EXPECT_FALSE(work.isOpen());
    EXPECT_EQ(readFile(at("SECRET")), "secret bytes");
    EXPECT_EQ(modeOf(at("SECRET")), 0600u);
    if (c.kept) {
      // symlink_status looks at the entry itself. The ordinary status would follow a link and call
      // it regular if it led to a regular file.
      EXPECT_EQ(fs::symlink_status(at("DIR1.TMP")).type(), fs::file_type::regular);
      EXPECT_EQ(readFile(at("DIR1.TMP")), "lines so far");
      EXPECT_EQ(namesInDir(), (std::vector<std::string>{"DIR1.TMP", "SECRET"}));
    } else {
      EXPECT_TRUE(fs::is_directory(at("DIR1.TMP")));
    }
  }
}

TEST_F(NewFiles, KeepWhereFreeNamesTheFileOnlyWhereNothingStands) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> plant;
    // Also tells whether the copy should be kept: "the copy" is the text of DIR1, so that value
    // means the name was free.
    std::string standing;  // what stands under the name afterwards
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, "the copy"},
      {"a file", [](const fs::path& dir) { writeFile(dir / "DIR1.BAK", "older"); }, "older"},
      {"a link to nowhere",
       [](const fs::path& dir) { fs::create_symlink("GONE", dir / "DIR1.BAK"); }, "<link>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    writeFile(at("DIR1"), "the copy");
    const FileDescriptor source = openRegularFile(at("DIR1"));
    const std::optional<FileState> state = stateOf(at("DIR1"));
    ASSERT_TRUE(state);
    NewFile copy = copyOpenFileBeside(source.get(), at("DIR1.BAK"), *state);
    ASSERT_TRUE(copy.isOpen());
    // Comes after the copy is made, so the name is free at first and taken only by the time the
    // copy asks for it.
    c.plant(dir_);
    EXPECT_EQ(copy.keepWhereFree(), c.standing == "the copy");
    EXPECT_FALSE(copy.isOpen());
    // A dangling link must be told apart before reading, as there is no file behind it. It still
    // occupies the name, although a test for existence that follows links would call the name
    // free.
    EXPECT_EQ(fs::is_symlink(at("DIR1.BAK")) ? "<link>" : readFile(at("DIR1.BAK")), c.standing);
    EXPECT_EQ(namesInDir(), (std::vector<std::string>{"DIR1", "DIR1.BAK"}));
  }
}

TEST_F(NewFiles, ACopyOfAnOpenFileFailsWhereItCouldNeverTakeTheName) {
  writeFile(at("DIR1"), "listing bytes");
  const FileDescriptor source = openRegularFile(at("DIR1"));
  const std::optional<FileState> state = stateOf(at("DIR1"));
  ASSERT_TRUE(state);
  fs::create_directory(at("FOLDER.BAK"));
  fs::create_hard_link(at("DIR1"), at("SAME.BAK"));
  EXPECT_FALSE(copyOpenFileBeside(source.get(), at("FOLDER.BAK"), *state).isOpen());
  EXPECT_FALSE(copyOpenFileBeside(source.get(), at("SAME.BAK"), *state).isOpen());
  // Written since the state was taken.
  FileState older = *state;
  // Flipping the lowest bit always gives another value, exactly one away and with no risk of
  // overflow, so even the smallest difference in time must make the copy fail.
  older.modifiedNanoseconds ^= 1;
  EXPECT_FALSE(copyOpenFileBeside(source.get(), at("DIR1.BAK"), older).isOpen());
  EXPECT_EQ(namesInDir(), (std::vector<std::string>{"DIR1", "FOLDER.BAK", "SAME.BAK"}));
}

// On a file system without unnamed files a new file stands under a
// temporary name from the moment it is made, before it is given the bits of
// the file it copies: until then no one but the runner may open it, even
// with no umask at all.
TEST_F(NewFiles, UnderATemporaryNameAreTheRunnersAloneFromTheStart) {
  if (!testing::canRefuseUnnamedFiles()) {
    GTEST_SKIP() << "needs a seccomp filter to refuse unnamed files";
  }
  // A seccomp filter cannot be taken off again and the umask belongs to the whole process, so both
  // are set in a child that ends with the test.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::umask(0);
    if (!testing::refuseUnnamedFiles()) {
      ::_exit(2);
    }
    // Kept outside the inner block so that the file is destroyed before _exit, which runs no
    // destructors. Without that block the temporary name would remain and the last check would
    // fail.
    bool alone = false;
    {
      const NewFile file = NewFile::createBeside(at("DIR1.BAK"));
      const std::vector<std::string> names = namesInDir();
      // The folder must be listed while the file is still open. One name with mode 0600 is
      // expected although the umask masks nothing, so the bits have to be asked for at creation.
      alone = file.isOpen() && !file.isUnnamed() && names.size() == 1 &&
              testing::modeOf(dir_ / names[0]) == 0600;
    }
    ::_exit(alone ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(namesInDir(), std::vector<std::string>{}) << "the temporary name goes with the file";
}

TEST_F(NewFiles, TakeTheGroupEvenWhereTheOwnerIsRefused) {
  // Only root can switch to another user and group and can give a file to a group it does not
  // belong to.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a child as another user";
  }
  constexpr uid_t kUser = 64011;
  constexpr gid_t kOwnGroup = 64012;
  constexpr gid_t kSharedGroup = 64013;
  // Lets the unprivileged child create and rename files in the scratch folder, which belongs to
  // root.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  struct Case {
    std::string name;
    bool asUser;
    uid_t wantOwner;
  };
  // The like file belongs to root and to a group the user is a member of.
  const Case cases[] = {{"run by a member of the group", true, kUser}, {"run by root", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.asUser && !testing::becomeUser(kUser, kOwnGroup, kSharedGroup)) {
        ::_exit(2);
      }
      // Filled in by hand instead of read from a file. The mode 02640 carries the set-group-ID
      // bit, which must survive the change of group.
      struct stat like {};
      like.st_uid = 0;
      like.st_gid = kSharedGroup;
      like.st_mode = S_IFREG | 02640;
      NewFile file = NewFile::createBeside(at("DIR1"));
      ::_exit(file.isOpen() && file.takeModeAndOwnerOf(like) &&
                      file.replace(at("DIR1")) == NewFile::Placed::placed
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 2 means the child could not change its user, 1 that the file could not be made,
    // given its attributes or placed. Either way there is no result worth looking at.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    struct stat result {};
    ASSERT_EQ(::stat(at("DIR1").c_str(), &result), 0);
    EXPECT_EQ(result.st_gid, kSharedGroup);
    EXPECT_EQ(result.st_uid, c.wantOwner);
    // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission
    // bits, and leaves out the file type.
    EXPECT_EQ(result.st_mode & 07777, 02640u);
    fs::remove(at("DIR1"));
  }
}

using CreateWorkFile = TempDirTest;

// Here the old entry is present before createAs, whereas the keep test above plants it afterwards.
// Together they cover both moments at which a link could lead the writing astray.
TEST_F(CreateWorkFile, NeverWritesThroughWhatStoodUnderTheName) {
  struct Case {
    std::string name;
    void (*prepare)(const fs::path& dir);
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path&) {}},
      {"an old work file",
       [](const fs::path& dir) { writeFile(dir / "DIR1.TMP", "old lines", 0644); }},
      {"a read-only old work file",
       [](const fs::path& dir) { writeFile(dir / "DIR1.TMP", "old lines", 0444); }},
      {"a hard link to another listing",
       [](const fs::path& dir) { fs::create_hard_link(dir / "OTHER", dir / "DIR1.TMP"); }},
      {"a symbolic link to another listing",
       [](const fs::path& dir) { fs::create_symlink("OTHER", dir / "DIR1.TMP"); }},
      {"a link to nothing",
       [](const fs::path& dir) { fs::create_symlink("NOWHERE", dir / "DIR1.TMP"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts over with an empty folder; otherwise the regular DIR1.TMP kept by one case would be
    // in the way when the next makes a link of that name.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    writeFile(at("OTHER"), "another listing");
    c.prepare(dir_);
    NewFile fd = NewFile::createAs(at("DIR1.TMP"));
    ASSERT_TRUE(fd.isOpen());
    ASSERT_EQ(::write(fd.fd(), "new", 3), 3);
    EXPECT_TRUE(fd.keep());
    EXPECT_EQ(fs::symlink_status(at("DIR1.TMP")).type(), fs::file_type::regular);
    EXPECT_EQ(readFile(at("DIR1.TMP")), "new");
    EXPECT_EQ(readFile(at("OTHER")), "another listing");
    // Opening a dangling link with permission to create would make the file it names, so NOWHERE
    // must still be absent.
    EXPECT_FALSE(fs::exists(at("NOWHERE")));
  }
}

TEST_F(CreateWorkFile, FailsOnAFolder) {
  fs::create_directory(at("DIR1.TMP"));
  EXPECT_FALSE(NewFile::createAs(at("DIR1.TMP")).isOpen());
  EXPECT_TRUE(fs::is_directory(at("DIR1.TMP")));
  EXPECT_FALSE(NewFile::createAs(at("missing/DIR1.TMP")).isOpen());
}

using FileQueries = TempDirTest;

TEST_F(FileQueries, TellExistingAndSameFiles) {
  writeFile(at("a"), "a");
  writeFile(at("b"), "a");
  fs::create_hard_link(at("a"), at("hard"));
  fs::create_symlink("a", at("link"));
  fs::create_symlink("nowhere", at("dangling"));
  fs::create_directory(at("folder"));
  fs::create_directory_symlink("folder", at("folder link"));

  struct ExistsCase {
    std::string name;
    bool exists, folder;
  };
  // A trailing slash demands a folder: "folder/" exists but "a/" does not, since a is a file.
  // Links are followed, so one that leads nowhere does not exist, and neither does the empty path.
  const ExistsCase existing[] = {
      {at("a"), true, false},          {at("folder"), true, true},    {at("folder/"), true, true},
      {at("folder link"), true, true}, {at("link"), true, false},     {at("a/"), false, false},
      {at("dangling"), false, false},  {at("missing"), false, false}, {"", false, false},
  };
  for (const ExistsCase& c : existing) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pathExists(c.name), c.exists);
    EXPECT_EQ(isDirectory(c.name), c.folder);
  }

  struct SameCase {
    std::string first, second;
    bool same;
  };
  // Files are compared by identity and not by content: a and b hold the same byte and still
  // differ. Two missing files are the same only if spelled alike, so dangling and missing are not.
  const SameCase pairs[] = {
      {at("a"), at("a"), true},
      {at("a"), at("hard"), true},
      {at("link"), at("a"), true},
      {(dir_ / "." / "a").string(), at("a"), true},
      {at("a"), at("b"), false},
      {at("a"), at("missing"), false},
      {at("missing"), at("missing"), true},  // one spelling is one name
      {at("dangling"), at("missing"), false},
  };
  for (const SameCase& c : pairs) {
    SCOPED_TRACE(c.first + " vs " + c.second);
    EXPECT_EQ(isSameFile(c.first, c.second), c.same);
  }
}

TEST_F(FileQueries, OpenForAppendingAddsToTheEndAndCreatesMissingFiles) {
  // Each pass opens the file anew and closes it at the end. The first creates it, and the second
  // must add to it without cutting it or writing over its start.
  for (const std::string text : {"first run\r\n", "second run\r\n"}) {
    FileDescriptor fd = openForAppending(at("PICDIMS.LOG"));
    ASSERT_TRUE(fd.isOpen());
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  EXPECT_EQ(readFile(at("PICDIMS.LOG")), "first run\r\nsecond run\r\n");

  fs::create_directory(at("folder"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  // Opening a FIFO only for writing would wait for a reader, and none comes here; the attempt has
  // to be refused at once.
  for (const std::string name : {"folder", "missing/PICDIMS.LOG", "fifo"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(openForAppending(at(name)).isOpen());
  }
}

TEST_F(FileQueries, OpenRegularFileAndRemoveFile) {
  writeFile(at("a"), "abc");
  FileDescriptor fd = openRegularFile(at("a"));
  ASSERT_TRUE(fd.isOpen());
  EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  // Larger than the file, so that the 3 returned by read is the length of the file and not the
  // limit of the buffer.
  char bytes[8];
  EXPECT_EQ(::read(fd.get(), bytes, sizeof bytes), 3);
  // Opening without blocking is a way not to hang on a FIFO, but the flag must not stay set on the
  // descriptor handed to the caller.
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "reads wait as usual once open";
  EXPECT_FALSE(openRegularFile(at("missing")).isOpen());
  fs::create_directory(at("dir"));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  EXPECT_FALSE(openRegularFile(at("dir")).isOpen());
  EXPECT_FALSE(openRegularFile(at("pipe")).isOpen()) << "a FIFO with no writer must not hang";

  EXPECT_TRUE(removeFile(at("a")));
  EXPECT_FALSE(fs::exists(at("a")));
  EXPECT_FALSE(removeFile(at("a")));
  fs::create_directory(at("folder"));
  EXPECT_FALSE(removeFile(at("folder")));
}

TEST_F(FileQueries, AFileFlushedToDiskIsPlacedWithAllItsContent) {
  writeFile(at("DIR1"), "old");
  for (const bool byReplace : {true, false}) {
    SCOPED_TRACE(byReplace ? "replace" : "keep");
    // The two ways of placing differ in where the name is given: createBeside leaves it to
    // replace, while createAs fixes it at the start and keep uses it.
    NewFile file = byReplace ? NewFile::createBeside(at("DIR1")) : NewFile::createAs(at("DIR2"));
    ASSERT_TRUE(file.isOpen());
    const std::string text = byReplace ? "replaced\r\n" : "kept\r\n";
    ASSERT_EQ(::write(file.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_TRUE(file.flushToDisk());
    if (byReplace) {
      EXPECT_EQ(file.replace(at("DIR1")), NewFile::Placed::placed);
    } else {
      EXPECT_TRUE(file.keep());
    }
    EXPECT_EQ(readFile(at(byReplace ? "DIR1" : "DIR2")), text);
    // Flushing has to come before placing. Afterwards there is no descriptor left to flush, so the
    // call reports failure.
    EXPECT_FALSE(file.flushToDisk()) << "a placed file is closed";
  }
}

using LineAppenders = TempDirTest;

// Whether another process could lock the whole of `path` for writing now.
bool lockableByAnother(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Opens the file itself, because a descriptor inherited through fork would share the parent's
    // open file and its lock, and would meet no conflict.
    const int fd = ::open(path.c_str(), O_WRONLY);
    // The zeroed start and length cover the file from its first byte to its end, however far it
    // grows. F_OFD_SETLK also requires the zeroed process id, and it fails at once instead of
    // waiting.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ::_exit(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LineAppenders, HoldEveryLineUntilFlushAndThenWriteThemWhole) {
  // Ten bytes more than the buffer, so this one line cannot be held in it.
  const std::string longLine(LineAppender::kBufferSize + 10, 'x');
  const std::string line(1000, 'y');
  struct Case {
    std::string name;
    std::string spillFolder;
    bool lockedBeforeFlush;  // written to as it comes, under the lock
  };
  // With no folder for a waiting file, lines that outgrow the buffer go straight to the log. The
  // lock is then taken early and kept until flush, so no other writer can come in between.
  const Case cases[] = {
      {"waiting in an unnamed file", dir_.string(), false},
      {"no unnamed file to wait in", at("missing"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(at("a.log"));
    std::string expected = "first\r\n\r\n" + longLine + "\r\n";
    {
      LineAppender log(openForAppending(at("a.log")), c.spillFolder);
      ASSERT_TRUE(log.appendLine("first"));
      ASSERT_TRUE(log.appendLine(""));
      EXPECT_EQ(readFile(at("a.log")), "") << "held until flushed";
      ASSERT_TRUE(log.flush());
      EXPECT_EQ(readFile(at("a.log")), "first\r\n\r\n");
      EXPECT_TRUE(lockableByAnother(at("a.log")));
      ASSERT_TRUE(log.appendLine(longLine));
      // Adds 200 times 1002 bytes, 200400 in all, counting the line ends.
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(log.appendLine(line));
        expected += line + "\r\n";
      }
      EXPECT_EQ(lockableByAnother(at("a.log")), !c.lockedBeforeFlush);
      // Only checked where the lines wait elsewhere; in the other case some of them may already be
      // in the log.
      if (!c.lockedBeforeFlush) {
        EXPECT_EQ(readFile(at("a.log")), "first\r\n\r\n") << "all held until flushed";
      }
      ASSERT_TRUE(log.flush());
      EXPECT_EQ(readFile(at("a.log")), expected);
      EXPECT_TRUE(lockableByAnother(at("a.log")));
      // Not added to `expected`: a line that was never flushed is lost when the appender is
      // destroyed.
      ASSERT_TRUE(log.appendLine("unflushed"));
    }
    EXPECT_EQ(readFile(at("a.log")), expected) << "nothing is written on destruction";
  }
}

TEST_F(LineAppenders, WaitForAnotherWriterAndWriteWhatIsHeldWhenASignalEndsTheProgram) {
  const std::string line(30000, 'z');
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    writeFile(at("b.log"), "");
    // Another writer holds the lock: the lines wait for it, then follow its own.
    const FileDescriptor other(::open(at("b.log").c_str(), O_WRONLY | O_APPEND));
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(other.get(), F_OFD_SETLK, &lock), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(signal, SIG_DFL);
      const LastWordsOnSignal lastWords(&LineAppender::writeHeldOnSignal);
      LineAppender log(openForAppending(at("b.log")), dir_.string());
      // Three lines of 30002 bytes follow the short one. Whatever route they take on their way to
      // the log, they must arrive whole and in order.
      for (const std::string& text : {std::string("written"), line, line, line}) {
        if (!log.appendLine(text)) {
          ::_exit(1);
        }
      }
      // This flush waits until the parent gives up the lock. The lines appended after it are never
      // flushed, so only the signal handler can bring them into the log.
      if (!log.flush() || !log.appendLine("held") || !log.appendLine(line) ||
          !log.appendLine(line) || !log.appendLine(line)) {
        ::_exit(1);
      }
      ::raise(signal);
      ::_exit(0);  // not reached: the signal ends the program
    }
    // Gives the child time to reach the lock. A slow child cannot cause a false failure, since the
    // log stays empty until it gets there and the lock is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(readFile(at("b.log")), "") << "waiting for the lock";
    ASSERT_EQ(::write(other.get(), "other\r\n", 7), 7);
    // Unlocked explicitly because the child inherited this descriptor through fork: closing it in
    // the parent alone would leave the lock held by the child's copy.
    lock.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(other.get(), F_OFD_SETLK, &lock), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Writing the last lines must not turn the signal into a normal exit; whoever waits for the
    // program still has to see which signal ended it.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    const std::string lines = line + "\r\n" + line + "\r\n" + line + "\r\n";
    // The other writer's line comes first, then the flushed lines, then those written by the
    // handler, with none missing, doubled or cut.
    EXPECT_EQ(readFile(at("b.log")), "other\r\nwritten\r\n" + lines + "held\r\n" + lines);
  }
}

TEST(UnnamedFile, HoldsWhatIsWrittenUnderNoName) {
  FileDescriptor file = createUnnamedFile();
  ASSERT_TRUE(file.isOpen());
  // The link under /proc shows what the descriptor refers to. A memory file reads as "/memfd:" and
  // a name, while a disk file with no name left ends in " (deleted)".
  const std::filesystem::path link = "/proc/self/fd/" + std::to_string(file.get());
  const std::string target = std::filesystem::read_symlink(link).string();
  EXPECT_TRUE(target.starts_with("/memfd:") || target.ends_with(" (deleted)")) << target;

  FdSink(file.get()).write("new text\r\n");
  // Six bytes longer than the ten written, then cut to the count that was read, so extra bytes in
  // the file would show as a mismatch.
  std::string back(16, '\0');
  back.resize(FdSource(file.get()).readAt(back.data(), back.size(), 0));
  EXPECT_EQ(back, "new text\r\n");
}

TEST(LocalClockText, GivesTheLocalDateAndTimeInFixedForm) {
  // The clock may tick while the text is being made, so the second before and the second after are
  // both accepted.
  const std::time_t before = std::time(nullptr);
  const ClockText clock = localClockText();
  const std::time_t after = std::time(nullptr);
  std::tm expected[2]{};
  ::localtime_r(&before, &expected[0]);
  ::localtime_r(&after, &expected[1]);
  bool matches = false;
  for (const std::tm& t : expected) {
    char date[32];
    char time[32];
    // tm_mon counts from 0 and tm_year from 1900: a month of 0, a day of 5 and a year of 124 give
    // "01-05-2024".
    std::snprintf(date, sizeof date, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    matches = matches || (clock.date == date && clock.time == time);
  }
  EXPECT_TRUE(matches) << clock.date << " " << clock.time;
  EXPECT_EQ(clock.date.size(), 10u);
  EXPECT_EQ(clock.time.size(), 8u);
}

}  // namespace
}  // namespace picdims::platform
