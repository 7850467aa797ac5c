// Case-blind lookup of file names, one directory read per directory and job.
#include "platform/directory_names.h"

#include <dirent.h>

#include <memory>

namespace picdims::platform {
namespace {

// ASCII letters only: other bytes of a name stand as they are.
std::string foldCase(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return folded;
}

// Folded name -> real names; empty when the directory cannot be read.
std::unordered_map<std::string, std::vector<std::string>> readNames(const std::string& directory) {
  std::unordered_map<std::string, std::vector<std::string>> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(
      ::opendir(directory.empty() ? "." : directory.c_str()), ::closedir);
  if (!dir) {
    return names;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names[foldCase(name)].push_back(name);
    }
  }
  return names;
}

}  // namespace

std::optional<std::string> DirectoryNames::findCaseBlind(const std::string& directory,
                                                         const std::string& name) {
  auto cached = cache_.find(directory);
  if (cached == cache_.end()) {
    cached = cache_.emplace(directory, readNames(directory)).first;
  }
  const auto match = cached->second.find(foldCase(name));
  if (match == cached->second.end() || match->second.size() != 1) {
    return std::nullopt;
  }
  const std::string& realName = match->second.front();
  if (directory.empty()) {
    return realName;
  }
  return directory.back() == '/' ? directory + realName : directory + "/" + realName;
}

}  // namespace picdims::platform
