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
  // The same time read more cheaply, behind now() by less than coarseLagNs(),
  // for spans far longer than that lag. A clock with no cheaper read gives now().
  virtual std::int64_t coarseNow() { return now(); }
  virtual std::int64_t coarseLagNs() const { return 0; }
};

// CLOCK_MONOTONIC, which is async-signal-safe to read. Its coarse time is
// CLOCK_MONOTONIC_COARSE, the time of the kernel's last tick: a load, where a
// precise read also reads the processor's timestamp counter behind a barrier
// that drains the pipeline.
class MonotonicClock final : public Clock {
 public:
  MonotonicClock();
  std::int64_t now() override;
  std::int64_t coarseNow() override;
  std::int64_t coarseLagNs() const override { return coarseLagNs_; }

 private:
  std::int64_t coarseLagNs_ = 0;  // 0: no coarse clock, coarseNow() is now()
};

inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNsPerMillisecond = 1'000'000;

}  // namespace devices
