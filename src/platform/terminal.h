// The terminal for the duration of a run: when standard input is a terminal it
// is switched to key-at-a-time, no-echo input, and put back on every way out:
// normal end, error end, abort, and SIGINT, SIGTERM and SIGHUP (restored, then
// ended as the signal would). Does nothing when standard input is no terminal.
#pragma once

#include <termios.h>

#include <optional>

namespace picdims::platform {

// For the duration of a run, whether or not there is a terminal: when SIGINT,
// SIGTERM, SIGHUP or SIGQUIT ends the program, `lastWords` is called first,
// then the signal ends the program as it would have. It is called from the
// signal handler, on the thread that made this object, so it may only do
// what a handler may (write(2); no allocation, no locks). A signal ignored by
// whoever started the program stays ignored. One at a time; a TerminalSession
// made after it puts the terminal back before the last words.
class LastWordsOnSignal {
 public:
  explicit LastWordsOnSignal(void (*lastWords)());
  ~LastWordsOnSignal();
  LastWordsOnSignal(const LastWordsOnSignal&) = delete;
  LastWordsOnSignal& operator=(const LastWordsOnSignal&) = delete;
};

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
