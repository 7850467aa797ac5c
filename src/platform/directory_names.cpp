// Case-blind lookup of file names, one read of a folder per run.
#include "platform/directory_names.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>

namespace picdims::platform {
namespace {

// ASCII letters only: other bytes of a name stand as they are.
char foldedLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::uint32_t foldedHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(foldedLetter(c))) * 16777619u;
  }
  return hash;
}

bool equalFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return foldedLetter(x) == foldedLetter(y);
         });
}

// Room for the names of a folder of a few thousand files; more is made as needed.
constexpr std::size_t kNamesRoom = 64 * 1024;

}  // namespace

void FolderNames::add(std::string_view name) {
  // A name the system allows is at most 255 bytes, so its length fits a byte.
  if (name.size() > 255 || packed_.size() > UINT32_MAX - 257) {
    return;
  }
  entries_.push_back({foldedHash(name), static_cast<std::uint32_t>(packed_.size())});
  packed_ += static_cast<char>(name.size());
  packed_.append(name);
  packed_ += '\0';
}

void FolderNames::index() {
  std::vector<Entry> names;
  names.swap(entries_);
  count_ = names.size();
  std::size_t slots = 16;
  while (slots < count_ + count_ / 4) {
    slots *= 2;
  }
  entries_.assign(slots, Entry{0, kNoName});
  mask_ = static_cast<std::uint32_t>(slots - 1);
  for (const Entry& name : names) {
    std::uint32_t slot = name.hash & mask_;
    while (entries_[slot].at != kNoName) {
      slot = (slot + 1) & mask_;
    }
    entries_[slot] = name;
  }
}

std::string_view FolderNames::nameAt(std::uint32_t at) const {
  return {packed_.data() + at + 1, static_cast<unsigned char>(packed_[at])};
}

FolderNames FolderNames::read(const std::string& directory) {
  FolderNames names;
  DIR* const dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir != nullptr) {
    names.packed_.reserve(kNamesRoom);
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") {
        names.add(name);
      }
    }
    ::closedir(dir);
    names.packed_.shrink_to_fit();
  }
  names.index();
  return names;
}

std::optional<std::string_view> FolderNames::find(std::string_view name) const {
  if (entries_.empty()) {
    return std::nullopt;
  }
  const std::uint32_t hash = foldedHash(name);
  std::optional<std::string_view> single;
  std::size_t matches = 0;
  for (std::uint32_t slot = hash & mask_; entries_[slot].at != kNoName; slot = (slot + 1) & mask_) {
    if (entries_[slot].hash != hash) {
      continue;
    }
    const std::string_view candidate = nameAt(entries_[slot].at);
    if (candidate == name) {
      return candidate;
    }
    if (equalFolded(candidate, name)) {
      single = candidate;
      ++matches;
    }
  }
  if (matches != 1) {
    return std::nullopt;
  }
  return single;
}

PictureFolder::PictureFolder(std::string directory) : path_(std::move(directory)) {
  if (path_.empty()) {
    descriptor_ = AT_FDCWD;
    return;
  }
  // A handle on the folder itself: it needs the same right to pass through
  // the folder as opening a path through it, and no more.
  handle_ = FileDescriptor(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  descriptor_ = handle_.get();
}

const FolderNames& PictureFolder::names() const {
  std::call_once(readOnce_, [this] {
    names_ = FolderNames::read(path_);
    read_.store(true, std::memory_order_release);
  });
  return names_;
}

std::shared_ptr<const PictureFolder> DirectoryNames::folder(std::string_view directory) {
  const std::lock_guard lock(mutex_);
  const auto known = std::find_if(folders_.begin(), folders_.end(),
                                  [directory](const auto& f) { return f->path() == directory; });
  if (known != folders_.end()) {
    std::rotate(folders_.begin(), known, known + 1);
    return folders_.front();
  }
  if (folders_.size() == kMaxFolders) {
    folders_.pop_back();  // whoever still holds it keeps it alive
  }
  folders_.insert(folders_.begin(), std::make_shared<const PictureFolder>(std::string(directory)));
  return folders_.front();
}

}  // namespace picdims::platform
