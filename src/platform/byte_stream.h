// Raw byte sources and sinks over file descriptors or memory.
// Reads and writes go straight to read(2)/write(2); buffering is the job of the
// line layer above. Failures throw IoError, which carries errno.
#pragma once

#include <cstddef>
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

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes; returns 0 only at the end of the data.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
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

 private:
  int fd_;
};

// Writes to a descriptor it does not own; retries on EINTR and short writes.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override;

 private:
  int fd_;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : rest_(data) {}
  std::size_t read(char* buffer, std::size_t size) override;

 private:
  std::string_view rest_;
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
