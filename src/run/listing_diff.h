// What a dry run shows of a listing: the lines a run changes, in unified form
// with three lines of context, taken from where the new text departs from
// the old as it is written. No diff of the whole texts is made: a line
// written goes with the next line of the listing when their bytes, line
// ends included, are the same; a line that does not is new, and listing
// lines that no written line goes with are removed. Memory grows with the
// number of changes only. Reading failures throw IoError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/line_file.h"

namespace picdims {

// A line of a shown diff, as a value: the names of the two texts, the start
// of a hunk with its ranges, a line of the texts (`text`, and the line end
// it has there) that both have or only one, or the note that the line before
// it has no line end.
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
  std::string_view text = {};  // the name, or the line of a text without its line end
  // For hunkStart: old lines [oldFrom, oldFrom + oldCount) against new lines
  // [newFrom, newFrom + newCount), counted from 0.
  std::size_t oldFrom = 0, oldCount = 0;
  std::size_t newFrom = 0, newCount = 0;
  std::string_view lineEnd = {};  // of a line of a text: CR LF, LF, or none
  bool operator==(const DiffLine&) const = default;
};

// One place where the new text departs from the old: `removed` lines of the
// old text from line `oldLine` (at byte `oldOffset`) give way to `added`
// lines of the new text from byte `newOffset`. `leadOffset` is where the
// unchanged lines shown before it begin: up to three, those since the change
// before.
struct TextChange {
  std::uint64_t oldLine;
  std::uint64_t oldOffset;
  std::uint64_t newOffset;
  std::uint64_t leadOffset;
  std::uint64_t removed;
  std::uint64_t added;
  bool operator==(const TextChange&) const = default;
};

// The changes of a text, in order, and how many lines its old text has.
struct RecordedChanges {
  std::deque<TextChange> changes;  // in blocks: no room doubles as it grows
  std::uint64_t oldLineCount = 0;
};

// Watches a LineWriter that writes the new text of the listing a LineReader
// reads, and records the changes as the lines go out.
class ChangeRecorder final : public platform::WrittenBytesObserver {
 public:
  // `listing` must outlive the recorder; its source is read back by
  // position where the reader no longer holds the bytes.
  explicit ChangeRecorder(const platform::LineReader& listing);

  void line(std::string_view line, std::string_view lineEnd) override;
  void text(std::string_view text) override;
  // Ends the new text: a last line without a line end, and the lines of the
  // listing after the last one written, are changes too. Returns them all.
  RecordedChanges finish();

 private:
  // The line of the old text at `offset`, its line end included; empty at
  // the end. Valid until the next call.
  std::string_view oldLineAt(std::uint64_t offset);
  struct OldLine {
    std::uint64_t start;
    std::size_t size;
  };
  // Old line number oldLine_ + `index`, when the old text has it.
  std::optional<OldLine> pendingOldLine(std::uint64_t index);
  // The new line `head` + `tail`, line end included.
  void newLine(std::string_view head, std::string_view tail);
  // The old line at oldPos_, `oldSize` bytes, goes with a new line of `newSize`.
  void sameLine(std::size_t oldSize, std::size_t newSize);
  // Records the pending change, if any: `removed` old lines from oldPos_ that
  // end at `removedEnd`, and the new lines since the last same line.
  void settle(std::uint64_t removed, std::uint64_t removedEnd);

  const platform::LineReader& listing_;
  std::deque<TextChange> changes_;
  std::uint64_t oldPos_ = 0;   // where the next old line begins
  std::uint64_t oldLine_ = 0;  // its number
  std::uint64_t newPos_ = 0;   // where the next new line begins
  // The new lines written since the last one that went with an old line.
  std::uint64_t added_ = 0;
  std::uint64_t addedFrom_ = 0;
  // The starts of the last three old lines kept, since the last change.
  std::uint64_t kept_[3] = {};
  std::uint64_t keptCount_ = 0;
  // The starts of the old lines oldLine_ + ringBase_ on, as far as looked
  // for; scanned_ lines from oldLine_ on, up to scanTo_.
  std::deque<OldLine> starts_;
  std::uint64_t ringBase_ = 0;
  std::uint64_t scanned_ = 0;
  std::uint64_t scanTo_ = 0;
  std::string partial_;  // text written after the last line end
  // Bytes of the old text read back, from `windowFrom_`.
  std::string window_;
  std::uint64_t windowFrom_ = 0;
  bool windowAtEnd_ = false;  // the window reaches the end of the listing
};

// Shows `recorded`, the changes between `oldText` (the listing) and
// `newText` (what was written), both read by position, to `showLine` line by
// line: the old and the new text's name (both `name`), then the hunks;
// nothing when there is no change. Returns whether there was one.
bool showRecordedChanges(const RecordedChanges& recorded, platform::ByteSource& oldText,
                         platform::ByteSource& newText, std::string_view name,
                         const std::function<void(const DiffLine&)>& showLine);

}  // namespace picdims
