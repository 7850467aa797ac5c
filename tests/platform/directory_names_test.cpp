#include "platform/directory_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace picdims::platform {
namespace {

class DirectoryNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/directory_names_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void touch(const std::string& name) { std::ofstream(dir_ + "/" + name).put('x'); }

  std::string dir_;
};

TEST_F(DirectoryNamesTest, FindsTheOneNameThatMatchesWithoutCase) {
  touch("mount.gif");
  touch("Twin.gif");
  touch("twin.GIF");
  touch("\xC4rger.gif");  // a byte outside ASCII: never folded
  std::filesystem::create_directory(dir_ + "/Sub.Dir");
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"MOUNT.GIF", dir_ + "/mount.gif"},
      {"mount.gif", dir_ + "/mount.gif"},
      {"mOuNt.GiF", dir_ + "/mount.gif"},
      {"TWIN.GIF", std::nullopt},
      {"\xC4RGER.GIF", dir_ + "/\xC4rger.gif"},
      {"\xE4RGER.GIF", std::nullopt},
      {"SUB.DIR", dir_ + "/Sub.Dir"},
      {"MOUNT.GI", std::nullopt},
      {"MOUNT.GIFF", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
  };
  DirectoryNames names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names.findCaseBlind(dir_, c.name), c.expected);
  }
}

TEST_F(DirectoryNamesTest, JoinsTheDirectoryAsGiven) {
  touch("mount.gif");
  DirectoryNames names;
  EXPECT_EQ(names.findCaseBlind(dir_ + "/", "MOUNT.GIF"), dir_ + "/mount.gif");

  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const std::optional<std::string> bare = names.findCaseBlind("", "MOUNT.GIF");
  std::filesystem::current_path(previous);
  EXPECT_EQ(bare, "mount.gif");
}

TEST_F(DirectoryNamesTest, ReadsADirectoryOncePerObject) {
  touch("first.gif");
  DirectoryNames names;
  ASSERT_EQ(names.findCaseBlind(dir_, "FIRST.GIF"), dir_ + "/first.gif");
  touch("later.gif");
  std::filesystem::remove(dir_ + "/first.gif");
  EXPECT_EQ(names.findCaseBlind(dir_, "LATER.GIF"), std::nullopt);
  EXPECT_EQ(names.findCaseBlind(dir_, "FIRST.GIF"), dir_ + "/first.gif");

  DirectoryNames nextJob;
  EXPECT_EQ(nextJob.findCaseBlind(dir_, "LATER.GIF"), dir_ + "/later.gif");
  EXPECT_EQ(nextJob.findCaseBlind(dir_, "FIRST.GIF"), std::nullopt);
}

TEST_F(DirectoryNamesTest, KnownNamesPreferTheExactSpellingOnceTheDirectoryIsRead) {
  touch("mount.gif");
  touch("Twin.gif");
  touch("twin.GIF");
  DirectoryNames names;
  EXPECT_EQ(names.findKnown(dir_, "mount.gif"), std::nullopt) << "not read yet";
  ASSERT_EQ(names.findCaseBlind(dir_, "MOUNT.GIF"), dir_ + "/mount.gif");
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"mount.gif", dir_ + "/mount.gif"}, {"MOUNT.GIF", dir_ + "/mount.gif"},
      {"twin.GIF", dir_ + "/twin.GIF"},   {"TWIN.GIF", std::nullopt},
      {"absent.gif", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(names.findKnown(dir_, name), expected);
  }
}

TEST_F(DirectoryNamesTest, AnUnreadableDirectoryHasNoNames) {
  DirectoryNames names;
  EXPECT_EQ(names.findCaseBlind(dir_ + "/absent", "X.GIF"), std::nullopt);
  touch("file");
  EXPECT_EQ(names.findCaseBlind(dir_ + "/file", "X.GIF"), std::nullopt);
}

}  // namespace
}  // namespace picdims::platform
