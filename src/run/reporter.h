// All screen and log output of a run: screen lines and texts, report lines
// that also go to the log, log-only lines, the per-entry report line and the
// log header. The other parts of the program hand it what happened; it alone
// turns that into text (see run/messages.h). Writing to the screen is not
// expected to fail; a failure there is ignored. A failed write of the log is
// shown once and ends the logging.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listing/record_report.h"
#include "platform/byte_stream.h"
#include "platform/file_ops.h"
#include "run/messages.h"
#include "run/run_options.h"

namespace picdims {

// The blanks that take a line of `column` characters to the next 14-wide zone.
std::string zoneSeparator(std::size_t column);

// Report name, zone separator and message text: the text starts at position 29.
std::string composeEntryLine(std::string_view reportName, std::string_view message);

// The three header lines of a run's log.
std::vector<std::string> logHeaderLines(std::string_view date, std::string_view time);

class Reporter : public RecordReport {
 public:
  // `screen` is written through a buffer that is flushed at least every few
  // milliseconds of output, before any wait, and at the end.
  Reporter(platform::ByteSink& screen, RunOptions& options);
  ~Reporter();

  // Opens the log named by the options (PICDIMS.LOG when none) for appending
  // and writes its header; on failure shows the message and switches logging
  // off. A log that is the input list, or without one the listing, is a failure.
  void openLog(std::string_view date, std::string_view time);
  // Ends the logging, with the message that the log cannot be opened, when
  // the log is the file `path` leads to: a listing is never written to as a
  // log while it is worked on.
  void cancelLogIfItIs(const std::string& path);
  // Writes the log lines held so far to the file; called at the end of every
  // listing job. A failure shows its message and switches logging off.
  void flushLog();
  void closeLog();

  void screenText(std::string_view text);
  void screenLine(std::string_view text = {});
  void reportLine(std::string_view text);
  void logLine(std::string_view text);
  void entryLine(std::string_view reportName, std::string_view message);
  void ringBell();

  // Lines composed from what happened (see run/messages.h).
  void screenText(const RunNote& note);
  void screenLine(const RunNote& note);
  void reportLine(const RunNote& note);
  void logLine(const RunNote& note);
  void showUsage();
  void showSurplusWords(const std::vector<std::string>& words);
  void showCheckFailed(CommandLineCheck check);
  // The entry line of an entry whose picture was not probed.
  void entrySkipped(std::string_view reportName, ProbeOutcome outcome) override;
  // An entry line for each change, in order.
  void entryChanges(std::string_view reportName, const std::vector<TagChange>& changes) override;
  void diffLine(const DiffLine& line);

  // Whether a line of a failure (see isFailureLine) has been shown so far.
  bool hasShownFailure() const { return failureShown_; }

  // Hands buffered screen output to the terminal now.
  void flushScreen();
  // Hands it over when it has waited a few milliseconds; cheap to call often.
  void flushScreenIfDue() {
    if (!screenBuffer_.empty()) {
      flushScreenIfOld();
    }
  }

 private:
  void writeScreen(std::string_view bytes);
  void writeLog(std::string_view line);
  void flushScreenIfOld();

  platform::ByteSink& screenSink_;
  RunOptions& options_;

  std::string screenBuffer_;
  std::size_t screenColumn_ = 0;
  long long lastFlushTick_ = 0;
  bool failureShown_ = false;
  void cancelLog();

  std::unique_ptr<platform::LineAppender> log_;
};

}  // namespace picdims
