// How many ticks a batch of timer expiries gives. The kernel merges the expiries
// of a periodic timer into one signal while the signal is pending, and says how
// many there were. They were pending for one of two reasons:
//   - the host did not run this process (a stall, Ctrl+Z): the PC would have taken
//     each of them, so each becomes a tick, back to back;
//   - the program held IRQ 0 off (interrupts disabled, or its routine still running):
//     on a PC the 8259 latches one request and the rest are gone, so all the
//     expiries that fell in that span become one tick.
// A catch-up burst is bounded, so that a process stopped for minutes does not replay
// them all when it is continued.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace machine {

inline constexpr std::uint64_t kStillHeld = std::numeric_limits<std::uint64_t>::max();

// Expiries at first, first + period, ... (count of them), in nanoseconds.
struct ExpiryBatch {
  std::uint64_t first;
  std::uint64_t period;
  std::uint32_t count;
};

// The latest span in which the program held IRQ 0 off; to is kStillHeld while it lasts.
struct HeldSpan {
  std::uint64_t from;
  std::uint64_t to;
};

// Ticks for the batch before the bound: those outside the span one each, those in
// it one together.
constexpr std::uint32_t ticksFor(const ExpiryBatch& b, const HeldSpan& held) {
  if (b.count <= 1 || b.period == 0) return b.count;
  const std::uint64_t n = b.count;
  // Expiries before the span: d < from.
  const std::uint64_t before =
      held.from <= b.first ? 0 : std::min(n, (held.from - b.first + b.period - 1) / b.period);
  // Expiries up to the span's end: d <= to.
  const std::uint64_t upTo =
      held.to < b.first ? 0 : std::min(n, (held.to - b.first) / b.period + 1);
  const std::uint64_t inside = upTo > before ? upTo - before : 0;
  return static_cast<std::uint32_t>(n - inside + (inside > 0 ? 1 : 0));
}

// The most ticks one batch may give: those of kCatchUpNs, at least one.
inline constexpr std::uint64_t kCatchUpNs = 100'000'000;  // 100 ms
constexpr std::uint32_t catchUpBound(std::uint64_t period) {
  if (period == 0 || period >= kCatchUpNs) return 1;
  return static_cast<std::uint32_t>(kCatchUpNs / period);
}

}  // namespace machine
