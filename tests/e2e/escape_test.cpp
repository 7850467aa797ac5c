// The Escape key end to end: the built program runs in a real pseudo-terminal
// (or with keys on a pipe) over a listing long enough to be interrupted; a lone
// Escape ends the whole run, while cursor keys, function keys and letters do not.
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <utmp.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "e2e/run_helpers.h"
#include "support/pictures.h"
#include "support/terminal_modes.h"

namespace picdims::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kAbortLines = "\a\r\n>>>>> USER ABORT <<<<< PROCESSING TERMINATED...\r\n";

// One entry line per missing picture, each a pass of the record loop with a
// skip report.
std::string missingPicturesListing(int entries) {
  std::string listing;
  listing.reserve(static_cast<std::size_t>(entries) * 60);
  for (int i = 0; i < entries; ++i) {
    listing += entryLine(pictureName(i), "picture " + std::to_string(i)) + "\r\n";
  }
  return listing;
}

// The first `count` lines of `text` (lines ending in CR LF).
std::string firstLines(const std::string& text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at != std::string::npos; ++i) {
    at = text.find("\r\n", at);
    if (at != std::string::npos) {
      at += 2;
    }
  }
  return at == std::string::npos ? text : text.substr(0, at);
}

std::string skipLines(std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = pictureName(static_cast<int>(i));
    line.resize(28, ' ');
    lines += line + "Skipped - Image Not Found!\r\n";
  }
  return lines;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

struct TerminalRun {
  RunOutput output;
  termios before{};
  termios after{};
  bool keysTypedDuringRun = false;  // the program was still running after the last key
};

// Runs the program in `dir` on a new pseudo-terminal that is its controlling
// terminal and its standard input, output and error. Once the screen shows
// the lines that begin the record loop, `keys` are typed one by one, a few
// milliseconds apart, as a person or a terminal would send them.
TerminalRun runInTerminal(const fs::path& dir, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& keys) {
  TerminalRun run;
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  // Output goes through untranslated, so that the screen can be compared byte
  // for byte; everything else stays as a new terminal has it.
  termios modes{};
  ::tcgetattr(slave, &modes);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ::tcsetattr(slave, TCSANOW, &modes);
  ::tcgetattr(slave, &run.before);

  const pid_t child = ::fork();
  if (child == 0) {
    ::close(master);
    if (::login_tty(slave) != 0 || ::chdir(dir.c_str()) != 0) {
      ::_exit(126);
    }
    execProgram(PICDIMS_BINARY, arguments);
  }

  const auto deadline = std::chrono::steady_clock::now() + 120s;
  std::size_t typed = 0;
  auto nextKeyAt = std::chrono::steady_clock::time_point::max();
  int status = 0;
  bool exited = false;
  char buffer[65536];
  while (!exited) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.output.timedOut = true;
      ::kill(child, SIGKILL);
    }
    pollfd screen{master, POLLIN, 0};
    if (::poll(&screen, 1, 10) > 0 && (screen.revents & POLLIN) != 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        run.output.screen.append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (typed == 0 && nextKeyAt == std::chrono::steady_clock::time_point::max() &&
        run.output.screen.find(kWorkingLines) != std::string::npos) {
      nextKeyAt = std::chrono::steady_clock::now();
    }
    if (typed < keys.size() && std::chrono::steady_clock::now() >= nextKeyAt) {
      const std::string& key = keys[typed++];
      EXPECT_EQ(::write(master, key.data(), key.size()), static_cast<ssize_t>(key.size()));
      nextKeyAt += 15ms;
      if (typed == keys.size()) {
        exited = ::waitpid(child, &status, WNOHANG) == child;
        run.keysTypedDuringRun = !exited;
      }
    }
    if (!exited && ::waitpid(child, &status, WNOHANG) == child) {
      exited = true;
    }
  }
  // What the program wrote before it ended is still waiting on the master side.
  for (;;) {
    pollfd screen{master, POLLIN, 0};
    if (::poll(&screen, 1, 0) <= 0 || (screen.revents & POLLIN) == 0) {
      break;
    }
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    run.output.screen.append(buffer, static_cast<std::size_t>(n));
  }
  run.output.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::tcgetattr(slave, &run.after);
  ::close(slave);
  ::close(master);
  return run;
}

TEST(EscapeKey, EndsTheWholeRunInATerminalAndKeepsTheWorkFile) {
  TempDir dir;
  const int entries = 300000;
  const std::string listing = missingPicturesListing(entries);
  const std::string secondListing = entryLine("SECOND.GIF", "never reached") + "\r\n";
  writeFile(dir / "dir1.lst", listing);
  writeFile(dir / "dir2.lst", secondListing);
  writeFile(dir / "jobs.lst", "dir1.lst\r\ndir2.lst\r\n");

  const TerminalRun run = runInTerminal(dir.path(), {"@jobs.lst"}, {"\x1b"});
  ASSERT_FALSE(run.output.timedOut);
  EXPECT_EQ(run.output.status, 3);
  const std::string& screen = run.output.screen;

  // Banner, backup and announcement; a skip report per pass; the bell and the
  // abort message; nothing after it.
  // Input-list lines keep the case of their letters.
  const std::string head = kBanner + "Making Backup File 'dir1.BAK'... Done!\r\n\r\n" +
                           "Processing FileList 'dir1.lst' using DiskDir ''\r\n" + kWorkingLines;
  ASSERT_GE(screen.size(), head.size() + kAbortLines.size()) << screen;
  EXPECT_EQ(screen.substr(0, head.size()), head);
  EXPECT_EQ(screen.substr(screen.size() - kAbortLines.size()), kAbortLines);
  EXPECT_EQ(countOf(screen, "\a"), 1u);
  const std::string reports =
      screen.substr(head.size(), screen.size() - head.size() - kAbortLines.size());
  const std::size_t passes = countOf(reports, "\r\n");
  EXPECT_LT(passes, static_cast<std::size_t>(entries)) << "the run ended before the Escape";
  EXPECT_TRUE(reports == skipLines(passes)) << "the screen between the announcement and the abort "
                                               "holds only skip reports";
  EXPECT_EQ(screen.find("dir2"), std::string::npos) << "the second listing is not handled";

  // The listing is untouched; the work file holds exactly the lines written so
  // far; the backup stays; the second listing gets neither backup nor work file.
  EXPECT_TRUE(readFile(dir / "dir1.lst") == listing);
  EXPECT_TRUE(readFile(dir / "dir1.bak") == listing);
  EXPECT_TRUE(readFile(dir / "dir1.tmp") == firstLines(listing, passes))
      << "work file of " << fs::file_size(dir / "dir1.tmp") << " bytes after " << passes
      << " passes";
  EXPECT_EQ(readFile(dir / "dir2.lst"), secondListing);
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"dir1.bak", "dir1.lst", "dir1.tmp", "dir2.lst", "jobs.lst"}));

  expectSameModes(run.after, run.before);
}

TEST(EscapeKey, CursorKeysFunctionKeysAndLettersDoNotAbortInATerminal) {
  TempDir dir;
  const std::string listing = missingPicturesListing(300000);
  writeFile(dir / "dir1.lst", listing);

  const TerminalRun run = runInTerminal(
      dir.path(), {"dir1.lst", "/K:N", "/V:N"},
      {"\x1b[A", "\x1b[D", "\x1bOP", "\x1b[[A", "\x1b[3~", "\x1b[1;5C", "q", "x", " ", "\r"});
  ASSERT_FALSE(run.output.timedOut);
  EXPECT_TRUE(run.keysTypedDuringRun) << "the run ended before the keys were typed";
  EXPECT_EQ(run.output.status, 0);
  EXPECT_EQ(run.output.screen,
            kBanner + "Processing FileList 'DIR1.LST' using DiskDir ''\r\n" + kWorkingLines);
  EXPECT_TRUE(readFile(dir / "dir1.lst") == listing);
  EXPECT_FALSE(fs::exists(dir / "dir1.tmp")) << "a run that ends normally removes its work file";
  expectSameModes(run.after, run.before);
}

// One picture entry whose description is a line of `tags` old tags of 8
// bytes each, and the picture itself.
std::string longLineListing(const fs::path& dir, std::size_t tags) {
  copyPicture("gif_256.gif", dir / "LONG.GIF");
  std::string description;
  description.reserve(tags * 8);
  for (std::size_t i = 0; i < tags; ++i) {
    description += "[12x34] ";
  }
  return "Pictures\r\n" + entryLine("LONG.GIF", description) + "\r\n";
}

// The abort key is polled while the tags of one long line are removed: the
// first key is taken at the top of the loop, the Escape behind it inside the
// record, which is then never written.
TEST(EscapeKey, EndsTheRunInsideTheRecordOfALongLine) {
  TempDir dir;
  const std::string listing = longLineListing(dir.path(), 262144);
  writeFile(dir / "dir1.lst", listing);

  const RunOutput run =
      runPicdims(dir.path(), {"dir1.lst", "/K:N", "/V:N"}, {.standardInput = "a\x1b"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.screen, kBanner + "Processing FileList 'DIR1.LST' using DiskDir ''\r\n" +
                            kWorkingLines + kAbortLines);
  EXPECT_TRUE(readFile(dir / "dir1.lst") == listing);
  EXPECT_EQ(readFile(dir / "dir1.tmp"), "Pictures\r\n") << "only the lines before the record";
}

// Escape typed in a terminal while a line of two million tags is worked
// through ends the run there, with the listing untouched. The letter before it
// is taken at the top of the loop, so the Escape is met inside the record.
TEST(EscapeKey, EndsTheRunInATerminalWhileALongLineIsWorkedThrough) {
  TempDir dir;
  const std::string listing = longLineListing(dir.path(), 2 * 1024 * 1024);
  writeFile(dir / "dir1.lst", listing);

  const TerminalRun run = runInTerminal(dir.path(), {"dir1.lst", "/K:N", "/V:N"}, {"a", "\x1b"});
  ASSERT_FALSE(run.output.timedOut);
  EXPECT_TRUE(run.keysTypedDuringRun) << "the run ended before the Escape";
  EXPECT_EQ(run.output.status, 3);
  EXPECT_EQ(run.output.screen, kBanner + "Processing FileList 'DIR1.LST' using DiskDir ''\r\n" +
                                   kWorkingLines + kAbortLines);
  EXPECT_TRUE(readFile(dir / "dir1.lst") == listing);
  expectSameModes(run.after, run.before);
}

TEST(EscapeKey, KeysOnAPipeAreTakenOnePerPass) {
  const std::string listing = missingPicturesListing(8);
  struct Case {
    std::string name, input;
    bool closedInput;
    std::size_t passesBeforeAbort;  // npos: the run ends normally
  };
  const std::size_t normalEnd = std::string::npos;
  const Case cases[] = {
      {"lone escape", "\x1b", false, 0},
      {"keys before the escape", "ab\x1b[A\x1bOP\x1b", false, 4},
      {"escape after a key sequence", "\x1b[A\x1b", false, 1},
      {"two escapes", "\x1b\x1b", false, 0},
      {"keys only", "ab\x1b[A\x1bOP", false, normalEnd},
      {"nothing on the pipe", "", false, normalEnd},
      {"no standard input at all", "", true, normalEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir / "dir1.lst", listing);
    const RunOutput run = runPicdims(dir.path(), {"dir1.lst", "/K:N"},
                                     {.standardInput = c.input, .closedInput = c.closedInput});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, c.passesBeforeAbort == normalEnd ? 0 : 3);
    const std::string head =
        kBanner + "Processing FileList 'DIR1.LST' using DiskDir ''\r\n" + kWorkingLines;
    if (c.passesBeforeAbort == normalEnd) {
      EXPECT_EQ(run.screen, head + skipLines(8) + kNoChanges);
      EXPECT_FALSE(fs::exists(dir / "dir1.tmp"));
    } else {
      EXPECT_EQ(run.screen, head + skipLines(c.passesBeforeAbort) + kAbortLines);
      EXPECT_EQ(readFile(dir / "dir1.tmp"), firstLines(listing, c.passesBeforeAbort));
    }
    EXPECT_EQ(readFile(dir / "dir1.lst"), listing);
  }
}

}  // namespace
}  // namespace picdims::testing
