// Non-blocking key polling on standard input. The pure part tells a lone
// Escape from the escape sequences of cursor and function keys; the reading part
// takes what is waiting without ever blocking on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace picdims::platform {

struct KeyTake {
  int code = 0;              // 27 for a lone Escape, 0 for a sequence, else the byte
  std::size_t consumed = 0;  // bytes of `waiting` that make up the key
  bool operator==(const KeyTake&) const = default;
};

// Takes one key from the front of `waiting` (not empty). An ESC followed by
// "[" or "O" starts a cursor or function key sequence, taken whole, code 0.
// `moreMayFollow` says whether bytes after the end of `waiting` may still
// arrive: an ESC or a sequence that stops at the end of `waiting` is then
// reported with consumed == 0 (wait for the rest).
KeyTake takeOneKey(std::string_view waiting, bool moreMayFollow);

// Polls a descriptor (standard input by default) for keys. Bytes that are
// waiting are read into a queue; one key is handed out per call. The
// descriptor is looked at no more often than every `minInterval`, and the
// clock only every kCallsPerClockLook calls, so a poll per listing line costs
// next to nothing. End of input or an unusable descriptor means no key, for good.
class KeyInput {
 public:
  explicit KeyInput(int fd = 0,
                    std::chrono::milliseconds minInterval = std::chrono::milliseconds(5));

  // Returns the code of one key (27 for Escape), or 0 when no key is waiting or
  // the key was a cursor or function key. Never blocks, apart from a short
  // wait for the rest of a sequence that has begun to arrive.
  int takeKey() {
    // Most calls neither hold a key nor are due to look at the descriptor.
    if (queue_.empty() && (ended_ || callsToClockLook_-- > 0)) {
      return 0;
    }
    return takeKeySlowly();
  }

  static constexpr unsigned kCallsPerClockLook = 64;

 private:
  int takeKeySlowly();
  void readWaiting(int timeoutMs);

  int fd_;
  std::chrono::milliseconds minInterval_;
  std::chrono::steady_clock::time_point nextLook_{};
  unsigned callsToClockLook_ = 0;  // the first call always looks
  std::string queue_;
  bool ended_ = false;
};

}  // namespace picdims::platform
