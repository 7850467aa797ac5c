#include "run/run_driver.h"

#include <cstdint>
#include <optional>
#include <tuple>

#include "listing/probe_ahead.h"
#include "listing/record_loop.h"
#include "platform/byte_stream.h"
#include "platform/directory_names.h"
#include "platform/file_ops.h"
#include "platform/key_input.h"
#include "platform/line_file.h"
#include "platform/terminal.h"
#include "run/reporter.h"
#include "run/run_options.h"

namespace picdims {

namespace {

constexpr int kEscape = 27;
// From this size on (some two thousand entries) a listing's pictures are
// probed ahead; below it the threads would cost more than they save.
constexpr std::uint64_t kProbeAheadFrom = 256 * 1024;
constexpr const char* kTitleLine =
    "PICDIMS v4.00 - GIF, JPEG and BMP resolution tags for BBS file listings (12-22-2026)";

// Ends the run from deep inside a listing job; caught only by runProgram.
struct RunEnded {
  int exitStatus;
};

// A byte source that remembers whether it failed, so that the driver can tell
// a failed read of the listing from a failed write of the work file.
class WatchedSource : public platform::ByteSource {
 public:
  explicit WatchedSource(int fd) : inner_(fd) {}
  std::size_t read(char* buffer, std::size_t size) override {
    try {
      return inner_.read(buffer, size);
    } catch (const platform::IoError&) {
      failed = true;
      throw;
    }
  }
  std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset) override {
    try {
      return inner_.readAt(buffer, size, offset);
    } catch (const platform::IoError&) {
      failed = true;
      throw;
    }
  }
  bool failed = false;

 private:
  platform::FdSource inner_;
};

class RunDriver {
 public:
  RunDriver(platform::ByteSink& screen, RunOptions& options)
      : options_(options), reporter_(screen, options) {}

  int run(const std::vector<std::string>& arguments);

 private:
  void showBanner();
  void showUsage();
  void showLines(const std::vector<std::string>& lines);
  void runInputList();
  void processListing();
  // Returns false when the backup failed and the listing is to be skipped.
  bool makeBackup(const ListingNames& names);
  void finishListing(const ListingNames& names, long long modificationCount);
  void pollAbortKey();
  [[noreturn]] void abortRun();

  RunOptions& options_;
  Reporter reporter_;
  platform::KeyInput keys_;
  // The disk directories of the run, each read once for all its listings.
  platform::DirectoryNames pictureFolders_;
  const PathExists pathExists_ = [](const std::string& spelling) {
    return platform::pathExists(spelling);
  };
};

void RunDriver::showBanner() {
  reporter_.screenLine();
  reporter_.screenLine(kTitleLine);
  reporter_.screenLine();
}

void RunDriver::showUsage() { showLines(usageLines()); }

void RunDriver::showLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    reporter_.screenLine(line);
  }
}

int RunDriver::run(const std::vector<std::string>& arguments) {
  showBanner();
  if (arguments.size() == 1 && arguments[0] == "--version") {
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "--help") {
    showUsage();
    return 0;
  }
  const std::string commandLine = joinCommandTail(arguments);
  if (commandLine.empty()) {
    showUsage();
    return 0;
  }
  const ParseResult parsed = parseCommandLine(commandLine, options_, pathExists_);
  showLines(parsed.screenLines);
  if (parsed.outcome == ParseOutcome::showUsage) {
    showUsage();
    return 0;
  }
  if (const std::optional<std::string> refusal = checkCommandLine(options_)) {
    reporter_.screenLine(*refusal);
    return 0;
  }
  try {
    if (options_.logging) {
      const platform::ClockText clock = platform::localClockText();
      reporter_.openLog(clock.date, clock.time);
    }
    if (options_.useInputList) {
      runInputList();
    } else {
      processListing();
    }
  } catch (const RunEnded& end) {
    return end.exitStatus;
  }
  return 0;
}

void RunDriver::runInputList() {
  platform::FileDescriptor fd = platform::openRegularFile(options_.inputListPath);
  if (!fd.isOpen()) {
    reporter_.screenLine(">>>>> ERROR OPENING INPUT FILE @'" + options_.inputListName +
                         "' - TRY AGAIN");
    return;
  }
  platform::FdSource source(fd.get());
  platform::LineReader inputList(source);
  std::string line;
  for (;;) {
    try {
      if (!inputList.readLine(line)) {
        return;
      }
    } catch (const platform::IoError&) {
      return;  // an input list that cannot be read further has no further line
    }
    if (const std::optional<std::string> accepted = acceptInputListLine(line)) {
      showLines(applyInputListLine(*accepted, options_, pathExists_));
      processListing();
    }
  }
}

bool RunDriver::makeBackup(const ListingNames& names) {
  reporter_.screenText("Making Backup File '" + names.backup + "'... ");
  reporter_.logLine("MAKING BACKUP '" + names.backup + "'");
  reporter_.flushScreen();
  const platform::CopyOutcome outcome =
      platform::copyFileAtomically(options_.fileListPath, names.backupPath);
  if (outcome == platform::CopyOutcome::targetFailed) {
    reporter_.screenLine("FAILED!");
    reporter_.screenLine();
    reporter_.reportLine(">>>>> ERROR MAKING BACKUP '" + names.backup + "' - SKIPPING LIST!");
    return false;
  }
  // A listing that cannot be read is reported when it is opened below.
  reporter_.screenLine("Done!");
  reporter_.screenLine();
  return true;
}

void RunDriver::processListing() {
  const ListingNames names = deriveListingNames(options_.fileList, options_.fileListPath);
  if (options_.backup && !makeBackup(names)) {
    return;
  }
  reporter_.reportLine("Processing FileList '" + options_.fileList + "' using DiskDir '" +
                       options_.diskDir + "'");
  showLines({"", "Press <ESC> to ABORT PROCESSING at any time...", "", "WORKING...", ""});
  reporter_.flushScreen();

  std::uint64_t listingSize = 0;
  platform::FileDescriptor listingFd =
      platform::openRegularFile(options_.fileListPath, &listingSize);
  if (!listingFd.isOpen()) {
    reporter_.reportLine(">>>>> ERROR OPENING FILE LIST '" + options_.fileList +
                         "' - SKIPPING LIST!");
    return;
  }
  // The work file is made new; it must never be the listing itself.
  platform::FileDescriptor workFd;
  if (!platform::isSameFile(names.workPath, options_.fileListPath)) {
    workFd = platform::createFreshFile(names.workPath);
  }
  if (!workFd.isOpen()) {
    std::ignore = listingFd.close();
    reporter_.reportLine(">>>>> ERROR OPENING TEMP FILE '" + names.work + "' - SKIPPING LIST!");
    return;
  }

  WatchedSource listingSource(listingFd.get());
  platform::FdSink workSink(workFd.get());
  long long modificationCount = 0;
  bool workWritten = false;
  try {
    platform::LineReader listing(listingSource);
    platform::LineWriter work(workSink);
    // Nothing is written until an entry is counted as changed, so a listing
    // with nothing to change costs no writing.
    work.deferWriting(listing);
    // A listing of many entries has its pictures probed ahead, on threads
    // of their own, while the loop does the text work.
    const ProbeAheadPlan plan{listingFd.get(), ProbeAhead::suitableWorkers()};
    const bool ahead = listingSize >= kProbeAheadFrom;
    try {
      runRecordLoop(listing, work, options_, reporter_, modificationCount,
                    [this] { pollAbortKey(); }, ahead ? &plan : nullptr, &pictureFolders_);
    } catch (const RunEnded&) {
      // The abort keeps the work file with the lines written so far.
      try {
        work.flush();
      } catch (const platform::IoError&) {
      }
      throw;
    }
    if (modificationCount > 0) {
      // A listing that is to be replaced is on disk before it takes the listing's place.
      work.flush();
      workWritten = platform::syncFile(workFd.get()) && workFd.close();
    } else {
      // Nothing to replace: the work file is removed below, unwritten or not.
      workWritten = workFd.close();
    }
  } catch (const platform::SourceShrankError&) {
    listingSource.failed = true;
  } catch (const platform::IoError&) {
  }
  if (!workWritten) {
    std::ignore = listingFd.close();
    std::ignore = workFd.close();
    std::ignore = platform::removeFile(names.workPath);
    reporter_.reportLine(listingSource.failed
                             ? ">>>>> ERROR READING FILE LIST '" + options_.fileList +
                                   "' - RUN ENDED!"
                             : ">>>>> ERROR WRITING TEMP FILE '" + names.work + "' - RUN ENDED!");
    throw RunEnded{1};
  }
  std::ignore = listingFd.close();
  finishListing(names, modificationCount);
}

void RunDriver::finishListing(const ListingNames& names, long long modificationCount) {
  if (options_.verbose) {
    reporter_.screenLine();
    reporter_.reportLine(modificationCount == 0
                             ? std::string("No modifications made...")
                             : "Total modifications: " + numberText(modificationCount));
    reporter_.screenLine();
  }
  if (modificationCount > 0) {
    reporter_.screenText("Moving WorkFile the NEW FileList... ");
    reporter_.flushScreen();
    if (!platform::replaceFileAtomically(names.workPath, options_.fileListPath)) {
      reporter_.screenLine("FAILED!");
      reporter_.screenLine();
      reporter_.reportLine(">>>>> ERROR REPLACING FILE LIST '" + options_.fileList +
                           "' - NEW LIST LEFT IN '" + names.work + "'");
      return;
    }
    reporter_.screenLine("Done!");
    reporter_.screenLine();
  }
  // After a replacement the work file may already be gone.
  std::ignore = platform::removeFile(names.workPath);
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
  reporter_.screenLine(">>>>> USER ABORT <<<<< PROCESSING TERMINATED...");
  reporter_.flushScreen();
  throw RunEnded{0};
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments) {
  platform::reserveStandardDescriptors();
  platform::ignoreBrokenPipes();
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
