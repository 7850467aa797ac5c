// Runs the record loop over a listing held in memory, as a run does with a
// listing on disk, and keeps what it writes, what it shows and how often it
// looks for the Escape key.
#pragma once

#include <fcntl.h>

#include <filesystem>
#include <optional>
#include <string>

#include "listing/record_loop.h"
#include "platform/byte_stream.h"
#include "platform/line_file.h"
#include "run/reporter.h"
#include "run/run_options.h"
#include "support/temp_dir.h"

namespace picdims::testing {

struct LoopRun {
  std::string work, screen;
  long long count = 0;
  int polls = 0;
};

// How pictures are probed ahead of the loop, when they are.
struct ProbedAhead {
  unsigned workers;
  std::size_t batchSize;
  std::size_t window;
};

// With `ahead`, the pictures are probed ahead on threads, which read the
// listing from a file of their own: `listingCopy`, written for them.
inline LoopRun runLoopOver(const std::string& listing, RunOptions options,
                           const std::optional<ProbedAhead>& ahead = std::nullopt,
                           const std::filesystem::path& listingCopy = {}) {
  platform::MemorySource source(listing);
  platform::LineReader reader(source);
  platform::StringSink workSink;
  platform::LineWriter work(workSink);
  platform::StringSink screen;
  LoopRun result;
  {
    Reporter reporter(screen, options);
    const auto poll = [&] { ++result.polls; };
    if (ahead) {
      writeFile(listingCopy, listing);
      const platform::FileDescriptor fd(::open(listingCopy.c_str(), O_RDONLY | O_CLOEXEC));
      const ProbeAheadPlan plan{fd.get(), ahead->workers, ahead->batchSize, ahead->window};
      result.count = runRecordLoop(reader, work, options, reporter, poll, plan);
    } else {
      result.count = runRecordLoop(reader, work, options, reporter, poll);
    }
  }
  work.flush();
  result.work = workSink.text();
  result.screen = screen.text();
  return result;
}

}  // namespace picdims::testing
