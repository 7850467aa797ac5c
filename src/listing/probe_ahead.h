// Probes the pictures of a listing ahead of the record loop, on threads of its
// own: one reads the listing and names every picture an entry could ask for,
// the others open and read them. The loop then mostly finds its picture
// probed already, and the pictures' system calls overlap its text work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "image/image_probe.h"
#include "image/picture_kinds.h"
#include "listing/listing_settings.h"
#include "platform/directory_names.h"

namespace picdims {

// How the pictures of a listing are to be probed ahead, once the record loop
// meets its first picture entry.
struct ProbeAheadPlan {
  int listingFd;
  unsigned workers;
  std::size_t batchSize = 32;
  std::size_t window = 16;
};

class ProbeAhead {
 public:
  // Reads the listing through `listingFd` from `start`, the start of a line,
  // by position, so that the record loop's own reading of the descriptor is
  // not disturbed. `workers` threads probe the pictures in `folder`, the
  // disk directory, as the record loop would, without regard to case; a
  // batch of pictures at a time, at most `window` batches ahead. Where no
  // thread can be started, nothing is probed ahead.
  ProbeAhead(int listingFd, std::uint64_t start, const ListingSettings& settings,
             std::shared_ptr<const platform::PictureFolder> folder, unsigned workers,
             std::size_t batchSize = 32, std::size_t window = 16);
  // Stops the threads and waits for them; pictures not yet probed are not.
  ~ProbeAhead();
  ProbeAhead(const ProbeAhead&) = delete;
  ProbeAhead& operator=(const ProbeAhead&) = delete;

  // The result of probing picture `fileName` of the disk directory as `kind`,
  // when the listing named it ahead; waits for it while it is being probed.
  // Nothing when the listing ahead did not name it: the caller then probes
  // itself.
  // Pictures named before it and not asked for are passed over. Called from
  // one thread only.
  std::optional<ProbeResult> take(std::string_view fileName, PictureKind kind);

  // The cores this process may run on (at least one).
  static unsigned usableCores();
  // How many probing threads suit the cores there are: one a core, at least
  // one and at most four. Their waits on the disk overlap, so even two cores
  // gain from two of them; beyond four, the naming thread is the bound.
  static unsigned suitableWorkers();

 private:
  struct Picture {
    std::string name;  // in the disk directory
    PictureKind kind;
    ProbeResult result;
  };
  // Pictures in listing order, probed together: threads hand over batches,
  // not single pictures, so that they seldom have to wake each other.
  struct Batch {
    std::vector<Picture> pictures;
    bool done = false;
  };

  void nameAhead(int listingFd, std::uint64_t start);
  void probeAhead();
  void stopAndJoin();
  // Hands a named batch to the workers; false once stopped.
  bool publish(std::shared_ptr<Batch> batch);

  const ListingSettings settings_;
  const std::shared_ptr<const platform::PictureFolder> folder_;
  const std::size_t batchSize_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable named_;               // a batch was named, or the naming ended, or stop
  std::condition_variable probed_;              // a batch was probed
  std::condition_variable room_;                // the window has room again, or stop
  std::deque<std::shared_ptr<Batch>> waiting_;  // named and not yet taken by take()
  std::deque<std::shared_ptr<Batch>> toProbe_;  // named and not yet taken by a worker
  bool namingEnded_ = false;
  std::atomic<bool> stop_ = false;  // set under the mutex; the naming thread also looks without
  std::vector<std::thread> threads_;
  // The batch take() reads, and where it stands in it; touched by take() only.
  std::shared_ptr<Batch> current_;
  std::size_t next_ = 0;
};

}  // namespace picdims
