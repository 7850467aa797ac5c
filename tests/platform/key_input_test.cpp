/*
 * Checks how waiting bytes become key codes, from a pure decision on a string up to real
 * descriptors and a pseudo-terminal. A code of 0 stands both for no key and for a swallowed key
 * sequence, and most expectations rest on telling an Escape typed alone from the start of such a
 * sequence. The later tests put a terminal into key-at-a-time input and compare its modes before,
 * during and after. Where a signal has to end or stop the program, a forked child takes it and the
 * parent looks at the terminal they share.
 */
#include "platform/key_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal.h"
#include "support/temp_dir.h"
#include "support/terminal_modes.h"

namespace picdims::platform {
namespace {

using namespace std::chrono_literals;
using picdims::testing::expectSameModes;

TEST(TakeOneKey, TellsALoneEscapeFromKeySequences) {
  struct Case {
    std::string name, waiting;
    bool moreMayFollow;
    // The key code, then the number of bytes used up. {0, 3} swallows a three-byte sequence
    // without giving a key, {0, 0} leaves the bytes for a later call, and {27, 1} takes only the
    // Escape, so whatever follows it is looked at again.
    KeyTake expected;
  };
  const Case cases[] = {
      {"letter", "ab", true, {'a', 1}},
      {"high byte", "\xe9", false, {0xe9, 1}},
      {"lone escape at the end of input", "\x1b", false, {27, 1}},
      {"escape before a letter", "\x1bq", true, {27, 1}},
      {"escape before escape", "\x1b\x1b[A", true, {27, 1}},
      {"cursor up", "\x1b[Ax", true, {0, 3}},
      {"delete key", "\x1b[3~", false, {0, 4}},
      {"shifted cursor with parameters", "\x1b[1;2A", false, {0, 6}},
      {"intermediate byte", "\x1b[1 q", false, {0, 5}},
      {"F1 as a terminal application key", "\x1bOPq", true, {0, 3}},
      {"F1 on the Linux console", "\x1b[[A", false, {0, 4}},
      {"control byte breaks a sequence", "\x1b[1\r", true, {27, 1}},
      // Cut off: wait for the rest while more may come, else a lone Escape.
      {"escape may begin a sequence", "\x1b", true, {0, 0}},
      {"bracket cut off", "\x1b[", true, {0, 0}},
      {"parameters cut off", "\x1b[1;5", true, {0, 0}},
      {"Linux console key cut off", "\x1b[[", true, {0, 0}},
      {"O cut off", "\x1bO", true, {0, 0}},
      {"bracket at the end of input", "\x1b[", false, {27, 1}},
      {"parameters at the end of input", "\x1b[1;5", false, {27, 1}},
      {"O at the end of input", "\x1bO", false, {27, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(takeOneKey(c.waiting, c.moreMayFollow), c.expected);
  }
}

// Hands every key out until none is left.
std::vector<int> takeAllKeys(KeyInput& keys, std::size_t atMost = 16) {
  // A 0 may be a swallowed sequence with keys still behind it, so the loop makes all atMost calls
  // instead of stopping at the first 0. Zeros between keys stay in the result: "q", a cursor
  // sequence and "z" give {'q', 0, 'z'}.
  std::vector<int> codes;
  for (std::size_t i = 0; i < atMost; ++i) {
    codes.push_back(keys.takeKey());
  }
  // Zeros at the end cannot be told from calls that found nothing, so input made only of sequences
  // gives an empty list.
  while (!codes.empty() && codes.back() == 0) {
    codes.pop_back();
  }
  return codes;
}

// Owns both ends of a pipe that is left in blocking mode, so a read with nothing waiting would
// hang while the write end is open.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0); }
  ~Pipe() {
    closeWriteEnd();
    ::close(ends_[0]);
  }
  int readEnd() const { return ends_[0]; }
  void write(const std::string& bytes) {
    EXPECT_EQ(::write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriteEnd() {
    if (ends_[1] >= 0) {
      ::close(ends_[1]);
      // Marks the end as closed, so that the destructor does not close the number a second time
      // after it may have been given to another descriptor.
      ends_[1] = -1;
    }
  }

 private:
  int ends_[2] = {-1, -1};
};

TEST(KeyInput, ReadsKeysWaitingInAPipe) {
  struct Case {
    std::string name, bytes;
    bool writerClosed;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"lone escape, writer still open", "\x1b", false, {27}},
      {"lone escape, then end of input", "\x1b", true, {27}},
      {"cursor up is no key", "\x1b[A", false, {}},
      {"function key is no key", "\x1bOP", true, {}},
      {"letters one per call", "ab", false, {'a', 'b'}},
      {"keys mixed with sequences", "a\x1b[Bb\x1bOQ\x1b", false, {'a', 0, 'b', 0, 27}},
      {"nothing, then end of input", "", true, {}},
      {"nothing waiting", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    pipe.write(c.bytes);
    if (c.writerClosed) {
      pipe.closeWriteEnd();
    }
    // With an interval of 0ms no call is too soon to look at the descriptor again.
    KeyInput keys(pipe.readEnd(), 0ms);
    EXPECT_EQ(takeAllKeys(keys), c.codes);
  }
}

TEST(KeyInput, WaitsBrieflyForTheRestOfABegunSequence) {
  Pipe pipe;
  KeyInput keys(pipe.readEnd(), 0ms);
  pipe.write("\x1b[");
  // The rest comes from another thread, well within the wait.
  std::thread rest([&pipe] { pipe.write("A"); });
  const int first = keys.takeKey();
  // Joined before any check, as the thread uses the pipe and must have ended before either object
  // is destroyed.
  rest.join();
  EXPECT_EQ(first, 0);
  // Had the Escape been given alone, the bracket and the letter would turn up here as keys.
  EXPECT_EQ(takeAllKeys(keys), std::vector<int>{});
}

TEST(KeyInput, LooksAtTheDescriptorNoMoreOftenThanAsked) {
  Pipe pipe;
  // After the first look the hour cannot pass within the test: "ab" is read at once, 'b' comes
  // from what is held, and 'c' stays in the pipe.
  KeyInput keys(pipe.readEnd(), std::chrono::hours(1));
  pipe.write("ab");
  EXPECT_EQ(keys.takeKey(), 'a') << "the first call always looks";
  pipe.write("c");
  EXPECT_EQ(keys.takeKey(), 'b') << "keys read before are handed out";
  EXPECT_EQ(keys.takeKey(), 0) << "too soon to look again";
  EXPECT_EQ(keys.takeKey(), 0);
}

TEST(KeyInput, EndedOrUnusableInputGivesNoKeyAndNeverBlocks) {
  // A descriptor number that was just closed.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  ::close(ends[1]);
  KeyInput closedKeys(ends[0], 0ms);
  // Must come before the next open, which may be given the same descriptor number.
  EXPECT_EQ(takeAllKeys(closedKeys), std::vector<int>{});

  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  KeyInput nullKeys(devNull, 0ms);
  EXPECT_EQ(takeAllKeys(nullKeys), std::vector<int>{});
  ::close(devNull);
}

TEST(KeyInput, ReadsKeysFromARegularFile) {
  const testing::TempDir dir;
  const int fd = ::open((dir / "keys").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x\x1b[Ay\x1b", 6), 6);
  // Writing moved the file offset to the end, and reading starts from that same offset.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  KeyInput keys(fd, 0ms);
  EXPECT_EQ(takeAllKeys(keys), (std::vector<int>{'x', 0, 'y', 27}));
  ::close(fd);
}

// A pseudo-terminal pair: the test types on the master side; the program's
// side is the slave.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    // O_NOCTTY keeps the pair from becoming the controlling terminal of the test's process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    // The slave side can be opened only after it has been granted and unlocked.
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
  }
  ~PseudoTerminal() {
    ::close(slave_);
    ::close(master_);
  }
  int slave() const { return slave_; }
  void type(const std::string& bytes) {
    EXPECT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  termios modes() const {
    termios current{};
    EXPECT_EQ(::tcgetattr(slave_, &current), 0);
    return current;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST(TerminalSession, SwitchesToKeyAtATimeInputAndPutsTheModesBack) {
  PseudoTerminal terminal;
  const termios before = terminal.modes();
  ASSERT_NE(before.c_lflag & ICANON, 0u) << "a new terminal starts line by line";
  {
    TerminalSession session(terminal.slave());
    const termios during = terminal.modes();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C must still interrupt";
    // With both VMIN and VTIME at 0, a read returns at once even when nothing was typed.
    EXPECT_EQ(during.c_cc[VMIN], 0);
    EXPECT_EQ(during.c_cc[VTIME], 0);
    session.restore();
    expectSameModes(terminal.modes(), before);
  }
  { TerminalSession session(terminal.slave()); }
  // Here the destructor alone had to put the modes back, without a call to restore().
  expectSameModes(terminal.modes(), before);
}

TEST(TerminalSession, KeysArriveOneAtATimeWithoutALineEnd) {
  PseudoTerminal terminal;
  // Without the session the terminal would hold typed bytes back until a line end, and none of the
  // cases types one.
  TerminalSession session(terminal.slave());
  struct Case {
    std::string name, typed;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"escape", "\x1b", {27}},
      {"cursor keys", "\x1b[A\x1b[D", {}},
      {"function key", "\x1bOP", {}},
      {"letters", "q\x1b[Cz", {'q', 0, 'z'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    terminal.type(c.typed);
    KeyInput keys(terminal.slave(), 0ms);
    EXPECT_EQ(takeAllKeys(keys), c.codes);
  }
}

TEST(TerminalSession, PutsTheModesBackWhenASignalEndsTheProgram) {
  PseudoTerminal terminal;
  const termios before = terminal.modes();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(signal, SIG_DFL);
      // A signal inherited as ignored would not end the child, so its default action is set before
      // the session starts.
      TerminalSession session(terminal.slave());
      ::raise(signal);
      ::_exit(0);  // not reached: the signal ends the program
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    // A signal's default action runs no destructors, so the modes must have been put back on the
    // way to the child's end.
    expectSameModes(terminal.modes(), before);
  }
}

TEST(TerminalSession, GivesTheTerminalBackWhileStoppedAndTakesItAgainOnContinue) {
  PseudoTerminal terminal;
  const termios before = terminal.modes();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A group of its own, so that the stop is not discarded when the test
    // itself runs in a process group without a parent outside it.
    ::setpgid(0, 0);
    ::signal(SIGTSTP, SIG_DFL);
    TerminalSession session(terminal.slave());
    ::raise(SIGTSTP);
    // Continued: the modes are taken again.
    const termios during = terminal.modes();
    ::_exit((during.c_lflag & (ICANON | ECHO)) == 0 ? 42 : 1);
  }
  int status = 0;
  // WUNTRACED makes the wait return when the child stops; without it the parent would wait for an
  // exit that cannot come before SIGCONT.
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  // Read while the child is still stopped, so the modes were given back before the stop and not
  // after it.
  expectSameModes(terminal.modes(), before);
  ::kill(child, SIGCONT);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(TerminalSession, LeavesIgnoredSignalsIgnored) {
  PseudoTerminal terminal;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    TerminalSession session(terminal.slave());
    ::raise(SIGHUP);
    // The exit code is 42 only if the child outlived the raised SIGHUP and the signal is still
    // ignored after restore().
    session.restore();
    ::_exit(::signal(SIGHUP, SIG_DFL) == SIG_IGN ? 42 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
}  // namespace picdims::platform
