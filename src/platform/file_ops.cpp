#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <tuple>

namespace picdims::platform {

namespace {

constexpr std::size_t kCopyBufferSize = 256 * 1024;
constexpr mode_t kPermissionBits = 07777;

// Runs a system call again for as long as it is interrupted by a signal.
template <typename Call>
auto retryOnInterrupt(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) {
      return result;
    }
  }
}

FileDescriptor openFile(const std::string& path, int flags, mode_t mode = 0) {
  return FileDescriptor(
      retryOnInterrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
}

// Opens `path` without waiting (a FIFO with no peer would otherwise hold the
// run up), then lets later reads and writes wait as usual.
FileDescriptor openWithoutWaiting(const std::string& path, int flags, mode_t mode = 0) {
  FileDescriptor fd = openFile(path, flags | O_NONBLOCK, mode);
  if (!fd.isOpen()) {
    return fd;
  }
  const int current = ::fcntl(fd.get(), F_GETFL);
  if (current < 0 || ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK) != 0) {
    return FileDescriptor();
  }
  return fd;
}

// A regular file opened for reading, and its status; nothing for any other kind.
FileDescriptor openRegularWithStatus(const std::string& path, struct stat& status) {
  FileDescriptor fd = openWithoutWaiting(path, O_RDONLY);
  if (!fd.isOpen() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return FileDescriptor();
  }
  return fd;
}

std::optional<struct stat> statusOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return status;
}

bool isSameInode(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The directory part of `path`: "." for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = retryOnInterrupt([&] { return ::write(fd, bytes, size); });
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool copyByReadAndWrite(int from, int to) {
  const std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
  for (;;) {
    const ssize_t n = retryOnInterrupt([&] { return ::read(from, buffer.get(), kCopyBufferSize); });
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      return true;
    }
    if (!writeAll(to, buffer.get(), static_cast<std::size_t>(n))) {
      return false;
    }
  }
}

// Copies everything from the current position of `from` to `to`. The kernel
// copies on its own where it can; otherwise bytes go through a buffer.
bool copyContent(int from, int to) {
  bool copiedAny = false;
  for (;;) {
    const ssize_t n = retryOnInterrupt(
        [&] { return ::copy_file_range(from, nullptr, to, nullptr, kCopyBufferSize * 16, 0); });
    if (n > 0) {
      copiedAny = true;
      continue;
    }
    if (n == 0 && copiedAny) {
      return true;
    }
    // Nothing copied yet: the file system may not support it, or the source
    // may be a file whose size the kernel does not know (such files report
    // their end at once). The buffered copy reads either the right way.
    if (n == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF || errno == EPERM) {
      if (copiedAny) {
        return false;
      }
      return copyByReadAndWrite(from, to);
    }
    return false;
  }
}

// Flushes a directory so that a rename in it lasts; a failure only costs durability.
void syncDirectory(const std::string& directory) {
  FileDescriptor fd = openFile(directory, O_RDONLY | O_DIRECTORY);
  if (fd.isOpen()) {
    std::ignore = retryOnInterrupt([&] { return ::fsync(fd.get()); });
  }
}

// A new file beside `path` (same directory), created exclusively; removed on
// destruction unless it has been renamed into place.
class TempFile {
 public:
  explicit TempFile(const std::string& besidePath) {
    create(besidePath + ".XXXXXX");
    if (!fd_.isOpen() && errno == ENAMETOOLONG) {
      create(directoryOf(besidePath) + "/picdims.XXXXXX");
    }
  }
  ~TempFile() {
    if (!path_.empty()) {
      std::ignore = fd_.close();
      ::unlink(path_.c_str());
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool isOpen() const { return fd_.isOpen(); }
  int fd() const { return fd_.get(); }

  // Flushes and closes the file and renames it over `target`.
  [[nodiscard]] bool commit(const std::string& target) {
    if (retryOnInterrupt([&] { return ::fsync(fd_.get()); }) != 0 || !fd_.close() ||
        ::rename(path_.c_str(), target.c_str()) != 0) {
      return false;
    }
    path_.clear();
    syncDirectory(directoryOf(target));
    return true;
  }

 private:
  void create(std::string pattern) {
    const int fd = retryOnInterrupt([&] { return ::mkostemp(pattern.data(), O_CLOEXEC); });
    if (fd >= 0) {
      fd_ = FileDescriptor(fd);
      path_ = pattern;
    }
  }

  FileDescriptor fd_;
  std::string path_;
};

// Writes the content of `from` into a new file beside `target` with the
// permission bits of `like` (and its owner and group when `keepOwner`, where
// allowed) and renames it over `target`.
bool copyOver(int from, const std::string& target, const struct stat& like, bool keepOwner) {
  TempFile temp(target);
  if (!temp.isOpen()) {
    return false;
  }
  if (keepOwner) {
    // Giving a file away needs privileges; without them the file stays ours.
    std::ignore = ::fchown(temp.fd(), like.st_uid, like.st_gid);
  }
  return ::fchmod(temp.fd(), like.st_mode & kPermissionBits) == 0 && copyContent(from, temp.fd()) &&
         temp.commit(target);
}

// The file that `path` names once every symbolic link is followed; `path`
// itself when nothing stands under the name yet.
std::optional<std::string> resolveLinks(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (resolved) {
    return std::string(resolved.get());
  }
  struct stat status {};
  if (errno == ENOENT && ::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
    return path;
  }
  return std::nullopt;
}

}  // namespace

bool pathExists(const std::string& path) { return statusOf(path).has_value(); }

bool isSameFile(const std::string& first, const std::string& second) {
  if (first == second) {
    return true;
  }
  const std::optional<struct stat> a = statusOf(first);
  const std::optional<struct stat> b = statusOf(second);
  return a && b && isSameInode(*a, *b);
}

CopyOutcome copyFileAtomically(const std::string& source, const std::string& target) {
  struct stat status {};
  const FileDescriptor from = openRegularWithStatus(source, status);
  if (!from.isOpen()) {
    return CopyOutcome::sourceUnreadable;
  }
  if (source == target) {
    return CopyOutcome::targetFailed;
  }
  if (const std::optional<struct stat> existing = statusOf(target);
      existing && isSameInode(*existing, status)) {
    return CopyOutcome::targetFailed;
  }
  // A backup belongs to whoever runs the program.
  return copyOver(from.get(), target, status, false) ? CopyOutcome::copied
                                                     : CopyOutcome::targetFailed;
}

bool replaceFileAtomically(const std::string& replacement, const std::string& target) {
  const std::optional<std::string> resolved = resolveLinks(target);
  if (!resolved) {
    return false;
  }
  FileDescriptor from = openFile(replacement, O_RDONLY);
  struct stat own {};
  if (!from.isOpen() || ::fstat(from.get(), &own) != 0 || !S_ISREG(own.st_mode)) {
    return false;
  }
  struct stat like = own;
  if (const std::optional<struct stat> existing = statusOf(*resolved)) {
    if (isSameInode(*existing, own) || !S_ISREG(existing->st_mode)) {
      return false;
    }
    like = *existing;
  }

  // On one file system the replacement itself is renamed into place.
  if (retryOnInterrupt([&] { return ::fsync(from.get()); }) != 0) {
    return false;
  }
  std::ignore = ::fchown(from.get(), like.st_uid, like.st_gid);
  if (::fchmod(from.get(), like.st_mode & kPermissionBits) == 0 &&
      ::rename(replacement.c_str(), resolved->c_str()) == 0) {
    syncDirectory(directoryOf(*resolved));
    return true;
  }
  // Across file systems (or when the replacement cannot be moved) the content
  // is copied in beside the target; the replacement stays as it was.
  std::ignore = ::fchmod(from.get(), own.st_mode & kPermissionBits);
  std::ignore = ::fchown(from.get(), own.st_uid, own.st_gid);
  return ::lseek(from.get(), 0, SEEK_SET) == 0 && copyOver(from.get(), *resolved, like, true);
}

FileDescriptor createFreshFile(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      return FileDescriptor();
    }
    // Removed, not opened: writing through a link would change another file.
    ::unlink(path.c_str());
  }
  return openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
}

FileDescriptor openRegularFile(const std::string& path, std::uint64_t* size) {
  struct stat status {};
  FileDescriptor fd = openRegularWithStatus(path, status);
  if (size != nullptr) {
    *size = fd.isOpen() ? static_cast<std::uint64_t>(status.st_size) : 0;
  }
  return fd;
}

FileDescriptor openReadableFile(const std::string& path) {
  FileDescriptor fd = openFile(path, O_RDONLY);
  struct stat status {};
  if (!fd.isOpen() || ::fstat(fd.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
    return FileDescriptor();
  }
  return fd;
}

FileDescriptor openForAppending(const std::string& path) {
  // A FIFO with no reader fails instead of holding the run.
  return openWithoutWaiting(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool syncFile(int fd) {
  // A descriptor of a kind that keeps nothing to flush (a pipe, a device)
  // reports EINVAL; nothing is lost there.
  return retryOnInterrupt([&] { return ::fsync(fd); }) == 0 || errno == EINVAL;
}

ClockText localClockText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::tzset();
  if (::localtime_r(&now, &local) == nullptr) {
    return {"00-00-0000", "00:00:00"};
  }
  char date[32];
  char time[32];
  if (std::strftime(date, sizeof date, "%m-%d-%Y", &local) == 0 ||
      std::strftime(time, sizeof time, "%H:%M:%S", &local) == 0) {
    return {"00-00-0000", "00:00:00"};
  }
  return {date, time};
}

}  // namespace picdims::platform
