#include "listing/probe_ahead.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <system_error>

#include "listing/listing_format.h"
#include "listing/picture_entry.h"
#include "platform/byte_stream.h"
#include "platform/line_file.h"

namespace picdims {

namespace {

// A batch not yet full is handed over after this many lines without a picture.
constexpr std::size_t kLinesBeforeHandOver = 4096;

// Ends the naming when the record loop no longer waits for it.
struct Stopped {};

// Takes the lines the listing format hands over, and keeps none.
class DiscardingSink : public platform::ByteSink {
 public:
  void write(std::string_view) override {}
};

}  // namespace

unsigned ProbeAhead::usableCores() {
  // The affinity mask, not the cores of the machine: a run confined to two
  // cores (taskset, a container's CPU set) has two to share.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    return std::max(CPU_COUNT(&cores), 1);
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

unsigned ProbeAhead::suitableWorkers() {
  return std::clamp(usableCores(), 1u, 4u);
}

ProbeAhead::ProbeAhead(int listingFd, std::uint64_t start, const ListingSettings& settings,
                       std::shared_ptr<const platform::PictureFolder> folder, unsigned workers,
                       std::size_t batchSize, std::size_t window)
    : settings_(settings),
      folder_(std::move(folder)),
      batchSize_(std::max<std::size_t>(batchSize, 1)),
      window_(std::max<std::size_t>(window, 1)) {
  const unsigned probers = std::max(workers, 1u);
  threads_.reserve(probers + 1);  // so that only starting a thread can fail below
  // Signals belong to the main thread, whose handlers give the terminal back.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    threads_.emplace_back([this, listingFd, start] { nameAhead(listingFd, start); });
    for (unsigned i = 0; i < probers; ++i) {
      threads_.emplace_back([this] { probeAhead(); });
    }
  } catch (const std::system_error&) {
    // No threads to be had: nothing is probed ahead, and take() says so.
    stopAndJoin();
    const std::lock_guard lock(mutex_);
    waiting_.clear();
    toProbe_.clear();
    namingEnded_ = true;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ProbeAhead::~ProbeAhead() { stopAndJoin(); }

void ProbeAhead::stopAndJoin() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
  named_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

bool ProbeAhead::publish(std::shared_ptr<Batch> batch) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return stop_ || waiting_.size() < window_; });
  if (stop_) {
    return false;
  }
  waiting_.push_back(batch);
  toProbe_.push_back(std::move(batch));
  lock.unlock();
  named_.notify_all();
  return true;
}

void ProbeAhead::nameAhead(int listingFd, std::uint64_t start) {
  try {
    platform::FdPositionalSource source(listingFd, start);
    platform::LineReader lines(source);
    // Only the start of a line can name a picture: a line of megabytes is
    // not held whole here as well as in the record loop.
    lines.cutLongLines();
    DiscardingSink nowhere;
    platform::LineWriter shortLines(nowhere);
    const std::unique_ptr<ListingFormat> format = openListingFormat(lines, shortLines, settings_);
    auto batch = std::make_shared<Batch>();
    // Stops the reading between two lines once the loop no longer waits; and
    // hands over a batch that has waited many lines for its next picture,
    // so that the loop is not kept waiting on a long record for it.
    std::size_t linesSincePicture = 0;
    const auto pollStop = [&] {
      if (stop_.load(std::memory_order_relaxed)) {
        throw Stopped();
      }
      if (!batch->pictures.empty() && ++linesSincePicture >= kLinesBeforeHandOver) {
        if (!publish(std::move(batch))) {
          throw Stopped();
        }
        batch = std::make_shared<Batch>();
      }
    };
    // Every entry is named: the loop asks for a part of them, in the same
    // order.
    while (const std::optional<FoundEntry> entry = format->nextEntry(pollStop)) {
      if (!leavesDiskDirectory(entry->fileName)) {
        linesSincePicture = 0;
        Picture& picture = batch->pictures.emplace_back();
        picture.name.assign(entry->fileName);
        picture.kind = entry->kind;
        if (batch->pictures.size() == batchSize_) {
          if (!publish(std::move(batch))) {
            return;
          }
          batch = std::make_shared<Batch>();
        }
      }
      format->passEntry();
    }
    if (!batch->pictures.empty() && !publish(std::move(batch))) {
      return;
    }
  } catch (const Stopped&) {
    return;
  } catch (...) {
    // A listing that cannot be read here is the record loop's to report.
  }
  {
    const std::lock_guard lock(mutex_);
    namingEnded_ = true;
  }
  named_.notify_all();
}

void ProbeAhead::probeAhead() {
  for (;;) {
    std::shared_ptr<Batch> batch;
    {
      std::unique_lock lock(mutex_);
      named_.wait(lock, [this] { return stop_ || !toProbe_.empty() || namingEnded_; });
      if (stop_ || toProbe_.empty()) {
        return;
      }
      batch = std::move(toProbe_.front());
      toProbe_.pop_front();
    }
    for (Picture& picture : batch->pictures) {
      picture.result = probeImage(*folder_, picture.name.c_str(), picture.kind);
    }
    {
      const std::lock_guard lock(mutex_);
      batch->done = true;
    }
    probed_.notify_all();
  }
}

std::optional<ProbeResult> ProbeAhead::take(std::string_view fileName, PictureKind kind) {
  for (;;) {
    if (current_) {
      while (next_ < current_->pictures.size()) {
        Picture& picture = current_->pictures[next_++];
        if (picture.name == fileName && picture.kind == kind) {
          return std::move(picture.result);
        }
      }
      current_.reset();
    }
    std::unique_lock lock(mutex_);
    named_.wait(lock, [this] { return !waiting_.empty() || namingEnded_; });
    if (waiting_.empty()) {
      return std::nullopt;
    }
    std::shared_ptr<Batch> batch = std::move(waiting_.front());
    waiting_.pop_front();
    room_.notify_one();
    probed_.wait(lock, [&batch] { return batch->done; });
    current_ = std::move(batch);
    next_ = 0;
  }
}

}  // namespace picdims
