// Processes one listing from its first line to its end: picture entries of the
// enabled kinds are probed, their old tags removed and the new tag placed;
// every other line goes through to the work file. Throws IoError when the
// listing cannot be read or the work file written.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>

#include "listing/probe_ahead.h"
#include "platform/directory_names.h"
#include "platform/line_file.h"
#include "run/reporter.h"
#include "run/run_options.h"

namespace picdims {

// Called at the top of every pass; ends the run itself on Escape. Refers to
// the caller's function object, which must outlive the call it is passed to.
class AbortPoll {
 public:
  template <typename Poll>
    requires(std::invocable<Poll&> && !std::same_as<std::remove_cvref_t<Poll>, AbortPoll>)
  AbortPoll(Poll&& poll)  // NOLINT(google-explicit-constructor): passed as a plain lambda
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(poll)))),
        call_([](void* object) { (*static_cast<std::remove_reference_t<Poll>*>(object))(); }) {}
  void operator()() const { call_(object_); }

 private:
  void* object_;
  void (*call_)(void*);
};

// With `probeAhead`, the pictures from the first picture entry on are probed
// ahead, and taken from those probes where they were found. With
// `pictureFolders`, the disk directory is opened and read as kept there for
// the run; without, once for this listing.
void runRecordLoop(platform::LineReader& listing, platform::LineWriter& work,
                   const RunOptions& options, Reporter& reporter, long long& modificationCount,
                   const AbortPoll& pollAbortKey, const ProbeAheadPlan* probeAhead = nullptr,
                   platform::DirectoryNames* pictureFolders = nullptr);

}  // namespace picdims
