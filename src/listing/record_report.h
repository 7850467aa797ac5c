// What the record loop tells of each picture entry: that its picture was not
// probed, or the changes made to its tags. Whoever shows or logs the lines
// implements it; the loop itself never writes text.
#pragma once

#include <string_view>
#include <vector>

#include "image/picture_kinds.h"
#include "listing/tag_scanner.h"

namespace picdims {

class RecordReport {
 public:
  // The entry's picture was not probed, for `outcome`.
  virtual void entrySkipped(std::string_view reportName, ProbeOutcome outcome) = 0;
  // The entry's tag changes, in order.
  virtual void entryChanges(std::string_view reportName, const std::vector<TagChange>& changes) = 0;

 protected:
  ~RecordReport() = default;
};

}  // namespace picdims
