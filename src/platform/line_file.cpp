#include "platform/line_file.h"

#include <algorithm>
#include <cstring>

namespace picdims::platform {

namespace {
constexpr char kEndOfText = 26;
constexpr std::string_view kLineEnd("\r\n", 2);
constexpr std::size_t kReadBackChunk = 4096;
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
    bufferOffset_ += begin_;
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
    endOfTextMark_ = bufferOffset_ + end_;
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

bool LineReader::readLineSlowly(std::string_view& line) {
  // No line end lies in [begin_, nextBlock_), and less than a block follows.
  for (;;) {
    const char* from = buffer_.data() + nextBlock_;
    if (const void* lf = std::memchr(from, '\n', end_ - nextBlock_)) {
      const char* at = static_cast<const char*>(lf);
      line = cutLine(buffer_.data() + begin_, at);
      begin_ = static_cast<std::size_t>(at + 1 - buffer_.data());
      nextBlock_ = begin_;
      return true;
    }
    const std::size_t scanned = end_ - begin_;  // none of it holds a line end
    const bool more = refill();  // which may move the unread bytes to the front
    nextBlock_ = begin_ + scanned;
    if (!more) {
      if (begin_ == end_) {
        return false;
      }
      // Text after the last line end is a last line.
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_;
      nextBlock_ = end_;
      return true;
    }
  }
}

LineWriter::LineWriter(ByteSink& sink) : sink_(sink) { buffer_.reserve(kBufferSize + 256); }

LineWriter::~LineWriter() = default;

void LineWriter::deferWhileMatching(const LineReader& original) {
  original_ = &original;
  matched_ = 0;
}

bool LineWriter::matchesOriginal(std::uint64_t offset, std::string_view bytes) {
  const std::string_view held = original_->held(offset, bytes.size());
  if (held.data() != nullptr) {
    return held.data() == bytes.data() || held == bytes;
  }
  // The reader has moved on: compare with the bytes read back.
  char chunk[kReadBackChunk];
  while (!bytes.empty()) {
    const std::size_t want = std::min(bytes.size(), sizeof chunk);
    const std::size_t got = original_->readBack(chunk, want, offset);
    if (got != want || std::string_view(chunk, got) != bytes.substr(0, want)) {
      return false;
    }
    bytes.remove_prefix(want);
    offset += want;
  }
  return true;
}

void LineWriter::writeMatched() {
  const LineReader& original = *original_;
  original_ = nullptr;
  std::uint64_t offset = 0;
  while (offset < matched_) {
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(matched_ - offset, kBufferSize));
    buffer_.resize(want);
    const std::size_t got = original.readBack(buffer_.data(), want, offset);
    if (got != want) {
      buffer_.clear();
      throw SourceShrankError();
    }
    sink_.write(buffer_);
    buffer_.clear();
    offset += want;
  }
}

void LineWriter::writeText(std::string_view text) {
  if (original_ != nullptr) {
    if (matchesOriginal(matched_, text)) {
      matched_ += text.size();
      return;
    }
    writeMatched();
  }
  if (buffer_.size() + text.size() > kBufferSize) {
    flush();
    if (text.size() >= kBufferSize) {
      sink_.write(text);
      return;
    }
  }
  buffer_.append(text);
}

void LineWriter::writeLineSlowly(std::string_view line) {
  if (original_ != nullptr) {
    if (matchesOriginal(matched_, line) && matchesOriginal(matched_ + line.size(), kLineEnd)) {
      matched_ += line.size() + kLineEnd.size();
      return;
    }
    writeMatched();
  }
  if (buffer_.size() + line.size() + 2 <= kBufferSize) {
    buffer_.append(line);
    buffer_.append("\r\n", 2);
    return;
  }
  writeText(line);
  writeText("\r\n");
}

void LineWriter::flush() {
  if (original_ != nullptr) {
    writeMatched();
  }
  if (!buffer_.empty()) {
    sink_.write(buffer_);
    buffer_.clear();
  }
}

}  // namespace picdims::platform
