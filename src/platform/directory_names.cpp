// Case-blind lookup of file names, one directory read per directory and job.
#include "platform/directory_names.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace picdims::platform {
namespace {

// ASCII letters only: other bytes of a name stand as they are.
char foldedLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool foldedLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(foldedLetter(x)) <
           static_cast<unsigned char>(foldedLetter(y));
  });
}

struct FoldedOrder {
  bool operator()(std::string_view a, std::string_view b) const { return foldedLess(a, b); }
};

// The names of `directory`, sorted by their folded form; none when it cannot be read.
std::vector<std::string> readNames(const std::string& directory) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(
      ::opendir(directory.empty() ? "." : directory.c_str()), ::closedir);
  if (!dir) {
    return names;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  std::sort(names.begin(), names.end(), FoldedOrder());
  names.shrink_to_fit();
  return names;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) {
    return name;
  }
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

}  // namespace

const DirectoryNames::SortedNames& DirectoryNames::namesOf(const std::string& directory) {
  auto cached = cache_.find(directory);
  if (cached == cache_.end()) {
    cached = cache_.emplace(directory, readNames(directory)).first;
  }
  return cached->second;
}

int DirectoryNames::folderDescriptor(std::string_view directory) {
  if (directory.empty()) {
    return AT_FDCWD;
  }
  if (!folderTried_ || directory != folderPath_) {
    folderPath_.assign(directory);
    // A handle on the directory itself: it needs the same right to pass
    // through the directory as opening a path through it, and no more.
    folder_ = FileDescriptor(::open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    folderTried_ = true;
  }
  return folder_.get();
}

std::optional<std::string> DirectoryNames::findCaseBlind(const std::string& directory,
                                                         const std::string& name) {
  const SortedNames& names = namesOf(directory);
  const auto [first, last] = std::equal_range(names.begin(), names.end(), name, FoldedOrder());
  if (last - first != 1) {
    return std::nullopt;
  }
  return joinPath(directory, *first);
}

std::optional<std::string> DirectoryNames::findKnown(const std::string& directory,
                                                     const std::string& name) const {
  const auto cached = cache_.find(directory);
  if (cached == cache_.end()) {
    return std::nullopt;
  }
  const SortedNames& names = cached->second;
  const auto [first, last] = std::equal_range(names.begin(), names.end(), name, FoldedOrder());
  const auto exact = std::find(first, last, name);
  if (exact != last) {
    return joinPath(directory, *exact);
  }
  if (last - first != 1) {
    return std::nullopt;
  }
  return joinPath(directory, *first);
}

}  // namespace picdims::platform
