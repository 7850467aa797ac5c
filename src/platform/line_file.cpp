#include "platform/line_file.h"

#include <cstring>

namespace picdims::platform {

namespace {
constexpr char kEndOfText = 26;
}  // namespace

LineReader::LineReader(ByteSource& source) : source_(source), buffer_(kBufferSize) {}

bool LineReader::refill() {
  if (ended_) {
    return false;
  }
  // Keep the unread tail at the front and fill the rest of the buffer.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) {
    buffer_.resize(buffer_.size() * 2);
  }
  const std::size_t n = source_.read(buffer_.data() + end_, buffer_.size() - end_);
  if (n == 0) {
    ended_ = true;
    return false;
  }
  // A code 26 ends the text: nothing after it counts.
  if (const void* eot = std::memchr(buffer_.data() + end_, kEndOfText, n)) {
    end_ = static_cast<std::size_t>(static_cast<const char*>(eot) - buffer_.data());
    ended_ = true;
    return true;
  }
  end_ += n;
  return true;
}

bool LineReader::readLine(std::string& line) {
  std::string_view view;
  if (!readLine(view)) {
    line.clear();
    return false;
  }
  line.assign(view);
  return true;
}

bool LineReader::readLine(std::string_view& line) {
  std::size_t scanFrom = begin_;
  for (;;) {
    const char* start = buffer_.data() + scanFrom;
    if (const void* lf = std::memchr(start, '\n', end_ - scanFrom)) {
      const std::size_t at =
          static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data());
      std::size_t lineEnd = at;
      if (lineEnd > begin_ && buffer_[lineEnd - 1] == '\r') {
        --lineEnd;
      }
      line = std::string_view(buffer_.data() + begin_, lineEnd - begin_);
      begin_ = at + 1;
      return true;
    }
    const std::size_t scanned = end_ - begin_;
    if (!refill()) {
      if (begin_ == end_) {
        return false;
      }
      // Text after the last line end is a last line.
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_;
      return true;
    }
    scanFrom = begin_ + scanned;
  }
}

LineWriter::LineWriter(ByteSink& sink) : sink_(sink) { buffer_.reserve(kBufferSize + 256); }

LineWriter::~LineWriter() = default;

void LineWriter::writeText(std::string_view text) {
  if (buffer_.size() + text.size() > kBufferSize) {
    flush();
    if (text.size() >= kBufferSize) {
      sink_.write(text);
      return;
    }
  }
  buffer_.append(text);
}

void LineWriter::writeLine(std::string_view line) {
  if (buffer_.size() + line.size() + 2 <= kBufferSize) {
    buffer_.append(line);
    buffer_.append("\r\n", 2);
    return;
  }
  writeText(line);
  writeText("\r\n");
}

void LineWriter::flush() {
  if (!buffer_.empty()) {
    sink_.write(buffer_);
    buffer_.clear();
  }
}

}  // namespace picdims::platform
