// The terminal for the duration of a run: when standard input is a terminal it
// is switched to key-at-a-time, no-echo input, and put back on every way out:
// normal end, error end, abort, and SIGINT, SIGTERM and SIGHUP (restored, then
// ended as the signal would). Does nothing when standard input is no terminal.
#pragma once

#include <termios.h>

#include <optional>

namespace picdims::platform {

class TerminalSession {
 public:
  explicit TerminalSession(int fd = 0);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Puts the saved modes back now; the destructor then does nothing more.
  void restore();

 private:
  int fd_;
  std::optional<termios> saved_;
};

}  // namespace picdims::platform
