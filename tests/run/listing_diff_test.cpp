#include "run/listing_diff.h"

#include <gtest/gtest.h>

#include <random>

#include "run/reporter.h"
#include "support/apply_diff.h"
#include "support/scripted_writes.h"

namespace picdims {
namespace {

using testing::applyDiff;

struct Shown {
  std::string newText;
  std::string diff;  // as the screen shows it
  std::size_t changes = 0;
};

// Reads `old` line by line as a run does and writes each line as `ops` says,
// one letter a line: '=' the reader's own view, 'c' a copy of it, 't' it cut
// of its trailing blanks, 'm' it with a tag appended, 'd' nothing, 'a' a new
// line and then the view. Lines past the letters go as views; `tail` follows
// the last line as text. Returns the new text and the diff of the changes.
Shown writeAndShow(const std::string& old, std::string_view ops, std::string_view tail = {}) {
  platform::MemorySource source(old);
  platform::LineReader reader(source);
  platform::StringSink sink;
  platform::LineWriter work(sink);
  work.deferWriting(reader);
  ChangeRecorder recorder(reader);
  work.observeWriting(&recorder);
  testing::writeByScript(reader, work, ops, "  | a line of its own");
  if (!tail.empty()) {
    work.writeText(tail);
  }
  work.flush();
  const RecordedChanges recorded = recorder.finish();
  Shown shown{sink.text(), "", recorded.changes.size()};
  RunOptions options;
  platform::StringSink screen;
  {
    Reporter reporter(screen, options);
    platform::MemorySource before(old), after(shown.newText);
    showRecordedChanges(recorded, before, after, "L",
                        [&](const DiffLine& diffLine) { reporter.diffLine(diffLine); });
  }
  shown.diff = screen.text();
  return shown;
}

std::string crlfLines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) {
    text += "line " + std::to_string(i) + "\r\n";
  }
  return text;
}

// The hunks as a dry run shows them: three lines of context, changes fewer
// than seven lines apart in one hunk, removals before additions, every line
// of the texts with its own line end and the diff's own lines in LF.
TEST(RecordedChanges, ShowsHunksWithThreeLinesOfContextInTheirOwnLineEnds) {
  struct Case {
    const char* name;
    std::string old;
    std::string ops;
    std::string expected;
  };
  const Case cases[] = {
      {"one line changed", crlfLines(1, 10), "====m",
       "--- L\n+++ L (new)\n@@ -2,7 +2,7 @@\n line 2\r\n line 3\r\n line 4\r\n-line 5\r\n"
       "+line 5 [1x1]\r\n line 6\r\n line 7\r\n line 8\r\n"},
      {"six lines apart share a hunk", crlfLines(1, 9), "m======m",
       "--- L\n+++ L (new)\n@@ -1,9 +1,9 @@\n-line 1\r\n+line 1 [1x1]\r\n line 2\r\n line 3\r\n"
       " line 4\r\n line 5\r\n line 6\r\n line 7\r\n-line 8\r\n+line 8 [1x1]\r\n line 9\r\n"},
      {"seven lines apart do not", crlfLines(1, 9), "m=======m",
       "--- L\n+++ L (new)\n@@ -1,4 +1,4 @@\n-line 1\r\n+line 1 [1x1]\r\n line 2\r\n line 3\r\n"
       " line 4\r\n@@ -6,4 +6,4 @@\n line 6\r\n line 7\r\n line 8\r\n-line 9\r\n"
       "+line 9 [1x1]\r\n"},
      {"lines left out and one added", crlfLines(1, 4), "=d=a",
       "--- L\n+++ L (new)\n@@ -1,4 +1,4 @@\n line 1\r\n-line 2\r\n line 3\r\n"
       "+  | a line of its own\r\n line 4\r\n"},
      {"an LF listing written in CR LF, its last line open", "a\nb\nc", "",
       "--- L\n+++ L (new)\n@@ -1,3 +1,3 @@\n-a\n-b\n-c\n\\ No newline at end of file\n+a\r\n"
       "+b\r\n+c\r\n"},
      {"the lines after the end-of-text byte kept", "a\r\nb\x1a\r\nrest\r\n", "", 
       "--- L\n+++ L (new)\n@@ -1,3 +1,4 @@\n a\r\n-b\x1a\r\n+b\r\n+\x1a\r\n rest\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool withTail = c.old.find('\x1a') != std::string::npos;
    const Shown shown =
        writeAndShow(c.old, c.ops, withTail ? std::string_view(c.old).substr(c.old.find('\x1a'))
                                            : std::string_view());
    EXPECT_EQ(shown.diff, c.expected);
    EXPECT_EQ(applyDiff(c.old, shown.diff), shown.newText);
  }
}

// Lines that go out as they came, as views or as copies or cut of blanks
// they did not have, make no change; nor does a text that ends as it was.
TEST(RecordedChanges, NoneWhereTheBytesAreTheSame) {
  const std::string old = crlfLines(1, 20) + "end\r\n\x1a";
  for (const std::string ops : {"", "cccccccccc", "tttttttt=c=t"}) {
    SCOPED_TRACE(ops);
    const Shown shown = writeAndShow(old, ops, "\x1a");
    EXPECT_EQ(shown.newText, old);
    EXPECT_EQ(shown.changes, 0u);
    EXPECT_EQ(shown.diff, "");
  }
}

// Long texts: lines the reader no longer holds are read back, a line longer
// than a read block included; lines far apart make hunks of their own; and
// whatever is written, the diff turns the old text into the new.
TEST(RecordedChanges, TurnTheOldTextIntoTheNewWhateverIsWritten) {
  std::mt19937 random(20);
  const char ops[] = "====ctmda";
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::string old;
    std::string script;
    const int lines = round < 4 ? 40000 : 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < lines; ++i) {
      const unsigned shape = random() % 12;
      old += shape == 0   ? std::string(round == 1 && i == 5 ? 300000 : 3, 'x') + "  "
             : shape == 1 ? std::string()
             : shape == 2 ? std::string("  |")
                          : "entry " + std::to_string(random() % 20);
      old += shape == 3 ? "\n" : "\r\n";
      script += round < 4 && random() % 500 != 0 ? '=' : ops[random() % (sizeof ops - 1)];
    }
    if (random() % 3 == 0) {
      old.resize(old.size() - 2);  // a last line without a line end
    }
    const Shown shown = writeAndShow(old, script);
    ASSERT_EQ(applyDiff(old, shown.diff), shown.newText) << shown.diff;
    EXPECT_EQ(shown.changes == 0, shown.newText == old);
  }
}

}  // namespace
}  // namespace picdims
