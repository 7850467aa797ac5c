#include "platform/line_file.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

namespace picdims::platform {

namespace {
constexpr char kEndOfText = 26;
// Deferred output is compared with the original this many bytes at a time.
constexpr std::size_t kCompareChunk = 4096;
// A line the output left out, or cut short, is looked for this many lines on.
constexpr std::size_t kLinesLookedAhead = 8;
}  // namespace

void LineReader::BufferRelease::operator()(char* buffer) const {
  if (size > kBufferSize) {
    munmap(buffer, size);
  } else {
    delete[] buffer;
  }
}

LineReader::Buffer LineReader::newBuffer(std::size_t size) {
  if (size <= kBufferSize) {
    return Buffer(new char[size], BufferRelease(size));
  }
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return Buffer(static_cast<char*>(mapped), BufferRelease(size));
}

LineReader::LineReader(ByteSource& source) : source_(source), buffer_(newBuffer(kBufferSize)) {}

LineReader::Buffer LineReader::moveUnreadTo(std::size_t capacity) {
  Buffer old = std::exchange(buffer_, newBuffer(capacity));
  std::memcpy(buffer_.get(), old.get() + begin_, end_ - begin_);
  capacity_ = capacity;
  end_ -= begin_;
  bufferOffset_ += begin_;
  begin_ = 0;
  return old;
}

std::size_t LineReader::capacityForUnread() const {
  std::size_t capacity = kBufferSize;
  while (capacity < end_ - begin_) {
    capacity *= 2;
  }
  return capacity;
}

LineReader::Buffer LineReader::takeGrownBuffer(std::string_view line) {
  const char* const start = buffer_.get();
  if (line.data() < start || line.data() + line.size() > start + begin_) {
    return nullptr;  // not bytes of a line handed out
  }
  const std::size_t scanned = nextBlock_ - begin_;
  Buffer taken = moveUnreadTo(capacityForUnread());
  nextBlock_ = begin_ + scanned;
  blockLimit_ = 0;  // the next call finds its line the slow way
  return taken;
}

bool LineReader::refill() {
  if (ended_) {
    return false;
  }
  if (begin_ == 0 && end_ == capacity_) {
    // A line longer than the buffer: it grows, copying only the bytes it holds.
    moveUnreadTo(2 * capacity_);
  } else if (begin_ > 0) {
    // Keep the unread tail at the front and fill the rest of the buffer.
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    bufferOffset_ += begin_;
    begin_ = 0;
  }
  const std::size_t n = source_.read(buffer_.get() + end_, capacity_ - end_);
  if (n == 0) {
    ended_ = true;
    return false;
  }
  // A code 26 ends the text: nothing after it counts.
  if (const void* eot = std::memchr(buffer_.get() + end_, kEndOfText, n)) {
    end_ = static_cast<std::size_t>(static_cast<const char*>(eot) - buffer_.get());
    endOfTextMark_ = bufferOffset_ + end_;
    ended_ = true;
    return true;
  }
  end_ += n;
  return true;
}

LineReader::FirstLine LineReader::peekFirstLine() {
  // Nothing has been read, so the buffer only grows at its end.
  for (std::size_t from = begin_;;) {
    if (const void* lf = std::memchr(buffer_.get() + from, '\n', end_ - from)) {
      const std::string_view text = cutLine(buffer_.get() + begin_, static_cast<const char*>(lf));
      return {text, lineEndAfter(text)};
    }
    from = end_;
    if (mustCutLine()) {
      return {std::string_view(buffer_.get(), end_), {}};
    }
    if (!refill()) {
      return {std::string_view(buffer_.get() + begin_, end_ - begin_), {}};
    }
  }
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
  // A buffer grown for a long line goes back to its first size once the line
  // has been handed out (or to the least size of a power of two times it that
  // holds what is left to read), so that the line's bytes are not held here
  // while the copy the caller took of it is worked on. The views handed out
  // are valid only until this call.
  if (capacity_ > kBufferSize) {
    if (const std::size_t capacity = capacityForUnread(); capacity < capacity_) {
      const std::size_t scanned = nextBlock_ - begin_;
      moveUnreadTo(capacity);
      nextBlock_ = begin_ + scanned;
    }
  }
  if (inCutLine_) {
    passOverRestOfLine();
  }
  const bool found = findLineSlowly(line);
  // The fast path is kept off a grown buffer, and off the rest of a cut line.
  blockLimit_ = capacity_ > kBufferSize || inCutLine_ ? 0 : end_;
  return found;
}

void LineReader::passOverRestOfLine() {
  for (;;) {
    if (const void* lf = std::memchr(buffer_.get() + begin_, '\n', end_ - begin_)) {
      begin_ = static_cast<std::size_t>(static_cast<const char*>(lf) + 1 - buffer_.get());
      break;
    }
    begin_ = end_;
    if (!refill()) {
      break;
    }
  }
  nextBlock_ = begin_;
  lineEnds_ = 0;
  inCutLine_ = false;
}

bool LineReader::findLineSlowly(std::string_view& line) {
  // No line end lies in [begin_, nextBlock_).
  for (;;) {
    const char* from = buffer_.get() + nextBlock_;
    if (const void* lf = std::memchr(from, '\n', end_ - nextBlock_)) {
      const char* at = static_cast<const char*>(lf);
      line = cutLine(buffer_.get() + begin_, at);
      begin_ = static_cast<std::size_t>(at + 1 - buffer_.get());
      nextBlock_ = begin_;
      return true;
    }
    if (mustCutLine()) {
      line = std::string_view(buffer_.get(), end_);
      begin_ = end_;
      nextBlock_ = end_;
      inCutLine_ = true;
      return true;
    }
    const std::size_t scanned = end_ - begin_;  // none of it holds a line end
    const bool more = refill();                 // which may move the unread bytes to the front
    nextBlock_ = begin_ + scanned;
    if (!more) {
      if (begin_ == end_) {
        return false;
      }
      // Text after the last line end is a last line.
      line = std::string_view(buffer_.get() + begin_, end_ - begin_);
      begin_ = end_;
      nextBlock_ = end_;
      return true;
    }
  }
}

LineWriter::LineWriter(ByteSink& sink) : sink_(sink), buffer_(kBufferSize) {}

LineWriter::~LineWriter() = default;

void LineWriter::deferWriting(const LineReader& original) {
  original_ = &original;
  follows_ = 0;
  lastEndsAtFollows_ = false;
}

void LineWriter::keepPiece(const Piece& piece) { pieces_.push_back(piece); }

void LineWriter::keepBytes(std::string_view bytes) {
  lastEndsAtFollows_ = false;
  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    if (last.own && last.from + last.size == kept_.size()) {
      last.size += static_cast<std::uint32_t>(bytes.size());
      kept_.append(bytes);
      return;
    }
  }
  keepPiece({kept_.size(), static_cast<std::uint32_t>(bytes.size()), true});
  kept_.append(bytes);
}

std::string_view LineWriter::originalBytes(std::uint64_t offset, std::size_t size) {
  const std::string_view held = original_->held(offset, size);
  if (held.data() != nullptr) {
    return held;
  }
  // The reader has moved on: the bytes are read back.
  scratch_.resize(size);
  scratch_.resize(original_->readBack(scratch_.data(), size, offset));
  return scratch_;
}

std::size_t LineWriter::sameBytes(std::uint64_t offset, std::string_view text) {
  std::size_t same = 0;
  while (same < text.size()) {
    const std::size_t want = std::min(text.size() - same, kCompareChunk);
    const std::string_view original = originalBytes(offset + same, want);
    const std::string_view part = text.substr(same, original.size());
    const auto differ = std::mismatch(part.begin(), part.end(), original.begin());
    same += static_cast<std::size_t>(differ.first - part.begin());
    if (differ.first != part.end() || original.size() < want) {
      break;
    }
  }
  return same;
}

LineWriter::Place LineWriter::placeInOriginal(std::string_view line) {
  Place best{follows_, sameBytes(follows_, line)};
  if (best.same == line.size() || line.empty()) {
    return best;
  }
  // A line of the original that the output pads with blanks.
  if (best.same > 0 && line.find_first_not_of(' ', best.same) == std::string_view::npos) {
    const std::string_view next = originalBytes(follows_ + best.same, 1);
    if (next == "\r" || next == "\n") {
      return best;
    }
  }
  // A line after one whose trailing blanks were cut, or after lines that
  // were left out, stands at the start of one of the next lines. Their
  // starts are found first: the comparisons below may read back over the
  // bytes they are found in.
  std::array<std::uint64_t, kLinesLookedAhead> starts;
  std::size_t count = 0;
  const std::string_view ahead = originalBytes(follows_, kCompareChunk);
  for (std::size_t at = 0; count < starts.size(); ++at) {
    at = ahead.find('\n', at);
    if (at == std::string_view::npos) {
      break;
    }
    starts[count++] = follows_ + at + 1;
  }
  for (std::size_t i = 0; i < count && best.same < line.size(); ++i) {
    const std::size_t same = sameBytes(starts[i], line);
    if (same > best.same) {
      best = {starts[i], same};
    }
  }
  return best;
}

void LineWriter::keepText(std::string_view text) {
  if (text.empty()) {
    return;
  }
  if (const std::optional<std::uint64_t> at = original_->heldOffsetOf(text)) {
    keepStretch(*at, text.size());
    return;
  }
  const std::size_t same = sameBytes(follows_, text);
  if (same > 0) {
    keepStretch(follows_, same);
  }
  if (same < text.size()) {
    keepBytes(text.substr(same));
  }
}

void LineWriter::keepLine(std::string_view line, std::string_view lineEnd) {
  if (const std::optional<std::uint64_t> at = original_->heldOffsetOf(line)) {
    if (original_->held(*at + line.size(), lineEnd.size()) == lineEnd) {
      keepStretch(*at, line.size() + lineEnd.size());
    } else {
      keepStretch(*at, line.size());
      keepBytes(lineEnd);
    }
    stopDeferringWhenFull();
    return;
  }
  writeLineSlowly(line, lineEnd);
}

void LineWriter::writeLineSlowly(std::string_view line, std::string_view lineEnd) {
  // As much of the line as stands in the original, where it stands; the
  // rest, such as blanks that pad it, is the output's own.
  const Place place = placeInOriginal(line);
  if (place.same > 0) {
    keepStretch(place.at, place.same);
  }
  if (place.same < line.size()) {
    keepBytes(line.substr(place.same));
  }
  keepText(lineEnd);
  stopDeferringWhenFull();
}

void LineWriter::stopDeferring() {
  if (original_ == nullptr) {
    return;
  }
  const LineReader& original = *original_;
  original_ = nullptr;
  lastEndsAtFollows_ = false;
  std::vector<Piece> pieces;
  std::string kept;
  pieces.swap(pieces_);
  kept.swap(kept_);
  for (const Piece& piece : pieces) {
    if (piece.own) {
      append(std::string_view(kept).substr(piece.from, piece.size));
      continue;
    }
    // Stretches of the original are read back straight into the buffer.
    std::uint64_t from = piece.from;
    std::size_t size = piece.size;
    while (size > 0) {
      const std::size_t want = std::min(size, kBufferSize - used_);
      const std::string_view held = original.held(from, want);
      if (held.data() != nullptr) {
        std::memcpy(buffer_.data() + used_, held.data(), want);
      } else if (original.readBack(buffer_.data() + used_, want, from) != want) {
        throw SourceShrankError();
      }
      used_ += want;
      from += want;
      size -= want;
      if (used_ == kBufferSize) {
        writeBuffer();
      }
    }
  }
}

void LineWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == 0 && bytes.size() >= kBufferSize) {
      // Whole buffers of a long text go out as they stand.
      const std::size_t whole = bytes.size() - bytes.size() % kBufferSize;
      sink_.write(bytes.substr(0, whole));
      bytes.remove_prefix(whole);
      continue;
    }
    const std::size_t n = std::min(bytes.size(), kBufferSize - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
    if (used_ == kBufferSize) {
      writeBuffer();
    }
  }
}

void LineWriter::writeBuffer() {
  const std::size_t size = used_;
  used_ = 0;  // a buffer that fails to go out is not handed out twice
  sink_.write(std::string_view(buffer_.data(), size));
}

void LineWriter::writeTextSlowly(std::string_view text) {
  if (original_ != nullptr) {
    keepText(text);
    stopDeferringWhenFull();
    return;
  }
  append(text);
}

void LineWriter::flush() {
  stopDeferring();
  if (used_ > 0) {
    writeBuffer();
  }
}

}  // namespace picdims::platform
