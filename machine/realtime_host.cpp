#include "machine/realtime_host.h"

#include <algorithm>
#include <cerrno>

#include "machine/catch_up.h"

namespace machine {

namespace {

std::uint64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);  // vDSO: no system call
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(t.tv_nsec);
}

timespec timespecOf(std::uint64_t ns) {
  return {static_cast<time_t>(ns / 1'000'000'000ull), static_cast<long>(ns % 1'000'000'000ull)};
}

// The timer signals one signal stands for: itself and those merged into it.
std::uint32_t signalsOf(const siginfo_t& info) {
  return 1u + static_cast<std::uint32_t>(std::max(info.si_overrun, 0));
}

}  // namespace

RealTimeHost::RealTimeHost(Config config)
    : Host(config.output, config.sliceNs != 0, false),
      sliceNs_(std::min(config.sliceNs, kLongestSliceNs)),
      startsTimer_(config.startsTimer) {}

RealTimeHost::~RealTimeHost() {
  end();
}

void RealTimeHost::startTime() {
  periodNs_ = IntervalTimer::periodNs(pc().timer().count());
  if (startsTimer_) {
    struct sigaction action {};
    action.sa_sigaction = &RealTimeHost::onTickSignal;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER: a tick that comes while the handler runs is taken at once, and
    // latched if it cannot be, instead of waiting to be merged by the kernel.
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
    if (sigaction(kTickSignal, &action, &previousAction_) != 0) {
      abortWithError("machine: sigaction", errno);
    }
    if (const int error = tickTimer_.create(kTickSignal, this); error != 0) {
      abortWithError("machine: timer_create", error);
    }
  }
  using Kind = IntervalTimer::Schedule::Kind;
  const IntervalTimer& timer = pc().timer();
  arm({timer.counting() ? Kind::kPeriodic : Kind::kStopped, timer.counting() ? timer.count() : 0});
}

void RealTimeHost::stopTime() {
  if (!tickTimer_.created()) return;
  blockSignal(kTickSignal);
  tickTimer_.destroy();
  // A tick signalled before the timer went may still be pending. It must reach
  // neither this host, which is going, nor the previous disposition, which by
  // default ends the process.
  const sigset_t tick = signalSet(kTickSignal);
  const timespec noWait{};
  while (sigtimedwait(&tick, nullptr, &noWait) == kTickSignal) {
  }
  sigaction(kTickSignal, &previousAction_, nullptr);
  unblockSignal(kTickSignal);
}

void RealTimeHost::expire(std::uint32_t count) {
  // The signal must not break into ticks that the foreground delivers.
  const SignalMask blocked(kTickSignal, SignalMask::Change::kBlock);
  expired(count, false);
}

// HLT. The tick is taken here, by waiting for its signal: Linux hands a signal that
// sigtimedwait waits for to the waiter even while it is unblocked, so a halted CPU
// costs one system call per wake-up, with no signal frame to build and unwind and
// no mask to change. A tick that comes while the CPU is not waiting goes to the
// handler as before. With no periodic tick to come (channel stopped, or a
// one-shot), the wait ends after the longest count at the latest, so a program
// that waits in a loop still sees its keys.
void RealTimeHost::halt() {
  foreground(Moment::kHalt);
  Machine& m = pc();
  const int savedErrno = errno;  // EINTR is no business of the program
  if (m.interruptsEnabled() && m.pic().irq0Deliverable()) {
    m.enableInterrupts();  // takes it
  } else if (owed_ != 0) {
    expired(0, true);  // a tick the host made late, or the slice's next: at once
  } else {
    releaseOutput();  // the slice's ticks are done
    siginfo_t info{};
    int got;
    // A tick that reaches the handler instead (it came just before the wait, or
    // was pending when a stopped process was continued) is a halted CPU's too.
    halting_ = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (periodNs_ != 0) {
      got = sigwaitinfo(&tickSignal_, &info);
    } else {
      const timespec longest = timespecOf(IntervalTimer::periodNs(IntervalTimer::kPowerOnCount));
      got = sigtimedwait(&tickSignal_, &info, &longest);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    halting_ = false;
    if (got == kTickSignal && info.si_code == SI_TIMER) {
      wakes_ = wakes_ + 1;
      expired(signalsOf(info) * ticksPerWake_, true);
    }
  }
  errno = savedErrno;
}

// The tick signal is unblocked here (only a foreground that delivers ticks itself
// blocks it), so another may come at any point: during a routine it is taken as
// any tick is, latched while IRQ 0 is in service or the flag is clear; during the
// accounting it only leaves its expiries for the accounting under way.
//
// Merged expiries are owed as ticks. A busy CPU takes all it owes back to back; a
// halted one takes one per halt, so that the foreground runs between them as it
// would have between the ticks the host made late.
void RealTimeHost::expired(std::uint32_t count, bool halted) {
  if (count > ticksPerWake_) merged_.fetch_add(count - ticksPerWake_, std::memory_order_relaxed);
  if (accounting_) {
    deferred_.fetch_add(count, std::memory_order_relaxed);
    return;
  }
  Machine& m = pc();
  const std::uint32_t bound = catchUpBound(periodNs_);
  std::uint32_t take = 0;
  do {
    accounting_ = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    while (count != 0) {
      account(count);
      const std::uint64_t owed = std::uint64_t{owed_} + count;
      owed_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(owed, bound));
      dropped_ = dropped_ + (owed - owed_);
      count = deferred_.exchange(0, std::memory_order_relaxed);
    }
    // While the CPU cannot take IRQ 0 (flag clear, or in service) one request
    // latches and the rest stay owed: they came while the program was not held.
    const bool canTake = m.interruptsEnabled() && !m.pic().irq0InService();
    const std::uint32_t owedNow = owed_;
    const std::uint32_t one = take == 0 && owedNow != 0 ? 1 : 0;
    const std::uint32_t now = halted || !canTake ? one : owedNow;
    owed_ = owedNow - now;
    take += now;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    accounting_ = false;
    count = deferred_.exchange(0, std::memory_order_relaxed);
  } while (count != 0);
  ticks_ = ticks_ + take;
  for (std::uint32_t i = 0; i < take; ++i) m.timerTick();
}

// Moves the schedule past count expiries.
void RealTimeHost::account(std::uint32_t count) {
  nextDeadline_ = nextDeadline_ + std::uint64_t{count} * periodNs_;
  expiries_ = expiries_ + count;
}

// The CPU taking IRQ 0. The timer's signal names its host; any other SIGALRM
// (kill, alarm) is not a tick.
void RealTimeHost::onTickSignal(int, siginfo_t* info, void*) {
  if (info->si_code != SI_TIMER) return;
  const int savedErrno = errno;
  auto* host = static_cast<RealTimeHost*>(info->si_value.sival_ptr);
  host->wakes_ = host->wakes_ + 1;
  if (host->sliceNs_ != 0 && !host->halting_) host->outputDue();  // a busy slice's lines
  host->expired(signalsOf(*info) * host->ticksPerWake_, host->halting_);
  errno = savedErrno;
}

void RealTimeHost::scheduled(const IntervalTimer::Schedule& schedule) {
  arm(schedule);
}

// Timer output 0's edges as POSIX timer expiries. Periodic expiry is on an
// absolute schedule: the kernel re-arms each period from the previous deadline, so
// the tick never drifts; expiries that come while a signal is pending are merged
// into it and counted (si_overrun). Sliced, one expiry is a slice's whole periods,
// signalled at the deadline of the last of them.
void RealTimeHost::arm(const IntervalTimer::Schedule& schedule) {
  using Kind = IntervalTimer::Schedule::Kind;
  const std::uint32_t count = honoured(schedule);
  const std::uint64_t ns = IntervalTimer::periodNs(count);
  std::uint64_t first = 0;
  if (schedule.kind != Kind::kStopped) {
    const std::uint64_t now = nowNs();
    // A count that follows the period under way starts where that period ends.
    const bool follows = schedule.kind == Kind::kNextPeriod && nextDeadline_ > now;
    first = follows ? static_cast<std::uint64_t>(nextDeadline_) : now + ns;
  }
  const bool periodic = schedule.kind != Kind::kStopped && schedule.kind != Kind::kOnce;
  const std::uint32_t perWake =
      periodic && sliceNs_ > ns ? static_cast<std::uint32_t>(sliceNs_ / ns) : 1;
  periodNs_ = periodic ? ns : 0;
  nextDeadline_ = first;
  ticksPerWake_ = perWake;
  if (!tickTimer_.created()) return;
  // All zero disarms the timer.
  const timespec deadline =
      schedule.kind == Kind::kStopped ? timespec{} : timespecOf(first + (perWake - 1) * ns);
  const timespec period = periodic ? timespecOf(ns * perWake) : timespec{};
  // A tick that no longer follows the program's count is a broken PC: say so.
  if (const int error = tickTimer_.set(deadline, period, true); error != 0) {
    abortWithError("machine: timer_settime", error);
  }
}

}  // namespace machine
