#include "machine/machine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "machine/catch_up.h"

namespace machine {

Machine* Machine::current_ = nullptr;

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

// The expiries one timer signal stands for: itself and those merged into it.
std::uint32_t expiriesOf(const siginfo_t& info) {
  return 1u + static_cast<std::uint32_t>(std::max(info.si_overrun, 0));
}

void restoreConsoleAtExit() {
  pc::restoreConsole();
}

void finishAtExit() {
  if (Machine* m = Machine::current()) m->exiting();
}

}  // namespace

void Machine::noneHandedOver() {
  // Reached from the tick too: no stdio.
  writeToStandardError(
      "machine: the program reached the PC before a machine was handed over to it; an "
      "executable's main assembles its PC and hands it over (Machine::handOver) before it "
      "runs the program\n");
  std::abort();
}

Machine& Machine::handOver(std::unique_ptr<Machine> machine) {
  current_ = machine.release();  // lives until the process ends
  std::atexit(restoreConsoleAtExit);
  std::atexit(finishAtExit);  // runs first: watchers write out what they hold
  takeOverEndingSignals();
  return *current_;
}

EndingSignalsHeld::EndingSignalsHeld() noexcept {
  const sigset_t held = Machine::endingSignals();
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

Machine::Machine(TickMode mode, std::unique_ptr<Console> console)
    : mode_(mode), console_(std::move(console)) {
  bus_.attach(kTimerPorts, timer_);
  bus_.attach(kControllerPorts, pic_);
  timer_.connect(this);
  pic_.connect(this);
  vectors_[InterruptController::kTimerVector] = &Machine::biosTimerHandler;
  for (SignalHandler volatile& handler : programHandlers_) handler = SIG_DFL;
  haltHandler_ = [this] { timerTick(); };
  periodNs_ = IntervalTimer::periodNs(timer_.count());  // the BIOS's 18.2 Hz
  if (mode_ == TickMode::kRealTime) {
    console_->useTickTime(&tickTime_);
    startRealTime();
  }
}

Machine::~Machine() {
  if (mode_ == TickMode::kRealTime) stopRealTime();
  while (!owned_.empty()) owned_.pop_back();
  if (current_ == this) current_ = nullptr;
}

// Called by address only by code that jumps to it itself; a machine's vectors
// reach biosTimer() instead.
void Machine::biosTimerHandler() {
  if (Machine* m = current_) m->biosTimer();
}

void Machine::biosTimer() {
  biosTicks_ = biosTicks_ + 1;
  bus_.write(InterruptController::kCommand, InterruptController::kNonSpecificEoi);
}

void Machine::callVector(pc::InterruptRoutine routine) {
  if (routine == &Machine::biosTimerHandler) {
    biosTimer();
  } else if (routine) {
    routine();
  }
}

// --- CPU -----------------------------------------------------------------

// CLI and STI are the flag alone, no system call: a tick signal that comes while
// the flag is clear finds it so and only latches its request in the 8259, which
// the enable then takes, as the PC's INTR line waits for STI.
void Machine::disableInterrupts() {
  interruptFlag_ = false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void Machine::enableInterrupts() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  interruptFlag_ = true;
  dispatch();
}

// Takes IRQ 0 for as long as it is deliverable. A tick signal may come between any
// two of these lines (except inside its own handler): taking the request begins
// with clearing the flag, after which such a signal only latches, and the request
// is taken only if it is still there then.
void Machine::dispatch() {
  while (interruptFlag_ && pic_.irq0Deliverable()) {
    interruptFlag_ = false;  // the CPU clears IF when it takes an interrupt
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (pic_.irq0Deliverable()) {
      pic_.acknowledgeIrq0();
      dispatchDepth_ = dispatchDepth_ + 1;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      callVector(vectors_[InterruptController::kTimerVector]);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      dispatchDepth_ = dispatchDepth_ - 1;
    }
    interruptFlag_ = true;  // IRET restores the flags of the interrupted code
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
}

void Machine::softwareInterrupt(std::uint8_t n) {
  const bool saved = interruptFlag_;
  disableInterrupts();
  callVector(vectors_[n]);
  if (saved) enableInterrupts();
}

// Timer output 0 -> IRQ 0.
void Machine::takeIrq0() {
  pic_.requestIrq0();
  dispatch();
}

void Machine::timerTick() {
  timerExpiries(1);
}

void Machine::timerExpiries(std::uint32_t count) {
  if (mode_ != TickMode::kRealTime) {
    expired(count, false);
    return;
  }
  // The signal must not break into ticks that the foreground delivers.
  const SignalMask blocked(kTickSignal, SignalMask::Change::kBlock);
  expired(count, false);
}

void Machine::requestMayBeDeliverable() {
  dispatch();  // with the flag clear, taken at the next enable or IRET
}

void Machine::idle() {
  if (dispatchDepth_ > 0) return;  // the interrupt path never writes files
  for (const auto& work : idleWork_) work();
}

void Machine::atSignalEnd(SignalEndWork work, void* context) {
  if (signalEndCount_ >= kMaxSignalEndWork) std::abort();  // a board with more devices than this
  signalEndWork_[static_cast<std::size_t>(signalEndCount_)] = {work, context};
  signalEndCount_ = signalEndCount_ + 1;
}

void Machine::exiting() {
  idle();
  for (const auto& work : exitWork_) work();
  exitWork_.clear();
}

// HLT. The tick is taken here, by waiting for its signal: Linux hands a signal that
// sigtimedwait waits for to the waiter even while it is unblocked, so a halted CPU
// costs one system call per tick, with no signal frame to build and unwind and no
// mask to change. A tick that comes while the CPU is not waiting goes to the handler
// as before. With no periodic tick to come (channel stopped, or a one-shot), the
// wait ends after the longest count at the latest, so a program that waits in a loop
// still sees its keys.
void Machine::halt() {
  idle();
  if (mode_ == TickMode::kManual) {
    if (haltHandler_) haltHandler_();
    return;
  }
  const int savedErrno = errno;  // EINTR is no business of the program
  if (interruptFlag_ && pic_.irq0Deliverable()) {
    dispatch();
  } else if (owed_ != 0) {
    expired(0, true);  // a tick the host made late: at once
  } else {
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
    if (got == kTickSignal && info.si_code == SI_TIMER) expired(expiriesOf(info), true);
  }
  errno = savedErrno;
}

// --- ticks ------------------------------------------------------------------

// The tick signal is unblocked here (only a foreground that delivers ticks itself
// blocks it), so another may come at any point: during a routine it is taken as
// any tick is, latched while IRQ 0 is in service or the flag is clear; during the
// accounting it only leaves its expiries for the accounting under way.
//
// Merged expiries are owed as ticks. A busy CPU takes all it owes back to back; a
// halted one takes one per halt, so that the foreground runs between them as it
// would have between the ticks the host made late.
void Machine::expired(std::uint32_t count, bool halted) {
  if (count > 1) merged_.fetch_add(count - 1, std::memory_order_relaxed);
  if (accounting_) {
    deferred_.fetch_add(count, std::memory_order_relaxed);
    return;
  }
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
    const bool canTake = interruptFlag_ && !pic_.irq0InService();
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
  for (std::uint32_t i = 0; i < take; ++i) takeIrq0();
}

// Moves the schedule past count expiries.
void Machine::account(std::uint32_t count) {
  const std::uint64_t period = periodNs_;
  const std::uint64_t next = nextDeadline_ + std::uint64_t{count} * period;
  nextDeadline_ = next;
  tickTime_.lastTickNs = static_cast<std::int64_t>(next - period);  // the console's time
  expiries_ = expiries_ + count;
}

// --- tick source -----------------------------------------------------------

// The CPU taking IRQ 0. The timer's signal names its machine; any other SIGALRM
// (kill, alarm) is not a tick.
void Machine::onTickSignal(int, siginfo_t* info, void*) {
  if (info->si_code != SI_TIMER) return;
  const int savedErrno = errno;
  Machine* m = static_cast<Machine*>(info->si_value.sival_ptr);
  m->expired(expiriesOf(*info), m->halting_);
  errno = savedErrno;
}

void Machine::startRealTime() {
  struct sigaction action {};
  action.sa_sigaction = &Machine::onTickSignal;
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
  arm({IntervalTimer::Schedule::Kind::kPeriodic, timer_.count()});
}

void Machine::stopRealTime() {
  blockSignal(kTickSignal);
  tickTimer_.destroy();
  // A tick signalled before the timer went may still be pending. It must reach
  // neither this machine, which is going, nor the previous disposition, which by
  // default ends the process.
  const sigset_t tick = signalSet(kTickSignal);
  const timespec noWait{};
  while (sigtimedwait(&tick, nullptr, &noWait) == kTickSignal) {
  }
  sigaction(kTickSignal, &previousAction_, nullptr);
  unblockSignal(kTickSignal);
}

// Timer output 0's edges as POSIX timer expiries. Periodic expiry is on an
// absolute schedule: the kernel re-arms each period from the previous deadline, so
// the tick never drifts; expiries that come while a signal is pending are merged
// into it and counted (si_overrun).
void Machine::arm(const IntervalTimer::Schedule& schedule) {
  using Kind = IntervalTimer::Schedule::Kind;
  std::uint32_t count = schedule.count;
  if (schedule.kind != Kind::kStopped && count < kShortestCount) {
    reportShortCount(count);
    count = kShortestCount;
  }
  const std::uint64_t ns = IntervalTimer::periodNs(count);
  std::uint64_t first = 0;
  if (schedule.kind != Kind::kStopped) {
    const std::uint64_t now = nowNs();
    // A count that follows the period under way starts where that period ends.
    const bool follows = schedule.kind == Kind::kNextPeriod && nextDeadline_ > now;
    first = follows ? static_cast<std::uint64_t>(nextDeadline_) : now + ns;
  }
  periodNs_ = schedule.kind == Kind::kStopped || schedule.kind == Kind::kOnce ? 0 : ns;
  nextDeadline_ = first;
  tickTime_.periodNs = static_cast<std::int64_t>(periodNs_);
  tickTime_.lastTickNs = static_cast<std::int64_t>(first - periodNs_);
  if (!tickTimer_.created()) return;
  // All zero disarms the timer.
  const timespec deadline = schedule.kind == Kind::kStopped ? timespec{} : timespecOf(first);
  const timespec period = periodNs_ != 0 ? timespecOf(ns) : timespec{};
  // A tick that no longer follows the program's count is a broken PC: say so.
  if (const int error = tickTimer_.set(deadline, period, true); error != 0) {
    abortWithError("machine: timer_settime", error);
  }
}

// Once per machine, and never from inside an interrupt routine. No stdio: the
// timer is also reprogrammed from a signal handler (ResetTimer on a signal).
void Machine::reportShortCount(std::uint32_t count) {
  if (shortCountReported_ || dispatchDepth_ > 0) return;
  shortCountReported_ = true;
  const auto writeDecimal = [](std::uint32_t value) {
    char digits[12];
    char* first = digits + sizeof digits;
    *--first = '\0';
    do {
      *--first = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    writeToStandardError(first);
  };
  writeToStandardError("machine: interval timer channel 0 was given a count of ");
  writeDecimal(count);
  writeToStandardError(", a period too short for this PC to honour; it ticks every ");
  writeDecimal(kShortestCount);
  writeToStandardError(" counts (about 0.25 ms) instead\n");
}

void Machine::scheduled(const IntervalTimer::Schedule& schedule) {
  arm(schedule);
}

}  // namespace machine

// --- the program's view ------------------------------------------------------

namespace pc {

using machine::Machine;

void outportb(std::uint16_t port, std::uint8_t value) {
  Machine::handedOver().bus().write(port, value);
}
std::uint8_t inportb(std::uint16_t port) {
  return Machine::handedOver().bus().read(port);
}
InterruptRoutine getvect(std::uint8_t n) {
  return Machine::handedOver().vector(n);
}
void setvect(std::uint8_t n, InterruptRoutine routine) {
  Machine::handedOver().setVector(n, routine);
}
void disable() {
  Machine::handedOver().disableInterrupts();
}
void enable() {
  Machine::handedOver().enableInterrupts();
}
void raiseInterrupt(std::uint8_t n) {
  Machine::handedOver().softwareInterrupt(n);
}
void waitForInterrupt() {
  Machine::handedOver().halt();
}
bool kbhit() {
  Machine& m = Machine::handedOver();
  m.idle();
  return m.console().keyWaiting();
}
int getch() {
  Machine& m = Machine::handedOver();
  m.idle();
  return m.console().readKey();
}
void exitProgram(int status) {
  std::exit(status);
}

void restoreConsole() noexcept {
  if (Machine* m = Machine::current()) m->console().restore();
}

}  // namespace pc
