// A run that changes nothing: each listing's new text goes to an unnamed file
// outside the area instead of a work file beside the listing, and where a
// real run would replace the listing, the changes are shown as a unified
// diff instead. Holds the listing and that file from the one to the other.
#pragma once

#include <string>

#include "platform/byte_stream.h"
#include "run/reporter.h"

namespace picdims {

class DryRun {
 public:
  // A file for the new text of the listing open as `listingFd`; the two are
  // kept for showChanges() until the next call. Closed on failure.
  platform::FileDescriptor openWorkFile(int listingFd);

  // Shows on the screen how the new text differs from the listing, whose
  // name in messages is `listName`: "--- NAME", "+++ NAME (new)" and the
  // hunks. Lets go of both files.
  void showChanges(Reporter& reporter, const std::string& listName);

 private:
  platform::FileDescriptor listing_;
  platform::FileDescriptor work_;
};

}  // namespace picdims
