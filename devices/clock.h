// The time a device sees: a monotonic count of nanoseconds. Devices that follow
// the wall clock (a glove producing packets at a rate, a glove pulled out for a
// while) read it through this interface, so tests can drive time by hand.
#pragma once

#include <cstdint>

namespace devices {

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds from an arbitrary origin; never goes back. Called from the timer
  // interrupt: implementations must not allocate, print, lock or block.
  virtual std::int64_t now() = 0;
};

// CLOCK_MONOTONIC, which is async-signal-safe to read.
class MonotonicClock final : public Clock {
 public:
  std::int64_t now() override;
};

inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNsPerMillisecond = 1'000'000;

}  // namespace devices
