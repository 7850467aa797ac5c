#include "platform/file_ops.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/ending_signals.h"

namespace picdims::platform {

namespace {

constexpr std::size_t kCopyBufferSize = 256 * 1024;
constexpr mode_t kPermissionBits = 07777;
// What a copy that the runner owns takes of another file's bits: never a
// set-user or set-group bit, which would run the other owner's bytes as the
// runner; nor the sticky bit.
constexpr mode_t kOwnCopyBits = 0777;
// The mode a new file beside its target is made with: one under a temporary
// name can be opened by someone else the moment it is made, so no one else
// may until it is given its own bits.
constexpr mode_t kRunnerOnly = 0600;
constexpr const char* kTemporaryFolder = "/tmp";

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
  std::uint64_t offset = 0;
  for (;;) {
    const ssize_t n = retryOnInterrupt(
        [&] { return ::pread(from, buffer.get(), kCopyBufferSize, static_cast<off_t>(offset)); });
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      return true;
    }
    if (!writeAll(to, buffer.get(), static_cast<std::size_t>(n))) {
      return false;
    }
    offset += static_cast<std::uint64_t>(n);
  }
}

// Copies everything of `from` from its start to the position of `to`;
// the position of `from` does not move. The kernel copies on its own where
// it can; otherwise bytes go through a buffer.
bool copyContent(int from, int to) {
  off_t offset = 0;
  bool copiedAny = false;
  for (;;) {
    const ssize_t n = retryOnInterrupt(
        [&] { return ::copy_file_range(from, &offset, to, nullptr, kCopyBufferSize * 16, 0); });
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

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileState stateFrom(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec),
          static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

// Six characters for a temporary name, different on every call.
std::string randomEnding() {
  static std::uint64_t counter = 0;
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(::getpid()) * 0x9e3779b97f4a7c15ULL ^
           static_cast<std::uint64_t>(std::time(nullptr));
  }
  bits += ++counter * 0xbf58476d1ce4e5b9ULL;
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string ending(6, 'a');
  for (char& c : ending) {
    c = kLetters[bits % 62];
    bits /= 62;
  }
  return ending;
}

// A name for a temporary file in the folder of `target`: the target's own
// name with a random ending, or the program's name with one where that would
// be too long for a name.
std::string temporaryNameBeside(const std::string& target) {
  std::string name = baseNameOf(target) + "." + randomEnding();
  if (name.size() > NAME_MAX) {
    name = "picdims." + randomEnding();
  }
  return name;
}

// A file system without unnamed files answers O_TMPFILE with one of these
// (a kernel that predates it takes the flag for a directory opened for writing).
bool lacksUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

FileDescriptor openUnnamedIn(const std::string& directory, mode_t mode = 0666) {
  return openFile(directory, O_TMPFILE | O_RDWR, mode);
}

// The same in the folder open as `folderFd`.
FileDescriptor openUnnamedAt(int folderFd, mode_t mode) {
  return FileDescriptor(retryOnInterrupt(
      [&] { return ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); }));
}

// A second descriptor of the same open file; closed on failure.
FileDescriptor duplicate(int fd) { return FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

bool isSameFolder(int first, int second) {
  struct stat a {};
  struct stat b {};
  return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && isSameInode(a, b);
}

// Whether the folders open as `first` and `second` are on one file system.
bool isOnDeviceOf(int first, int second) {
  struct stat a {};
  struct stat b {};
  return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev;
}

// Gives the unnamed file `fd` the name `name` in `directoryFd`; errno tells a failure.
bool linkUnnamed(int fd, int directoryFd, const std::string& name) {
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, procPath, directoryFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno == EEXIST || errno == EXDEV) {
    return false;
  }
  // Without /proc, only a privileged runner may link by descriptor.
  return ::linkat(fd, "", directoryFd, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Whether `name` in `directoryFd` is a regular file in the state `expected`.
bool isInState(int directoryFd, const std::string& name, const FileState& expected) {
  struct stat status {};
  return ::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(status.st_mode) && stateFrom(status) == expected;
}

FileDescriptor openDirectory(const std::string& directory) {
  return openFile(directory, O_RDONLY | O_DIRECTORY);
}

FileDescriptor openDirectoryAt(int folderFd, const std::string& directory) {
  return FileDescriptor(retryOnInterrupt(
      [&] { return ::openat(folderFd, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

// A name in an open folder.
struct NameInFolder {
  FileDescriptor folder;
  std::string name;
};

// The folder and name of the file `path` leads to once every symbolic link
// is followed, each link read in the folder it stands in, so that no path is
// ever longer than the ones given (a folder deeper than PATH_MAX included);
// `path` itself when nothing stands under the name yet; nothing when a link
// leads nowhere, a folder on the way is missing or the links go round.
std::optional<NameInFolder> resolveLinks(const std::string& path) {
  NameInFolder at{openDirectory(directoryOf(path)), baseNameOf(path)};
  constexpr int kMostLinks = 40;  // as the kernel allows on one path
  for (int link = 0; link <= kMostLinks && at.folder.isOpen(); ++link) {
    char text[PATH_MAX];
    const ssize_t size = ::readlinkat(at.folder.get(), at.name.c_str(), text, sizeof text);
    if (size < 0) {
      // No link (EINVAL), or nothing under the name the run was given.
      if (errno == EINVAL || (errno == ENOENT && link == 0)) {
        return at;
      }
      return std::nullopt;
    }
    if (static_cast<std::size_t>(size) == sizeof text) {
      return std::nullopt;
    }
    const std::string target(text, static_cast<std::size_t>(size));
    // A relative link is read from the folder it stands in.
    at.folder =
        openDirectoryAt(target.front() == '/' ? AT_FDCWD : at.folder.get(), directoryOf(target));
    at.name = baseNameOf(target);
  }
  return std::nullopt;
}

// Whether `name` in `folderFd` is the regular file open as `fd` (not a link
// to it). Safe in a signal handler.
bool standsAt(int folderFd, const char* name, int fd) {
  struct stat atName {};
  struct stat own {};
  return ::fstatat(folderFd, name, &atName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &own) == 0 &&
         S_ISREG(atName.st_mode) && isSameInode(atName, own);
}

// Whether nothing at all, not even a link, stands under `name` in
// `folderFd`. Safe in a signal handler.
bool isFreeAt(int folderFd, const char* name) {
  struct stat atName {};
  return ::fstatat(folderFd, name, &atName, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// What the handler of the ending signals does with one new file of the run.
// Written only while those signals are held, on the thread that runs the
// handler, so the handler never sees one half written.
struct SignalTask {
  bool inUse = false;
  int fd = -1;
  int placeFolder = -1;
  std::string placeName;  // a temporary name the file stands under: removed
  int folder = -1;
  std::string name;          // the name it takes where nothing stands there
  std::string byDescriptor;  // the file's name in /proc, for naming an unnamed file
};
// The work file, a backup copy and a copy across file systems are the most
// that are open at once.
SignalTask gSignalTasks[8];

// Writes the content of `from` into a new file in the folder `folderFd`
// with the permission bits of `like` (and its owner and group where
// `keepOwner`) and renames it over `name` there, which must be in the state
// `expected` when given.
NewFile::Placed copyInBeside(int from, int folderFd, const std::string& name,
                             const struct stat& like, bool keepOwner,
                             const FileState* expected = nullptr,
                             const NewFile::BeforeRename& beforeRename = {}) {
  NewFile copy = NewFile::createBesideIn(folderFd, name);
  if (!copy.isOpen()) {
    return NewFile::Placed::failed;
  }
  const bool modeSet = keepOwner ? copy.takeModeAndOwnerOf(like)
                                 : ::fchmod(copy.fd(), like.st_mode & kOwnCopyBits) == 0;
  if (!modeSet || !copyContent(from, copy.fd())) {
    return NewFile::Placed::failed;
  }
  return copy.replaceIn(folderFd, name, expected, beforeRename);
}

}  // namespace

bool pathExists(const std::string& path) { return statusOf(path).has_value(); }

bool isDirectory(const std::string& path) {
  const std::optional<struct stat> status = statusOf(path);
  return status && S_ISDIR(status->st_mode);
}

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
  return copyOpenFile(from.get(), target);
}

CopyOutcome copyOpenFile(int sourceFd, const std::string& target) {
  struct stat status {};
  if (::fstat(sourceFd, &status) != 0) {
    return CopyOutcome::sourceUnreadable;
  }
  if (const std::optional<struct stat> existing = statusOf(target);
      existing && isSameInode(*existing, status)) {
    return CopyOutcome::targetFailed;
  }
  // A backup belongs to whoever runs the program. It is made and named in
  // one folder, the one its name led to when the copy began.
  const FileDescriptor folder = openDirectory(directoryOf(target));
  if (!folder.isOpen()) {
    return CopyOutcome::targetFailed;
  }
  return copyInBeside(sourceFd, folder.get(), baseNameOf(target), status, false) ==
                 NewFile::Placed::placed
             ? CopyOutcome::copied
             : CopyOutcome::targetFailed;
}

NewFile copyOpenFileBeside(int sourceFd, const std::string& target, const FileState& unchanged) {
  struct stat status {};
  if (::fstat(sourceFd, &status) != 0) {
    return NewFile();
  }
  // A rename cannot put a file over a folder, nor may the source be renamed over.
  struct stat atName {};
  if ((::lstat(target.c_str(), &atName) == 0 && S_ISDIR(atName.st_mode)) ||
      (::stat(target.c_str(), &atName) == 0 && isSameInode(atName, status))) {
    return NewFile();
  }
  // A backup belongs to whoever runs the program.
  NewFile copy = NewFile::createBeside(target);
  if (!copy.isOpen() || ::fchmod(copy.fd(), status.st_mode & kOwnCopyBits) != 0 ||
      !copyContent(sourceFd, copy.fd())) {
    return NewFile();
  }
  if (::fstat(sourceFd, &status) != 0 || stateFrom(status) != unchanged) {
    return NewFile();
  }
  return copy;
}

void startFlushing(int fd, std::uint64_t offset, std::uint64_t size) {
  std::ignore = ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                                  SYNC_FILE_RANGE_WRITE);
}

LockOutcome openLocked(const std::string& path, LockedFile& file) {
  // A file renamed over the name between the opening and the lock is not
  // the one the name leads to: the name is opened again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat status {};
    FileDescriptor fd = openRegularWithStatus(path, status);
    if (!fd.isOpen()) {
      return LockOutcome::unopened;
    }
    if (retryOnInterrupt([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
      if (errno == EWOULDBLOCK) {
        return LockOutcome::heldElsewhere;
      }
      // No locks on this file system: the file is handled unlocked.
    }
    const std::optional<struct stat> atName = statusOf(path);
    if (atName && isSameInode(*atName, status)) {
      // Taken after the lock, so that a writer who held it has finished.
      if (::fstat(fd.get(), &status) != 0) {
        return LockOutcome::unopened;
      }
      file.fd = std::move(fd);
      file.state = stateFrom(status);
      file.permissions = status.st_mode & kPermissionBits;
      return LockOutcome::locked;
    }
  }
  return LockOutcome::unopened;
}

std::optional<FileState> stateOf(const std::string& path) {
  const std::optional<struct stat> status = statusOf(path);
  if (!status) {
    return std::nullopt;
  }
  return stateFrom(*status);
}

NewFile::~NewFile() { discard(); }

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      folder_(std::move(other.folder_)),
      folderPath_(std::move(other.folderPath_)),
      name_(std::move(other.name_)),
      placeFolder_(std::move(other.placeFolder_)),
      placeName_(std::move(other.placeName_)),
      keepOnSignal_(std::exchange(other.keepOnSignal_, false)),
      onDisk_(std::exchange(other.onDisk_, false)),
      // The descriptors' numbers do not change with a move, so the task
      // goes along as it is.
      signalTask_(std::exchange(other.signalTask_, -1)) {
  other.placeName_.clear();
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::move(other.fd_);
    folder_ = std::move(other.folder_);
    folderPath_ = std::move(other.folderPath_);
    name_ = std::move(other.name_);
    placeFolder_ = std::move(other.placeFolder_);
    placeName_ = std::move(other.placeName_);
    other.placeName_.clear();
    keepOnSignal_ = std::exchange(other.keepOnSignal_, false);
    onDisk_ = std::exchange(other.onDisk_, false);
    signalTask_ = std::exchange(other.signalTask_, -1);
  }
  return *this;
}

NewFile NewFile::createBeside(const std::string& target) {
  NewFile file;
  file.folderPath_ = directoryOf(target);
  file.folder_ = openDirectory(file.folderPath_);
  file.name_ = baseNameOf(target);
  if (file.folder_.isOpen()) {
    file.openBeside(kRunnerOnly);
  }
  return file;
}

NewFile NewFile::createBesideIn(int folderFd, const std::string& name) {
  NewFile file;
  file.folder_ = duplicate(folderFd);
  file.name_ = name;
  if (file.folder_.isOpen()) {
    file.openBeside(kRunnerOnly);
  }
  return file;
}

void NewFile::openBeside(mode_t mode) {
  fd_ = openUnnamedAt(folder_.get(), mode);
  if (fd_.isOpen() || !lacksUnnamedFiles(errno)) {
    return;
  }
  // Known to the signal handler from the moment it stands under its name.
  const EndingSignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporaryNameBeside(name_);
    fd_ = FileDescriptor(retryOnInterrupt([&] {
      return ::openat(folder_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    }));
    if (fd_.isOpen()) {
      placeFolder_ = duplicate(folder_.get());
      placeName_ = name;
      updateSignalTask();
      return;
    }
    if (errno != EEXIST) {
      return;
    }
  }
}

NewFile NewFile::createAs(const std::string& name, mode_t permissions) {
  // Never more than read and write for anyone; no set-user, set-group or
  // sticky bit on a file that may be left behind.
  const mode_t mode = permissions & 0666;
  NewFile file;
  file.folderPath_ = directoryOf(name);
  file.folder_ = openDirectory(file.folderPath_);
  file.name_ = baseNameOf(name);
  if (!file.folder_.isOpen()) {
    return file;
  }
  const int folder = file.folder_.get();
  struct stat status {};
  if (::fstatat(folder, file.name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(status.st_mode)) {
      return file;
    }
    // Removed, not opened: writing through a link would change another file.
    ::unlinkat(folder, file.name_.c_str(), 0);
  }
  file.fd_ = openUnnamedAt(folder, mode);
  if (file.fd_.isOpen() || !lacksUnnamedFiles(errno)) {
    return file;
  }
  file.fd_ = FileDescriptor(retryOnInterrupt([&] {
    return ::openat(folder, file.name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  }));
  if (file.fd_.isOpen()) {
    file.placeFolder_ = duplicate(folder);
    file.placeName_ = file.name_;
  }
  return file;
}

bool NewFile::takeModeAndOwnerOf(const struct stat& like) {
  // Giving a file away needs privileges, and a group needs membership of it;
  // each is tried on its own, so a refused owner still lets the group be set.
  std::ignore = ::fchown(fd_.get(), like.st_uid, static_cast<gid_t>(-1));
  std::ignore = ::fchown(fd_.get(), static_cast<uid_t>(-1), like.st_gid);
  // After the owner: a change of owner clears the set-user and set-group
  // bits. Each is given only with the owner or the group it runs as.
  struct stat own {};
  if (::fstat(fd_.get(), &own) != 0) {
    return false;
  }
  mode_t mode = like.st_mode & kPermissionBits;
  if (own.st_uid != like.st_uid) {
    mode &= ~static_cast<mode_t>(S_ISUID);
  }
  if (own.st_gid != like.st_gid) {
    mode &= ~static_cast<mode_t>(S_ISGID);
  }
  return ::fchmod(fd_.get(), mode) == 0;
}

bool NewFile::isUnderItsName() const {
  return !placeName_.empty() && placeFolder_.isOpen() &&
         standsAt(placeFolder_.get(), placeName_.c_str(), fd_.get());
}

void NewFile::discard() {
  // A name is removed only while it is still this file's.
  if (isUnderItsName()) {
    ::unlinkat(placeFolder_.get(), placeName_.c_str(), 0);
  }
  close();
}

bool NewFile::isNameFree() const {
  return isOpen() && folder_.isOpen() && isFreeAt(folder_.get(), name_.c_str());
}

bool NewFile::flushToDisk() {
  onDisk_ = isOpen() && reachDisk();
  return onDisk_;
}

bool NewFile::reachDisk() {
  return onDisk_ || retryOnInterrupt([&] { return ::fsync(fd_.get()); }) == 0;
}

void NewFile::close() {
  placeName_.clear();
  keepOnSignal_ = false;
  onDisk_ = false;
  // Before the descriptors go: their numbers may soon be other files'.
  updateSignalTask();
  std::ignore = placeFolder_.close();
  std::ignore = fd_.close();
}

void NewFile::updateSignalTask() {
  const EndingSignalsHeld held;
  const bool underItsName = placeName_ == name_;
  const bool temporary = isOpen() && !placeName_.empty() && !underItsName;
  const bool naming = isOpen() && keepOnSignal_ && !underItsName && folder_.isOpen();
  if (!temporary && !naming) {
    if (signalTask_ >= 0) {
      gSignalTasks[signalTask_].inUse = false;
      signalTask_ = -1;
    }
    return;
  }
  for (int at = 0; signalTask_ < 0 && at < static_cast<int>(std::size(gSignalTasks)); ++at) {
    if (!gSignalTasks[at].inUse) {
      signalTask_ = at;
    }
  }
  if (signalTask_ < 0) {
    return;
  }
  SignalTask& task = gSignalTasks[signalTask_];
  task.fd = fd_.get();
  task.placeFolder = placeFolder_.get();
  task.placeName = temporary ? placeName_ : std::string();
  task.folder = folder_.get();
  task.name = naming ? name_ : std::string();
  task.byDescriptor = "/proc/self/fd/" + std::to_string(fd_.get());
  task.inUse = true;
}

void NewFile::settleOnSignal() {
  for (const SignalTask& task : gSignalTasks) {
    if (!task.inUse) {
      continue;
    }
    const bool named =
        !task.placeName.empty() && standsAt(task.placeFolder, task.placeName.c_str(), task.fd);
    // What is named is on disk first, as when the run names it; a name
    // already taken is not waited for.
    if (!task.name.empty() && isFreeAt(task.folder, task.name.c_str()) && ::fsync(task.fd) == 0) {
      // A link is never made over anything that stands under the name.
      if (named) {
        ::linkat(task.placeFolder, task.placeName.c_str(), task.folder, task.name.c_str(), 0);
      } else if (task.placeName.empty() &&
                 ::linkat(AT_FDCWD, task.byDescriptor.c_str(), task.folder, task.name.c_str(),
                          AT_SYMLINK_FOLLOW) != 0 &&
                 errno != EEXIST) {
        ::linkat(task.fd, "", task.folder, task.name.c_str(), AT_EMPTY_PATH);
      }
    }
    if (named) {
      ::unlinkat(task.placeFolder, task.placeName.c_str(), 0);
    }
  }
}

void NewFile::keepWhereFreeOnSignal() {
  keepOnSignal_ = true;
  updateSignalTask();
}

bool NewFile::leadsHome() const {
  const FileDescriptor leadsTo = openDirectory(folderPath_);
  return leadsTo.isOpen() && isSameFolder(leadsTo.get(), folder_.get());
}

bool NewFile::keepWhereFree() {
  if (!isOpen()) {
    return false;
  }
  // The signal handler would otherwise name the file as well.
  const EndingSignalsHeld held;
  // Named only where keep() would name it.
  const bool home = leadsHome();
  if (home && placeName_ == name_ && isSameFolder(placeFolder_.get(), folder_.get())) {
    const bool there = isUnderItsName();
    close();
    return there;
  }
  bool kept = false;
  // A name already taken is not waited for: the file is not flushed for it.
  if (home && isFreeAt(folder_.get(), name_.c_str()) && reachDisk()) {
    if (placeName_.empty()) {
      kept = linkUnnamed(fd_.get(), folder_.get(), name_);
    } else if (isUnderItsName()) {
      if (::renameat2(placeFolder_.get(), placeName_.c_str(), folder_.get(), name_.c_str(),
                      RENAME_NOREPLACE) == 0) {
        kept = true;
        placeName_.clear();
      } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system that cannot refuse to replace in a rename: a link
        // refuses, and the temporary name goes below.
        kept = ::linkat(placeFolder_.get(), placeName_.c_str(), folder_.get(), name_.c_str(), 0) ==
               0;
      }
    }
    if (kept) {
      std::ignore = retryOnInterrupt([&] { return ::fsync(folder_.get()); });
    }
  }
  discard();
  return kept;
}

NewFile::Placed NewFile::replace(const std::string& target, const FileState* expected) {
  const FileDescriptor folder = openDirectory(directoryOf(target));
  if (!folder.isOpen()) {
    return Placed::failed;
  }
  return replaceIn(folder.get(), baseNameOf(target), expected);
}

NewFile::Placed NewFile::replaceIn(int folderFd, const std::string& target,
                                   const FileState* expected, const BeforeRename& beforeRename) {
  if (!isOpen() || !reachDisk()) {
    return Placed::failed;
  }
  if (expected != nullptr && !isInState(folderFd, target, *expected)) {
    return Placed::targetChanged;
  }
  bool acrossFileSystems = false;
  bool beforeRenameDone = false;
  {
    // A signal that ends the run waits from the naming of an unnamed file to
    // its rename: it would leave the whole file under a temporary name.
    const EndingSignalsHeld held;
    if (placeName_.empty()) {
      // An unnamed file is given a name beside the target to be renamed from.
      // Once named it cannot lose its name and be named again, so from here on
      // it is a named file like any other.
      for (int attempt = 0; attempt < 100 && placeName_.empty(); ++attempt) {
        const std::string name = temporaryNameBeside(target);
        if (linkUnnamed(fd_.get(), folderFd, name)) {
          placeFolder_ = duplicate(folderFd);
          placeName_ = name;
        } else if (errno != EEXIST) {
          break;
        }
      }
      if (placeName_.empty()) {
        if (errno != EXDEV) {
          return Placed::failed;
        }
        acrossFileSystems = true;
      } else {
        // Should the rename fail, the name goes on a signal.
        updateSignalTask();
      }
    } else if (!isOnDeviceOf(placeFolder_.get(), folderFd)) {
      // A named file on another file system is copied in below.
      acrossFileSystems = true;
    }
    if (!acrossFileSystems) {
      if (!isUnderItsName()) {
        return Placed::failed;
      }
      // Looked at again right before the rename.
      if (expected != nullptr && !isInState(folderFd, target, *expected)) {
        return Placed::targetChanged;
      }
      beforeRenameDone = true;
      if (beforeRename && !beforeRename()) {
        return Placed::failed;
      }
      if (::renameat(placeFolder_.get(), placeName_.c_str(), folderFd, target.c_str()) == 0) {
        close();
        std::ignore = retryOnInterrupt([&] { return ::fsync(folderFd); });
        return Placed::placed;
      }
      if (errno != EXDEV) {
        return Placed::failed;
      }
    }
  }
  // Across file systems the content is copied in beside the target; this
  // file stays as it was until the copy has taken its place.
  struct stat own {};
  if (::fstat(fd_.get(), &own) != 0) {
    return Placed::failed;
  }
  const Placed placed = copyInBeside(fd_.get(), folderFd, target, own, true, expected,
                                     beforeRenameDone ? BeforeRename() : beforeRename);
  if (placed == Placed::placed) {
    discard();
  }
  return placed;
}

bool NewFile::keep() {
  if (!isOpen()) {
    return false;
  }
  // Named only in the folder it was made in, and only while its name still
  // leads there: a folder swapped for another (or for a link) meanwhile gets
  // nothing, and the file is gone rather than kept where its name does not
  // lead.
  const bool home = leadsHome();
  if (home && placeName_ == name_ && isSameFolder(placeFolder_.get(), folder_.get())) {
    const bool there = isUnderItsName();
    close();
    return there;
  }
  const bool kept = home && replaceIn(folder_.get(), name_) == Placed::placed;
  discard();
  return kept;
}

ReplaceOutcome replaceFileAtomically(NewFile& replacement, const std::string& target,
                                     const FileState* expected,
                                     const NewFile::BeforeRename& beforeRename) {
  const std::optional<NameInFolder> resolved = resolveLinks(target);
  if (!resolved || !replacement.isOpen()) {
    return ReplaceOutcome::failed;
  }
  struct stat own {};
  if (::fstat(replacement.fd(), &own) != 0) {
    return ReplaceOutcome::failed;
  }
  const int folder = resolved->folder.get();
  if (struct stat existing {};
      ::fstatat(folder, resolved->name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (isSameInode(existing, own) || !S_ISREG(existing.st_mode)) {
      return ReplaceOutcome::failed;
    }
    if (!replacement.takeModeAndOwnerOf(existing)) {
      return ReplaceOutcome::failed;
    }
  } else if (expected != nullptr) {
    return ReplaceOutcome::targetChanged;
  }
  const NewFile::Placed placed =
      replacement.replaceIn(folder, resolved->name, expected, beforeRename);
  if (placed == NewFile::Placed::placed) {
    return ReplaceOutcome::replaced;
  }
  // The replacement stays as it was made.
  std::ignore = replacement.takeModeAndOwnerOf(own);
  return placed == NewFile::Placed::targetChanged ? ReplaceOutcome::targetChanged
                                                  : ReplaceOutcome::failed;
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
  // As many links as the system itself follows on one name.
  constexpr int kMostLinks = 40;
  std::string name = path;
  for (int links = 0; links <= kMostLinks; ++links) {
    // A FIFO with no reader fails instead of holding the run.
    FileDescriptor fd = openWithoutWaiting(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
    if (fd.isOpen() || errno != ELOOP) {
      return fd;
    }
    // The name is a symbolic link. It is followed only when the runner made
    // it, and read from the very link whose owner was looked at, so a link
    // put in its place meanwhile is never the one followed.
    const FileDescriptor link = openFile(name, O_PATH | O_NOFOLLOW);
    struct stat status {};
    if (!link.isOpen() || ::fstat(link.get(), &status) != 0 || !S_ISLNK(status.st_mode) ||
        status.st_uid != ::geteuid()) {
      return FileDescriptor();
    }
    char target[PATH_MAX];
    const ssize_t size = ::readlinkat(link.get(), "", target, sizeof target);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) {
      return FileDescriptor();
    }
    const std::string next(target, static_cast<std::size_t>(size));
    name = next[0] == '/' ? next : directoryOf(name) + "/" + next;
  }
  return FileDescriptor();
}

bool isOpenAs(int fd, const std::string& path) {
  struct stat open {};
  const std::optional<struct stat> named = statusOf(path);
  return named && ::fstat(fd, &open) == 0 && isSameInode(open, *named);
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

FileDescriptor createUnnamedFile() {
  FileDescriptor fd = openUnnamedIn(kTemporaryFolder, 0600);
  if (!fd.isOpen()) {
    // A file system without unnamed files, or no temporary folder at all.
    fd = FileDescriptor(::memfd_create("picdims", MFD_CLOEXEC));
  }
  return fd;
}

FileDescriptor copyIntoMemory(int fd, std::uint64_t size) {
  FileDescriptor copy(::memfd_create("picdims", MFD_CLOEXEC));
  const std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
  for (std::uint64_t offset = 0; copy.isOpen() && offset < size;) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBufferSize, size - offset));
    const ssize_t n = retryOnInterrupt(
        [&] { return ::pread(fd, buffer.get(), wanted, static_cast<off_t>(offset)); });
    if (n <= 0 || !writeAll(copy.get(), buffer.get(), static_cast<std::size_t>(n))) {
      return FileDescriptor();
    }
    offset += static_cast<std::uint64_t>(n);
  }
  return copy;
}

namespace {

// The appender a signal writes out; set while one exists.
std::atomic<LineAppender*> gSignalAppender = nullptr;

// What a signal handler copies out of the unnamed file at a time.
constexpr std::size_t kSignalCopySize = 4096;

// Every signal held back for as long as it lives: a handler that writes out
// what an appender holds never meets a step half done.
class SignalsHeldBack {
 public:
  SignalsHeldBack() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsHeldBack() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

 private:
  sigset_t previous_;
};

// Locks the whole of `fd` for writing (F_WRLCK), waiting while another
// holds it, or unlocks it (F_UNLCK). A file that takes no lock is written
// unlocked. Safe in a signal handler.
void lockWhole(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  std::ignore = retryOnInterrupt([&] { return ::fcntl(fd, F_OFD_SETLKW, &lock); });
}

bool writeAllAt(int fd, const char* bytes, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n =
        retryOnInterrupt([&] { return ::pwrite(fd, bytes, size, static_cast<off_t>(offset)); });
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Writes the first `size` bytes of `from` to `to` through `chunk`. Safe in
// a signal handler.
bool copyStart(int from, std::uint64_t size, int to, char* chunk, std::size_t chunkSize) {
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, size - offset));
    const ssize_t n =
        retryOnInterrupt([&] { return ::pread(from, chunk, want, static_cast<off_t>(offset)); });
    if (n <= 0 || !writeAll(to, chunk, static_cast<std::size_t>(n))) {
      return false;
    }
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

LineAppender::LineAppender(FileDescriptor fd, std::string spillFolder)
    : fd_(std::move(fd)), spillFolder_(std::move(spillFolder)), buffer_(new char[kBufferSize]) {
  gSignalAppender.store(this);
}

LineAppender::~LineAppender() {
  LineAppender* self = this;
  gSignalAppender.compare_exchange_strong(self, nullptr);
}

bool LineAppender::appendLine(std::string_view line) {
  const std::size_t held = held_.load(std::memory_order_relaxed);
  if (held + line.size() + 2 > kBufferSize) {
    if (line.size() + 2 > kBufferSize) {
      return moveOut(&line);
    }
    if (!moveOut(nullptr)) {
      return false;
    }
  }
  const std::size_t at = held_.load(std::memory_order_relaxed);
  std::memcpy(buffer_.get() + at, line.data(), line.size());
  std::memcpy(buffer_.get() + at + line.size(), "\r\n", 2);
  // Published only once whole: a handler writes complete lines.
  std::atomic_signal_fence(std::memory_order_release);
  held_.store(at + line.size() + 2, std::memory_order_release);
  return true;
}

bool LineAppender::moveOut(const std::string_view* extra) {
  const std::string_view lineEnd = "\r\n";
  if (!writingThrough_) {
    const SignalsHeldBack heldBack;
    const std::size_t held = held_.load(std::memory_order_relaxed);
    if (!spill_.isOpen()) {
      spill_ = openUnnamedIn(spillFolder_, 0600);
    }
    const std::uint64_t at = spilled_.load(std::memory_order_relaxed);
    if (spill_.isOpen() && writeAllAt(spill_.get(), buffer_.get(), held, at) &&
        (extra == nullptr ||
         (writeAllAt(spill_.get(), extra->data(), extra->size(), at + held) &&
          writeAllAt(spill_.get(), lineEnd.data(), lineEnd.size(), at + held + extra->size())))) {
      spilled_.store(at + held + (extra == nullptr ? 0 : extra->size() + lineEnd.size()),
                     std::memory_order_relaxed);
      held_.store(0, std::memory_order_relaxed);
      return true;
    }
  }
  if (!writingThrough_) {
    // Nowhere to wait out of memory: the file is locked until flush() and
    // the lines go to it from now on, those that waited first. The wait for
    // the lock holds no signal back.
    lockWhole(fd_.get(), F_WRLCK);
    writingThrough_ = true;
  }
  const SignalsHeldBack heldBack;
  const std::size_t held = held_.load(std::memory_order_relaxed);
  const bool written = writeSpilled() && writeAll(fd_.get(), buffer_.get(), held) &&
                       (extra == nullptr || (writeAll(fd_.get(), extra->data(), extra->size()) &&
                                             writeAll(fd_.get(), lineEnd.data(), lineEnd.size())));
  held_.store(0, std::memory_order_relaxed);
  return written;
}

bool LineAppender::writeSpilled() {
  const std::uint64_t size = spilled_.load(std::memory_order_relaxed);
  if (size == 0) {
    return true;
  }
  const std::unique_ptr<char[]> chunk(new char[kCopyBufferSize]);
  const bool written = copyStart(spill_.get(), size, fd_.get(), chunk.get(), kCopyBufferSize);
  spilled_.store(0, std::memory_order_relaxed);
  std::ignore = ::ftruncate(spill_.get(), 0);
  return written;
}

bool LineAppender::flush() {
  if (held_.load(std::memory_order_relaxed) == 0 && spilled_.load(std::memory_order_relaxed) == 0 &&
      !writingThrough_) {
    return true;
  }
  // Waits only while another program writes its lines, and holds no signal
  // back meanwhile: nothing has been written yet.
  lockWhole(fd_.get(), F_WRLCK);
  const SignalsHeldBack heldBack;
  const std::size_t held = held_.load(std::memory_order_relaxed);
  const bool written = writeSpilled() && writeAll(fd_.get(), buffer_.get(), held);
  held_.store(0, std::memory_order_relaxed);
  lockWhole(fd_.get(), F_UNLCK);
  writingThrough_ = false;
  return written;
}

void LineAppender::writeHeldOnSignal() {
  LineAppender* appender = gSignalAppender.load();
  if (appender == nullptr || !appender->fd_.isOpen()) {
    return;
  }
  const std::size_t held = appender->held_.load(std::memory_order_acquire);
  std::atomic_signal_fence(std::memory_order_acquire);
  const int fd = appender->fd_.get();
  lockWhole(fd, F_WRLCK);
  const std::uint64_t spilled = appender->spilled_.load(std::memory_order_relaxed);
  if (spilled > 0) {
    char chunk[kSignalCopySize];
    std::ignore = copyStart(appender->spill_.get(), spilled, fd, chunk, sizeof chunk);
  }
  std::ignore = writeAll(fd, appender->buffer_.get(), held);
  lockWhole(fd, F_UNLCK);
  appender->spilled_.store(0, std::memory_order_relaxed);
  appender->held_.store(0, std::memory_order_relaxed);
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
