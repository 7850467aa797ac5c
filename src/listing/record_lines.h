// The lines of one record, held in blocks of memory shared by many lines
// rather than in a string each: a record of many lines asks for memory a
// block at a time, and a line of megabytes is held once, in a block of its
// own. A line keeps its place while it shrinks, so that removals work on it
// in place; one that grows is written anew behind the others.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line_file.h"

namespace picdims {

class RecordLines {
 public:
  RecordLines() = default;
  RecordLines(const std::vector<std::string>& lines);  // NOLINT: reads as the lines it holds
  RecordLines(const RecordLines& other);
  RecordLines& operator=(const RecordLines& other);
  RecordLines(RecordLines&& other) noexcept;
  RecordLines& operator=(RecordLines&& other) noexcept;

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.size() == 0; }
  // Line `index`; valid until that line changes or the lines are cleared.
  std::string_view operator[](std::size_t index) const { return lines_[index]; }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;
    const_iterator() = default;
    const_iterator(const RecordLines* lines, std::size_t index) : lines_(lines), index_(index) {}
    std::string_view operator*() const { return (*lines_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    const RecordLines* lines_ = nullptr;
    std::size_t index_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // Adds a line after the last; `text` may be a view of a line held here.
  void push_back(std::string_view text);
  // Adds a line after the last that stands in `bytes`, which it keeps.
  void adopt(platform::LineReader::Buffer bytes, std::string_view line) {
    adopted_.push_back(std::move(bytes));
    lines_.push_back(line);
  }
  // Makes line `index` hold `text`, which may be a view of a line held here.
  void assign(std::size_t index, std::string_view text) { replaceFrom(index, 0, text); }
  // Makes line `index` its first `at` bytes (no more than it holds) followed
  // by `text`, which may be a view of a line held here: in place when it is
  // no longer than what it replaces.
  void replaceFrom(std::size_t index, std::size_t at, std::string_view text);
  // The bytes of line `index`, to change in place.
  char* data(std::size_t index) { return const_cast<char*>(lines_[index].data()); }
  // Cuts line `index` to its first `size` bytes (no more than it holds).
  void shrink(std::size_t index, std::size_t size) {
    lines_[index] = lines_[index].substr(0, size);
  }
  // Takes `count` bytes at `start` out of line `index`.
  void erase(std::size_t index, std::size_t start, std::size_t count);
  // Drops every line. The first block is kept for the next record; the memory
  // of a long record goes back.
  void clear();

  std::vector<std::string> strings() const;
  bool operator==(const RecordLines& other) const;

 private:
  // Room of the blocks that many lines share; a longer line gets a block of
  // its own.
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr std::size_t kOwnBlockFrom = kBlockSize / 4;
  // Room for `size` bytes that stay where they are until the lines are cleared.
  char* room(std::size_t size);
  char* store(std::string_view text);

  // The views of the lines, a fixed number to a chunk: as a record grows,
  // the views it holds are never moved, and their memory is taken only once.
  class Spans {
   public:
    static constexpr std::size_t kChunkSize = 4096;
    std::size_t size() const { return size_; }
    std::string_view& operator[](std::size_t index) {
      return chunks_[index / kChunkSize][index % kChunkSize];
    }
    const std::string_view& operator[](std::size_t index) const {
      return chunks_[index / kChunkSize][index % kChunkSize];
    }
    void push_back(std::string_view line) {
      if (size_ == chunks_.size() * kChunkSize) {
        chunks_.push_back(std::make_unique<std::string_view[]>(kChunkSize));
      }
      (*this)[size_++] = line;
    }
    // Drops every view; the first chunk is kept for the next record.
    void clear() {
      if (chunks_.size() > 1) {
        chunks_.resize(1);
      }
      size_ = 0;
    }

   private:
    std::vector<std::unique_ptr<std::string_view[]>> chunks_;
    std::size_t size_ = 0;
  };

  Spans lines_;
  std::unique_ptr<char[]> firstBlock_;
  std::vector<std::unique_ptr<char[]>> moreBlocks_;
  std::vector<platform::LineReader::Buffer> adopted_;  // bytes of lines taken over
  char* free_ = nullptr;  // the unused end of the block lines are added to
  std::size_t freeSize_ = 0;
};

}  // namespace picdims
