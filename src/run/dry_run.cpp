#include "run/dry_run.h"

#include "platform/byte_stream.h"
#include "platform/file_ops.h"
#include "run/listing_diff.h"

namespace picdims {

void DryRunWork::write(std::string_view bytes) {
  if (lost_) {
    return;
  }
  try {
    platform::FdSink(fd_.get()).write(bytes);
    size_ += bytes.size();
    return;
  } catch (const platform::IoError&) {
  }
  // No room (or a write error) in the temporary folder: what was written
  // whole goes on in memory; part of `bytes` may have reached the file and is
  // left behind with it.
  if (!inMemory_) {
    inMemory_ = true;
    fd_ = platform::copyIntoMemory(fd_.get(), size_);
    if (fd_.isOpen()) {
      write(bytes);
      return;
    }
  }
  lost_ = true;
  std::ignore = fd_.close();
}

void DryRun::showChanges(Reporter& reporter, const std::string& listName,
                         const RecordedChanges& changes, int listingFd, const DryRunWork& work) {
  if (!work.isWhole()) {
    reporter.screenLine(RunNote{RunMessage::changesNotKept, listName});
    reporter.flushScreen();
    return;
  }
  platform::FdPositionalSource before(listingFd);
  platform::FdPositionalSource after(work.fd());
  try {
    if (showRecordedChanges(changes, before, after, listName,
                            [&reporter](const DiffLine& line) { reporter.diffLine(line); })) {
      reporter.screenLine();
    }
  } catch (const platform::IoError&) {
    reporter.screenLine(RunNote{RunMessage::changesNotShown, listName});
  }
  reporter.flushScreen();
}

}  // namespace picdims
