#include "platform/unnamed_file.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

namespace picdims::platform {

namespace {
constexpr const char* kTemporaryFolder = "/tmp";
}  // namespace

FileDescriptor createUnnamedFile() {
  int fd = -1;
  do {
    fd = ::open(kTemporaryFolder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A file system without unnamed files, or no temporary folder at all.
    fd = ::memfd_create("picdims", MFD_CLOEXEC);
  }
  return FileDescriptor(fd);
}

FileDescriptor duplicateDescriptor(int fd) {
  return FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

}  // namespace picdims::platform
