#include "run/dry_run.h"

#include "platform/byte_stream.h"
#include "run/listing_diff.h"

namespace picdims {

void DryRun::showChanges(Reporter& reporter, const std::string& listName, int listingFd,
                         int workFd) {
  platform::FdPositionalSource before(listingFd);
  platform::FdPositionalSource after(workFd);
  try {
    if (showTextDiff(before, after, listName,
                     [&reporter](const DiffLine& line) { reporter.diffLine(line); })) {
      reporter.screenLine();
    }
  } catch (const platform::IoError&) {
    reporter.screenLine(RunNote{RunMessage::changesNotShown, listName});
  }
  reporter.flushScreen();
}

}  // namespace picdims
