// Line-at-a-time reading and writing of the program's text files.
// A line ends at LF; a CR right before the LF belongs to the line end; a byte of
// code 26 ends the text; text after the last line end is a last line. Written
// lines end in CR LF. Both sides buffer 64 KiB and pass every other byte through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"

namespace picdims::platform {

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  explicit LineReader(ByteSource& source);

  // Reads the next line, without its line end, into `line`. Returns false once
  // the text has ended; keeps returning false after that. Throws IoError.
  bool readLine(std::string& line);
  // The same, handing out a view into the reader's buffer that stays valid
  // until the next call.
  bool readLine(std::string_view& line);

 private:
  bool refill();

  ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

class LineWriter {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  explicit LineWriter(ByteSink& sink);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Buffers `line` followed by CR LF. Throws IoError when a full buffer cannot
  // be written.
  void writeLine(std::string_view line);
  // Buffers bytes without a line end.
  void writeText(std::string_view text);
  // Hands everything buffered to the sink. Throws IoError.
  void flush();
  std::size_t buffered() const { return buffer_.size(); }

 private:
  ByteSink& sink_;
  std::string buffer_;
};

}  // namespace picdims::platform
