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
#include <stdexcept>
#include <string>
#include <vector>

#include "support/listing_lines.h"
#include "support/screen_lines.h"
#include "support/temp_dir.h"

namespace picdims::testing {

// In a forked child: replaces it by `program` with `arguments`; never returns.
[[noreturn]] inline void execProgram(const std::string& program,
                                     const std::vector<std::string>& arguments) {
  std::vector<std::string> copies(arguments);
  std::vector<char*> argv;
  std::string path = program;
  argv.push_back(path.data());
  for (std::string& a : copies) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  ::_exit(127);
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
  if (!settings.standardInput.empty()) {
    const ssize_t ignored =
        ::write(in[1], settings.standardInput.data(), settings.standardInput.size());
    (void)ignored;
  }
  ::close(in[1]);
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
