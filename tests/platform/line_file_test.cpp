#include "platform/line_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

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

TEST(LineReader, ReadsLinesLongerThanItsBuffer) {
  const std::string longLine(3 * LineReader::kBufferSize + 17, 'q');
  EXPECT_EQ(readAll(longLine + "\r\nnext\n", 1 << 20),
            (std::vector<std::string>{longLine, "next"}));
}

TEST(LineWriter, EndsEveryLineInCrLfAndKeepsOrderAcrossFlushes) {
  StringSink sink;
  LineWriter writer(sink);
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "line " + std::to_string(i);
    writer.writeLine(line);
    expected += line + "\r\n";
  }
  const std::string big(LineWriter::kBufferSize * 2, 'b');
  writer.writeLine(big);
  expected += big + "\r\n";
  writer.flush();
  EXPECT_EQ(sink.text(), expected);
}

TEST(LineWriter, ReportsAFullDiskAsIoError) {
  FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.isOpen());
  FdSink sink(full.get());
  LineWriter writer(sink);
  writer.writeLine("x");
  EXPECT_THROW(writer.flush(), IoError);
}

}  // namespace
}  // namespace picdims::platform
