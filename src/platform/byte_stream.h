// Raw byte sources and sinks over file descriptors or memory.
// Reads and writes go straight to read(2)/write(2); buffering is the job of the
// line layer above. Failures throw IoError, which carries errno.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace picdims::platform {

// A failed read or write of a file the run depends on (listing, work file).
class IoError : public std::runtime_error {
 public:
  IoError(const std::string& what, int errorNumber)
      : std::runtime_error(what), errorNumber_(errorNumber) {}
  int errorNumber() const { return errorNumber_; }

 private:
  int errorNumber_;
};

// A source that no longer holds bytes it handed out before: the file was
// cut short while it was being read.
class SourceShrankError : public IoError {
 public:
  SourceShrankError() : IoError("read back: the file has become shorter", EIO) {}
};

// Owns one file descriptor and closes it on destruction.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  int release();
  // Closes now and reports whether the close succeeded (a close can report a
  // delayed write error).
  [[nodiscard]] bool close();

 private:
  int fd_ = -1;
};

// Opens /dev/null onto any of the descriptors 0, 1 and 2 that are closed, so
// that no file the run opens can take their place: a listing opened as
// descriptor 0 would otherwise be read by the key poll.
void reserveStandardDescriptors();

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of
// ending the program, so that a screen piped into a pager that quits cannot
// stop a run halfway through a listing.
void ignoreBrokenPipes();

// Makes a write past the file size limit (ulimit -f) fail with EFBIG instead
// of ending the program, so that a work file or backup too large for the limit
// is reported like any other failed write and the terminal and log are put
// right on the way out.
void ignoreFileSizeLimit();

// What became of reading the start of a file.
enum class FileStartOutcome {
  read,        // the file is a regular one and its first bytes were read
  missing,     // no entry of that name
  notOpened,   // an entry that could not be opened (no right, no free descriptor, ...)
  unreadable,  // opened, but no regular file, or the read failed
};

struct FileStart {
  FileStartOutcome outcome = FileStartOutcome::missing;
  std::size_t size = 0;  // bytes read, for `read`: fewer than asked for only at the end
};

// Opens `name` in the folder `folder` (a descriptor of one, or AT_FDCWD)
// read-only, without waiting on a FIFO, reads up to `size` bytes from the
// start of it into `buffer` when it is a regular file, and closes it again;
// with `keepOpen`, a file that was read is left open there instead, for
// readFileAt.
FileStart readFileStart(int folder, const char* name, unsigned char* buffer, std::size_t size,
                        FileDescriptor* keepOpen = nullptr);
// The same for a path, from the current directory when it is relative.
FileStart readFileStart(const char* path, unsigned char* buffer, std::size_t size,
                        FileDescriptor* keepOpen = nullptr);

// Reads up to `size` bytes of the open file `fd` from `offset` into
// `buffer`: the number read, fewer only at the end of the file, or nothing
// when the read fails.
std::optional<std::size_t> readFileAt(int fd, std::uint64_t offset, unsigned char* buffer,
                                      std::size_t size);

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes; returns 0 only at the end of the data.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // Reads up to `size` bytes from `offset` of the data, without moving the
  // point where read() goes on; fewer only at the end of the data. Throws
  // IoError, also from a source that cannot read back.
  virtual std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset);
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `bytes` or throws IoError.
  virtual void write(std::string_view bytes) = 0;
};

// Reads from a descriptor it does not own; retries on EINTR.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::size_t read(char* buffer, std::size_t size) override;
  std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset) override;

 private:
  int fd_;
};

// Reads a descriptor it does not own from `start` on, by position, so that
// it neither moves nor follows the descriptor's own offset: another reader of
// the same descriptor goes on undisturbed.
class FdPositionalSource : public ByteSource {
 public:
  explicit FdPositionalSource(int fd, std::uint64_t start = 0) : file_(fd), offset_(start) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = file_.readAt(buffer, size, offset_);
    offset_ += n;
    return n;
  }
  std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset) override {
    return file_.readAt(buffer, size, offset);
  }

 private:
  FdSource file_;
  std::uint64_t offset_;
};

// Writes to a descriptor it does not own; retries on EINTR and short writes.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  std::size_t read(char* buffer, std::size_t size) override;
  std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset) override;

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

class StringSink : public ByteSink {
 public:
  void write(std::string_view bytes) override { text_.append(bytes); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace picdims::platform
