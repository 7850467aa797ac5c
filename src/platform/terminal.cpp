#include "platform/terminal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

#include "platform/ending_signals.h"

namespace picdims::platform {

namespace {

// The ending signals (ending_signals.h) put the modes back first, then end
// the program as they would have.
// A stop from the keyboard gives the terminal back while the program waits;
// going on takes it again.
constexpr int kStopSignals[] = {SIGTSTP, SIGCONT};
constexpr std::size_t kSignalCount = std::size(kEndingSignals) + std::size(kStopSignals);

// What the signal handlers need; written only while no handler is installed.
// There is one terminal session at a time.
volatile sig_atomic_t gActive = 0;
int gFd = -1;
termios gSaved{};
termios gKeyMode{};

struct InstalledHandler {
  int signal = 0;
  struct sigaction previous {};
  bool installed = false;
};
InstalledHandler gHandlers[kSignalCount];

bool isForeground(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground < 0 || foreground == ::getpgrp();
}

// The handler that stood before this one for `signal`, when it is a function.
void (*previousFunction(int signal))(int) {
  for (const InstalledHandler& handler : gHandlers) {
    if (handler.installed && handler.signal == signal &&
        (handler.previous.sa_flags & SA_SIGINFO) == 0 && handler.previous.sa_handler != SIG_DFL &&
        handler.previous.sa_handler != SIG_IGN) {
      return handler.previous.sa_handler;
    }
  }
  return nullptr;
}

// Puts the saved modes back and lets the signal do what it would have done:
// end the program (through the handler before this one, when there was one),
// or stop it until it is continued.
void giveBackOnSignal(int signal) {
  const int savedErrno = errno;
  if (gActive != 0) {
    ::tcsetattr(gFd, TCSANOW, &gSaved);
  }
  if (void (*previous)(int) = previousFunction(signal)) {
    previous(signal);
    errno = savedErrno;
    return;
  }
  // Blocked while this handler runs; acts as soon as the handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  errno = savedErrno;
}

void installHandler(InstalledHandler& handler, void (*function)(int));

void continueOnSignal(int) {
  const int savedErrno = errno;
  if (gActive != 0) {
    // Taken back only when the program goes on in the foreground; a later
    // move to the foreground continues it once more.
    if (isForeground(gFd)) {
      ::tcsetattr(gFd, TCSANOW, &gKeyMode);
    }
    for (InstalledHandler& handler : gHandlers) {
      if (handler.installed && handler.signal == SIGTSTP) {
        installHandler(handler, giveBackOnSignal);
      }
    }
  }
  errno = savedErrno;
}

// Sets `function` as the handler of `signal`, with system calls restarted
// after it; `alsoBlocked`, when not 0, is blocked while it runs.
bool setHandler(int signal, void (*function)(int), int alsoBlocked) {
  struct sigaction action {};
  action.sa_handler = function;
  sigemptyset(&action.sa_mask);
  if (alsoBlocked != 0) {
    sigaddset(&action.sa_mask, alsoBlocked);
  }
  action.sa_flags = SA_RESTART;
  return ::sigaction(signal, &action, nullptr) == 0;
}

// The terminal handlers set terminal modes; they must not be stopped for it.
void installHandler(InstalledHandler& handler, void (*function)(int)) {
  setHandler(handler.signal, function, SIGTTOU);
}

// Installs `function` for `signal` and keeps the action it replaces in
// `handler`. A signal ignored by whoever started the program stays ignored.
void takeSignal(InstalledHandler& handler, int signal, void (*function)(int), int alsoBlocked) {
  handler = InstalledHandler{signal, {}, false};
  if (::sigaction(signal, nullptr, &handler.previous) != 0 ||
      handler.previous.sa_handler == SIG_IGN) {
    return;
  }
  handler.installed = setHandler(signal, function, alsoBlocked);
}

// Puts back the action that stood before takeSignal().
void giveBackSignal(InstalledHandler& handler) {
  if (handler.installed) {
    ::sigaction(handler.signal, &handler.previous, nullptr);
    handler.installed = false;
  }
}

void installHandlers() {
  std::size_t at = 0;
  for (const int signal : kEndingSignals) {
    takeSignal(gHandlers[at++], signal, giveBackOnSignal, SIGTTOU);
  }
  takeSignal(gHandlers[at++], SIGTSTP, giveBackOnSignal, SIGTTOU);
  takeSignal(gHandlers[at++], SIGCONT, continueOnSignal, SIGTTOU);
}

void removeHandlers() {
  for (InstalledHandler& handler : gHandlers) {
    giveBackSignal(handler);
  }
}

sigset_t handledSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : kEndingSignals) {
    sigaddset(&signals, signal);
  }
  for (const int signal : kStopSignals) {
    sigaddset(&signals, signal);
  }
  sigaddset(&signals, SIGTTOU);
  return signals;
}

// What the last words need; written only while their handlers are not installed.
void (*gLastWords)() = nullptr;
pthread_t gLastWordsThread{};
InstalledHandler gLastWordsHandlers[std::size(kEndingSignals)];

void speakLastWordsOnSignal(int signal) {
  const int savedErrno = errno;
  if (::pthread_equal(::pthread_self(), gLastWordsThread) == 0) {
    // Handled on the thread whose output the last words write.
    ::pthread_kill(gLastWordsThread, signal);
    errno = savedErrno;
    return;
  }
  if (gLastWords != nullptr) {
    gLastWords();
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  errno = savedErrno;
}

}  // namespace

LastWordsOnSignal::LastWordsOnSignal(void (*lastWords)()) {
  gLastWords = lastWords;
  gLastWordsThread = ::pthread_self();
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    takeSignal(gLastWordsHandlers[i], kEndingSignals[i], speakLastWordsOnSignal, 0);
  }
}

LastWordsOnSignal::~LastWordsOnSignal() {
  for (InstalledHandler& handler : gLastWordsHandlers) {
    giveBackSignal(handler);
  }
  gLastWords = nullptr;
}

TerminalSession::TerminalSession(int fd) : fd_(fd) {
  termios current{};
  if (gActive != 0 || ::isatty(fd) == 0 || ::tcgetattr(fd, &current) != 0 || !isForeground(fd)) {
    return;  // no terminal, or one that belongs to another job right now
  }
  termios keyMode = current;
  keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C still works
  keyMode.c_cc[VMIN] = 0;
  keyMode.c_cc[VTIME] = 0;

  const sigset_t signals = handledSignals();
  sigset_t previousMask;
  sigprocmask(SIG_BLOCK, &signals, &previousMask);
  gFd = fd;
  gSaved = current;
  gKeyMode = keyMode;
  installHandlers();
  gActive = 1;
  if (::tcsetattr(fd, TCSANOW, &keyMode) == 0) {
    saved_ = current;
  } else {
    gActive = 0;
    removeHandlers();
  }
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
}

TerminalSession::~TerminalSession() { restore(); }

void TerminalSession::restore() {
  if (!saved_) {
    return;
  }
  // No handler may run halfway through; a signal that comes meanwhile is
  // delivered afterwards, with the modes already back.
  const sigset_t signals = handledSignals();
  sigset_t previousMask;
  sigprocmask(SIG_BLOCK, &signals, &previousMask);
  // SIGTTOU is among the blocked signals: a program moved to the background
  // puts the modes back without being stopped for it.
  ::tcsetattr(fd_, TCSANOW, &*saved_);
  gActive = 0;
  removeHandlers();
  saved_.reset();
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
}

}  // namespace picdims::platform
