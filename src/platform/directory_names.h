// Case-blind lookup of picture files: listings name pictures in capitals
// (MOUNT.GIF) while the file on disk is often mount.gif. A folder's names are
// read once, on first need, and kept for the run, compactly: a table of the
// hashes of the names with their letters folded, and the names packed in
// one block (some 25 bytes a name). Shared by the threads that probe; nothing here
// throws but for want of memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"

namespace picdims::platform {

// The names of one folder.
class FolderNames {
 public:
  // Reads the names of `directory` ("" for the current directory); none when
  // it cannot be read.
  static FolderNames read(const std::string& directory);

  // The name to open for `name`: the entry spelt exactly so, else the one
  // entry whose name matches with ASCII letters compared without case;
  // nothing when none or several match. The view ends before a NUL and lives
  // as long as this object.
  std::optional<std::string_view> find(std::string_view name) const;
  std::size_t size() const { return count_; }

 private:
  struct Entry {
    std::uint32_t hash;  // of the name with its letters folded
    std::uint32_t at;    // where the name stands in packed_; kNoName for a free slot
  };
  static constexpr std::uint32_t kNoName = UINT32_MAX;

  void add(std::string_view name);
  void index();
  std::string_view nameAt(std::uint32_t at) const;

  // An open-addressed table, a power of two in size and at most four
  // fifths full: names of one hash stand in the slots from hash & mask_ on,
  // up to a free one.
  std::vector<Entry> entries_;
  std::uint32_t mask_ = 0;
  std::size_t count_ = 0;
  std::string packed_;  // each name as its length in one byte, the name and a NUL
};

// A folder of pictures: a handle through which its files are opened by their
// names alone, so that the folder's own path is not looked up for every
// file, and its names, read on first need.
class PictureFolder {
 public:
  explicit PictureFolder(std::string directory);

  // "" for the current directory.
  const std::string& path() const { return path_; }
  // A descriptor to open names in: AT_FDCWD for the current directory, -1
  // when the folder could not be opened.
  int descriptor() const { return descriptor_; }
  // The names once they have been read; nothing before.
  const FolderNames* namesIfRead() const {
    return read_.load(std::memory_order_acquire) ? &names_ : nullptr;
  }
  // The names, read now when they have not been yet; by one thread, while
  // the others that ask wait for them.
  const FolderNames& names() const;

 private:
  std::string path_;
  FileDescriptor handle_;
  int descriptor_;
  mutable std::once_flag readOnce_;
  mutable std::atomic<bool> read_ = false;
  mutable FolderNames names_;
};

// The picture folders of a run, each opened and read once for all the listing
// jobs over it. The folders asked for most recently are kept, at most
// kMaxFolders of them.
class DirectoryNames {
 public:
  static constexpr std::size_t kMaxFolders = 8;

  // The folder `directory` ("" for the current directory), as it was first
  // asked for in the run.
  std::shared_ptr<const PictureFolder> folder(std::string_view directory);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<const PictureFolder>> folders_;  // the last one asked for first
};

}  // namespace picdims::platform
