/*
 * Checks that a descriptor from createUnnamedFile shows no ordinary path and that text written
 * through it can be read back through its duplicate.
 */
#include "platform/unnamed_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace picdims::platform {
namespace {

TEST(UnnamedFile, HoldsWhatIsWrittenUnderNoNameAndIsSharedByItsDuplicate) {
  FileDescriptor file = createUnnamedFile();
  ASSERT_TRUE(file.isOpen());
  const std::filesystem::path link = "/proc/self/fd/" + std::to_string(file.get());
  const std::string target = std::filesystem::read_symlink(link).string();
  EXPECT_TRUE(target.starts_with("/memfd:") || target.ends_with(" (deleted)")) << target;

  FileDescriptor second = duplicateDescriptor(file.get());
  ASSERT_TRUE(second.isOpen());
  EXPECT_NE(second.get(), file.get());
  FdSink(file.get()).write("new text\r\n");
  std::string back(16, '\0');
  // readAt returns the count it read, 10 of the 16 bytes asked for, so the resize drops the unused
  // zero bytes before the comparison.
  back.resize(FdSource(second.get()).readAt(back.data(), back.size(), 0));
  EXPECT_EQ(back, "new text\r\n");
  EXPECT_FALSE(duplicateDescriptor(-1).isOpen());
}

}  // namespace
}  // namespace picdims::platform
