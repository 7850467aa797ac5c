#include "run/run_driver.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <tuple>

#include "listing/listing_format.h"
#include "listing/probe_ahead.h"
#include "listing/record_loop.h"
#include "platform/byte_stream.h"
#include "platform/directory_names.h"
#include "platform/file_ops.h"
#include "platform/key_input.h"
#include "platform/line_file.h"
#include "platform/terminal.h"
#include "run/dry_run.h"
#include "run/listing_diff.h"
#include "run/reporter.h"
#include "run/run_options.h"

namespace picdims {

namespace {

// The settings a listing is read with: a format that keeps its pictures
// beside the listing finds them in the listing's folder when no disk
// directory is given.
ListingSettings jobSettings(const RunOptions& options) {
  ListingSettings settings = options;
  const ListingFormatRow* format = findListingFormat(options.listingFormat);
  if (options.diskDir.empty() && format != nullptr && format->picturesBesideListing) {
    const std::size_t slash = options.fileListPath.rfind('/');
    settings.diskDirPath = slash == std::string::npos ? std::string()
                           : slash == 0               ? std::string("/")
                                                      : options.fileListPath.substr(0, slash);
  }
  return settings;
}

constexpr int kEscape = 27;
// From this size on (some two thousand entries) a listing's pictures are
// probed ahead; below it the threads would cost more than they save.
constexpr std::uint64_t kProbeAheadFrom = 256 * 1024;

// Ends the run from deep inside a listing job; caught only by runProgram.
struct RunEnded {
  int exitStatus;
};

// A read of the listing failed: the job ends, and with it the run.
struct ListingReadFailed {};
// A write of the work file failed: the job ends, and with it the run.
struct WorkWriteFailed {};

// The listing's bytes for the record loop; a failed read is a ListingReadFailed.
class ListingSource : public platform::ByteSource {
 public:
  explicit ListingSource(int fd) : file_(fd) {}
  std::size_t read(char* buffer, std::size_t size) override {
    try {
      return file_.read(buffer, size);
    } catch (const platform::IoError&) {
      throw ListingReadFailed{};
    }
  }
  std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset) override {
    try {
      return file_.readAt(buffer, size, offset);
    } catch (const platform::IoError&) {
      throw ListingReadFailed{};
    }
  }

 private:
  platform::FdSource file_;
};

// The work file's bytes; a failed write is a WorkWriteFailed. `firstWrite`
// is done right before the first bytes are written.
class WorkSink : public platform::ByteSink {
 public:
  WorkSink(int fd, std::function<void()> firstWrite)
      : file_(fd), firstWrite_(std::move(firstWrite)) {}
  void write(std::string_view bytes) override {
    if (written_ == 0 && firstWrite_) {
      firstWrite_();
    }
    try {
      file_.write(bytes);
    } catch (const platform::IoError&) {
      throw WorkWriteFailed{};
    }
    // A long work file is on its way to disk as it is written, so that the
    // flush at its end waits for little more than its last stretch.
    written_ += bytes.size();
    if (written_ - flushingTo_ >= kFlushStretch) {
      platform::startFlushing(file_.fd(), flushingTo_, written_ - flushingTo_);
      flushingTo_ = written_;
    }
  }

 private:
  static constexpr std::uint64_t kFlushStretch = 1024 * 1024;
  platform::FdSink file_;
  std::function<void()> firstWrite_;
  std::uint64_t written_ = 0;
  std::uint64_t flushingTo_ = 0;
};

// The backup copy of a listing job, made before the job and named only
// right before the listing is replaced: a job that ends in any other way
// (nothing changed, an error, an abort, another writer) leaves a backup that
// stands as it was, and where none stands the copy takes the name then,
// also when a signal ends the run.
class BackupCopy {
 public:
  BackupCopy() = default;
  explicit BackupCopy(platform::NewFile copy) : copy_(std::move(copy)) {
    copy_.keepWhereFreeOnSignal();
    // A copy that takes its name however the job ends goes out to disk at
    // once, while the job goes on.
    if (copy_.isNameFree()) {
      startFlushing();
    }
  }
  BackupCopy(BackupCopy&&) = default;
  BackupCopy& operator=(BackupCopy&&) = default;
  ~BackupCopy() { std::ignore = copy_.keepWhereFree(); }

  // Starts writing the copy out to disk, once: a copy that is named only if
  // the listing is replaced, once the listing's first change is written.
  void startFlushing() {
    if (!flushing_ && copy_.isOpen()) {
      platform::startFlushing(copy_.fd());
      flushing_ = true;
    }
  }
  // Flushes the copy to disk, so that naming it later does not wait. A copy
  // that cannot be flushed is gone, and cannot take its name.
  void flushToDisk() {
    if (copy_.isOpen() && !copy_.flushToDisk()) {
      copy_ = platform::NewFile();
      lost_ = true;
    }
  }
  // Names the copy, over an older backup; true when there is no copy and
  // none was lost. A copy that cannot be named is gone.
  [[nodiscard]] bool takeName() { return !lost_ && (!copy_.isOpen() || copy_.keep()); }

 private:
  platform::NewFile copy_;
  bool flushing_ = false;
  bool lost_ = false;
};

// The files of one listing job from its opening to its end: the listing,
// locked and with its state at opening, the backup copy, which is settled
// while the lock is still held, and the work file, which has no name on disk
// until it is kept (after an abort or a failed replacement) where the file
// system allows that.
struct OpenJob {
  platform::LockedFile listing;
  BackupCopy backup;
  platform::NewFile work;
  // A dry run's work file instead of `work`: unnamed, outside the area.
  DryRunWork dryRunWork;
  // What a dry run has seen change, as the work file was written.
  RecordedChanges dryRunChanges;

  int workFd() const { return dryRunWork.isOpen() ? dryRunWork.fd() : work.fd(); }
};

class RunDriver {
 public:
  RunDriver(platform::ByteSink& screen, RunOptions& options)
      : options_(options), reporter_(screen, options) {}

  // Returns the exit status.
  int run(const std::vector<std::string>& arguments);

 private:
  int runSteps(std::span<const std::string> arguments);
  void showBanner();
  // Returns the exit status of the input list's part.
  int runInputList();
  void processListing();
  // Returns false when the backup failed and the listing is to be skipped;
  // otherwise `backup` holds the copy of the listing.
  bool makeBackup(const ListingNames& names, const platform::LockedFile& listing,
                  BackupCopy& backup);
  // The listing, the backup copy and the work file, or nothing when the
  // listing or the work file cannot be opened (reported).
  std::optional<OpenJob> openJob(const ListingNames& names,
                                 std::optional<platform::LockedFile> listing, BackupCopy backup);
  // The record loop over the open job; returns the modification count, with
  // the work file written out when the listing is to be replaced. Throws
  // ListingReadFailed, WorkWriteFailed, SourceShrankError (the listing lost
  // bytes meanwhile) or, on Escape, RunEnded.
  long long runJob(OpenJob& job);
  void commitJob(const ListingNames& names, OpenJob& job, long long modificationCount);
  void pollAbortKey();
  [[noreturn]] void abortRun();

  RunOptions& options_;
  Reporter reporter_;
  // Set by --dry-run: nothing is written, the changes are shown instead.
  std::optional<DryRun> dryRun_;
  platform::KeyInput keys_;
  // The disk directories of the run, each read once for all its listings.
  platform::DirectoryNames pictureFolders_;
  const PathExists pathExists_ = [](const std::string& spelling) {
    return platform::pathExists(spelling);
  };
};

void RunDriver::showBanner() {
  reporter_.screenLine();
  reporter_.screenLine(RunNote{RunMessage::title});
  if (dryRun_) {
    reporter_.screenLine(RunNote{RunMessage::dryRunNote});
  }
  reporter_.screenLine();
}

int RunDriver::run(const std::vector<std::string>& allArguments) {
  // --dry-run is never a listing's name, wherever it stands.
  std::vector<std::string> arguments;
  for (const std::string& argument : allArguments) {
    if (argument == "--dry-run") {
      dryRun_.emplace();
    } else {
      arguments.push_back(argument);
    }
  }
  const int status = runSteps(arguments);
  // The log's last lines are written before the status is taken: a failure
  // to write them counts too.
  reporter_.closeLog();
  return std::max(status, reporter_.hasShownFailure() ? int{kListingFailed} : int{kDone});
}

int RunDriver::runSteps(std::span<const std::string> arguments) {
  showBanner();
  if (arguments.size() == 1 && arguments[0] == "--version") {
    return kDone;
  }
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    reporter_.showUsage();
    return kDone;
  }
  const std::string commandLine = joinCommandTail({arguments.begin(), arguments.end()});
  if (commandLine.empty()) {
    reporter_.showUsage();
    return kDone;
  }
  const ParseResult parsed = parseCommandLine(commandLine, options_, pathExists_);
  reporter_.showSurplusWords(parsed.surplusWords);
  if (parsed.outcome == ParseOutcome::showUsage) {
    reporter_.showUsage();
    return kDone;
  }
  if (const std::optional<CommandLineCheck> failed = checkCommandLine(options_)) {
    reporter_.showCheckFailed(*failed);
    return kUnusableCommandLine;
  }
  try {
    if (options_.logging && !dryRun_) {
      const platform::ClockText clock = platform::localClockText();
      reporter_.openLog(clock.date, clock.time);
    }
    if (options_.useInputList) {
      return runInputList();
    }
    processListing();
    reporter_.flushLog();
  } catch (const RunEnded& end) {
    return end.exitStatus;
  }
  return kDone;
}

int RunDriver::runInputList() {
  // Read as it comes and never written: a pipe or a device serves as well as a file.
  platform::FileDescriptor fd = platform::openReadableFile(options_.inputListPath);
  if (!fd.isOpen()) {
    reporter_.screenLine(RunNote{RunMessage::inputListOpenFailed, options_.inputListName});
    return kUnusableCommandLine;
  }
  platform::FdSource source(fd.get());
  platform::LineReader inputList(source);
  std::string line;
  for (;;) {
    // A finished job's lines are on the screen before the wait for the next
    // line of an input list that is a pipe.
    reporter_.flushScreen();
    try {
      if (!inputList.readLine(line)) {
        return kDone;
      }
    } catch (const platform::IoError&) {
      // The lines after the failed read are not known: the run cannot go on
      // as asked.
      reporter_.screenLine(RunNote{RunMessage::inputListReadFailed, options_.inputListName});
      return kUnusableCommandLine;
    }
    if (const std::optional<std::string> accepted = acceptInputListLine(line)) {
      reporter_.showSurplusWords(applyInputListLine(*accepted, options_, pathExists_));
      processListing();
      reporter_.flushLog();
    }
  }
}

bool RunDriver::makeBackup(const ListingNames& names, const platform::LockedFile& listing,
                           BackupCopy& backup) {
  reporter_.screenText(RunNote{RunMessage::backupStarted, names.backup});
  reporter_.logLine(RunNote{RunMessage::backupLogged, names.backup});
  reporter_.flushScreen();
  // A listing written while it is copied fails the backup as a full disk
  // does: the copy may be torn.
  platform::NewFile copy =
      platform::copyOpenFileBeside(listing.fd.get(), names.backupPath, listing.state);
  if (!copy.isOpen()) {
    reporter_.screenLine(RunNote{RunMessage::stepFailed});
    reporter_.screenLine();
    reporter_.reportLine(RunNote{RunMessage::backupFailed, names.backup});
    return false;
  }
  backup = BackupCopy(std::move(copy));
  reporter_.screenLine(RunNote{RunMessage::stepDone});
  reporter_.screenLine();
  return true;
}

void RunDriver::processListing() {
  reporter_.cancelLogIfItIs(options_.fileListPath);
  // A disk directory that is not there (an area on a disk not mounted) is
  // said once, not as a missing picture for every entry; empty is the current one.
  if (!options_.diskDirPath.empty() && !platform::isDirectory(options_.diskDirPath)) {
    reporter_.reportLine(RunNote{RunMessage::diskDirOpenFailed, options_.diskDir});
    return;
  }
  const ListingNames names = deriveListingNames(options_.fileList, options_.fileListPath);
  // The listing is held from before its backup to the end of the job, so
  // that no other run works on it meanwhile.
  std::optional<platform::LockedFile> listing(std::in_place);
  if (platform::openLocked(options_.fileListPath, *listing) != platform::LockOutcome::locked) {
    listing.reset();
  } else {
    // The backup and the work file take their names over whatever stands
    // there: a log under one of them would lose its lines unseen.
    if (options_.backup) {
      reporter_.cancelLogIfItIs(names.backupPath);
    }
    reporter_.cancelLogIfItIs(names.workPath);
  }
  // A listing that cannot be opened, or that another run holds, has no
  // backup made: it is reported when it is opened below.
  BackupCopy backup;
  if (listing && options_.backup && !dryRun_ && !makeBackup(names, *listing, backup)) {
    return;
  }
  reporter_.reportLine(RunNote{RunMessage::processingStarted, options_.fileList, options_.diskDir});
  reporter_.screenLine();
  reporter_.screenLine(RunNote{RunMessage::abortHint});
  reporter_.screenLine();
  reporter_.screenLine(RunNote{RunMessage::working});
  reporter_.screenLine();
  reporter_.flushScreen();

  std::optional<OpenJob> job = openJob(names, std::move(listing), std::move(backup));
  if (!job) {
    return;
  }
  long long modificationCount = 0;
  try {
    modificationCount = runJob(*job);
  } catch (const RunEnded&) {
    // The abort keeps the work file with the lines written so far; a dry
    // run's file has no place on disk.
    if (!dryRun_) {
      std::ignore = job->work.keep();
    }
    throw;
  } catch (const platform::SourceShrankError&) {
    // Cut short by another program while it was read: it is not replaced,
    // and what was made of it is incomplete.
    reporter_.reportLine(RunNote{RunMessage::replacementDiscarded, options_.fileList});
    return;
  } catch (const ListingReadFailed&) {
    reporter_.reportLine(RunNote{RunMessage::listingReadFailed, options_.fileList});
    throw RunEnded{kListingFailed};
  } catch (const WorkWriteFailed&) {
    reporter_.reportLine(RunNote{RunMessage::workWriteFailed, names.work});
    throw RunEnded{kListingFailed};
  }
  commitJob(names, *job, modificationCount);
}

std::optional<OpenJob> RunDriver::openJob(const ListingNames& names,
                                          std::optional<platform::LockedFile> listing,
                                          BackupCopy backup) {
  if (!listing) {
    reporter_.reportLine(RunNote{RunMessage::listingOpenFailed, options_.fileList});
    return std::nullopt;
  }
  OpenJob job{std::move(*listing), std::move(backup), {}, {}, {}};
  if (dryRun_) {
    // A dry run's new text goes to a file outside the area.
    job.dryRunWork = DryRunWork(platform::createUnnamedFile());
  } else if (!platform::isSameFile(names.workPath, options_.fileListPath)) {
    // The work file is made new; it must never be the listing itself. It
    // holds the listing's text, so no one may read it who may not read the
    // listing.
    job.work = platform::NewFile::createAs(names.workPath, job.listing.permissions);
  }
  if (job.workFd() < 0) {
    reporter_.reportLine(RunNote{RunMessage::workOpenFailed, names.work});
    return std::nullopt;
  }
  return job;
}

long long RunDriver::runJob(OpenJob& job) {
  ListingSource listingSource(job.listing.fd.get());
  // A backup that only a replacement names is written out once there is one to make.
  WorkSink workSink(job.work.fd(), [&job] { job.backup.startFlushing(); });
  platform::LineReader listing(listingSource);
  // A dry run's text goes wherever it can be held; a failed write of a real
  // run's work file ends the run.
  platform::LineWriter work(dryRun_ ? static_cast<platform::ByteSink&>(job.dryRunWork) : workSink);
  // Nothing is written until an entry is counted as changed, so a listing
  // with nothing to change costs no writing.
  work.deferWriting(listing);
  // A dry run sees where the new text departs from the listing as it goes out.
  std::optional<ChangeRecorder> changes;
  if (dryRun_) {
    changes.emplace(listing);
    work.observeWriting(&*changes);
  }
  // A listing of many entries has its pictures probed ahead, on threads of
  // their own, while the loop does the text work; not on a single core,
  // where the threads would only take turns with the loop.
  std::optional<ProbeAheadPlan> plan;
  if (job.listing.state.size >= kProbeAheadFrom && ProbeAhead::usableCores() > 1) {
    plan = ProbeAheadPlan{job.listing.fd.get(), ProbeAhead::suitableWorkers()};
  }
  long long modificationCount = 0;
  try {
    modificationCount = runRecordLoop(
        listing, work, jobSettings(options_), reporter_, [this] { pollAbortKey(); }, plan,
        &pictureFolders_);
  } catch (const RunEnded&) {
    // What the loop wrote so far goes to the work file, which the abort keeps.
    try {
      work.flush();
    } catch (...) {
    }
    throw;
  }
  if (modificationCount > 0) {
    // A listing that is to be replaced is on disk before it takes the listing's place.
    work.flush();
    // A dry run's file is thrown away: it need not reach the disk.
    if (!dryRun_ && !job.work.flushToDisk()) {
      throw WorkWriteFailed{};
    }
    // The backup has been on its way to disk since the job began.
    job.backup.flushToDisk();
    if (changes) {
      job.dryRunChanges = changes->finish();
    }
  }
  return modificationCount;
}

void RunDriver::commitJob(const ListingNames& names, OpenJob& job, long long modificationCount) {
  if (options_.verbose) {
    reporter_.screenLine();
    reporter_.reportLine(modificationCount == 0 ? RunNote{RunMessage::noModifications}
                                                : RunNote{.message = RunMessage::modificationTotal,
                                                          .count = modificationCount});
    reporter_.screenLine();
  }
  if (dryRun_) {
    if (modificationCount > 0) {
      dryRun_->showChanges(reporter_, options_.fileList, job.dryRunChanges,
                           job.listing.fd.get(), job.dryRunWork);
    }
    return;
  }
  if (modificationCount == 0) {
    return;  // the work file goes with the job
  }
  reporter_.screenText(RunNote{RunMessage::replacementStarted});
  reporter_.flushScreen();
  // Replaced only while the listing is as it was when the job opened it: a
  // listing that another program changed meanwhile keeps that change, and
  // its backup is left as it stands. The backup copy takes its name right
  // before the listing is renamed, once all else of the replacement is done
  // (a replacement that fails leaves the older backup), and with the ending
  // signals held from one to the other; without it the listing is not
  // replaced.
  if (platform::stateOf(options_.fileListPath) == job.listing.state &&
      platform::replaceFileAtomically(job.work, options_.fileListPath, &job.listing.state,
                                      [&job] { return job.backup.takeName(); }) ==
          platform::ReplaceOutcome::replaced) {
    reporter_.screenLine(RunNote{RunMessage::stepDone});
    reporter_.screenLine();
    return;
  }
  reporter_.screenLine(RunNote{RunMessage::stepFailed});
  reporter_.screenLine();
  reporter_.reportLine(
      job.work.keep() ? RunNote{RunMessage::replacementLeftInWork, options_.fileList, names.work}
                      : RunNote{RunMessage::replacementDiscarded, options_.fileList});
}

void RunDriver::pollAbortKey() {
  if (keys_.takeKey() == kEscape) {
    abortRun();
  }
  reporter_.flushScreenIfDue();
}

void RunDriver::abortRun() {
  reporter_.ringBell();
  reporter_.screenLine();
  reporter_.screenLine(RunNote{RunMessage::userAbort});
  reporter_.flushScreen();
  throw RunEnded{kAborted};
}

// What a signal that ends the run does first.
void lastWordsOnSignal() {
  platform::NewFile::settleOnSignal();
  platform::LineAppender::writeHeldOnSignal();
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments) {
  platform::reserveStandardDescriptors();
  platform::ignoreBrokenPipes();
  platform::ignoreFileSizeLimit();
  // A signal that ends the run still leaves the log lines written so far, a
  // backup where none stood, and no temporary name.
  const platform::LastWordsOnSignal lastWords(&lastWordsOnSignal);
  platform::TerminalSession terminal;
  platform::FdSink screen(1);
  RunOptions options;
  int status = 0;
  {
    RunDriver driver(screen, options);
    status = driver.run(arguments);
  }
  terminal.restore();
  return status;
}

}  // namespace picdims
