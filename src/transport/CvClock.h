#pragma once
// Time source of the transport layer. The speed limiter and the socket's waits read the time and
// sleep through this interface so that tests can drive them with a fake clock instead of sleeping.

#include <chrono>
#include <cstdint>

using TCvMillis = std::chrono::milliseconds;

class TCvClock {
public:
  virtual ~TCvClock() = default;
  // Monotonic time since an arbitrary origin; never goes back.
  virtual TCvMillis Now() const = 0;
  // Blocks the calling thread for the given time (a fake clock just advances).
  virtual void Sleep(TCvMillis duration) = 0;
};

// The steady system clock; one shared, stateless instance.
class TCvSystemClock final : public TCvClock {
public:
  TCvMillis Now() const override;
  void Sleep(TCvMillis duration) override;
  static TCvSystemClock& Instance();
};

// Milliseconds of the steady system clock since an arbitrary origin: for time-outs and intervals
// of code that needs no fake clock.
std::int64_t CvNowMs();
