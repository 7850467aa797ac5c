#include "run/listing_diff.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace picdims {

namespace {

constexpr std::size_t kReadChunk = 256 * 1024;
// A long hunk is read and shown this many lines at a time.
constexpr std::size_t kHunkLinesAtATime = 1024;
// Mixed into the hash of a last line without a line end: such a line never
// equals a line that has one, as in `diff -u`.
constexpr std::uint64_t kOpenLineMix = 0x9e3779b97f4a7c15ULL;

using Index = std::ptrdiff_t;

// Marks the lines that are not kept in a shortest edit script: the classic
// divide and conquer on a middle snake, with memory for two diagonal vectors.
class ChangeFinder {
 public:
  ChangeFinder(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b)
      : a_(a),
        b_(b),
        removed_(a.size(), false),
        added_(b.size(), false),
        diagonals_(2 * (a.size() + b.size() + 3)),
        forward_(diagonals_.data() + b.size() + 1),
        backward_(forward_ + a.size() + b.size() + 3) {}

  void run() { compare(0, static_cast<Index>(a_.size()), 0, static_cast<Index>(b_.size())); }
  const std::vector<bool>& removed() const { return removed_; }
  const std::vector<bool>& added() const { return added_; }

 private:
  bool same(Index x, Index y) const {
    return a_[static_cast<std::size_t>(x)] == b_[static_cast<std::size_t>(y)];
  }

  void compare(Index xLow, Index xHigh, Index yLow, Index yHigh) {
    for (;;) {
      while (xLow < xHigh && yLow < yHigh && same(xLow, yLow)) {
        ++xLow;
        ++yLow;
      }
      while (xLow < xHigh && yLow < yHigh && same(xHigh - 1, yHigh - 1)) {
        --xHigh;
        --yHigh;
      }
      if (xLow == xHigh || yLow == yHigh) {
        for (Index x = xLow; x < xHigh; ++x) {
          removed_[static_cast<std::size_t>(x)] = true;
        }
        for (Index y = yLow; y < yHigh; ++y) {
          added_[static_cast<std::size_t>(y)] = true;
        }
        return;
      }
      // Both parts are smaller than the whole: the midpoint lies on a
      // shortest path and away from its ends.
      const auto [xMid, yMid] = findMidpoint(xLow, xHigh, yLow, yHigh);
      compare(xLow, xMid, yLow, yMid);
      xLow = xMid;
      yLow = yMid;
    }
  }

  // Diagonal d holds the points with x - y == d. The forward search runs from
  // the low corner, the backward one from the high corner, one edit at a time,
  // until they meet on a diagonal.
  std::pair<Index, Index> findMidpoint(Index xLow, Index xHigh, Index yLow, Index yHigh) {
    Index* const fd = forward_;
    Index* const bd = backward_;
    const Index dMin = xLow - yHigh;
    const Index dMax = xHigh - yLow;
    const Index fMid = xLow - yLow;
    const Index bMid = xHigh - yHigh;
    Index fMin = fMid, fMax = fMid, bMin = bMid, bMax = bMid;
    const bool odd = ((fMid - bMid) & 1) != 0;
    fd[fMid] = xLow;
    bd[bMid] = xHigh;
    for (;;) {
      if (fMin > dMin) {
        fd[--fMin - 1] = -1;
      } else {
        ++fMin;
      }
      if (fMax < dMax) {
        fd[++fMax + 1] = -1;
      } else {
        --fMax;
      }
      for (Index d = fMax; d >= fMin; d -= 2) {
        const Index low = fd[d - 1];
        const Index high = fd[d + 1];
        Index x = low < high ? high : low + 1;
        Index y = x - d;
        while (x < xHigh && y < yHigh && same(x, y)) {
          ++x;
          ++y;
        }
        fd[d] = x;
        if (odd && bMin <= d && d <= bMax && bd[d] <= x) {
          return {x, y};
        }
      }
      if (bMin > dMin) {
        bd[--bMin - 1] = std::numeric_limits<Index>::max();
      } else {
        ++bMin;
      }
      if (bMax < dMax) {
        bd[++bMax + 1] = std::numeric_limits<Index>::max();
      } else {
        --bMax;
      }
      for (Index d = bMax; d >= bMin; d -= 2) {
        const Index low = bd[d - 1];
        const Index high = bd[d + 1];
        Index x = low < high ? low : high - 1;
        Index y = x - d;
        while (x > xLow && y > yLow && same(x - 1, y - 1)) {
          --x;
          --y;
        }
        bd[d] = x;
        if (!odd && fMin <= d && d <= fMax && x <= fd[d]) {
          return {x, y};
        }
      }
    }
  }

  std::span<const std::uint32_t> a_, b_;
  std::vector<bool> removed_, added_;
  std::vector<Index> diagonals_;
  Index* forward_;   // indexed by diagonal, from -(b.size() + 1) to a.size() + 1
  Index* backward_;  // the same
};

void appendRun(std::vector<EditRun>& runs, EditKind kind, std::size_t count) {
  if (count == 0) {
    return;
  }
  if (!runs.empty() && runs.back().kind == kind) {
    runs.back().count += count;
  } else {
    runs.push_back({kind, count});
  }
}

// Where each line of a text lies, and its class: equal lines, and only
// those, share a class.
struct LineSpan {
  std::uint64_t offset;
  std::size_t length;  // without the line end
};
struct IndexedText {
  platform::ByteSource* source;
  std::vector<LineSpan> lines;
  std::vector<std::uint32_t> classes;
  bool endsOpen = false;  // the last line has no line end
};

// Sorts lines into classes by their hash; lines of one hash are told apart
// by their bytes, read back from the text where the class was first met. An
// open-addressing table of class numbers finds a hash's classes.
class LineClasses {
 public:
  std::uint32_t classify(std::string_view bytes, bool open, const IndexedText& text,
                         std::uint64_t offset) {
    const std::uint64_t hash = std::hash<std::string_view>{}(bytes) ^ (open ? kOpenLineMix : 0);
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
      return addMember(hash, bytes, open, text, offset);  // never shared: still a true diff
    }
    if (2 * (members_.size() + 1) > table_.size()) {
      grow();
    }
    const std::size_t mask = table_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t id = table_[at];
      if (id == kNone) {
        table_[at] = addMember(hash, bytes, open, text, offset);
        return table_[at];
      }
      const Member& member = members_[id];
      if (member.hash == hash && member.length == bytes.size() && member.open == open &&
          holds(member, bytes)) {
        return id;
      }
    }
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  struct Member {
    std::uint64_t hash;
    std::uint64_t offset;
    std::uint32_t length;
    bool open;
    std::uint8_t text;  // which of the texts holds the bytes
  };

  std::uint32_t addMember(std::uint64_t hash, std::string_view bytes, bool open,
                          const IndexedText& text, std::uint64_t offset) {
    std::uint8_t index = 0;
    while (index < sourceCount_ && sources_[index] != text.source) {
      ++index;
    }
    if (index == sourceCount_) {
      sources_[sourceCount_++] = text.source;
    }
    members_.push_back({hash, offset, static_cast<std::uint32_t>(bytes.size()), open, index});
    return static_cast<std::uint32_t>(members_.size() - 1);
  }

  void grow() {
    table_.assign(std::max<std::size_t>(1024, 2 * table_.size()), kNone);
    const std::size_t mask = table_.size() - 1;
    for (std::uint32_t id = 0; id < members_.size(); ++id) {
      std::size_t at = members_[id].hash & mask;
      while (table_[at] != kNone) {
        at = (at + 1) & mask;
      }
      table_[at] = id;
    }
  }

  // Whether the member's bytes are `bytes`. Its text is read a window at a
  // time: the members met one after another mostly stand close together.
  bool holds(const Member& member, std::string_view bytes) {
    Window& window = windows_[member.text];
    if (member.offset < window.from || member.offset - window.from > window.bytes.size() ||
        bytes.size() > window.bytes.size() - (member.offset - window.from)) {
      window.bytes.resize(std::max(kWindowSize, bytes.size()));
      const std::size_t got =
          sources_[member.text]->readAt(window.bytes.data(), window.bytes.size(), member.offset);
      window.bytes.resize(got);
      window.from = member.offset;
      if (got < bytes.size()) {
        throw platform::SourceShrankError();
      }
    }
    return std::string_view(window.bytes).substr(member.offset - window.from, bytes.size()) ==
           bytes;
  }

  static constexpr std::size_t kWindowSize = 64 * 1024;
  struct Window {
    std::uint64_t from = 0;
    std::string bytes;  // of the text from `from` on
  };

  std::vector<std::uint32_t> table_;
  std::vector<Member> members_;
  platform::ByteSource* sources_[2] = {nullptr, nullptr};
  std::uint8_t sourceCount_ = 0;
  Window windows_[2];
};

// Reads `text` from its start to its end and indexes its lines.
void indexText(IndexedText& text, LineClasses& classes) {
  const std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  std::string pending;       // the start of a line that goes on in the next chunk
  std::uint64_t offset = 0;  // of chunk[0]
  auto addLine = [&](std::string_view bytes, std::uint64_t start, bool open) {
    if (!open && !bytes.empty() && bytes.back() == '\r') {
      bytes.remove_suffix(1);
    }
    text.lines.push_back({start, bytes.size()});
    text.classes.push_back(classes.classify(bytes, open, text, start));
  };
  for (;;) {
    const std::size_t got = text.source->read(chunk.get(), kReadChunk);
    if (got == 0) {
      break;
    }
    std::string_view rest(chunk.get(), got);
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      if (lf == std::string_view::npos) {
        pending.append(rest);
        break;
      }
      const std::uint64_t at = offset + static_cast<std::uint64_t>(rest.data() - chunk.get());
      if (pending.empty()) {
        addLine(rest.substr(0, lf), at, false);
      } else {
        pending.append(rest.substr(0, lf));
        addLine(pending, at - (pending.size() - lf), false);
        pending.clear();
      }
      rest.remove_prefix(lf + 1);
    }
    offset += got;
  }
  if (!pending.empty()) {
    text.endsOpen = true;
    addLine(pending, offset - pending.size(), true);
  }
}

// The lines [from, from + count) of an indexed text, read back in one piece.
// The views point into `bytes`.
std::vector<std::string_view> readLines(const IndexedText& text, std::size_t from,
                                        std::size_t count, std::string& bytes) {
  std::vector<std::string_view> lines;
  if (count == 0) {
    return lines;
  }
  const std::uint64_t start = text.lines[from].offset;
  const LineSpan& last = text.lines[from + count - 1];
  const auto size = static_cast<std::size_t>(last.offset + last.length - start);
  bytes.resize(size);
  if (text.source->readAt(bytes.data(), size, start) != size) {
    throw platform::SourceShrankError();
  }
  for (std::size_t i = from; i < from + count; ++i) {
    lines.emplace_back(bytes.data() + (text.lines[i].offset - start), text.lines[i].length);
  }
  return lines;
}

}  // namespace

std::vector<EditRun> diffLines(std::span<const std::uint32_t> oldLines,
                               std::span<const std::uint32_t> newLines) {
  // A line that the other text does not hold at all is a change whatever
  // else is; it is left out of the search, which then mostly meets texts
  // that differ in a few places only.
  const std::uint32_t classes =
      1 + std::max(oldLines.empty() ? 0 : *std::max_element(oldLines.begin(), oldLines.end()),
                   newLines.empty() ? 0 : *std::max_element(newLines.begin(), newLines.end()));
  std::vector<bool> inOld(classes, false), inNew(classes, false);
  for (const std::uint32_t line : oldLines) {
    inOld[line] = true;
  }
  for (const std::uint32_t line : newLines) {
    inNew[line] = true;
  }
  std::vector<std::uint32_t> oldShared, newShared;
  for (const std::uint32_t line : oldLines) {
    if (inNew[line]) {
      oldShared.push_back(line);
    }
  }
  for (const std::uint32_t line : newLines) {
    if (inOld[line]) {
      newShared.push_back(line);
    }
  }
  ChangeFinder finder(oldShared, newShared);
  finder.run();

  std::vector<EditRun> runs;
  std::size_t i = 0, j = 0, iShared = 0, jShared = 0;
  while (i < oldLines.size() || j < newLines.size()) {
    if (i < oldLines.size() && (!inNew[oldLines[i]] || finder.removed()[iShared])) {
      iShared += inNew[oldLines[i]] ? 1 : 0;
      ++i;
      appendRun(runs, EditKind::removed, 1);
    } else if (j < newLines.size() && (!inOld[newLines[j]] || finder.added()[jShared])) {
      jShared += inOld[newLines[j]] ? 1 : 0;
      ++j;
      appendRun(runs, EditKind::added, 1);
    } else {
      ++i, ++j, ++iShared, ++jShared;
      appendRun(runs, EditKind::same, 1);
    }
  }
  return runs;
}

std::vector<Hunk> groupHunks(std::span<const EditRun> script, std::size_t context) {
  std::vector<Hunk> hunks;
  bool open = false;
  std::size_t oldAt = 0, newAt = 0;
  auto add = [&](EditKind kind, std::size_t count) {
    Hunk& hunk = hunks.back();
    appendRun(hunk.runs, kind, count);
    hunk.oldCount += kind == EditKind::added ? 0 : count;
    hunk.newCount += kind == EditKind::removed ? 0 : count;
  };
  for (std::size_t r = 0; r < script.size(); ++r) {
    const EditRun& run = script[r];
    if (run.kind != EditKind::same) {
      if (!open) {
        const std::size_t lead = r > 0 && script[r - 1].kind == EditKind::same
                                     ? std::min(context, script[r - 1].count)
                                     : 0;
        hunks.push_back({oldAt - lead, 0, newAt - lead, 0, {}});
        add(EditKind::same, lead);
        open = true;
      }
      add(run.kind, run.count);
    } else if (open) {
      const bool last = r + 1 == script.size();
      if (last || run.count > 2 * context) {
        add(EditKind::same, std::min(context, run.count));
        open = false;
      } else {
        add(EditKind::same, run.count);
      }
    }
    oldAt += run.kind == EditKind::added ? 0 : run.count;
    newAt += run.kind == EditKind::removed ? 0 : run.count;
  }
  return hunks;
}

std::vector<Hunk> splitHunk(const Hunk& hunk, std::size_t maxLines) {
  std::vector<Hunk> pieces;
  std::size_t oldAt = hunk.oldFrom, newAt = hunk.newFrom, room = 0;
  for (const EditRun& run : hunk.runs) {
    for (std::size_t left = run.count; left > 0;) {
      if (room == 0) {
        pieces.push_back({oldAt, 0, newAt, 0, {}});
        room = maxLines;
      }
      const std::size_t take = std::min(left, room);
      Hunk& piece = pieces.back();
      appendRun(piece.runs, run.kind, take);
      const std::size_t oldTaken = run.kind == EditKind::added ? 0 : take;
      const std::size_t newTaken = run.kind == EditKind::removed ? 0 : take;
      piece.oldCount += oldTaken;
      piece.newCount += newTaken;
      oldAt += oldTaken;
      newAt += newTaken;
      left -= take;
      room -= take;
    }
  }
  return pieces;
}

DiffLine hunkStart(const Hunk& hunk) {
  return {DiffLineKind::hunkStart, {}, hunk.oldFrom, hunk.oldCount, hunk.newFrom, hunk.newCount};
}

std::vector<DiffLine> composeHunk(const Hunk& hunk, std::span<const std::string_view> oldLines,
                                  std::span<const std::string_view> newLines, bool oldEndsOpen,
                                  bool newEndsOpen) {
  std::vector<DiffLine> lines;
  lines.push_back(hunkStart(hunk));
  std::size_t o = 0, n = 0;
  auto show = [&](DiffLineKind kind, std::string_view text, bool open) {
    lines.push_back({kind, text});
    if (open) {
      lines.push_back({DiffLineKind::noLineEnd});
    }
  };
  for (const EditRun& run : hunk.runs) {
    for (std::size_t k = 0; k < run.count; ++k) {
      const bool oldLast = oldEndsOpen && o + 1 == oldLines.size();
      const bool newLast = newEndsOpen && n + 1 == newLines.size();
      switch (run.kind) {
        case EditKind::same:
          show(DiffLineKind::same, oldLines[o++], oldLast || newLast);
          ++n;
          break;
        case EditKind::removed:
          show(DiffLineKind::removed, oldLines[o++], oldLast);
          break;
        case EditKind::added:
          show(DiffLineKind::added, newLines[n++], newLast);
          break;
      }
    }
  }
  return lines;
}

bool showTextDiff(platform::ByteSource& oldText, platform::ByteSource& newText,
                  std::string_view name, const std::function<void(const DiffLine&)>& showLine) {
  IndexedText before{&oldText, {}, {}, false};
  IndexedText after{&newText, {}, {}, false};
  {
    // The classes are needed only until each line has its number.
    LineClasses classes;
    indexText(before, classes);
    indexText(after, classes);
  }
  const std::vector<Hunk> hunks = groupHunks(diffLines(before.classes, after.classes));
  before.classes = {};
  after.classes = {};
  if (hunks.empty()) {
    return false;
  }
  showLine({DiffLineKind::oldName, name});
  showLine({DiffLineKind::newName, name});
  std::string oldBytes, newBytes;
  for (const Hunk& hunk : hunks) {
    showLine(hunkStart(hunk));
    // Each piece comes with a header of its own, which the hunk's replaces.
    for (const Hunk& piece : splitHunk(hunk, kHunkLinesAtATime)) {
      const std::vector<std::string_view> oldLines =
          readLines(before, piece.oldFrom, piece.oldCount, oldBytes);
      const std::vector<std::string_view> newLines =
          readLines(after, piece.newFrom, piece.newCount, newBytes);
      const bool oldAtEnd = piece.oldFrom + piece.oldCount == before.lines.size();
      const bool newAtEnd = piece.newFrom + piece.newCount == after.lines.size();
      const std::vector<DiffLine> lines = composeHunk(
          piece, oldLines, newLines, before.endsOpen && oldAtEnd, after.endsOpen && newAtEnd);
      for (std::size_t i = 1; i < lines.size(); ++i) {
        showLine(lines[i]);
      }
    }
  }
  return true;
}

}  // namespace picdims
