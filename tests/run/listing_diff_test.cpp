#include "run/listing_diff.h"

#include <gtest/gtest.h>

#include <random>

#include "run/messages.h"

namespace picdims {
namespace {

using Lines = std::vector<std::uint32_t>;

// The length of a longest common subsequence, the slow sure way.
std::size_t commonLength(const Lines& a, const Lines& b) {
  std::vector<std::vector<std::size_t>> table(a.size() + 1,
                                              std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      table[i][j] =
          a[i] == b[j] ? table[i + 1][j + 1] + 1 : std::max(table[i + 1][j], table[i][j + 1]);
    }
  }
  return table[0][0];
}

// Checks that `script` turns `a` into `b` and is as short as any.
void expectShortestScript(const Lines& a, const Lines& b, const std::vector<EditRun>& script) {
  Lines rebuilt;
  std::size_t i = 0, j = 0, kept = 0;
  for (std::size_t r = 0; r < script.size(); ++r) {
    const EditRun& run = script[r];
    ASSERT_GT(run.count, 0u);
    if (r > 0) {
      ASSERT_NE(run.kind, script[r - 1].kind);
      ASSERT_FALSE(run.kind == EditKind::removed && script[r - 1].kind == EditKind::added)
          << "removals come first";
    }
    for (std::size_t k = 0; k < run.count; ++k) {
      if (run.kind == EditKind::same) {
        ASSERT_LT(i, a.size());
        ASSERT_LT(j, b.size());
        ASSERT_EQ(a[i], b[j]);
        rebuilt.push_back(a[i]);
        ++i, ++j, ++kept;
      } else if (run.kind == EditKind::removed) {
        ASSERT_LT(i, a.size());
        ++i;
      } else {
        ASSERT_LT(j, b.size());
        rebuilt.push_back(b[j++]);
      }
    }
  }
  EXPECT_EQ(i, a.size());
  EXPECT_EQ(rebuilt, b);
  EXPECT_EQ(kept, commonLength(a, b));
}

TEST(DiffLines, FindsAShortestScriptForAnyTwoTexts) {
  struct Case {
    Lines a, b;
    std::vector<EditRun> script;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{1, 2}, {}, {{EditKind::removed, 2}}},
      {{}, {1}, {{EditKind::added, 1}}},
      {{1, 2, 3}, {1, 2, 3}, {{EditKind::same, 3}}},
      {{1, 2, 3},
       {1, 4, 3},
       {{EditKind::same, 1}, {EditKind::removed, 1}, {EditKind::added, 1}, {EditKind::same, 1}}},
      {{1, 2, 3, 4},
       {2, 3, 5},
       {{EditKind::removed, 1}, {EditKind::same, 2}, {EditKind::removed, 1}, {EditKind::added, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " -> " + ::testing::PrintToString(c.b));
    const std::vector<EditRun> script = diffLines(c.a, c.b);
    EXPECT_EQ(script, c.script);
    expectShortestScript(c.a, c.b, script);
  }
  // Few kinds of line make many equal lines and many shortest scripts.
  std::mt19937 random(13);
  for (int round = 0; round < 3000; ++round) {
    const std::uint32_t kinds = 1 + random() % 5;
    Lines a(random() % 14), b(random() % 14);
    for (std::uint32_t& line : a) {
      line = random() % kinds;
    }
    for (std::uint32_t& line : b) {
      line = random() % kinds;
    }
    SCOPED_TRACE(::testing::PrintToString(a) + " -> " + ::testing::PrintToString(b));
    expectShortestScript(a, b, diffLines(a, b));
    if (::testing::Test::HasFailure()) {
      return;
    }
  }
}

TEST(GroupHunks, KeepsThreeLinesAroundChangesAndJoinsChangesThatClose) {
  const EditRun same7{EditKind::same, 7}, same6{EditKind::same, 6};
  const EditRun gone{EditKind::removed, 1}, come{EditKind::added, 2};
  struct Case {
    std::string name;
    std::vector<EditRun> script;
    std::vector<Hunk> hunks;
  };
  const Case cases[] = {
      {"nothing changed", {same7}, {}},
      {"a change at the start", {gone, same7}, {{0, 4, 0, 3, {gone, {EditKind::same, 3}}}}},
      {"a change at the end",
       {same7, gone, come},
       {{4, 4, 4, 5, {{EditKind::same, 3}, gone, come}}}},
      {"a short text",
       {{EditKind::same, 1}, come, {EditKind::same, 2}},
       {{0, 3, 0, 5, {{EditKind::same, 1}, come, {EditKind::same, 2}}}}},
      {"six lines apart share a hunk",
       {same7, gone, same6, come, same7},
       {{4, 13, 4, 14, {{EditKind::same, 3}, gone, same6, come, {EditKind::same, 3}}}}},
      {"seven lines apart do not",
       {same7, gone, same7, come, same7},
       {{4, 7, 4, 6, {{EditKind::same, 3}, gone, {EditKind::same, 3}}},
        {12, 6, 11, 8, {{EditKind::same, 3}, come, {EditKind::same, 3}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(groupHunks(c.script), c.hunks);
  }
  EXPECT_EQ(groupHunks(std::vector<EditRun>{same6, gone, same6}, 0),
            (std::vector<Hunk>{{6, 1, 6, 0, {gone}}}));
}

TEST(SplitHunk, CutsALongHunkIntoPiecesThatFollowEachOther) {
  const Hunk hunk{
      10,
      8,
      20,
      8,
      {{EditKind::same, 3}, {EditKind::removed, 2}, {EditKind::added, 2}, {EditKind::same, 3}}};
  EXPECT_EQ(splitHunk(hunk, 4),
            (std::vector<Hunk>{
                {10, 4, 20, 3, {{EditKind::same, 3}, {EditKind::removed, 1}}},
                {14, 2, 23, 3, {{EditKind::removed, 1}, {EditKind::added, 2}, {EditKind::same, 1}}},
                {16, 2, 26, 2, {{EditKind::same, 2}}}}));
  EXPECT_EQ(splitHunk(hunk, 10), std::vector<Hunk>{hunk});
}

TEST(ComposeHunk, WritesTheHeaderAndMarksEveryLine) {
  using Views = std::vector<std::string_view>;
  struct Case {
    std::string name;
    Hunk hunk;
    Views oldLines, newLines;
    bool oldOpen, newOpen;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a changed line amid context",
       {9,
        3,
        9,
        3,
        {{EditKind::same, 1}, {EditKind::removed, 1}, {EditKind::added, 1}, {EditKind::same, 1}}},
       {"A.GIF  x", "B.GIF  y", ""},
       {"A.GIF  x", "B.GIF  y   [1x1]", ""},
       false,
       false,
       {"@@ -10,3 +10,3 @@", " A.GIF  x", "-B.GIF  y", "+B.GIF  y   [1x1]", " "}},
      {"one line each side: no counts",
       {0, 1, 0, 1, {{EditKind::removed, 1}, {EditKind::added, 1}}},
       {"old"},
       {"new"},
       false,
       false,
       {"@@ -1 +1 @@", "-old", "+new"}},
      {"lines added to an empty text",
       {0, 0, 0, 2, {{EditKind::added, 2}}},
       {},
       {"one", "two"},
       false,
       false,
       {"@@ -0,0 +1,2 @@", "+one", "+two"}},
      {"lines taken from the end, the last one open",
       {4, 3, 4, 1, {{EditKind::same, 1}, {EditKind::removed, 2}}},
       {"kept", "gone", "\x1a"},
       {"kept"},
       true,
       false,
       {"@@ -5,3 +5 @@", " kept", "-gone", "-\x1a", "\\ No newline at end of file"}},
      {"an open last line both texts share",
       {2, 2, 2, 3, {{EditKind::added, 1}, {EditKind::same, 2}}},
       {"x", "end"},
       {"new", "x", "end"},
       true,
       true,
       {"@@ -3,2 +3,3 @@", "+new", " x", " end", "\\ No newline at end of file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diffLineTexts(composeHunk(c.hunk, c.oldLines, c.newLines, c.oldOpen, c.newOpen)),
              c.expected);
  }
}

std::vector<std::string> diffOf(std::string_view before, std::string_view after) {
  platform::MemorySource oldText(before), newText(after);
  std::vector<std::string> lines;
  const bool changed = showTextDiff(
      oldText, newText, "DIR1", [&](const DiffLine& line) { lines.push_back(diffLineText(line)); });
  EXPECT_EQ(changed, !lines.empty());
  return lines;
}

TEST(ShowTextDiff, ComparesLinesWithoutTheirLineEnds) {
  struct Case {
    std::string name, before, after;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"the same lines", "a\r\nb\r\n", "a\r\nb\r\n", {}},
      {"LF or CR LF is the same line", "a\nb\r\n", "a\r\nb\r\n", {}},
      {"a changed line",
       "a\r\nb\r\nc\r\n",
       "a\r\nB\r\nc\r\n",
       {"--- DIR1", "+++ DIR1 (new)", "@@ -1,3 +1,3 @@", " a", "-b", "+B", " c"}},
      {"the closing end-of-text byte",
       "a\r\n\x1a",
       "a\r\n",
       {"--- DIR1", "+++ DIR1 (new)", "@@ -1,2 +1 @@", " a", "-\x1a",
        "\\ No newline at end of file"}},
      {"a last line that gets its line end",
       "a\r\nb",
       "a\r\nb\r\n",
       {"--- DIR1", "+++ DIR1 (new)", "@@ -1,2 +1,2 @@", " a", "-b", "\\ No newline at end of file",
        "+b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diffOf(c.before, c.after), c.expected);
  }
}

TEST(ShowTextDiff, ReadsLongTextsPieceByPiece) {
  // Lines that run across the reading chunks, equal lines far apart, and a
  // change in a line longer than a chunk.
  std::string before, after;
  for (int i = 0; i < 40000; ++i) {
    const std::string line = "line " + std::to_string(i % 1000) + std::string(i % 7, '.') + "\r\n";
    before += line;
    after += i == 25000 ? "changed\r\n" : line;
  }
  const std::string longLine(300 * 1024, 'L');
  before += longLine + "\r\nend\r\n";
  after += longLine + "!\r\nend\r\n";
  std::vector<std::string> lines = diffOf(before, after);
  ASSERT_EQ(lines.size(), 2u + 9 + 7);
  EXPECT_EQ(lines[2], "@@ -24998,7 +24998,7 @@");
  EXPECT_EQ(lines[6], "-line 0...");
  EXPECT_EQ(lines[7], "+changed");
  EXPECT_EQ(lines[11], "@@ -39998,5 +39998,5 @@");
  EXPECT_EQ(lines[15], "-" + longLine);
  EXPECT_EQ(lines[16], "+" + longLine + "!");
  EXPECT_EQ(lines[17], " end");

  // Every fifth line changed: one hunk over the whole text, shown in pieces.
  before.clear();
  after.clear();
  for (int i = 0; i < 5000; ++i) {
    before += "line " + std::to_string(i) + "\r\n";
    after += "line " + std::to_string(i) + (i % 5 == 2 ? " [1x1]\r\n" : "\r\n");
  }
  lines = diffOf(before, after);
  ASSERT_EQ(lines.size(), 3u + 5000 + 1000);
  EXPECT_EQ(lines[2], "@@ -1,5000 +1,5000 @@");
  EXPECT_EQ(lines[5], "-line 2");
  EXPECT_EQ(lines[6], "+line 2 [1x1]");
  EXPECT_EQ(lines.back(), " line 4999");
}

}  // namespace
}  // namespace picdims
