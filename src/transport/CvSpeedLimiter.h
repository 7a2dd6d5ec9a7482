#pragma once
// Per-direction throttle of a socket, in bytes per second (0 = no limit).
//
// Each direction keeps the start of its current one-second window and the bytes moved in it.
// Before a transfer the owner asks Acquire(n): when 1000 ms or more have passed since the window
// began, a new window starts now with 0 bytes; the answer is at most (limit - bytes moved in the
// window). While that is 0 the call sleeps 100 ms and looks again, so a caller is never refused.
// After the transfer the owner reports what really moved with Moved(n). A send therefore moves
// only the allowed part and the sender's loop sends the rest later.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "transport/CvClock.h"

class TCvSpeedLimiter {
public:
  explicit TCvSpeedLimiter(TCvClock& clock);

  // Bytes per second; 0 or below = no limit. Takes effect at the next Acquire.
  void SetLimit(int bytesPerSecond);
  int Limit() const { return FLimit; }

  // How many of `requested` bytes may move now; sleeps in 100 ms steps until at least one may.
  // Without a limit, `requested` unchanged and no sleep.
  std::size_t Acquire(std::size_t requested);
  // Counts bytes that actually moved against the current window.
  void Moved(std::size_t bytes);

  // Length of one window and of one wait step.
  static constexpr TCvMillis Window{1000};
  static constexpr TCvMillis WaitStep{100};

private:
  TCvClock& FClock;                       // time source and sleeper
  int FLimit = 0;                         // bytes per second, 0 = none
  std::optional<TCvMillis> FWindowStart;  // start of the current window; none before the first
  std::int64_t FMovedInWindow = 0;        // bytes moved since FWindowStart
};
