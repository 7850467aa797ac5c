// Applies a unified diff, as a dry run shows it, to the bytes of a text the
// way `patch` takes it: a line of a hunk is the rest of its line after the
// mark, its LF (and any CR before it) included, and "\ No newline at end of
// file" takes the LF from the line before. Every hunk must say how many
// lines it holds and meet the text where it says. No test framework needed.
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace picdims::testing {

// The lines of `text`, each with its LF; a last line may have none.
inline std::vector<std::string_view> rawLinesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::size_t size = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(0, size));
    text.remove_prefix(size);
  }
  return lines;
}

// The text `diff` (from its "--- " line on; what follows the last hunk is
// left alone) makes of `old`; nothing when the diff does not fit it.
inline std::optional<std::string> applyDiff(std::string_view old, std::string_view diff) {
  const std::vector<std::string_view> oldLines = rawLinesOf(old);
  std::vector<std::string_view> shown = rawLinesOf(diff);
  std::size_t at = 0;
  while (at < shown.size() && !shown[at].starts_with("--- ")) {
    ++at;
  }
  if (at + 1 >= shown.size() || !shown[at + 1].starts_with("+++ ")) {
    return std::nullopt;
  }
  at += 2;
  // "a" or "a,b": the first line counted from 1 (the line before, when the
  // range is empty), and how many.
  const auto readRange = [](std::string_view range, std::size_t& from, std::size_t& count) {
    const std::size_t comma = range.find(',');
    const std::string_view first = range.substr(0, comma);
    if (std::from_chars(first.data(), first.data() + first.size(), from).ec != std::errc()) {
      return false;
    }
    count = 1;
    if (comma != std::string_view::npos) {
      const std::string_view second = range.substr(comma + 1);
      if (std::from_chars(second.data(), second.data() + second.size(), count).ec !=
          std::errc()) {
        return false;
      }
    }
    if (count > 0) {
      if (from == 0) {
        return false;
      }
      --from;
    }
    return true;
  };
  std::string rebuilt;
  std::size_t oldAt = 0;
  std::size_t newLines = 0;  // in rebuilt
  while (at < shown.size() && shown[at].starts_with("@@ -")) {
    const std::string_view header = shown[at++];
    const std::size_t plus = header.find(" +");
    const std::size_t close = header.find(" @@");
    std::size_t oldFrom, oldCount, newFrom, newCount;
    if (plus == std::string_view::npos || close == std::string_view::npos || close < plus ||
        !readRange(header.substr(4, plus - 4), oldFrom, oldCount) ||
        !readRange(header.substr(plus + 2, close - plus - 2), newFrom, newCount) ||
        oldFrom < oldAt || oldFrom + oldCount > oldLines.size()) {
      return std::nullopt;
    }
    for (; oldAt < oldFrom; ++oldAt, ++newLines) {
      rebuilt.append(oldLines[oldAt]);
    }
    if (newFrom != newLines) {
      return std::nullopt;
    }
    std::size_t oldSeen = 0, newSeen = 0;
    while (oldSeen < oldCount || newSeen < newCount) {
      if (at >= shown.size() || shown[at].empty()) {
        return std::nullopt;
      }
      const char mark = shown[at][0];
      std::string line(shown[at++].substr(1));
      if (at < shown.size() && shown[at] == "\\ No newline at end of file\n") {
        if (!line.ends_with('\n')) {
          return std::nullopt;
        }
        line.pop_back();
        ++at;
      }
      if (mark == ' ' || mark == '-') {
        if (oldSeen == oldCount || oldLines[oldAt] != line) {
          return std::nullopt;
        }
        ++oldAt, ++oldSeen;
      }
      if (mark == ' ' || mark == '+') {
        if (newSeen == newCount) {
          return std::nullopt;
        }
        rebuilt.append(line);
        ++newSeen, ++newLines;
      }
      if (mark != ' ' && mark != '-' && mark != '+') {
        return std::nullopt;
      }
    }
  }
  for (; oldAt < oldLines.size(); ++oldAt) {
    rebuilt.append(oldLines[oldAt]);
  }
  return rebuilt;
}

}  // namespace picdims::testing
