/*
 * Implements the transport time source on std::chrono::steady_clock. Now is in milliseconds, Sleep
 * ignores zero or negative durations, and CvNowMs reads the one shared instance.
 */
#include "transport/CvClock.h"

#include <thread>

TCvMillis TCvSystemClock::Now() const {
  return std::chrono::duration_cast<TCvMillis>(std::chrono::steady_clock::now().time_since_epoch());
}

void TCvSystemClock::Sleep(TCvMillis duration) {
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

TCvSystemClock& TCvSystemClock::Instance() {
  static TCvSystemClock clock;
  return clock;
}

std::int64_t CvNowMs() { return TCvSystemClock::Instance().Now().count(); }
