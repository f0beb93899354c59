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

// Time that moves only when a test moves it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start = 0) : now_(start) {}
  std::int64_t now() override { return now_; }
  void set(std::int64_t ns) { now_ = ns; }
  void advance(std::int64_t ns) { now_ += ns; }

 private:
  std::int64_t now_;
};

inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNsPerMillisecond = 1'000'000;

}  // namespace devices
