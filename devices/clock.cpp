#include "devices/clock.h"

#include <time.h>

namespace devices {

std::int64_t MonotonicClock::now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

}  // namespace devices
