/*
 * Keeps the one-second window throttle: Acquire opens a new window when due and sleeps on the
 * clock until the budget is positive; Moved charges the actual bytes.
 */
#include "transport/CvSpeedLimiter.h"

#include <algorithm>

TCvSpeedLimiter::TCvSpeedLimiter(TCvClock& clock) : FClock(clock) {}

void TCvSpeedLimiter::SetLimit(int bytesPerSecond) { FLimit = std::max(bytesPerSecond, 0); }

std::size_t TCvSpeedLimiter::Acquire(std::size_t requested) {
  if (FLimit <= 0 || requested == 0) return requested;
  for (;;) {
    const TCvMillis now = FClock.Now();
    if (!FWindowStart || now - *FWindowStart >= Window) {
      FWindowStart = now;
      FMovedInWindow = 0;
    }
    // Example: limit 1000 with 700 moved gives 300, so a request of 500 gets 300.
    const std::int64_t allowed = static_cast<std::int64_t>(FLimit) - FMovedInWindow;
    if (allowed > 0) return std::min<std::size_t>(requested, static_cast<std::size_t>(allowed));
    FClock.Sleep(WaitStep);
  }
}

void TCvSpeedLimiter::Moved(std::size_t bytes) {
  if (FLimit <= 0) return;
  // A limit set after the last Acquire still counts these bytes, starting the window now.
  if (!FWindowStart) {
    FWindowStart = FClock.Now();
    FMovedInWindow = 0;
  }
  FMovedInWindow += static_cast<std::int64_t>(bytes);
}
