#include "machine/machine.h"

#include <atomic>
#include <cstdlib>

#include "machine/host.h"
#include "machine/signals.h"

namespace machine {

Machine* Machine::current_ = nullptr;

void Machine::noneRunning() {
  // Reached from the tick too: no stdio.
  writeToStandardError(
      "machine: the program reached the PC before a host ran one; an executable's main "
      "assembles its PC and gives it to a host (Host::run) before the program runs\n");
  std::abort();
}

Machine::Machine(std::unique_ptr<Console> console) : console_(std::move(console)) {
  timerSlot_ = bus_.attach(kTimerPorts, timer_);
  controllerSlot_ = bus_.attach(kControllerPorts, pic_);
  timer_.connect(this);
  pic_.connect(this);
  vectors_[InterruptController::kTimerVector] = &Machine::biosTimerHandler;
  for (pc::SignalHandler volatile& handler : programHandlers_) handler = SIG_DFL;
  haltHandler_ = [this] { timerTick(); };
}

Machine::~Machine() {
  if (host_) host_->end();
  while (!owned_.empty()) owned_.pop_back();
  if (current_ == this) current_ = nullptr;
}

void Machine::biosTimerHandler() {
  Machine& m = running();
  m.biosTicks_ = m.biosTicks_ + 1;
  m.bus_.write(InterruptController::kCommand, InterruptController::kNonSpecificEoi);
}

void Machine::attachHost(Host* host, bool chargesAccesses) {
  host_ = host;
  chargedHost_ = chargesAccesses ? host : nullptr;
}

void Machine::chargeHost() {
  chargedHost_->spend();
}

pc::SignalHandler Machine::programHandler(int sig) const {
  return sig > 0 && sig < NSIG ? programHandlers_[static_cast<unsigned>(sig)] : SIG_DFL;
}

pc::SignalHandler Machine::setProgramHandler(int sig, pc::SignalHandler handler) {
  if (!isEndingSignal(sig)) return SIG_ERR;
  const pc::SignalHandler previous = programHandler(sig);
  programHandlers_[static_cast<unsigned>(sig)] = handler;
  return previous;
}

// --- CPU -----------------------------------------------------------------

// CLI and STI are the flag alone, no system call: a tick that comes while the
// flag is clear finds it so and only latches its request in the 8259, which the
// enable then takes, as the PC's INTR line waits for STI.
void Machine::disableInterrupts() {
  interruptFlag_ = false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void Machine::enableInterrupts() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  interruptFlag_ = true;
  dispatch();
}

// Takes IRQ 0 for as long as it is deliverable. A tick may come between any two
// of these lines (a host's signal): taking the request begins with clearing the
// flag, after which such a tick only latches, and the request is taken only if
// it is still there then.
void Machine::dispatch() {
  while (interruptFlag_ && pic_.irq0Deliverable()) {
    interruptFlag_ = false;  // the CPU clears IF when it takes an interrupt
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (pic_.irq0Deliverable()) {
      pic_.acknowledgeIrq0();
      dispatchDepth_ = dispatchDepth_ + 1;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (pc::InterruptRoutine routine = vectors_[InterruptController::kTimerVector]) routine();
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
  if (pc::InterruptRoutine routine = vectors_[n]) routine();
  if (saved) enableInterrupts();
}

void Machine::halt() {
  if (host_) {
    host_->halt();
  } else if (haltHandler_) {
    haltHandler_();
  }
}

// Timer output 0 -> IRQ 0.
void Machine::timerTick() {
  pic_.requestIrq0();
  dispatch();
}

void Machine::requestMayBeDeliverable() {
  dispatch();  // with the flag clear, taken at the next enable or IRET
}

void Machine::scheduled(const IntervalTimer::Schedule& schedule) {
  if (host_) host_->scheduled(schedule);
}

}  // namespace machine

// --- the program's view ------------------------------------------------------

namespace pc {

using machine::Machine;

void outportb(std::uint16_t port, std::uint8_t value) {
  Machine& m = Machine::running();
  m.bus().write(port, value);
  m.spent();
}
std::uint8_t inportb(std::uint16_t port) {
  Machine& m = Machine::running();
  const std::uint8_t value = m.bus().read(port);
  m.spent();
  return value;
}
InterruptRoutine getvect(std::uint8_t n) {
  return Machine::running().vector(n);
}
void setvect(std::uint8_t n, InterruptRoutine routine) {
  Machine::running().setVector(n, routine);
}
void disable() {
  Machine::running().disableInterrupts();
}
void enable() {
  Machine::running().enableInterrupts();
}
void raiseInterrupt(std::uint8_t n) {
  Machine::running().softwareInterrupt(n);
}
void waitForInterrupt() {
  Machine::running().halt();
}
bool kbhit() {
  Machine& m = Machine::running();
  if (machine::Host* host = m.host()) return host->keyWaiting();
  return m.console().keyWaiting();
}
int getch() {
  Machine& m = Machine::running();
  if (machine::Host* host = m.host()) return host->readKey();
  return m.console().readKey();
}
void exitProgram(int status) {
  std::exit(status);
}

void restoreConsole() noexcept {
  if (Machine* m = Machine::current()) m->console().restore();
}

}  // namespace pc
