#include "platform/line_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace picdims::platform {
namespace {

// Hands out its data a few bytes at a time, so that lines cross buffer refills.
class TrickleSource : public ByteSource {
 public:
  TrickleSource(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, step_, data_.size() - at_});
    data_.copy(buffer, n, at_);
    at_ += n;
    return n;
  }
  std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset) override {
    return offset >= data_.size() ? 0 : data_.copy(buffer, size, offset);
  }
  // Cuts the data short, as a file truncated while it is read.
  void shrinkTo(std::size_t size) { data_.resize(std::min(size, data_.size())); }

 private:
  std::string data_;
  std::size_t step_;
  std::size_t at_ = 0;
};

std::vector<std::string> readAll(const std::string& data, std::size_t step) {
  TrickleSource source(data, step);
  LineReader reader(source);
  std::vector<std::string> lines;
  std::string line;
  while (reader.readLine(line)) {
    lines.push_back(line);
  }
  EXPECT_FALSE(reader.readLine(line)) << "an ended reader stays ended";
  return lines;
}

TEST(LineReader, SplitsLinesAtEveryKindOfLineEnd) {
  struct Case {
    std::string name, data;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"lf only", "a\nb\n", {"a", "b"}},
      {"mixed", "a\r\nb\nc\r\n", {"a", "b", "c"}},
      {"empty lines", "\r\n\n\r\n", {"", "", ""}},
      {"text after the last line end", "a\r\nlast", {"a", "last"}},
      {"lone cr stays in the line", "a\rb\r\n", {"a\rb"}},
      {"cr before cr lf", "a\r\r\n", {"a\r"}},
      {"code 26 ends the text", "a\r\nb\x1a\r\nc\r\n", {"a", "b"}},
      {"code 26 at the start",
       "\x1a"
       "a\r\n",
       {}},
      {"nul and high bytes pass",
       std::string("a\0\xff\x80\r\n", 6),
       {std::string("a\0\xff\x80", 4)}},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {1u, 2u, 3u, 65536u}) {
      SCOPED_TRACE(c.name + " step " + std::to_string(step));
      EXPECT_EQ(readAll(c.data, step), c.lines);
    }
  }
}

// The first line and its line end are looked at before any line is read;
// the lines read after it are the same.
TEST(LineReader, ShowsTheFirstLineBeforeReadingIt) {
  struct Case {
    std::string name, data, text, lineEnd;
  };
  const std::string longLine(LineReader::kBufferSize + 5, 'w');
  const Case cases[] = {
      {"cr lf", "a\r\nb\n", "a", "\r\n"},
      {"lf", "a\nb\r\n", "a", "\n"},
      {"an empty first line", "\nb\r\n", "", "\n"},
      {"a lone cr is no line end", "a\rb\nc", "a\rb", "\n"},
      {"cr before cr lf", "a\r\r\n", "a\r", "\r\n"},
      {"no line end", "last", "last", ""},
      {"empty", "", "", ""},
      {"code 26 before the first line end", "a\x1a\n", "a", ""},
      {"a first line longer than the buffer", longLine + "\n", longLine, "\n"},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {1u, 3u, 65536u}) {
      SCOPED_TRACE(c.name + " step " + std::to_string(step));
      TrickleSource source(c.data, step);
      LineReader reader(source);
      const LineReader::FirstLine first = reader.peekFirstLine();
      EXPECT_EQ(first.text, c.text);
      EXPECT_EQ(first.lineEnd, c.lineEnd);
      std::vector<std::string> lines;
      for (std::string line; reader.readLine(line);) {
        lines.push_back(line);
      }
      EXPECT_EQ(lines, readAll(c.data, step));
    }
  }
}

// The first code 26 is where the kept tail begins: it is found wherever it
// stands, past the first buffer too, and a later one does not move it.
TEST(LineReader, TellsWhereTheFirstCode26Stood) {
  std::string farText;
  for (int i = 0; i < 30000; ++i) {
    farText += "line " + std::to_string(i) + "\r\n";
  }
  const std::size_t far = farText.size();
  struct Case {
    std::string name, data;
    std::optional<std::uint64_t> mark;
  };
  const Case cases[] = {
      {"none", "a\r\nb\r\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"first byte", "\x1a", 0},
      {"in a line, before another", "a\r\nb\x1a\r\nc\x1a", 4},
      {"past the first buffer", farText + "\x1a" + "tail\r\n", far},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {1u, 7u, 65536u}) {
      SCOPED_TRACE(c.name + " step " + std::to_string(step));
      TrickleSource source(c.data, step);
      LineReader reader(source);
      std::string line;
      while (reader.readLine(line)) {
      }
      EXPECT_EQ(reader.endOfTextMark(), c.mark);
    }
  }
}

// Line ends are looked for a block of bytes at a time: every length of line,
// and so every place of a line end within a block, must come out right, also
// where the data arrives in pieces.
TEST(LineReader, FindsEveryLineEndOfALongText) {
  std::string data;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 3000; ++i) {
    std::string line(i % 203, static_cast<char>('a' + i % 26));
    if (i % 7 == 3) {
      line += '\r';  // a CR that is no line end, before an LF-only line end
      data += line + "\r\n";
    } else {
      data += line + (i % 2 == 0 ? "\r\n" : "\n");
    }
    lines.push_back(line);
  }
  for (std::size_t step : {1u, 7u, 64u, 100000u}) {
    SCOPED_TRACE("step " + std::to_string(step));
    EXPECT_EQ(readAll(data, step), lines);
    EXPECT_EQ(readAll(data + "tail", step).back(), "tail");
  }
}

TEST(LineReader, ReadsLinesLongerThanItsBuffer) {
  const std::string longLine(3 * LineReader::kBufferSize + 17, 'q');
  EXPECT_EQ(readAll(longLine + "\r\nnext\n", 1 << 20),
            (std::vector<std::string>{longLine, "next"}));
}

// A buffer grown for a long line is given back by the next call: from then
// on it is never more than twice what is left to read (the first size at
// least), while every line, and where it stands, comes out as before.
TEST(LineReader, GivesBackABufferGrownForALongLineOnTheNextCall) {
  constexpr std::size_t kSize = LineReader::kBufferSize;
  std::string manyLines;
  for (int i = 0; manyLines.size() < 3 * kSize; ++i) {
    manyLines += "line " + std::to_string(i) + "\r\n";
  }
  struct Case {
    std::string name, data;
    bool peekFirst = false;
  };
  const Case cases[] = {
      {"short lines after it", std::string(3 * kSize + 17, 'q') + "\r\nnext\r\nlast\n"},
      {"the last line, without a line end", "a\n" + std::string(kSize + 1, 'q')},
      {"more than a buffer of lines after it", std::string(kSize + 5, 'q') + "\n" + manyLines},
      {"another long line after it",
       std::string(2 * kSize + 3, 'a') + "\n" + std::string(5 * kSize, 'b') + "\r\nend\n"},
      {"a first line looked at before it is read",
       std::string(2 * kSize, 'f') + "\r\nnext\n" + manyLines, true},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {7u, 65536u, 1u << 22}) {
      SCOPED_TRACE(c.name + " step " + std::to_string(step));
      TrickleSource source(c.data, step);
      LineReader reader(source);
      if (c.peekFirst) {
        reader.peekFirstLine();
      }
      std::size_t at = 0;  // where the next line starts in the data
      bool longLineSeen = false;
      std::string_view line;
      for (;;) {
        const bool more = reader.readLine(line);
        const std::size_t left = more ? c.data.size() - at : 0;
        if (longLineSeen) {
          EXPECT_LT(reader.bufferSize(), 2 * std::max(kSize, left)) << "at " << at;
        }
        if (!more) {
          break;
        }
        const std::size_t lf = c.data.find('\n', at);
        const std::size_t end = lf == std::string::npos ? c.data.size() : lf + 1;
        std::string_view expected = std::string_view(c.data).substr(at, end - at);
        expected.remove_suffix(expected.ends_with("\r\n") ? 2 : expected.ends_with('\n') ? 1 : 0);
        ASSERT_EQ(line, expected) << "at " << at;
        EXPECT_EQ(reader.heldOffsetOf(line), at);
        EXPECT_EQ(reader.lineEndAfter(line),
                  std::string_view(c.data).substr(at + line.size(), end - at - line.size()));
        longLineSeen = longLineSeen || line.size() > kSize;
        at = end;
      }
      EXPECT_EQ(at, c.data.size());
      EXPECT_EQ(reader.bufferSize(), kSize);
    }
  }
}

// The bytes of a line the buffer grew for can be handed over: they stay as
// they were while the reader goes on in a buffer of its first size, and the
// lines after it, and where they stand, are read as before. Lines that fit
// the buffer are never handed over.
TEST(LineReader, HandsOverTheBytesOfALineItGrewFor) {
  constexpr std::size_t kSize = LineReader::kBufferSize;
  const std::string longLine(2 * kSize + 11, 'g');
  const std::string data = "short\r\n" + longLine + "\r\nnext\n" + std::string(kSize / 2, 'h') + "\nend";
  for (std::size_t step : {7u, 65536u, 1u << 22}) {
    SCOPED_TRACE("step " + std::to_string(step));
    TrickleSource source(data, step);
    LineReader reader(source);
    std::string_view line;
    ASSERT_TRUE(reader.readLine(line));
    EXPECT_EQ(reader.takeBytesOf(line), nullptr);
    ASSERT_TRUE(reader.readLine(line));
    ASSERT_EQ(line.size(), longLine.size());
    const std::string_view handedOver = line;
    const LineReader::Buffer taken = reader.takeBytesOf(line);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(reader.bufferSize(), kSize);
    EXPECT_FALSE(reader.heldOffsetOf(line).has_value());
    std::vector<std::string> rest;
    std::vector<std::optional<std::uint64_t>> offsets;
    while (reader.readLine(line)) {
      rest.emplace_back(line);
      offsets.push_back(reader.heldOffsetOf(line));
      EXPECT_EQ(reader.takeBytesOf(line), nullptr);
    }
    EXPECT_TRUE(handedOver == longLine);  // read on in the bytes handed over
    EXPECT_TRUE(rest == (std::vector<std::string>{"next", std::string(kSize / 2, 'h'), "end"}));
    EXPECT_EQ(offsets, (std::vector<std::optional<std::uint64_t>>{
                           data.find("next"), data.find("next") + 5, data.size() - 3}));
  }
}

// A reader set to cut long lines hands out the first buffer's worth of a
// line that does not fit, passes over the rest of it, never grows, and reads
// every other line as a reader that does not cut them.
TEST(LineReader, CutsLinesLongerThanItsBufferWhenSet) {
  constexpr std::size_t kSize = LineReader::kBufferSize;
  const std::string longLine = "NAME.GIF " + std::string(3 * kSize, 'q');
  const std::string head = longLine.substr(0, kSize);
  const std::string exact(kSize, 'e');
  // Lines shown by their size and first characters: a failure stays readable.
  const auto shown = [](const std::vector<std::string>& lines) {
    std::vector<std::string> shortened;
    for (const std::string& line : lines) {
      shortened.push_back(std::to_string(line.size()) + ":" + line.substr(0, 12));
    }
    return shortened;
  };
  struct Case {
    std::string name, data;
    std::vector<std::string> lines;
    bool peekFirst = false;
  };
  const Case cases[] = {
      {"a long line among short ones", "a\n" + longLine + "\r\nb\r\n", {"a", head, "b"}},
      {"a long first line looked at first", longLine + "\nafter", {head, "after"}, true},
      {"a long last line without a line end", "a\r\n" + longLine, {"a", head}},
      {"a line of exactly the buffer's size", exact + "\r\nnext\n", {exact, "next"}},
      {"code 26 inside the rest of a long line", longLine + "\x1a\nnot a line\n", {head}},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {7u, 65536u, 1u << 22}) {
      SCOPED_TRACE(c.name + " step " + std::to_string(step));
      TrickleSource source(c.data, step);
      LineReader reader(source);
      reader.cutLongLines();
      if (c.peekFirst) {
        EXPECT_EQ(shown({std::string(reader.peekFirstLine().text)}), shown({c.lines.front()}));
      }
      std::vector<std::string> lines;
      for (std::string line; reader.readLine(line);) {
        lines.push_back(line);
        EXPECT_EQ(reader.bufferSize(), kSize);
      }
      EXPECT_EQ(shown(lines), shown(c.lines));
      EXPECT_TRUE(lines == c.lines);
    }
  }
}

// Keeps every write apart, so that their sizes and offsets can be checked.
class RecordingSink : public ByteSink {
 public:
  void write(std::string_view bytes) override {
    writes.emplace_back(text.size(), bytes.size());
    text.append(bytes);
  }
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> writes;  // offset and size of each
};

TEST(LineWriter, WritesWholeBuffersAtAlignedOffsetsAndKeepsOrder) {
  RecordingSink sink;
  LineWriter writer(sink);
  std::string expected;
  const auto line = [&](const std::string& text) {
    writer.writeLine(text);
    expected += text + "\r\n";
  };
  for (int i = 0; i < 20000; ++i) {
    line("line " + std::to_string(i));
  }
  line(std::string(LineWriter::kBufferSize * 2 + 5, 'b'));
  writer.writeText("no line end");
  expected += "no line end";
  line(std::string(LineWriter::kBufferSize - 7, 'c'));
  writer.flush();
  EXPECT_EQ(sink.text, expected);
  ASSERT_GE(sink.writes.size(), 2u);
  for (std::size_t i = 0; i < sink.writes.size(); ++i) {
    SCOPED_TRACE(i);
    const auto [offset, size] = sink.writes[i];
    EXPECT_EQ(offset % LineWriter::kBufferSize, 0u);
    if (i + 1 < sink.writes.size()) {
      EXPECT_EQ(size % LineWriter::kBufferSize, 0u);
    }
  }
}

TEST(LineWriter, EndsEveryLineAsSet) {
  struct Case {
    std::string name;
    LineEnd lineEnd;
    std::vector<std::string> lines;
    std::string written;
  };
  const Case cases[] = {
      {"cr lf", LineEnd::crLf, {"a", "", "b"}, "a\r\n\r\nb\r\n"},
      {"lf", LineEnd::lf, {"a", "", "b"}, "a\n\nb\n"},
      // An LF alone would make the CR part of the line end on reading back.
      {"lf after a line that ends in a cr", LineEnd::lf, {"a", "b\r", "c"}, "a\nb\r\r\nc\n"},
      // The text's first line end then reads as CR LF, which tells how its
      // lines end.
      {"lf, the first line ending in a cr", LineEnd::lf, {"a\r", "b"}, "a\r\r\nb\r\n"},
      {"lf, lines across buffers", LineEnd::lf,
       std::vector<std::string>(3, std::string(LineWriter::kBufferSize - 1, 'w')),
       std::string(LineWriter::kBufferSize - 1, 'w') + "\n" +
           std::string(LineWriter::kBufferSize - 1, 'w') + "\n" +
           std::string(LineWriter::kBufferSize - 1, 'w') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    LineWriter writer(sink);
    writer.setLineEnd(c.lineEnd);
    for (const std::string& line : c.lines) {
      writer.writeLine(line);
    }
    writer.flush();
    EXPECT_EQ(sink.text, c.written);
    for (std::size_t i = 0; i + 1 < sink.writes.size(); ++i) {
      EXPECT_EQ(sink.writes[i].second, LineWriter::kBufferSize) << "write " << i;
    }
  }
}

TEST(LineWriter, ReportsAFullDiskAsIoError) {
  FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.isOpen());
  FdSink sink(full.get());
  LineWriter writer(sink);
  writer.writeLine("x");
  EXPECT_THROW(writer.flush(), IoError);
}

// How a line goes back out in the cases below.
enum class Echo { same, copy, trimmed, trimmedCopy, padded, changed, dropped };

struct Rewrite {
  std::string sink;     // what reached the sink before flush()
  std::string flushed;  // what the sink holds after flush()
  bool deferringAtEnd = false;
};

// Reads `data` a `step` of bytes at a time and writes every line back out,
// the lines numbered from `changeAt` on every `every` lines as `echoAt` says
// and the others as the views the reader handed out; with deferral or
// without. With `stopAt`, deferring is stopped after that line.
Rewrite rewrite(const std::string& data, std::size_t step, bool defer, std::size_t changeAt,
                Echo echoAt, std::size_t every = SIZE_MAX, std::size_t stopAt = SIZE_MAX,
                LineEnd lineEnd = LineEnd::crLf) {
  TrickleSource source(data, step);
  LineReader reader(source);
  StringSink sink;
  LineWriter writer(sink);
  writer.setLineEnd(lineEnd);
  if (defer) {
    writer.deferWriting(reader);
  }
  std::string_view line;
  for (std::size_t number = 0; reader.readLine(line); ++number) {
    const bool marked = number >= changeAt && (number - changeAt) % every == 0;
    switch (marked ? echoAt : Echo::same) {
      case Echo::same:
        writer.writeLine(line);
        break;
      case Echo::copy:
        writer.writeLine(std::string(line));
        break;
      case Echo::trimmed:
        writer.writeLine(line.substr(0, line.find_last_not_of(' ') + 1));
        break;
      case Echo::trimmedCopy:
        writer.writeLine(std::string(line.substr(0, line.find_last_not_of(' ') + 1)));
        break;
      case Echo::padded:
        writer.writeLine(std::string(line) + "   ");
        break;
      case Echo::changed:
        writer.writeLine(std::string(line) + " [2x2x2]");
        break;
      case Echo::dropped:
        break;
    }
    if (number == stopAt) {
      writer.stopDeferring();
    }
  }
  Rewrite result;
  result.sink = sink.text();
  result.deferringAtEnd = writer.deferring();
  writer.flush();
  result.flushed = sink.text();
  return result;
}

// Deferral must never change what ends up in the sink; it only keeps the
// output back, compactly, until it is stopped, flushed or grows too varied.
TEST(LineWriter, DeferredOutputEndsUpAsWrittenAndIsKeptBackUntilStopped) {
  std::string many;
  for (int i = 0; i < 10000; ++i) {
    many += "entry " + std::to_string(i) + " with a description\r\n";
  }
  std::string blanks;  // lines with trailing blanks, and short "|" lines among them
  for (int i = 0; i < 30000; ++i) {
    blanks += (i % 2 == 0 ? "entry " : "      | more of ") + std::to_string(i) +
              (i % 3 == 0 ? "   \r\n" : "\r\n");
    blanks += i % 7 == 0 ? "  |\r\n" : "";
  }
  std::string lfOnly;
  for (int i = 0; i < 40000; ++i) {
    lfOnly += "line " + std::to_string(i) + "\n";
  }
  std::string manyLf;
  for (int i = 0; i < 40000; ++i) {
    manyLf += "entry " + std::to_string(i) + (i % 3 == 0 ? " with blanks   \n" : "\n");
  }
  struct Case {
    std::string name, data;
    std::size_t changeAt;
    Echo echo;
    std::size_t every;
    bool keptBack;  // nothing reaches the sink before flush()
    LineEnd lineEnd = LineEnd::crLf;
  };
  const std::size_t once = SIZE_MAX;
  const Case cases[] = {
      {"all lines the same", many, 0, Echo::same, once, true},
      {"every line copied out of the buffer", many, 0, Echo::copy, 1, true},
      {"a line changed late", many, 9321, Echo::changed, once, true},
      {"the first line changed", many, 0, Echo::changed, once, true},
      {"lines dropped", many, 2500, Echo::dropped, 100, true},
      {"lines padded with blanks", many, 3, Echo::padded, 50, true},
      {"trailing blanks cut", blanks, 0, Echo::trimmed, 1, true},
      {"trailing blanks cut, copies", blanks, 0, Echo::trimmedCopy, 1, true},
      {"short lines dropped among copies", blanks, 1, Echo::dropped, 8, true},
      {"the last line dropped", "a\r\nb\r\nc\r\n", 2, Echo::dropped, once, true},
      {"lf-only input comes out in cr lf", "a\nb\n", 9, Echo::same, once, true},
      {"no line end after the last line", "a\r\nlast", 9, Echo::same, once, true},
      {"text after code 26", "a\r\n\x1a" "b\r\n", 9, Echo::same, once, true},
      {"empty input", "", 0, Echo::same, once, true},
      {"a long lf-only input: written once the pieces are too many", lfOnly, 0, Echo::same, once,
       false},
      {"every line changed: written once the own bytes are too many", many, 0, Echo::changed, 1,
       false},
      // Lines written in LF follow an LF input as closely as CR LF lines a
      // CR LF input.
      {"lf lines over lf input", manyLf, 0, Echo::same, once, true, LineEnd::lf},
      {"lf lines over lf input, copies", manyLf, 0, Echo::copy, 1, true, LineEnd::lf},
      {"lf lines over lf input, trailing blanks cut", manyLf, 0, Echo::trimmed, 1, true,
       LineEnd::lf},
      {"lf lines over lf input, a line changed late", manyLf, 39000, Echo::changed, once, true,
       LineEnd::lf},
      {"lf lines over lf input, lines dropped", manyLf, 7, Echo::dropped, 500, true, LineEnd::lf},
      {"lf lines over cr lf input", "a\r\nb\r\n", 9, Echo::same, once, true, LineEnd::lf},
      {"lf lines, a last line that ends in a cr", "a\nb\r", 9, Echo::same, once, true, LineEnd::lf},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {7u, 65536u}) {
      SCOPED_TRACE(c.name + " step " + std::to_string(step));
      const Rewrite plain =
          rewrite(c.data, step, false, c.changeAt, c.echo, c.every, SIZE_MAX, c.lineEnd);
      const Rewrite deferred =
          rewrite(c.data, step, true, c.changeAt, c.echo, c.every, SIZE_MAX, c.lineEnd);
      EXPECT_EQ(deferred.flushed, plain.flushed);
      EXPECT_EQ(deferred.deferringAtEnd, c.keptBack);
      EXPECT_EQ(deferred.sink.empty(), c.keptBack);
      // Stopped halfway, the output kept back goes out then, in whole buffers.
      const Rewrite stopped =
          rewrite(c.data, step, true, c.changeAt, c.echo, c.every, 2000, c.lineEnd);
      EXPECT_EQ(stopped.flushed, plain.flushed);
      EXPECT_EQ(stopped.deferringAtEnd,
                c.keptBack && std::count(c.data.begin(), c.data.end(), '\n') <= 2000);
      EXPECT_EQ(stopped.sink.size() % LineWriter::kBufferSize, 0u);
    }
  }
}

TEST(LineWriter, DeferredBytesLostFromTheSourceAreAReadFailure) {
  std::string data = "first line\r\n";
  while (data.size() < 2 * LineReader::kBufferSize) {
    data += "a line the reader reads and leaves behind\r\n";
  }
  TrickleSource source(data, 65536);
  LineReader reader(source);
  StringSink sink;
  LineWriter writer(sink);
  writer.deferWriting(reader);
  std::string_view line;
  ASSERT_TRUE(reader.readLine(line));
  writer.writeLine(line);
  while (reader.readLine(line)) {
  }
  source.shrinkTo(5);
  EXPECT_THROW(writer.flush(), SourceShrankError);
  EXPECT_EQ(sink.text(), "");
}

}  // namespace
}  // namespace picdims::platform
