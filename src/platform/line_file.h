// Line-at-a-time reading and writing of the program's text files.
// A line ends at LF; a CR right before the LF belongs to the line end; a byte of
// code 26 ends the text; text after the last line end is a last line. Written
// lines end in CR LF, or in LF when the writer is set so. Reading goes 256 KiB
// at a time, writing 64 KiB at offsets that are multiples of 64 KiB; every
// other byte passes through.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

  // Gives a buffer back: one of the first size to the heap; a larger one,
  // mapped on its own, straight to the system. Freed into the heap, a long
  // line's megabytes would make it keep the later blocks of up to that size
  // in itself, their memory not returned when they are freed.
  struct BufferRelease {
    BufferRelease() noexcept : size(kBufferSize) {}
    explicit BufferRelease(std::size_t bytes) noexcept : size(bytes) {}
    std::size_t size;
    void operator()(char* buffer) const;
  };
  using Buffer = std::unique_ptr<char[], BufferRelease>;

  // From now on a line longer than the buffer is handed out as the bytes the
  // buffer holds of it, its first kBufferSize; the rest of it is passed over,
  // so the buffer never grows. For a reader that looks only at the start of
  // each line.
  void cutLongLines() { cutLongLines_ = true; }

  // Reads the next line, without its line end, into `line`. Returns false once
  // the text has ended; keeps returning false after that. Throws IoError.
  bool readLine(std::string& line);
  // The same, handing out a view into the reader's buffer that stays valid
  // until the next call.
  bool readLine(std::string_view& line) {
    // The line ends of the buffer are found 64 bytes at a time, ahead of the
    // lines handed out.
    while (lineEnds_ == 0) {
      if (nextBlock_ + kBlockSize > blockLimit_) {
        return readLineSlowly(line);
      }
      lineEnds_ = lineEndsOfBlock(buffer_.get() + nextBlock_);
      block_ = nextBlock_;
      nextBlock_ += kBlockSize;
    }
    const std::size_t at = block_ + static_cast<std::size_t>(std::countr_zero(lineEnds_));
    lineEnds_ &= lineEnds_ - 1;
    line = cutLine(buffer_.get() + begin_, buffer_.get() + at);
    begin_ = at + 1;
    return true;
  }

  // Hands over the bytes of `line`, the line readLine handed out last, when
  // the buffer was grown to hold it: the line then stays where it is, in
  // bytes the caller owns, and the reader goes on in a buffer of its own.
  // Nothing otherwise; the bytes handed over are no longer held.
  Buffer takeBytesOf(std::string_view line) {
    if (capacity_ <= kBufferSize || line.size() <= kBufferSize) {
      return nullptr;
    }
    return takeGrownBuffer(line);
  }

  // The text's first line and its line end (CR LF, LF, or none when the text
  // holds no line end before it ends), as readLine will hand them out. Only
  // looks ahead: call it before any line is read; the views stay valid until
  // then. Throws IoError.
  struct FirstLine {
    std::string_view text, lineEnd;
  };
  FirstLine peekFirstLine();

  // The line end that follows `line`, a view readLine handed out last: CR LF,
  // LF, or none after a last line; a view of the reader's bytes.
  std::string_view lineEndAfter(std::string_view line) const {
    const char* at = line.data() + line.size();
    const char* end = buffer_.get() + end_;
    if (at < end && *at == '\n') {
      return {at, 1};
    }
    if (end - at >= 2 && at[0] == '\r' && at[1] == '\n') {
      return {at, 2};
    }
    return {at, 0};
  }

  // The bytes [offset, offset + size) of the text, counted from the start of
  // the source, when the buffer still holds all of them; otherwise a view
  // without data. Views handed out by readLine point into the same bytes.
  std::string_view held(std::uint64_t offset, std::size_t size) const {
    if (offset < bufferOffset_ || offset - bufferOffset_ > end_ ||
        size > end_ - (offset - bufferOffset_)) {
      return {};
    }
    return {buffer_.get() + (offset - bufferOffset_), size};
  }
  // The bytes still held from `offset` of the source on, up to the end of
  // those held; a view without data when `offset` is not among them.
  std::string_view heldRest(std::uint64_t offset) const {
    if (offset < bufferOffset_ || offset - bufferOffset_ > end_) {
      return {};
    }
    return {buffer_.get() + (offset - bufferOffset_), end_ - (offset - bufferOffset_)};
  }
  // Where in the source the bytes still held begin: always the start of a
  // line not yet read, or of one handed out since.
  std::uint64_t heldFrom() const { return bufferOffset_; }
  // Where in the source the first code 26 stands, once the reader has met
  // it; the text ends there, and the bytes from it on are never read as lines.
  std::optional<std::uint64_t> endOfTextMark() const { return endOfTextMark_; }
  // Where in the source `bytes` stand when they lie in the bytes still held,
  // as the views readLine hands out do; otherwise nothing.
  std::optional<std::uint64_t> heldOffsetOf(std::string_view bytes) const {
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer_.get());
    const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
    if (at < begin || at - begin > end_ || bytes.size() > end_ - (at - begin)) {
      return std::nullopt;
    }
    return bufferOffset_ + (at - begin);
  }
  // How many bytes the buffer has room for: kBufferSize, or more while a
  // line longer than that is read or has just been handed out.
  std::size_t bufferSize() const { return capacity_; }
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
  bool findLineSlowly(std::string_view& line);
  // Whether the buffer is full of one line that has not ended, and such a
  // line is to be cut.
  bool mustCutLine() const { return cutLongLines_ && begin_ == 0 && end_ == capacity_; }
  // Passes over what is left of a line that was handed out cut, its line end
  // included.
  void passOverRestOfLine();
  // Moves the bytes not yet read to the start of a new buffer of `capacity`
  // bytes; the old buffer, freed unless the caller keeps it.
  Buffer moveUnreadTo(std::size_t capacity);
  // The least room, the first size times a power of two, that holds the
  // bytes not yet read.
  std::size_t capacityForUnread() const;
  Buffer takeGrownBuffer(std::string_view line);
  // The line from `begin` up to the LF at `lf`; a CR right before the LF
  // belongs to the line end.
  static std::string_view cutLine(const char* begin, const char* lf) {
    const char* end = lf > begin && lf[-1] == '\r' ? lf - 1 : lf;
    return {begin, static_cast<std::size_t>(end - begin)};
  }

  ByteSource& source_;
  static Buffer newBuffer(std::size_t size);

  // Only the bytes [0, end_) of the buffer are ever set: the rest of its room
  // is touched only as it is read into.
  Buffer buffer_;
  std::size_t capacity_ = kBufferSize;
  std::uint64_t bufferOffset_ = 0;  // where in the source buffer_[0] came from
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // Lines are found a block at a time only in blocks that end by here: end_
  // while the buffer has its first size, 0 while it is grown for a long line,
  // so that the next call gives the grown buffer back.
  std::size_t blockLimit_ = 0;
  bool cutLongLines_ = false;
  bool inCutLine_ = false;  // the line handed out last was cut: its rest comes first
  // The line ends in [begin_, nextBlock_) are the bits of lineEnds_, counted
  // from block_; none has been looked for from nextBlock_ on.
  std::uint64_t lineEnds_ = 0;
  std::size_t block_ = 0;
  std::size_t nextBlock_ = 0;
  bool ended_ = false;
  std::optional<std::uint64_t> endOfTextMark_;
};

// Sees every byte a LineWriter is given, in order, as it is given: whole
// lines with the line end written after them, and text without one.
class WrittenBytesObserver {
 public:
  virtual void line(std::string_view line, std::string_view lineEnd) = 0;
  virtual void text(std::string_view text) = 0;

 protected:
  ~WrittenBytesObserver() = default;
};

// The line end written after every line.
enum class LineEnd : unsigned char { crLf, lf };

class LineWriter {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  // While writing is deferred, at most this many pieces of output, and this
  // many bytes that are not the original's, are kept back; beyond them the
  // output is written out and deferring ends.
  static constexpr std::size_t kMaxDeferredPieces = 32 * 1024;
  static constexpr std::size_t kMaxDeferredBytes = 64 * 1024;

  explicit LineWriter(ByteSink& sink);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // From now on nothing is handed to the sink until stopDeferring() or
  // flush(). The output is kept back as pieces: stretches of what `original`
  // has read, found by the views it handed out or by comparing with its
  // bytes, and the few bytes of the output that are not the original's (the
  // blanks that pad a line, a line end). Consecutive stretches make one
  // piece, so an output that follows the original closely costs a handful of
  // pieces, whatever its length. A file that is rewritten only when
  // something in it changes thus costs no writing while nothing does. Call
  // before anything is written; `original` must outlive the writer.
  void deferWriting(const LineReader& original);
  // Whether output is being kept back.
  bool deferring() const { return original_ != nullptr; }
  // Hands the output kept back to the sink, its stretches read back from the
  // original's source, and writes as it goes from then on. Nothing when
  // nothing is deferred. Throws IoError; SourceShrankError when the original
  // has lost bytes kept back.
  void stopDeferring();

  // From now on every line written ends in `lineEnd`; CR LF until then. A
  // line that itself ends in a CR (a last line cut off after it) still ends
  // in CR LF, so that the CR is read back as part of it. When that line is
  // the first one written, every line ends in CR LF from then on: the text's
  // first line end, which tells how its lines end, is then a CR LF.
  void setLineEnd(LineEnd lineEnd) { lf_ = lineEnd == LineEnd::lf; }

  // From now on `observer` sees every line and text written; nullptr: none.
  void observeWriting(WrittenBytesObserver* observer) { observer_ = observer; }

  // Buffers `line` followed by the line end. The sink is handed whole buffers, each
  // at an offset that is a multiple of the buffer's size; only flush() hands
  // it a part of one. Throws IoError when a full buffer cannot be written,
  // or deferred output cannot be read back.
  [[gnu::always_inline]] void writeLine(std::string_view line) {
    if (lf_ && (line.empty() || line.back() != '\r')) {
      writeLineEndingIn<'\n'>(line);
    } else {
      lf_ = lf_ && wroteLine_;
      writeLineEndingIn<'\r'>(line);
    }
    wroteLine_ = true;
  }
  // Buffers bytes without a line end.
  [[gnu::always_inline]] void writeText(std::string_view text) {
    if (observer_ != nullptr) [[unlikely]] {
      observer_->text(text);
    }
    // Bytes that go out as the very view the reader handed out, right after
    // the last stretch, make it grow.
    if (original_ != nullptr && lastEndsAtFollows_) {
      const std::string_view held = original_->held(follows_, text.size());
      if (held.data() == text.data() && held.data() != nullptr &&
          pieces_.back().size <= kMaxStretch - held.size()) {
        pieces_.back().size += static_cast<std::uint32_t>(held.size());
        follows_ += held.size();
        return;
      }
    }
    writeTextSlowly(text);
  }
  // Hands everything buffered, and anything kept back, to the sink. Throws
  // IoError; SourceShrankError when the original has lost bytes kept back.
  void flush();

 private:
  // A piece of deferred output: `size` bytes of the original from `from`, or
  // of kept_ from `from` when `own`.
  struct Piece {
    std::uint64_t from;
    std::uint32_t size;
    bool own;
  };
  static constexpr std::size_t kMaxStretch = UINT32_MAX;

  // writeLine with the line end that begins with `kFirst`: LF, or CR LF.
  template <char kFirst>
  [[gnu::always_inline]] void writeLineEndingIn(std::string_view line) {
    constexpr bool kLf = kFirst == '\n';
    constexpr std::string_view lineEnd =
        kLf ? std::string_view("\n", 1) : std::string_view("\r\n", 2);
    if (observer_ != nullptr) [[unlikely]] {
      observer_->line(line, lineEnd);
    }
    if (original_ != nullptr) {
      // Most lines go out as the very view the reader handed out, right
      // after the one before, with their line end: the last stretch grows.
      if (lastEndsAtFollows_) {
        const std::string_view held = original_->held(follows_, line.size() + lineEnd.size());
        if (held.data() == line.data() && held.data() != nullptr && held[line.size()] == kFirst &&
            (kLf || held[line.size() + 1] == '\n') &&
            pieces_.back().size <= kMaxStretch - held.size()) {
          pieces_.back().size += static_cast<std::uint32_t>(held.size());
          follows_ += held.size();
          return;
        }
      }
      keepLine(line, lineEnd);
      return;
    }
    if (used_ + line.size() + lineEnd.size() <= kBufferSize) {
      std::memcpy(buffer_.data() + used_, line.data(), line.size());
      used_ += line.size();
      if constexpr (!kLf) {
        buffer_[used_++] = '\r';
      }
      buffer_[used_++] = '\n';
      if (used_ == kBufferSize) {
        writeBuffer();
      }
      return;
    }
    append(line);
    append(lineEnd);
  }
  void writeLineSlowly(std::string_view line, std::string_view lineEnd);
  void writeTextSlowly(std::string_view text);
  // Keeps back a line that does not simply go on the last stretch.
  void keepLine(std::string_view line, std::string_view lineEnd);
  // Keeps back `size` bytes of the original from `from`.
  void keepStretch(std::uint64_t from, std::size_t size) {
    if (lastEndsAtFollows_ && follows_ == from && pieces_.back().size <= kMaxStretch - size) {
      pieces_.back().size += static_cast<std::uint32_t>(size);
    } else {
      keepPiece({from, static_cast<std::uint32_t>(size), false});
    }
    follows_ = from + size;
    lastEndsAtFollows_ = true;
  }
  // Keeps back bytes of the output's own.
  void keepBytes(std::string_view bytes);
  void keepPiece(const Piece& piece);
  // Keeps back `text`, written where the original goes on at follows_:
  // as far as they are the same, as a stretch of the original.
  void keepText(std::string_view text);
  // Ends deferring when the pieces kept back have reached their bounds.
  void stopDeferringWhenFull() {
    if (pieces_.size() >= kMaxDeferredPieces || kept_.size() >= kMaxDeferredBytes) {
      stopDeferring();
    }
  }
  // Up to `size` bytes of the original from `offset`: a view of the bytes
  // the reader holds, or of scratch_, read back; fewer only at its end.
  std::string_view originalBytes(std::uint64_t offset, std::size_t size);
  // How many of the first bytes of `text` the original holds at `offset`.
  std::size_t sameBytes(std::uint64_t offset, std::string_view text);
  // Where in the original the most of the first bytes of `line` stand: at
  // follows_ or at the start of one of the few lines after it.
  struct Place {
    std::uint64_t at;
    std::size_t same;
  };
  Place placeInOriginal(std::string_view line);
  void append(std::string_view bytes);
  void writeBuffer();

  ByteSink& sink_;
  WrittenBytesObserver* observer_ = nullptr;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool lf_ = false;         // lines end in LF, not CR LF
  bool wroteLine_ = false;  // a line has been written
  const LineReader* original_ = nullptr;
  std::vector<Piece> pieces_;
  std::string kept_;                // the bytes of the pieces that are the output's own
  std::uint64_t follows_ = 0;       // where the original goes on after the output so far
  bool lastEndsAtFollows_ = false;  // the last piece is a stretch that ends at follows_
  std::string scratch_;             // bytes of the original read back to compare with
};

}  // namespace picdims::platform
