#include "run/dry_run.h"

#include <tuple>

#include "platform/unnamed_file.h"
#include "run/listing_diff.h"

namespace picdims {

platform::FileDescriptor DryRun::openWorkFile(int listingFd) {
  std::ignore = listing_.close();
  std::ignore = work_.close();
  platform::FileDescriptor work = platform::createUnnamedFile();
  if (work.isOpen()) {
    listing_ = platform::duplicateDescriptor(listingFd);
    work_ = platform::duplicateDescriptor(work.get());
  }
  if (!listing_.isOpen() || !work_.isOpen()) {
    return platform::FileDescriptor();
  }
  return work;
}

void DryRun::showChanges(Reporter& reporter, const std::string& listName) {
  if (listing_.isOpen() && work_.isOpen()) {
    platform::FdPositionalSource before(listing_.get());
    platform::FdPositionalSource after(work_.get());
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
  std::ignore = listing_.close();
  std::ignore = work_.close();
}

}  // namespace picdims
