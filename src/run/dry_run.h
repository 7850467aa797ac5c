// A run that changes nothing: each listing's new text goes to an unnamed file
// outside the area instead of a work file beside the listing, and where a
// real run would replace the listing, the changes are shown as a unified
// diff instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"
#include "run/listing_diff.h"
#include "run/reporter.h"

namespace picdims {

// The new text of one listing in a dry run: in an unnamed file of the
// temporary folder, and in memory from the first write that file has no
// room for (a full /tmp) on. Writing never fails: text that cannot be held
// even in memory is let go, and the listing's changes are then not shown.
class DryRunWork : public platform::ByteSink {
 public:
  DryRunWork() = default;
  explicit DryRunWork(platform::FileDescriptor fd) : fd_(std::move(fd)) {}

  bool isOpen() const { return fd_.isOpen(); }
  int fd() const { return fd_.get(); }
  // Whether every byte written is held.
  bool isWhole() const { return !lost_; }

  void write(std::string_view bytes) override;

 private:
  platform::FileDescriptor fd_;
  std::uint64_t size_ = 0;  // the bytes written whole
  bool inMemory_ = false;
  bool lost_ = false;
};

class DryRun {
 public:
  // Shows on the screen the changes recorded as the new text in `work` was
  // written from the listing open as `listingFd`, whose name in messages is
  // `listName`: "--- NAME", "+++ NAME (new)" and the hunks, each line of the
  // texts with its own line end; or a line that says they cannot be shown
  // when `work` could not hold all of the text. Both are read by position;
  // neither is closed.
  void showChanges(Reporter& reporter, const std::string& listName,
                   const RecordedChanges& changes, int listingFd, const DryRunWork& work);
};

}  // namespace picdims
