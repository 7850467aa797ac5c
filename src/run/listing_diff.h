// A line diff of a listing against its new text, shown in unified form with
// three lines of context, as a dry run shows what a real run would change.
// Lines end at LF and are compared and shown without their CR LF. The texts
// are read through byte sources, twice: memory grows with their line counts,
// not with their sizes. Reading failures throw IoError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"

namespace picdims {

enum class EditKind : unsigned char { same, removed, added };

// `count` lines in a row that both texts have, or only the old, or only the new.
struct EditRun {
  EditKind kind;
  std::size_t count;
  bool operator==(const EditRun&) const = default;
};

// A shortest edit script from `oldLines` to `newLines`, where each line is a
// number that two lines share exactly when they are equal. Neighbouring runs
// are of different kinds, and within a change removals come before additions.
std::vector<EditRun> diffLines(std::span<const std::uint32_t> oldLines,
                               std::span<const std::uint32_t> newLines);

// Old lines [oldFrom, oldFrom + oldCount) against new lines [newFrom, ...),
// counted from 0, and the runs that lead from one to the other.
struct Hunk {
  std::size_t oldFrom = 0, oldCount = 0;
  std::size_t newFrom = 0, newCount = 0;
  std::vector<EditRun> runs;
  bool operator==(const Hunk&) const = default;
};

// The changes of `script` with up to `context` unchanged lines around them;
// changes that fewer than 2 * `context` + 1 unchanged lines apart share a hunk.
std::vector<Hunk> groupHunks(std::span<const EditRun> script, std::size_t context = 3);

// Cuts a hunk into consecutive pieces of at most `maxLines` lines shown each,
// so that a hunk as long as a whole listing can be shown a piece at a time.
std::vector<Hunk> splitHunk(const Hunk& hunk, std::size_t maxLines);

// A line of a shown diff, as a value: the names of the two texts, the start
// of a hunk with its ranges, a line of the texts (`text`) that both have or
// only one, or the note that the line before it has no line end.
enum class DiffLineKind : unsigned char {
  oldName,
  newName,
  hunkStart,
  same,
  removed,
  added,
  noLineEnd
};
struct DiffLine {
  DiffLineKind kind;
  std::string_view text = {};  // the name, or the line of a text
  // For hunkStart: the hunk's ranges, as in Hunk.
  std::size_t oldFrom = 0, oldCount = 0;
  std::size_t newFrom = 0, newCount = 0;
  bool operator==(const DiffLine&) const = default;
};

// The hunkStart line of `hunk`.
DiffLine hunkStart(const Hunk& hunk);

// The lines of one hunk: its start, then every line that both texts have or
// only one. `oldLines` and `newLines` are the hunk's lines of each text, which
// the lines returned view; `oldEndsOpen` (`newEndsOpen`) tells that the last
// of them is the text's last line and has no line end, which is then noted.
std::vector<DiffLine> composeHunk(const Hunk& hunk, std::span<const std::string_view> oldLines,
                                  std::span<const std::string_view> newLines, bool oldEndsOpen,
                                  bool newEndsOpen);

// Diffs `oldText` against `newText` and hands the result to `showLine` line by
// line: the old and the new text's name (both `name`), then the hunks; nothing
// at all when the texts have the same lines. Returns whether there was a
// difference.
bool showTextDiff(platform::ByteSource& oldText, platform::ByteSource& newText,
                  std::string_view name, const std::function<void(const DiffLine&)>& showLine);

}  // namespace picdims
