// How many ticks one batch of expiries the host made late may give: a process
// stopped for minutes (Ctrl+Z) must not replay them all when it is continued.
#pragma once

#include <cstdint>

namespace machine {

// Those of kCatchUpNs, at least one: 100 ms covers a loaded host's stalls many
// times over; more is time the process was stopped, and is gone.
inline constexpr std::uint64_t kCatchUpNs = 100'000'000;
constexpr std::uint32_t catchUpBound(std::uint64_t period) {
  if (period == 0 || period >= kCatchUpNs) return 1;
  return static_cast<std::uint32_t>(kCatchUpNs / period);
}

}  // namespace machine
