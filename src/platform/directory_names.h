// Case-blind lookup of picture files: listings name pictures in capitals
// (MOUNT.GIF) while the file on disk is often mount.gif. The names of a
// directory are read once, on first need, and kept for the listing job.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace picdims::platform {

class DirectoryNames {
 public:
  // Returns the path of the one entry of `directory` ("" for the current
  // directory) whose name equals `name` with ASCII letters compared without
  // case; nothing when none or several match or the directory cannot be read.
  std::optional<std::string> findCaseBlind(const std::string& directory, const std::string& name);

 private:
  // Per directory: folded name -> real names with that folding.
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>> cache_;
};

}  // namespace picdims::platform
