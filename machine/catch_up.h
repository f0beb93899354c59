// How many ticks a batch of merged timer expiries may give. The tick signal is
// never blocked while the program runs (its handler takes it with SA_NODEFER, the
// interrupt flag is a flag), so an expiry that comes while the program holds IRQ 0
// off still arrives as its own signal and the 8259 latches it, one request however
// many come, as on a PC. The kernel merges expiries into one signal only while
// this process does not run at all: a host stall, or Ctrl+Z. The PC would have
// taken each of those, so each becomes a tick, back to back; but a burst is
// bounded, so that a process stopped for minutes does not replay them all when it
// is continued.
#pragma once

#include <cstdint>

namespace machine {

// The most ticks one batch may give: those of kCatchUpNs, at least one. 100 ms
// covers the host's stalls (a few ms) and a scheduler's worst delays many times
// over; more is a process that was stopped, whose missed time is gone.
inline constexpr std::uint64_t kCatchUpNs = 100'000'000;
constexpr std::uint32_t catchUpBound(std::uint64_t period) {
  if (period == 0 || period >= kCatchUpNs) return 1;
  return static_cast<std::uint32_t>(kCatchUpNs / period);
}

}  // namespace machine
