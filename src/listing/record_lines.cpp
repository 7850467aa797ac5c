/*
 * Keeps the bytes of a record's lines in heap blocks and a view of each line in lines_. New text
 * goes through store() to room(), which hands out the next free bytes; edits overwrite a line's
 * own bytes or point its view at fresh ones. Bytes a line has left behind are not reused before
 * clear(), which starts again at the front of the first block.
 */
#include "listing/record_lines.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace picdims {

RecordLines::RecordLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    push_back(line);
  }
}

RecordLines::RecordLines(const RecordLines& other) {
  for (const std::string_view line : other) {
    push_back(line);
  }
}

RecordLines& RecordLines::operator=(const RecordLines& other) {
  if (this != &other) {
    // The copy is finished before this object is touched, so a failed allocation leaves the old
    // lines intact.
    RecordLines copy(other);
    *this = std::move(copy);
  }
  return *this;
}

RecordLines::RecordLines(RecordLines&& other) noexcept { *this = std::move(other); }

RecordLines& RecordLines::operator=(RecordLines&& other) noexcept {
  if (this != &other) {
    lines_ = std::move(other.lines_);
    firstBlock_ = std::move(other.firstBlock_);
    moreBlocks_ = std::move(other.moreBlocks_);
    adopted_ = std::move(other.adopted_);
    free_ = std::exchange(other.free_, nullptr);
    freeSize_ = std::exchange(other.freeSize_, 0);
    // Moving lines_ takes its chunks but only copies its size, so without this the source would
    // still count lines it no longer has.
    other.lines_.clear();
    other.moreBlocks_.clear();
    other.adopted_.clear();
  }
  return *this;
}

char* RecordLines::room(std::size_t size) {
  // The shared block's free end is left alone here, so short lines go on filling it.
  if (size >= kOwnBlockFrom) {
    // Made without setting its bytes: only what is written is ever touched.
    return moreBlocks_.emplace_back(new char[size]).get();
  }
  // What is left of the old block is given up: with 10,000 bytes free, a line of 12,000 opens a
  // new block.
  if (size > freeSize_) {
    if (!firstBlock_) {
      firstBlock_.reset(new char[kBlockSize]);
      free_ = firstBlock_.get();
    } else {
      free_ = moreBlocks_.emplace_back(new char[kBlockSize]).get();
    }
    freeSize_ = kBlockSize;
  }
  char* const at = free_;
  free_ += size;
  freeSize_ -= size;
  return at;
}

char* RecordLines::store(std::string_view text) {
  if (text.empty()) {
    return nullptr;
  }
  // Blocks never move, so `text` stays readable while room is made.
  char* const at = room(text.size());
  std::memcpy(at, text.data(), text.size());
  return at;
}

void RecordLines::push_back(std::string_view text) {
  const char* const at = store(text);
  lines_.push_back(std::string_view(at, text.size()));
}

void RecordLines::replaceFrom(std::size_t index, std::size_t at, std::string_view text) {
  std::string_view& line = lines_[index];
  if (text.size() <= line.size() - at) {
    if (!text.empty()) {
      // The source may overlap the target when the text is a view of this same line, hence
      // memmove.
      std::memmove(const_cast<char*>(line.data()) + at, text.data(), text.size());
    }
    line = line.substr(0, at + text.size());
    return;
  }
  // Blocks never move, so the line and `text` stay readable while room is made.
  char* const bytes = room(at + text.size());
  if (at > 0) {
    std::memcpy(bytes, line.data(), at);
  }
  std::memcpy(bytes + at, text.data(), text.size());
  line = std::string_view(bytes, at + text.size());
}

void RecordLines::erase(std::size_t index, std::size_t start, std::size_t count) {
  std::string_view& line = lines_[index];
  start = std::min(start, line.size());
  // Clamped after the start, so the subtraction cannot wrap: start 4 and count 10 on "abcdef"
  // become count 2, leaving "abcd".
  count = std::min(count, line.size() - start);
  if (count == 0) {
    return;
  }
  char* const bytes = const_cast<char*>(line.data());
  std::memmove(bytes + start, bytes + start + count, line.size() - start - count);
  line = line.substr(0, line.size() - count);
}

void RecordLines::clear() {
  lines_.clear();
  moreBlocks_.clear();
  adopted_.clear();
  free_ = firstBlock_.get();
  freeSize_ = firstBlock_ ? kBlockSize : 0;
}

std::vector<std::string> RecordLines::strings() const {
  return std::vector<std::string>(begin(), end());
}

bool RecordLines::operator==(const RecordLines& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

}  // namespace picdims
