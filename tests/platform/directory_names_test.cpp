/*
 * Checks against real files how a folder's names are found without regard to ASCII case, and how
 * long they are remembered. Each test fills a scratch folder, then asks FolderNames for one
 * listing, PictureFolder for an open folder whose names are read on first need, or DirectoryNames
 * for folders shared over a run. Order matters throughout: a name made after the read must stay
 * unseen until the folder is read anew.
 */
#include "platform/directory_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace picdims::platform {
namespace {

class DirectoryNamesTest : public ::testing::Test {
 protected:
  void touch(const std::string& name) { std::ofstream(dir_ + "/" + name).put('x'); }

  // Declared before dir_, whose initializer reads its path; members are initialized in this order.
  const testing::TempDir scratch_;
  std::string dir_ = scratch_.path().string();
};

TEST_F(DirectoryNamesTest, FindsTheExactSpellingElseTheOneNameThatMatchesWithoutCase) {
  touch("mount.gif");
  touch("Twin.gif");
  touch("twin.GIF");
  touch("\xC4rger.gif");  // a byte outside ASCII: never folded
  std::filesystem::create_directory(dir_ + "/Sub.Dir");
  // With the four files and the folder above, these bring the count to 3005, so "." and ".." are
  // not counted. The last is p2999.gif, which makes P3000.GIF the first number to miss.
  for (int i = 0; i < 3000; ++i) {
    touch("p" + std::to_string(i) + ".gif");
  }
  struct Case {
    const char* name;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"MOUNT.GIF", "mount.gif"},
      {"mount.gif", "mount.gif"},
      {"mOuNt.GiF", "mount.gif"},
      {"TWIN.GIF", std::nullopt},
      {"twin.GIF", "twin.GIF"},
      {"Twin.gif", "Twin.gif"},
      {"\xC4RGER.GIF", "\xC4rger.gif"},
      {"\xE4RGER.GIF", std::nullopt},
      {"SUB.DIR", "Sub.Dir"},
      {"P2999.GIF", "p2999.gif"},
      {"P3000.GIF", std::nullopt},
      {"MOUNT.GI", std::nullopt},
      {"MOUNT.GIFF", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
  };
  const FolderNames names = FolderNames::read(dir_);
  EXPECT_EQ(names.size(), 3005u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string_view> found = names.find(c.name);
    EXPECT_EQ(found, c.expected);
    if (found) {
      EXPECT_EQ(found->data()[found->size()], '\0') << "opened by its name as it stands";
    }
  }
}

TEST_F(DirectoryNamesTest, AFolderThatCannotBeReadHasNoNames) {
  touch("file");
  for (const std::string& path : {dir_ + "/absent", dir_ + "/file"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FolderNames::read(path).size(), 0u);
    const PictureFolder folder(path);
    EXPECT_EQ(folder.descriptor(), -1);
    EXPECT_EQ(folder.names().find("FILE"), std::nullopt);
  }
}

TEST_F(DirectoryNamesTest, OpensTheFolderOnceAndReadsItsNamesOnFirstNeed) {
  touch("mount.gif");
  const PictureFolder folder(dir_);
  ASSERT_NE(folder.descriptor(), -1);
  const FileDescriptor file(::openat(folder.descriptor(), "mount.gif", O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(file.isOpen()) << "files open by their names alone";
  EXPECT_EQ(folder.namesIfRead(), nullptr);

  // Threads that ask at once share one read.
  std::vector<const FolderNames*> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes to its own element, and the vector is not resized, so the captured
  // references stay valid until the joins.
  for (const FolderNames*& names : seen) {
    threads.emplace_back([&folder, &names] { names = &folder.names(); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const FolderNames* names : seen) {
    EXPECT_EQ(names, folder.namesIfRead());
  }
  EXPECT_EQ(folder.names().find("MOUNT.GIF"), "mount.gif");

  // An empty path stands for the current folder, with AT_FDCWD as its descriptor. The names must
  // be asked for while the working folder is changed, because that first request is what reads
  // them.
  const PictureFolder current("");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const std::optional<std::string_view> bare = current.names().find("MOUNT.GIF");
  std::filesystem::current_path(previous);
  EXPECT_EQ(current.descriptor(), AT_FDCWD);
  EXPECT_EQ(bare, "mount.gif");
}

// A run reads each folder once, for every listing over it: names made after
// the read are not seen until another run, and only the folders asked for
// least recently are given up.
TEST_F(DirectoryNamesTest, KeepsEachFolderForTheRun) {
  touch("first.gif");
  DirectoryNames run;
  const std::shared_ptr<const PictureFolder> folder = run.folder(dir_);
  ASSERT_EQ(folder->names().find("FIRST.GIF"), "first.gif");
  touch("later.gif");
  EXPECT_EQ(run.folder(dir_), folder);
  EXPECT_EQ(run.folder(dir_)->names().find("LATER.GIF"), std::nullopt);

  // Starting at 1 leaves one place for dir_ itself, so the run is now exactly full. Asking for
  // dir_ again makes it the most recent, and the two further folders push out d1 and d2 instead.
  for (std::size_t i = 1; i < DirectoryNames::kMaxFolders; ++i) {
    std::filesystem::create_directory(dir_ + "/d" + std::to_string(i));
    run.folder(dir_ + "/d" + std::to_string(i));
  }
  EXPECT_EQ(run.folder(dir_), folder) << "the last of those kept";
  run.folder(dir_ + "/one more");
  run.folder(dir_ + "/and another");
  EXPECT_EQ(run.folder(dir_), folder) << "asked for again, it was kept";
  for (std::size_t i = 0; i < DirectoryNames::kMaxFolders; ++i) {
    run.folder(dir_ + "/other" + std::to_string(i));
  }
  // The test still holds the old folder, so its address cannot be reused and the comparison below
  // proves a new object.
  const std::shared_ptr<const PictureFolder> again = run.folder(dir_);
  EXPECT_NE(again, folder);
  EXPECT_EQ(again->names().find("LATER.GIF"), "later.gif");

  DirectoryNames nextRun;
  EXPECT_EQ(nextRun.folder(dir_)->names().find("LATER.GIF"), "later.gif");
}

}  // namespace
}  // namespace picdims::platform
