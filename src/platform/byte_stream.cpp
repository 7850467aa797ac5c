/*
 * Wraps the POSIX descriptor calls so that callers see neither EINTR nor, in the looping reads and
 * writes, short transfers. Descriptors have one owner, with -1 standing for none, and the sources
 * and sinks only borrow theirs. Free functions report failure in their return value, while sources
 * and sinks throw IoError with the errno. Positional reads use pread, so they leave the
 * descriptor's own offset where FdSource::read goes on from.
 */
#include "platform/byte_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace picdims::platform {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.release();
  }
  return *this;
}

int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool FileDescriptor::close() {
  if (fd_ < 0) {
    return true;
  }
  // Ownership is given up before the close, so the destructor cannot close the number again after
  // another file has received it.
  const int fd = release();
  // A close interrupted by a signal has still released the descriptor on Linux.
  return ::close(fd) == 0 || errno == EINTR;
}

void reserveStandardDescriptors() {
  // Ascending order matters: with 0 and 1 both closed, 0 is filled first, so the next open lands
  // on 1.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() returns the lowest free number, which is `fd` itself here.
      const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        ::close(opened);
      }
    }
  }
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void ignoreFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

FileStart readFileStart(int folder, const char* name, unsigned char* buffer, std::size_t size,
                        FileDescriptor* keepOpen) {
  FileDescriptor file(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.isOpen()) {
    return {errno == ENOENT ? FileStartOutcome::missing : FileStartOutcome::notOpened, 0};
  }
  struct stat status;
  // The status comes from the open descriptor, not the name, so the file checked is the one read
  // below.
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return {FileStartOutcome::unreadable, 0};
  }
  ssize_t count;
  do {
    count = ::pread(file.get(), buffer, size, 0);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    return {FileStartOutcome::unreadable, 0};
  }
  // Reached only after a successful read; on other outcomes `keepOpen` is untouched and the file
  // closes on return.
  if (keepOpen != nullptr) {
    *keepOpen = std::move(file);
  }
  return {FileStartOutcome::read, static_cast<std::size_t>(count)};
}

FileStart readFileStart(const char* path, unsigned char* buffer, std::size_t size,
                        FileDescriptor* keepOpen) {
  return readFileStart(AT_FDCWD, path, buffer, size, keepOpen);
}

std::optional<std::size_t> readFileAt(int fd, std::uint64_t offset, unsigned char* buffer,
                                      std::size_t size) {
  std::size_t done = 0;
  // For 10 bytes where pread gives 6, the next call asks for 4 at offset + 6; a 0 there ends with
  // 6.
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  return done;
}

std::size_t FdSource::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      throw IoError(std::string("read: ") + std::strerror(errno), errno);
    }
  }
}

// Default for sources that can only go forward.
std::size_t ByteSource::readAt(char*, std::size_t, std::uint64_t) {
  throw IoError("read back: not supported by this source", ESPIPE);
}

std::size_t FdSource::readAt(char* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      throw IoError(std::string("read: ") + std::strerror(errno), errno);
    }
  }
  return done;
}

void FdSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      // A zero return sets no errno, so one is supplied; retrying could loop forever.
      throw IoError("write: no progress", ENOSPC);
    } else if (errno != EINTR) {
      throw IoError(std::string("write: ") + std::strerror(errno), errno);
    }
  }
}

std::size_t MemorySource::read(char* buffer, std::size_t size) {
  const std::size_t n = readAt(buffer, size, at_);
  at_ += n;
  return n;
}

std::size_t MemorySource::readAt(char* buffer, std::size_t size, std::uint64_t offset) {
  // Also keeps the unsigned subtraction below from wrapping. With 10 bytes held, offset 8 and size
  // 5 give 2.
  if (offset >= data_.size()) {
    return 0;
  }
  const std::size_t n = std::min<std::size_t>(size, data_.size() - offset);
  std::memcpy(buffer, data_.data() + offset, n);
  return n;
}

}  // namespace picdims::platform
