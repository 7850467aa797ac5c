#include "platform/key_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace picdims::platform {

namespace {

constexpr char kEscape = '\x1b';
constexpr int kEscapeCode = 27;
constexpr std::size_t kReadSize = 4096;
// How long the rest of a begun escape sequence may take to arrive. A terminal
// sends a key's sequence in one piece; a person needs far longer than this to
// press a second key after Escape.
constexpr std::chrono::milliseconds kSequenceWait(30);

bool isFinalByte(unsigned char byte) { return byte >= 0x40 && byte <= 0x7e; }
bool isParameterOrIntermediate(unsigned char byte) { return byte >= 0x20 && byte <= 0x3f; }

// The length of the control sequence "ESC [ ..." at the front of `waiting`,
// 0 when it is cut off at the end, nothing when it is no such sequence.
std::optional<std::size_t> controlSequenceLength(std::string_view waiting) {
  std::size_t at = 2;
  // The Linux console sends its first function keys as ESC [ [ A..E.
  if (at < waiting.size() && waiting[at] == '[') {
    return at + 1 < waiting.size() ? std::optional<std::size_t>(at + 2) : 0;
  }
  for (; at < waiting.size(); ++at) {
    const auto byte = static_cast<unsigned char>(waiting[at]);
    if (isFinalByte(byte)) {
      return at + 1;
    }
    if (!isParameterOrIntermediate(byte)) {
      return std::nullopt;
    }
  }
  return 0;
}

}  // namespace

KeyTake takeOneKey(std::string_view waiting, bool moreMayFollow) {
  if (waiting.empty()) {
    return {};
  }
  if (waiting[0] != kEscape) {
    return {static_cast<unsigned char>(waiting[0]), 1};
  }
  const KeyTake wait{0, 0};
  const KeyTake loneEscape{kEscapeCode, 1};
  if (waiting.size() == 1) {
    return moreMayFollow ? wait : loneEscape;
  }
  if (waiting[1] == 'O') {
    if (waiting.size() > 2) {
      return {0, 3};
    }
    return moreMayFollow ? wait : loneEscape;
  }
  if (waiting[1] == '[') {
    const std::optional<std::size_t> length = controlSequenceLength(waiting);
    if (!length) {
      return loneEscape;
    }
    if (*length > 0) {
      return {0, *length};
    }
    return moreMayFollow ? wait : loneEscape;
  }
  return loneEscape;
}

KeyInput::KeyInput(int fd, std::chrono::milliseconds minInterval)
    : fd_(fd), minInterval_(minInterval) {}

int KeyInput::takeKeySlowly() {
  if (queue_.empty()) {
    callsToClockLook_ = kCallsPerClockLook - 1;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextLook_) {
      return 0;
    }
    nextLook_ = now + minInterval_;
    readWaiting(0);
    if (queue_.empty()) {
      return 0;
    }
  }
  KeyTake take = takeOneKey(queue_, !ended_);
  if (take.consumed == 0) {
    const auto deadline = std::chrono::steady_clock::now() + kSequenceWait;
    while (take.consumed == 0 && !ended_) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      const std::size_t before = queue_.size();
      readWaiting(static_cast<int>(left.count()));
      if (queue_.size() != before) {
        take = takeOneKey(queue_, !ended_);
      }
    }
    if (take.consumed == 0) {
      take = takeOneKey(queue_, false);
    }
  }
  queue_.erase(0, take.consumed);
  return take.code;
}

void KeyInput::readWaiting(int timeoutMs) {
  if (ended_) {
    return;
  }
  pollfd watched{fd_, POLLIN, 0};
  const int ready = ::poll(&watched, 1, timeoutMs);
  if (ready < 0) {
    // Interrupted by a signal: nothing read this time. Anything else cannot heal.
    ended_ = errno != EINTR && errno != EAGAIN;
    return;
  }
  if (ready == 0) {
    return;
  }
  if ((watched.revents & (POLLNVAL | POLLERR)) != 0) {
    ended_ = true;
    return;
  }
  // A job that runs in the background of a terminal would be stopped by the
  // read; its keys belong to whatever runs in the foreground.
  const pid_t foreground = ::tcgetpgrp(fd_);
  if (foreground >= 0 && foreground != ::getpgrp()) {
    return;
  }
  char buffer[kReadSize];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    queue_.append(buffer, static_cast<std::size_t>(n));
  } else if (n < 0) {
    ended_ = errno != EINTR && errno != EAGAIN;
  } else {
    // The end of a pipe or file. A terminal in key-at-a-time mode also reads
    // nothing when its input was taken by someone else in the meantime; it has
    // ended only once it has hung up.
    ended_ = (watched.revents & POLLHUP) != 0 || ::isatty(fd_) == 0;
  }
}

}  // namespace picdims::platform
