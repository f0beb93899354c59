// The hosts that keep the host's own time. Real time: a POSIX timer on
// CLOCK_MONOTONIC signals this thread (SIGALRM) at channel 0's programmed
// period, and the signal handler is the CPU taking IRQ 0. Sliced: the timer
// signals once a slice, and each wake-up stands for the ticks whose deadlines
// the slice passed, taken back to back (each at most one slice late); the
// console's output is held and leaves once the slice's ticks are done.
//
// The tick signal is never blocked while the program runs: the interrupt flag
// is a flag, and a signal that finds it clear, or IRQ 0 in service, only latches
// the request in the 8259. A halted CPU takes the tick without a handler: it
// waits for the signal itself. Expiries the kernel merged, and a slice's ticks,
// are owed and taken as catch_up.h says.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>

#include "machine/host.h"
#include "machine/signals.h"

namespace machine {

class RealTimeHost final : public Host {
 public:
  static constexpr std::uint64_t kLongestSliceNs = 50'000'000;

  struct Config {
    std::uint64_t sliceNs = 0;          // 0: a wake-up per tick (real time)
    ConsoleOutput* output = nullptr;    // held between a slice's wake-ups when sliced
    bool startsTimer = true;            // false: a test reports every expiry (expire)
  };
  explicit RealTimeHost(Config config);
  ~RealTimeHost() override;

  std::uint64_t sliceNs() const { return sliceNs_; }

  void scheduled(const IntervalTimer::Schedule& schedule) override;
  void halt() override;

  // The tick source reported count expiries at once, as the kernel does when the
  // host ran this process late: they are taken as ticks back to back, at most the
  // catch-up bound of the programmed period. (A halted CPU takes them one per
  // halt.) The tick signal does it; a test may too.
  void expire(std::uint32_t count);

  // What the tick source has reported and what became of it.
  struct TickCounts {
    std::uint64_t expiries = 0;  // periods of channel 0 passed
    std::uint64_t ticks = 0;     // taken as IRQ 0 requests
    std::uint64_t dropped = 0;   // beyond the catch-up bound
    std::uint64_t merged = 0;    // expiries the host merged into another's signal
    std::uint64_t wakes = 0;     // the tick source's signals
  };
  TickCounts tickCounts() const {
    return {expiries_, ticks_, dropped_, merged_.load(std::memory_order_relaxed), wakes_};
  }

 private:
  void startTime() override;
  void stopTime() override;
  void expired(std::uint32_t count, bool halted);
  void account(std::uint32_t count);
  void arm(const IntervalTimer::Schedule& schedule);
  static void onTickSignal(int, siginfo_t* info, void*);

  const std::uint64_t sliceNs_;
  const bool startsTimer_;

  // The tick path's own state, in nanoseconds of CLOCK_MONOTONIC.
  volatile std::uint64_t periodNs_ = 0;  // 0: no further periodic expiry
  volatile std::uint64_t nextDeadline_ = 0;
  volatile std::uint32_t ticksPerWake_ = 1;  // a slice's periods
  volatile std::uint32_t owed_ = 0;          // ticks of merged expiries not yet taken
  volatile bool halting_ = false;            // waiting in halt() for the tick signal
  volatile bool accounting_ = false;
  std::atomic<std::uint32_t> deferred_{0};  // expiries reported during the accounting
  std::atomic<std::uint64_t> merged_{0};
  volatile std::uint64_t expiries_ = 0;
  volatile std::uint64_t ticks_ = 0;
  volatile std::uint64_t dropped_ = 0;
  volatile std::uint64_t wakes_ = 0;

  ThreadTimer tickTimer_;
  const sigset_t tickSignal_ = signalSet(kTickSignal);  // what a halt waits for
  struct sigaction previousAction_ {};
};

}  // namespace machine
