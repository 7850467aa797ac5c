#include "listing/record_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace picdims {
namespace {

// Every change made to the lines, including texts taken from lines held
// there, lines longer than a block and records of thousands of lines, leaves
// what the same changes leave in strings of their own; copies and moves hold
// the same lines, and lines moved from take no room of the lines moved to.
TEST(RecordLines, HoldWhatStringsOfTheirOwnHold) {
  std::mt19937 random(20261226);
  const auto text = [&random] {
    const std::size_t sizes[] = {0, 1, 33, 80, 5000, 20000, 70000};
    std::string made(sizes[random() % std::size(sizes)], ' ');
    for (char& c : made) {
      c = static_cast<char>('a' + random() % 26);
    }
    return made;
  };
  std::size_t mostLines = 0;
  for (int round = 0; round < 200; ++round) {
    RecordLines lines;
    std::vector<std::string> model;
    for (int step = 0; step < 60; ++step) {
      const std::size_t pick = model.empty() ? 0 : random() % model.size();
      switch (model.empty() ? 0 : random() % 7) {
        case 0: {
          const std::string line = text();
          lines.push_back(line);
          model.push_back(line);
          break;
        }
        case 1: {  // a piece of another line, which may be the line itself
          const std::size_t from = random() % model.size();
          const std::size_t start = model[from].empty() ? 0 : random() % model[from].size();
          const std::string piece = model[from].substr(start);
          lines.assign(pick, lines[from].substr(start));
          model[pick] = piece;
          break;
        }
        case 2: {
          const std::string line = text();
          lines.assign(pick, line);
          model[pick] = line;
          break;
        }
        case 3: {
          const std::size_t size = model[pick].empty() ? 0 : random() % model[pick].size();
          lines.shrink(pick, size);
          model[pick].resize(size);
          break;
        }
        case 4: {
          const std::size_t start = model[pick].empty() ? 0 : random() % model[pick].size();
          const std::size_t count = random() % 100;
          lines.erase(pick, start, count);
          model[pick].erase(start, count);
          break;
        }
        case 5:
          lines.push_back(lines[pick]);
          model.push_back(model[pick]);
          break;
        case 6:  // in a few rounds, lines enough for more than one chunk of views
          if (round % 20 == 0 && random() % 4 == 0) {
            for (int i = 0; i < 3000; ++i) {
              const std::string line = "line " + std::to_string(model.size());
              lines.push_back(line);
              model.push_back(line);
            }
          }
          break;
      }
      ASSERT_EQ(lines.strings(), model) << "round " << round << " step " << step;
    }
    mostLines = std::max(mostLines, model.size());
    const RecordLines copy = lines;
    RecordLines moved = std::move(lines);
    EXPECT_EQ(copy.strings(), model);
    EXPECT_EQ(moved.strings(), model);
    EXPECT_TRUE(copy == moved);
    lines.push_back(std::string(100, 'm'));  // the moved-from lines take new room
    EXPECT_EQ(moved.strings(), model);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    moved.push_back("after clear");
    EXPECT_EQ(moved.strings(), std::vector<std::string>{"after clear"});
  }
  EXPECT_GT(mostLines, 2 * 4096u) << "no record held lines of more than one chunk";
}

}  // namespace
}  // namespace picdims
