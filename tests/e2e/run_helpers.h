// Shared by the end-to-end tests: a fresh temporary folder, file helpers, and
// a way to run the built program in a folder with chosen standard input and
// capture exactly what it writes to standard output.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace picdims::testing {

// The three lines every run starts with.
inline const std::string kBanner =
    "\r\nPICDIMS v4.00 - GIF, JPEG and BMP resolution tags for BBS file listings (12-22-2026)\r\n"
    "\r\n";

// The lines shown before a listing's records are handled.
inline const std::string kWorkingLines =
    "\r\nPress <ESC> to ABORT PROCESSING at any time...\r\n\r\nWORKING...\r\n\r\n";

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "picdims-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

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

// An entry line in the standard layout: name in columns 1-12, size 14-21,
// date 24-31, description from column 34.
inline std::string entryLine(const std::string& name, const std::string& description,
                             const std::string& size = "12345",
                             const std::string& date = "01-02-95") {
  std::string line = name;
  line.resize(12, ' ');
  line += ' ';
  line += std::string(8 - size.size(), ' ') + size;
  line += "  " + date + "  " + description;
  return line;
}

// A continuation line in the standard layout.
inline std::string continuationLine(const std::string& description) {
  return std::string(31, ' ') + "| " + description;
}

// The names in a folder, sorted.
inline std::vector<std::string> entriesOf(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Lines joined, each ending in CR LF.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\r\n";
  }
  return text;
}

// `line` with the tag appended so that it ends in column 78.
inline std::string appended(const std::string& line, const std::string& tag) {
  return line + std::string(78 - line.size() - tag.size(), ' ') + tag;
}

// A continuation line that holds only the tag, right-justified.
inline std::string addedLine(const std::string& tag) {
  return std::string(31, ' ') + "| " + std::string(45 - tag.size(), ' ') + tag;
}

// The screen lines of a backup that worked.
inline std::string backupLines(const std::string& backup) {
  return "Making Backup File '" + backup + "'... Done!\r\n\r\n";
}

// The announcement of a listing and the lines shown before its records.
inline std::string announcement(const std::string& list, const std::string& dir) {
  return "Processing FileList '" + list + "' using DiskDir '" + dir + "'\r\n" + kWorkingLines;
}

// The per-entry report line: the message starts at position 29.
inline std::string report(const std::string& name, const std::string& message) {
  std::string line = name;
  line.resize(28, ' ');
  return line + message + "\r\n";
}

// The totals lines at the end of a listing, with verbose output on.
inline std::string totals(int count) {
  return count == 0 ? "\r\nNo modifications made...\r\n\r\n"
                    : "\r\nTotal modifications:  " + std::to_string(count) + " \r\n\r\n";
}

}  // namespace picdims::testing
