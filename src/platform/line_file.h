// Line-at-a-time reading and writing of the program's text files.
// A line ends at LF; a CR right before the LF belongs to the line end; a byte of
// code 26 ends the text; text after the last line end is a last line. Written
// lines end in CR LF. Reading goes 256 KiB at a time, writing 64 KiB; every other
// byte passes through.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace picdims::platform {

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 256 * 1024;

  explicit LineReader(ByteSource& source);

  // Reads the next line, without its line end, into `line`. Returns false once
  // the text has ended; keeps returning false after that. Throws IoError.
  bool readLine(std::string& line);
  // The same, handing out a view into the reader's buffer that stays valid
  // until the next call.
  bool readLine(std::string_view& line) {
    // The line ends of the buffer are found 64 bytes at a time, ahead of the
    // lines handed out.
    while (lineEnds_ == 0) {
      if (nextBlock_ + kBlockSize > end_) {
        return readLineSlowly(line);
      }
      lineEnds_ = lineEndsOfBlock(buffer_.data() + nextBlock_);
      block_ = nextBlock_;
      nextBlock_ += kBlockSize;
    }
    const std::size_t at = block_ + static_cast<std::size_t>(std::countr_zero(lineEnds_));
    lineEnds_ &= lineEnds_ - 1;
    line = cutLine(buffer_.data() + begin_, buffer_.data() + at);
    begin_ = at + 1;
    return true;
  }

  // The bytes [offset, offset + size) of the text, counted from the start of
  // the source, when the buffer still holds all of them; otherwise a view
  // without data. Views handed out by readLine point into the same bytes.
  std::string_view held(std::uint64_t offset, std::size_t size) const {
    if (offset < bufferOffset_ || offset - bufferOffset_ > end_ ||
        size > end_ - (offset - bufferOffset_)) {
      return {};
    }
    return {buffer_.data() + (offset - bufferOffset_), size};
  }
  // Where in the source the bytes still held begin: always the start of a
  // line not yet read, or of one handed out since.
  std::uint64_t heldFrom() const { return bufferOffset_; }
  // Where in the source the first code 26 stands, once the reader has met
  // it; the text ends there, and the bytes from it on are never read as lines.
  std::optional<std::uint64_t> endOfTextMark() const { return endOfTextMark_; }
  // Reads up to `size` bytes from `offset` of the source itself, wherever the
  // reader stands; fewer only at its end. Throws IoError.
  std::size_t readBack(char* buffer, std::size_t size, std::uint64_t offset) const {
    return source_.readAt(buffer, size, offset);
  }

 private:
  static constexpr std::size_t kBlockSize = 64;
  // Bit i is set when byte i of the 64 at `block` is an LF.
  static std::uint64_t lineEndsOfBlock(const char* block) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    std::uint64_t ends = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
      ends |= static_cast<std::uint64_t>(
                  static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf))))
              << (16 * part);
    }
    return ends;
#else
    std::uint64_t ends = 0;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
      ends |= static_cast<std::uint64_t>(block[i] == '\n') << i;
    }
    return ends;
#endif
  }

  bool refill();
  bool readLineSlowly(std::string_view& line);
  // The line from `begin` up to the LF at `lf`; a CR right before the LF
  // belongs to the line end.
  static std::string_view cutLine(const char* begin, const char* lf) {
    const char* end = lf > begin && lf[-1] == '\r' ? lf - 1 : lf;
    return {begin, static_cast<std::size_t>(end - begin)};
  }

  ByteSource& source_;
  std::vector<char> buffer_;
  std::uint64_t bufferOffset_ = 0;  // where in the source buffer_[0] came from
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // The line ends in [begin_, nextBlock_) are the bits of lineEnds_, counted
  // from block_; none has been looked for from nextBlock_ on.
  std::uint64_t lineEnds_ = 0;
  std::size_t block_ = 0;
  std::size_t nextBlock_ = 0;
  bool ended_ = false;
  std::optional<std::uint64_t> endOfTextMark_;
};

class LineWriter {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  explicit LineWriter(ByteSink& sink);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // From now on, and as long as everything written is the same as the first
  // bytes of what `original` reads, nothing is handed to the sink: the output
  // so far is then those bytes. At the first byte that differs, or at flush(),
  // they are read back from the original's source and written out. A file
  // that is rewritten only when it changes thus costs no writing at all while
  // it stays the same. Call before anything is written; `original` must
  // outlive the writer.
  void deferWhileMatching(const LineReader& original);
  // Whether the output so far is the same as the original's first bytes and
  // still unwritten.
  bool matching() const { return original_ != nullptr; }

  // Buffers `line` followed by CR LF. Throws IoError when a full buffer cannot
  // be written, or the bytes kept back cannot be read back.
  void writeLine(std::string_view line) {
    if (original_ != nullptr) {
      // Most lines go out as the very view the reader handed out.
      const std::string_view held = original_->held(matched_, line.size());
      if (held.data() == line.data() && held.data() != nullptr &&
          original_->held(matched_ + line.size(), 2) == "\r\n") {
        matched_ += line.size() + 2;
        return;
      }
    }
    writeLineSlowly(line);
  }
  // Buffers bytes without a line end.
  void writeText(std::string_view text);
  // Hands everything buffered, and anything kept back, to the sink. Throws
  // IoError; SourceShrankError when the original has lost bytes kept back.
  void flush();
  std::size_t buffered() const { return buffer_.size(); }

 private:
  void writeLineSlowly(std::string_view line);
  bool matchesOriginal(std::uint64_t offset, std::string_view bytes);
  // Leaves the matching state: the matched bytes go to the sink.
  void writeMatched();

  ByteSink& sink_;
  std::string buffer_;
  const LineReader* original_ = nullptr;
  std::uint64_t matched_ = 0;
};

}  // namespace picdims::platform
