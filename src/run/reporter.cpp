#include "run/reporter.h"

#include <array>
#include <charconv>
#include <chrono>
#include <tuple>

#include "platform/file_ops.h"

namespace picdims {

namespace {

constexpr std::size_t kZoneWidth = 14;
constexpr std::size_t kScreenBufferLimit = 16 * 1024;
constexpr long long kScreenFlushIntervalMs = 20;
constexpr const char* kDefaultLogName = "PICDIMS.LOG";
constexpr const char* kDefaultLogPath = "picdims.log";

long long millisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string zoneSeparator(std::size_t column) {
  return std::string(kZoneWidth - column % kZoneWidth, ' ');
}

std::string composeEntryLine(std::string_view reportName, std::string_view message) {
  std::string line(reportName);
  line += zoneSeparator(line.size());
  line += message;
  return line;
}

std::vector<std::string> logHeaderLines(std::string_view date, std::string_view time) {
  const std::string rule(58, '-');
  return {rule,
          "*** PICDIMS LOG FILE *** - DATE: " + std::string(date) + " - TIME: " + std::string(time),
          rule};
}

Reporter::Reporter(platform::ByteSink& screen, RunOptions& options)
    : screenSink_(screen), options_(options), lastFlushTick_(millisecondsNow()) {}

Reporter::~Reporter() {
  closeLog();
  flushScreen();
}

void Reporter::openLog(std::string_view date, std::string_view time) {
  // Only a log named by nothing at all is the default one: a name typed
  // wholly of bytes that words drop is still the file opened.
  if (options_.logPath.empty()) {
    options_.logName = kDefaultLogName;
    options_.logPath = kDefaultLogPath;
  }
  platform::FileDescriptor fd = platform::openForAppending(options_.logPath);
  // A log that is the file the run reads its work from would feed on itself:
  // the input list, or the listing of the command line.
  const std::string& source =
      options_.useInputList ? options_.inputListPath : options_.fileListPath;
  if (!fd.isOpen() || platform::isOpenAs(fd.get(), source)) {
    screenLine(RunNote{RunMessage::logOpenFailed, options_.logName});
    options_.logging = false;
    return;
  }
  log_ = std::make_unique<platform::LineAppender>(std::move(fd));
  for (const std::string& line : logHeaderLines(date, time)) {
    writeLog(line);
  }
}

void Reporter::cancelLogIfItIs(const std::string& path) {
  if (log_ && platform::isOpenAs(log_->fd(), path)) {
    // What it holds would go into that file too: it is dropped with the log.
    log_.reset();
    options_.logging = false;
    screenLine(RunNote{RunMessage::logOpenFailed, options_.logName});
  }
}

void Reporter::flushLog() {
  if (log_ && !log_->flush()) {
    cancelLog();
  }
}

void Reporter::closeLog() {
  flushLog();
  log_.reset();
}

void Reporter::cancelLog() {
  // A log that cannot be written is given up; the run's work stands.
  log_.reset();
  options_.logging = false;
  screenLine(RunNote{RunMessage::logWriteFailed, options_.logName});
}

void Reporter::screenText(std::string_view text) {
  writeScreen(text);
  screenColumn_ += text.size();
}

void Reporter::screenLine(std::string_view text) {
  if (isFailureLine(text)) {
    failureShown_ = true;
  }
  writeScreen(text);
  writeScreen("\r\n");
  screenColumn_ = 0;
}

void Reporter::reportLine(std::string_view text) {
  screenLine(text);
  logLine(text);
}

void Reporter::logLine(std::string_view text) {
  if (log_) {
    writeLog(text);
  }
}

void Reporter::entryLine(std::string_view reportName, std::string_view message) {
  if (!options_.verbose && !log_) {
    return;
  }
  const std::string line = composeEntryLine(reportName, message);
  if (options_.verbose) {
    screenLine(line);
  }
  logLine(line);
}

void Reporter::ringBell() { writeScreen("\a"); }

void Reporter::screenText(const RunNote& note) { screenText(runMessageText(note)); }

void Reporter::screenLine(const RunNote& note) { screenLine(runMessageText(note)); }

void Reporter::reportLine(const RunNote& note) { reportLine(runMessageText(note)); }

void Reporter::logLine(const RunNote& note) {
  if (log_) {
    writeLog(runMessageText(note));
  }
}

void Reporter::showUsage() {
  for (const std::string& line : usageLines()) {
    screenLine(line);
  }
}

void Reporter::showSurplusWords(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    screenLine(surplusWordText(word));
  }
}

void Reporter::showCheckFailed(CommandLineCheck check) { screenLine(commandLineCheckText(check)); }

void Reporter::entrySkipped(std::string_view reportName, ProbeOutcome outcome) {
  entryLine(reportName, skippedEntryText(outcome));
}

void Reporter::entryChanges(std::string_view reportName, const std::vector<TagChange>& changes) {
  if (!options_.verbose && !log_) {
    return;
  }
  for (const TagChange& change : changes) {
    entryLine(reportName, tagChangeText(change));
  }
}

void Reporter::diffLine(const DiffLine& line) {
  // A line of the texts ends as it does there, so that the diff applies to
  // the listing as it stands; the diff's own lines, and a line that has no
  // end, end in LF.
  writeScreen(diffLineText(line));
  const bool ofTheTexts = line.kind == DiffLineKind::same || line.kind == DiffLineKind::removed ||
                          line.kind == DiffLineKind::added;
  writeScreen(ofTheTexts && !line.lineEnd.empty() ? line.lineEnd : "\n");
  screenColumn_ = 0;
}

void Reporter::flushScreen() {
  if (screenBuffer_.empty()) {
    return;
  }
  try {
    screenSink_.write(screenBuffer_);
  } catch (const platform::IoError&) {
    // A screen that cannot be written (a closed pipe) does not stop the run.
  }
  screenBuffer_.clear();
  lastFlushTick_ = millisecondsNow();
}

void Reporter::flushScreenIfOld() {
  if (millisecondsNow() - lastFlushTick_ >= kScreenFlushIntervalMs) {
    flushScreen();
  }
}

void Reporter::writeScreen(std::string_view bytes) {
  screenBuffer_.append(bytes);
  if (screenBuffer_.size() >= kScreenBufferLimit) {
    flushScreen();
  } else {
    flushScreenIfDue();
  }
}

void Reporter::writeLog(std::string_view line) {
  if (log_ && !log_->appendLine(line)) {
    cancelLog();
  }
}

}  // namespace picdims
