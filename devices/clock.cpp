#include "devices/clock.h"

#include <time.h>

namespace devices {

namespace {

std::int64_t read(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

}  // namespace

// The coarse clock's resolution is its tick: a reading lags the time by less.
MonotonicClock::MonotonicClock() {
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) == 0 && resolution.tv_sec == 0)
    coarseLagNs_ = resolution.tv_nsec;
}

std::int64_t MonotonicClock::coarseNow() {
  return coarseLagNs_ != 0 ? read(CLOCK_MONOTONIC_COARSE) : read(CLOCK_MONOTONIC);
}

std::int64_t MonotonicClock::now() {
  return read(CLOCK_MONOTONIC);
}

}  // namespace devices
