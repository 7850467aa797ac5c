// A run that changes nothing: each listing's new text goes to an unnamed file
// outside the area instead of a work file beside the listing, and where a
// real run would replace the listing, the changes are shown as a unified
// diff instead.
#pragma once

#include <string>

#include "run/reporter.h"

namespace picdims {

class DryRun {
 public:
  // Shows on the screen how the new text in `workFd` differs from the
  // listing open as `listingFd`, whose name in messages is `listName`:
  // "--- NAME", "+++ NAME (new)" and the hunks. Both are read by position;
  // neither is closed.
  void showChanges(Reporter& reporter, const std::string& listName, int listingFd, int workFd);
};

}  // namespace picdims
