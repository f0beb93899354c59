#include "machine/machine.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace machine {

Machine* Machine::current_ = nullptr;

namespace {

void restoreConsoleAtExit() {
  pc::restoreConsole();
}

void finishAtExit() {
  if (Machine* m = Machine::current()) m->exiting();
}

// The terminal must come back sane whichever way the process ends.
void restoreConsoleAndDie(int sig) {
  pc::restoreConsole();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

Machine& Machine::instance() {
  if (!current_) {
    current_ = bootMachine().release();  // lives until the process ends
    std::atexit(restoreConsoleAtExit);
    std::atexit(finishAtExit);  // runs first: watchers write out what they hold
    ::signal(SIGTERM, restoreConsoleAndDie);
    ::signal(SIGHUP, restoreConsoleAndDie);
  }
  return *current_;
}

Machine::Machine(TickMode mode, std::unique_ptr<Console> console)
    : mode_(mode), console_(std::move(console)) {
  bus_.attach(kTimerPorts, timer_);
  bus_.attach(kControllerPorts, pic_);
  timer_.connect(this);
  pic_.connect(this);
  vectors_[InterruptController::kTimerVector] = &Machine::biosTimerHandler;
  haltHandler_ = [this] { timerTick(); };
  if (mode_ == TickMode::kRealTime) startRealTime();
}

Machine::~Machine() {
  if (mode_ == TickMode::kRealTime) stopRealTime();
  while (!owned_.empty()) owned_.pop_back();
  if (current_ == this) current_ = nullptr;
}

void Machine::biosTimerHandler() {
  Machine* m = current_;
  if (!m) return;
  m->biosTicks_ = m->biosTicks_ + 1;
  m->bus_.write(InterruptController::kCommand, InterruptController::kNonSpecificEoi);
}

// --- CPU -----------------------------------------------------------------

// Inside a routine taken through a vector the tick is blocked already: by the
// signal's own handler, or by the foreground that dispatched it. Changing the mask
// there is left to the way out, which saves a system call per flag change.
void Machine::blockTick() const {
  if (mode_ != TickMode::kRealTime || dispatchDepth_ > 0) return;
  blockSignal(kTickSignal);
}

void Machine::unblockTick() const {
  if (mode_ != TickMode::kRealTime || dispatchDepth_ > 0) return;
  unblockSignal(kTickSignal);
}

void Machine::disableInterrupts() {
  blockTick();
  interruptFlag_ = false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void Machine::enableInterrupts() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  blockTick();  // no tick may slip in between setting the flag and taking the latch
  interruptFlag_ = true;
  takePending();
}

// Takes a latched request now that it may be deliverable; called with the tick
// blocked. Inside an interrupt routine the signal stays blocked until the routine
// returns: a tick that comes meanwhile stays pending and is taken then, and the
// handler never runs nested in itself.
void Machine::takePending() {
  dispatch();
  unblockTick();
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Takes IRQ 0 for as long as it is deliverable. Runs with the tick signal blocked.
void Machine::dispatch() {
  while (interruptFlag_ && pic_.irq0Deliverable()) {
    pic_.acknowledgeIrq0();
    interruptFlag_ = false;  // the CPU clears IF when it takes an interrupt
    dispatchDepth_ = dispatchDepth_ + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (pc::InterruptRoutine routine = vectors_[InterruptController::kTimerVector]) routine();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    dispatchDepth_ = dispatchDepth_ - 1;
    interruptFlag_ = true;  // IRET restores the flags of the interrupted code
  }
}

void Machine::softwareInterrupt(std::uint8_t n) {
  const bool saved = interruptFlag_;
  disableInterrupts();
  if (pc::InterruptRoutine routine = vectors_[n]) routine();
  if (saved) enableInterrupts();
}

// Timer output 0 -> IRQ 0. Runs with the tick signal blocked.
void Machine::takeIrq0() {
  pic_.requestIrq0();
  dispatch();
}

void Machine::timerTick() {
  if (mode_ != TickMode::kRealTime) {
    takeIrq0();
    return;
  }
  // The signal must not break into a tick that the foreground delivers.
  const SignalMask blocked(kTickSignal, SignalMask::Change::kBlock);
  takeIrq0();
}

void Machine::requestMayBeDeliverable() {
  if (!interruptFlag_) return;  // taken at the next enable or IRET
  blockTick();
  takePending();
}

void Machine::idle() {
  if (dispatchDepth_ > 0) return;  // the interrupt path never writes files
  for (const auto& work : idleWork_) work();
}

void Machine::exiting() {
  idle();
  for (const auto& work : exitWork_) work();
  exitWork_.clear();
}

void Machine::halt() {
  idle();
  if (mode_ == TickMode::kManual) {
    if (haltHandler_) haltHandler_();
    return;
  }
  const int savedErrno = errno;  // sigsuspend's EINTR is no business of the program
  {
    const SignalMask blocked(kTickSignal, SignalMask::Change::kBlock);
    if (interruptFlag_ && pic_.irq0Deliverable()) {
      dispatch();
    } else {
      // With the flag cleared a real HLT would never end; here the tick is latched
      // and the wait ends, so a caller can never hang the program.
      sigset_t wait = blocked.previous();
      sigdelset(&wait, kTickSignal);
      sigsuspend(&wait);  // returns after a signal's handler has run
    }
  }
  errno = savedErrno;
}

// --- tick source -----------------------------------------------------------

// The CPU taking IRQ 0. The timer's signal names its machine; any other SIGALRM
// (kill, alarm) is not a tick.
void Machine::onTickSignal(int, siginfo_t* info, void*) {
  if (info->si_code != SI_TIMER) return;
  const int savedErrno = errno;
  static_cast<Machine*>(info->si_value.sival_ptr)->takeIrq0();
  errno = savedErrno;
}

void Machine::startRealTime() {
  struct sigaction action {};
  action.sa_sigaction = &Machine::onTickSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  if (sigaction(kTickSignal, &action, &previousAction_) != 0) {
    abortWithError("machine: sigaction", errno);
  }
  if (const int error = tickTimer_.create(kTickSignal, this); error != 0) {
    abortWithError("machine: timer_create", error);
  }
  arm(timer_.count());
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

// Periodic expiry on an absolute schedule: the kernel re-arms each period from
// the previous deadline, so the tick never drifts; expiries that come while a
// signal is pending are coalesced into it.
void Machine::arm(std::uint32_t count) {
  if (!tickTimer_.created()) return;
  const std::uint64_t ns = IntervalTimer::periodNs(count);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t first = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
                        static_cast<std::uint64_t>(now.tv_nsec) + ns;
  timespec period{};
  period.tv_sec = static_cast<time_t>(ns / 1'000'000'000ull);
  period.tv_nsec = static_cast<long>(ns % 1'000'000'000ull);
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(first / 1'000'000'000ull);
  deadline.tv_nsec = static_cast<long>(first % 1'000'000'000ull);
  // A tick that no longer follows the program's count is a broken PC: say so.
  if (const int error = tickTimer_.set(deadline, period, true); error != 0) {
    abortWithError("machine: timer_settime", error);
  }
}

void Machine::reloaded(std::uint32_t count) {
  arm(count);
}

}  // namespace machine

// --- the program's view ------------------------------------------------------

namespace pc {

using machine::Machine;

void outportb(std::uint16_t port, std::uint8_t value) {
  Machine::instance().bus().write(port, value);
}
std::uint8_t inportb(std::uint16_t port) {
  return Machine::instance().bus().read(port);
}
InterruptRoutine getvect(std::uint8_t n) {
  return Machine::instance().vector(n);
}
void setvect(std::uint8_t n, InterruptRoutine routine) {
  Machine::instance().setVector(n, routine);
}
void disable() {
  Machine::instance().disableInterrupts();
}
void enable() {
  Machine::instance().enableInterrupts();
}
void raiseInterrupt(std::uint8_t n) {
  Machine::instance().softwareInterrupt(n);
}
void waitForInterrupt() {
  Machine::instance().halt();
}
bool kbhit() {
  Machine& m = Machine::instance();
  m.idle();
  return m.console().keyWaiting();
}
int getch() {
  Machine& m = Machine::instance();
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
