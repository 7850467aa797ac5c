// Case-blind lookup of picture files: listings name pictures in capitals
// (MOUNT.GIF) while the file on disk is often mount.gif. The names of a
// directory are read once, on first need, and kept for the listing job in a
// sorted list (about 40 bytes a name).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/byte_stream.h"

namespace picdims::platform {

class DirectoryNames {
 public:
  // Returns the path of the one entry of `directory` ("" for the current
  // directory) whose name equals `name` with ASCII letters compared without
  // case; nothing when none or several match or the directory cannot be read.
  std::optional<std::string> findCaseBlind(const std::string& directory, const std::string& name);

  // Once `directory` has been read: the path of the entry named exactly
  // `name`, else of the one entry that matches without case. Nothing when the
  // directory has not been read yet, or holds no such entry.
  std::optional<std::string> findKnown(const std::string& directory, const std::string& name) const;
  // Whether no directory has been read yet, so that findKnown finds nothing.
  bool noneRead() const { return cache_.empty(); }
  // A descriptor through which the files of `directory` ("" for the current
  // directory) are opened by their names alone, so that the directory's own
  // path is not looked up again for every file; -1 when it cannot be opened.
  // Kept for the last directory asked for.
  int folderDescriptor(std::string_view directory);

 private:
  using SortedNames = std::vector<std::string>;  // ordered by their case-folded form
  const SortedNames& namesOf(const std::string& directory);

  std::unordered_map<std::string, SortedNames> cache_;
  std::string folderPath_;
  FileDescriptor folder_;
  bool folderTried_ = false;
};

}  // namespace picdims::platform
