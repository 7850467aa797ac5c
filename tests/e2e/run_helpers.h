// Shared by the end-to-end tests: a way to run the built program in a folder
// with chosen standard input and capture exactly what it writes to standard
// output; with the scratch folder, listing lines and screen lines they use.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/listing_lines.h"
#include "support/screen_lines.h"
#include "support/temp_dir.h"

namespace picdims::testing {

// The argument vector of `program` with `arguments`, kept in `copies`.
inline std::vector<char*> argumentVector(std::string& program, std::vector<std::string>& copies) {
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (std::string& a : copies) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  return argv;
}

// In a forked child: replaces it by `program` with `arguments`; never returns.
[[noreturn]] inline void execProgram(const std::string& program,
                                     const std::vector<std::string>& arguments) {
  std::vector<std::string> copies(arguments);
  std::string path = program;
  ::execv(path.c_str(), argumentVector(path, copies).data());
  ::_exit(127);
}

// The same for a program opened beforehand, so that a child that mounts
// over the folder the program stands in still starts it.
[[noreturn]] inline void execOpenedProgram(int programFd, const std::string& program,
                                           const std::vector<std::string>& arguments) {
  std::vector<std::string> copies(arguments);
  std::string path = program;
  ::fexecve(programFd, argumentVector(path, copies).data(), environ);
  ::_exit(127);
}

// The program started in a folder with /dev/null as its standard input and
// its screen on a pipe that is read only when asked: a test can read as the
// run goes, or hold the run halfway by not reading (a pipe of `pipeSize`
// bytes fills soon). `inChild` runs in the child right before the program
// replaces it; when it returns false the child ends with status 126.
class StartedProgram {
 public:
  using Clock = std::chrono::steady_clock;

  StartedProgram(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                 int pipeSize = 0, const std::function<bool()>& inChild = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    if (pipeSize > 0) {
      ::fcntl(out[0], F_SETPIPE_SZ, pipeSize);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(::open("/dev/null", O_RDONLY), 0);
      const int program = ::open(PICDIMS_BINARY, O_PATH | O_CLOEXEC);
      if (program < 0 || ::chdir(dir.c_str()) != 0 || (inChild && !inChild())) {
        ::_exit(126);
      }
      execOpenedProgram(program, PICDIMS_BINARY, arguments);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~StartedProgram() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(out_);
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& screen() const { return screen_; }

  // Reads output until `text` has appeared, the output ends or the deadline
  // passes; true when the text was seen.
  bool readUntil(const std::string& text, Clock::time_point deadline) {
    while (screen_.find(text) == std::string::npos) {
      if (ended_ || !readSome(deadline)) {
        return screen_.find(text) != std::string::npos;
      }
    }
    return true;
  }

  // Reads output for the given time, or until it ends.
  void readFor(Clock::duration time) {
    const Clock::time_point deadline = Clock::now() + time;
    while (!ended_ && readSome(deadline)) {
    }
  }

  // Whether the program has ended; it is reaped when it has.
  bool hasEnded() {
    if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
    }
    return reaped_;
  }

  void signal(int number) { ::kill(pid_, number); }

  // Kills the program, reads what it wrote before and reaps it. Returns true
  // when it had already ended on its own.
  bool kill() {
    const bool endedBefore = hasEnded();
    if (!endedBefore) {
      ::kill(pid_, SIGKILL);
    }
    wait();
    return endedBefore;
  }

  // Reads the rest of the output, waits for the end and returns the exit
  // status (128 + signal when a signal ended it).
  int wait() {
    while (!ended_ && readSome(Clock::now() + std::chrono::seconds(300))) {
    }
    if (!reaped_) {
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  // One read; false when nothing came before the deadline or the output ended.
  bool readSome(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return false;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
      return false;
    }
    char buffer[65536];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    screen_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = 0;
  bool ended_ = false;
  bool reaped_ = false;
  std::string screen_;
};

// A log without its three header lines, which hold the clock.
inline std::string logBody(const std::string& log) {
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    at = log.find("\r\n", at);
    if (at == std::string::npos) {
      return "<no header>";
    }
    at += 2;
  }
  return log.substr(at);
}

struct RunOutput {
  int status = -1;     // exit status, or 128 + signal
  std::string screen;  // standard output, byte for byte
  bool timedOut = false;
};

struct RunSettings {
  std::string standardInput;  // bytes on a pipe; ignored when closedInput
  bool closedInput = false;   // run with standard input closed
  bool goneScreen = false;    // standard output is a pipe nobody reads
  int timeoutSeconds = 120;
};

// Runs the program in `dir` with `arguments`; never through a shell.
inline RunOutput runPicdims(const std::filesystem::path& dir,
                            const std::vector<std::string>& arguments,
                            const RunSettings& settings = {}) {
  int out[2];
  int in[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The keys wait in the pipe before the program starts, so that its first
  // look at the keyboard finds them, however late this process is scheduled.
  if (!settings.standardInput.empty() &&
      ::write(in[1], settings.standardInput.data(), settings.standardInput.size()) !=
          static_cast<ssize_t>(settings.standardInput.size())) {
    throw std::runtime_error("standard input does not fit the pipe");
  }
  ::close(in[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    if (settings.closedInput) {
      ::close(0);
    } else {
      ::dup2(in[0], 0);
    }
    if (::chdir(dir.c_str()) != 0) {
      ::_exit(126);
    }
    execProgram(PICDIMS_BINARY, arguments);
  }
  ::close(out[1]);
  ::close(in[0]);
  RunOutput result;
  if (settings.goneScreen) {
    ::close(out[0]);
    out[0] = -1;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(settings.timeoutSeconds);
  char buffer[65536];
  while (out[0] >= 0) {
    pollfd p{out[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      result.timedOut = true;
      ::kill(child, SIGKILL);
      break;
    }
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
      continue;
    }
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    result.screen.append(buffer, static_cast<std::size_t>(n));
  }
  if (out[0] >= 0) {
    ::close(out[0]);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace picdims::testing
