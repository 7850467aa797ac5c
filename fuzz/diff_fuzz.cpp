// Feeds two arbitrary texts to the listing diff and checks what must hold for
// any pair: the hunks, applied to the old text's lines, give the new text's
// lines; every hunk header counts the lines that follow it; hunks come in
// order without overlapping; and two texts of the same lines give no diff.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "run/listing_diff.h"
#include "run/messages.h"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

struct Line {
  std::string text;
  bool open;  // the last line, without a line end
  bool operator==(const Line&) const = default;
};

// The lines as the diff sees them: ended by LF, a CR before it dropped.
std::vector<Line> linesOf(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back({std::string(text), true});
      break;
    }
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back({std::string(line), false});
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// Reads "a" or "a,b" from `range`: the first line counted from 1 and a count.
void readRange(std::string_view range, std::size_t& from, std::size_t& count) {
  const std::size_t comma = range.find(',');
  const std::string_view first = range.substr(0, comma);
  require(std::from_chars(first.data(), first.data() + first.size(), from).ec == std::errc());
  count = 1;
  if (comma != std::string_view::npos) {
    const std::string_view second = range.substr(comma + 1);
    require(std::from_chars(second.data(), second.data() + second.size(), count).ec == std::errc());
    require(count != 1);
  }
  // An empty range names the line before it.
  require(count == 0 || from > 0);
  from = count == 0 ? from : from - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view before = input.substr(0, cut);
  const std::string_view after = cut == std::string_view::npos ? "" : input.substr(cut + 1);

  picdims::platform::MemorySource oldText(before), newText(after);
  std::vector<std::string> shown;
  const bool changed = picdims::showTextDiff(
      oldText, newText, "OLD",
      [&](const picdims::DiffLine& line) { shown.push_back(picdims::diffLineText(line)); });
  const std::vector<Line> oldLines = linesOf(before), newLines = linesOf(after);
  require(changed == (oldLines != newLines));
  require(changed == !shown.empty());
  if (!changed) {
    return 0;
  }
  require(shown.size() >= 3 && shown[0] == "--- OLD" && shown[1] == "+++ OLD (new)");

  std::vector<Line> rebuilt;
  std::size_t oldAt = 0;  // old lines used up to here
  std::size_t at = 2;
  while (at < shown.size()) {
    const std::string& header = shown[at++];
    require(header.starts_with("@@ -") && header.ends_with(" @@"));
    const std::size_t plus = header.find(" +");
    require(plus != std::string::npos);
    std::size_t oldFrom, oldCount, newFrom, newCount;
    readRange(std::string_view(header).substr(4, plus - 4), oldFrom, oldCount);
    readRange(std::string_view(header).substr(plus + 2, header.size() - 3 - plus - 2), newFrom,
              newCount);
    require(oldFrom >= oldAt && oldFrom + oldCount <= oldLines.size());
    // The lines between hunks are the same in both texts.
    rebuilt.insert(rebuilt.end(), oldLines.begin() + static_cast<std::ptrdiff_t>(oldAt),
                   oldLines.begin() + static_cast<std::ptrdiff_t>(oldFrom));
    require(newFrom == rebuilt.size());
    std::size_t o = oldFrom, n = 0, oldSeen = 0;
    while (at < shown.size() && !shown[at].starts_with("@@")) {
      const std::string& line = shown[at++];
      require(!line.empty());
      const bool open = at < shown.size() && shown[at] == "\\ No newline at end of file";
      at += open ? 1 : 0;
      const Line text{line.substr(1), open};
      if (line[0] == ' ' || line[0] == '-') {
        require(o < oldLines.size() && oldLines[o] == text);
        ++o, ++oldSeen;
      }
      if (line[0] == ' ' || line[0] == '+') {
        rebuilt.push_back(text);
        ++n;
      }
      require(line[0] == ' ' || line[0] == '-' || line[0] == '+');
    }
    require(oldSeen == oldCount && n == newCount);
    oldAt = o;
  }
  rebuilt.insert(rebuilt.end(), oldLines.begin() + static_cast<std::ptrdiff_t>(oldAt),
                 oldLines.end());
  require(rebuilt == newLines);
  return 0;
}
