#include "run/listing_diff.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace picdims {

namespace {

// A written line that is not the next line of the listing is looked for this
// many lines on: the lines before it were left out.
constexpr std::uint64_t kLinesLookedAhead = 8;
constexpr std::uint64_t kContext = 3;
// The listing and the new text are read back this many bytes at a time, or
// more for a longer line.
constexpr std::size_t kReadBlock = 16 * 1024;

// Reads the lines of a text from a given byte on, a block at a time.
class LineCursor {
 public:
  explicit LineCursor(platform::ByteSource& source) : source_(source) {}

  void seek(std::uint64_t offset) {
    if (offset >= from_ && offset - from_ <= bytes_.size()) {
      at_ = static_cast<std::size_t>(offset - from_);
      return;
    }
    from_ = offset;
    bytes_.clear();
    at_ = 0;
    ended_ = false;
  }

  // The next line, its line end included; the text must hold it.
  std::string_view next() {
    for (;;) {
      const std::string_view rest = std::string_view(bytes_).substr(at_);
      const std::size_t lf = rest.find('\n');
      if (lf != std::string_view::npos) {
        at_ += lf + 1;
        return rest.substr(0, lf + 1);
      }
      if (ended_) {
        if (rest.empty()) {
          throw platform::SourceShrankError();
        }
        at_ = bytes_.size();
        return rest;
      }
      // The rest moves to the front, and at least a block follows it.
      bytes_.erase(0, at_);
      from_ += at_;
      at_ = 0;
      const std::size_t kept = bytes_.size();
      const std::size_t want = std::max(kReadBlock, kept);
      bytes_.resize(kept + want);
      const std::size_t got = source_.readAt(bytes_.data() + kept, want, from_ + kept);
      bytes_.resize(kept + got);
      ended_ = got < want;
    }
  }

 private:
  platform::ByteSource& source_;
  std::string bytes_;
  std::uint64_t from_ = 0;  // where bytes_ stand in the text
  std::size_t at_ = 0;
  bool ended_ = false;
};

// Shows `line`, as read with its line end, as a line of `kind`.
void showTextLine(DiffLineKind kind, std::string_view line,
                  const std::function<void(const DiffLine&)>& showLine) {
  DiffLine shown{kind, line};
  if (line.ends_with("\r\n")) {
    shown.text.remove_suffix(2);
    shown.lineEnd = line.substr(line.size() - 2);
  } else if (line.ends_with('\n')) {
    shown.text.remove_suffix(1);
    shown.lineEnd = line.substr(line.size() - 1);
  }
  showLine(shown);
  if (shown.lineEnd.empty()) {
    showLine({DiffLineKind::noLineEnd});
  }
}

}  // namespace

ChangeRecorder::ChangeRecorder(const platform::LineReader& listing) : listing_(listing) {}

std::string_view ChangeRecorder::oldLineAt(std::uint64_t offset) {
  const std::string_view held = listing_.heldRest(offset);
  if (held.data() != nullptr) {
    const std::size_t lf = held.find('\n');
    if (lf != std::string_view::npos) {
      return held.substr(0, lf + 1);
    }
  }
  for (;;) {
    std::size_t have = 0;
    if (offset >= windowFrom_ && offset - windowFrom_ <= window_.size()) {
      const std::string_view rest = std::string_view(window_).substr(offset - windowFrom_);
      const std::size_t lf = rest.find('\n');
      if (lf != std::string_view::npos) {
        return rest.substr(0, lf + 1);
      }
      if (windowAtEnd_) {
        return rest;
      }
      have = rest.size();
    }
    // Read from the line's start on, twice as much as was there when a long
    // line did not fit.
    const std::size_t want = std::max(kReadBlock, 2 * have);
    window_.resize(want);
    const std::size_t got = listing_.readBack(window_.data(), want, offset);
    window_.resize(got);
    windowFrom_ = offset;
    windowAtEnd_ = got < want;
  }
}

void ChangeRecorder::line(std::string_view line, std::string_view lineEnd) {
  if (!partial_.empty()) {
    partial_.append(line);
    partial_.append(lineEnd);
    std::string whole;
    whole.swap(partial_);
    newLine(whole, {});
    return;
  }
  // Most lines go out as the very bytes the listing's reader handed out for
  // the next line: no comparison is needed.
  if (const std::optional<std::uint64_t> at = listing_.heldOffsetOf(line);
      at && *at == oldPos_ && lineEnd.ends_with('\n')) {
    const std::string_view after = listing_.held(oldPos_ + line.size(), lineEnd.size());
    if (after.data() != nullptr && after == lineEnd) {
      sameLine(line.size() + lineEnd.size(), line.size() + lineEnd.size());
      return;
    }
  }
  newLine(line, lineEnd);
}

void ChangeRecorder::text(std::string_view text) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      partial_.append(text);
      return;
    }
    const std::string_view line = text.substr(0, lf + 1);
    if (partial_.empty()) {
      // The reader's own bytes of the next line, its line end included.
      if (const std::optional<std::uint64_t> at = listing_.heldOffsetOf(line);
          at && *at == oldPos_) {
        sameLine(line.size(), line.size());
      } else {
        newLine(line, {});
      }
    } else {
      partial_.append(line);
      std::string whole;
      whole.swap(partial_);
      newLine(whole, {});
    }
    text.remove_prefix(lf + 1);
  }
}

std::optional<ChangeRecorder::OldLine> ChangeRecorder::pendingOldLine(std::uint64_t index) {
  while (scanned_ <= index) {
    const std::string_view old = oldLineAt(scanTo_);
    if (old.empty()) {
      return std::nullopt;
    }
    starts_.push_back({scanTo_, old.size()});
    scanTo_ += old.size();
    ++scanned_;
  }
  return starts_[static_cast<std::size_t>(index - ringBase_)];
}

void ChangeRecorder::newLine(std::string_view head, std::string_view tail) {
  const std::size_t size = head.size() + tail.size();
  const auto isOld = [&](std::string_view old) {
    return old.size() == size && old.starts_with(head) && old.ends_with(tail);
  };
  if (added_ == 0) {
    const std::string_view old = oldLineAt(oldPos_);
    if (!old.empty() && isOld(old)) {
      sameLine(old.size(), size);
      return;
    }
  }
  // The line is looked for among the old lines not yet gone with, near as
  // many on as new lines are waiting: lines changed in place keep the two
  // texts in step, lines left out or added move them a few lines apart. The
  // fewer old lines it leaves out, the better.
  const std::uint64_t low = added_ > kLinesLookedAhead ? added_ - kLinesLookedAhead : 0;
  while (ringBase_ < low && !starts_.empty()) {
    starts_.pop_front();
    ++ringBase_;
  }
  for (std::uint64_t index = std::max(low, ringBase_); index <= added_ + kLinesLookedAhead;
       ++index) {
    const std::optional<OldLine> old = pendingOldLine(index);
    if (!old) {
      break;
    }
    if (isOld(oldLineAt(old->start))) {
      settle(index, old->start);
      sameLine(old->size, size);
      return;
    }
  }
  if (added_ == 0) {
    addedFrom_ = newPos_;
  }
  ++added_;
  newPos_ += size;
}

void ChangeRecorder::sameLine(std::size_t oldSize, std::size_t newSize) {
  settle(0, oldPos_);
  kept_[keptCount_ % 3] = oldPos_;
  ++keptCount_;
  oldPos_ += oldSize;
  ++oldLine_;
  newPos_ += newSize;
  if (scanned_ > 0) {
    starts_.clear();
    ringBase_ = 0;
    scanned_ = 0;
  }
  scanTo_ = oldPos_;
}

void ChangeRecorder::settle(std::uint64_t removed, std::uint64_t removedEnd) {
  if (removed == 0 && added_ == 0) {
    return;
  }
  const std::uint64_t lead = std::min(kContext, keptCount_);
  changes_.push_back({oldLine_, oldPos_, added_ > 0 ? addedFrom_ : newPos_,
                      lead == 0 ? oldPos_ : kept_[(keptCount_ - lead) % 3], removed, added_});
  oldLine_ += removed;
  oldPos_ = removedEnd;
  added_ = 0;
  keptCount_ = 0;
}

RecordedChanges ChangeRecorder::finish() {
  if (!partial_.empty()) {
    std::string whole;
    whole.swap(partial_);
    newLine(whole, {});
  }
  // The listing's lines after the last one written were left out.
  std::uint64_t at = oldPos_;
  std::uint64_t left = 0;
  for (std::string_view old; !(old = oldLineAt(at)).empty(); at += old.size()) {
    ++left;
  }
  settle(left, at);
  window_ = {};
  return {std::move(changes_), oldLine_};
}

bool showRecordedChanges(const RecordedChanges& recorded, platform::ByteSource& oldText,
                         platform::ByteSource& newText, std::string_view name,
                         const std::function<void(const DiffLine&)>& showLine) {
  const std::deque<TextChange>& changes = recorded.changes;
  if (changes.empty()) {
    return false;
  }
  showLine({DiffLineKind::oldName, name});
  showLine({DiffLineKind::newName, name});
  LineCursor oldLines(oldText), newLines(newText);
  const auto showOld = [&](DiffLineKind kind, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
      showTextLine(kind, oldLines.next(), showLine);
    }
  };
  const auto endOf = [](const TextChange& change) { return change.oldLine + change.removed; };
  std::int64_t shift = 0;  // new line numbers less old ones, before the hunk
  for (std::size_t first = 0; first < changes.size();) {
    // Changes that fewer than 2 * kContext + 1 unchanged lines apart share a hunk.
    std::size_t last = first;
    std::int64_t grows = static_cast<std::int64_t>(changes[first].added - changes[first].removed);
    while (last + 1 < changes.size() &&
           changes[last + 1].oldLine - endOf(changes[last]) <= 2 * kContext) {
      ++last;
      grows += static_cast<std::int64_t>(changes[last].added - changes[last].removed);
    }
    const std::uint64_t before = first > 0 ? endOf(changes[first - 1]) : 0;
    const std::uint64_t lead = std::min(kContext, changes[first].oldLine - before);
    const std::uint64_t after =
        last + 1 < changes.size() ? changes[last + 1].oldLine : recorded.oldLineCount;
    const std::uint64_t trail = std::min(kContext, after - endOf(changes[last]));
    const std::uint64_t oldFrom = changes[first].oldLine - lead;
    const std::uint64_t oldCount = endOf(changes[last]) + trail - oldFrom;
    DiffLine start{DiffLineKind::hunkStart};
    start.oldFrom = oldFrom;
    start.oldCount = oldCount;
    start.newFrom = static_cast<std::size_t>(static_cast<std::int64_t>(oldFrom) + shift);
    start.newCount = static_cast<std::size_t>(static_cast<std::int64_t>(oldCount) + grows);
    showLine(start);
    oldLines.seek(lead > 0 ? changes[first].leadOffset : changes[first].oldOffset);
    showOld(DiffLineKind::same, lead);
    for (std::size_t k = first; k <= last; ++k) {
      const TextChange& change = changes[k];
      showOld(DiffLineKind::removed, change.removed);
      newLines.seek(change.newOffset);
      for (std::uint64_t i = 0; i < change.added; ++i) {
        showTextLine(DiffLineKind::added, newLines.next(), showLine);
      }
      const std::uint64_t kept = (k < last ? changes[k + 1].oldLine : endOf(change) + trail);
      showOld(DiffLineKind::same, kept - endOf(change));
    }
    shift += grows;
    first = last + 1;
  }
  return true;
}

}  // namespace picdims
