// The PC: its I/O bus, interval timer, interrupt controller, vector table,
// interrupt flag, CPU dispatch and console, wired together and inert. Timer
// output 0 raises IRQ 0; the CPU takes it through vector 8 when the interrupt
// flag is set. At power-on vector 8 holds the BIOS timer handler.
//
// Nothing here runs by itself: assembling a PC starts no timer and touches no
// signal. A host (machine/host.h) runs it, and then owns its time; until then,
// or in a test, a tick comes only when someone calls timerTick().
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "machine/bus.h"
#include "machine/console.h"
#include "machine/interrupt_controller.h"
#include "machine/interval_timer.h"
#include "machine/pc.h"

namespace machine {

class Host;

class Machine final : private IntervalTimer::Output, private InterruptController::Cpu {
 public:
  // The ports of the machine's own chips, which nothing plugged in may overlap.
  static constexpr PortRange kControllerPorts{InterruptController::kCommand, 2,
                                              "the interrupt controller"};
  static constexpr PortRange kTimerPorts{IntervalTimer::kData0, 4, "the interval timer"};
  static constexpr std::array<PortRange, 2> kChipPorts{kControllerPorts, kTimerPorts};

  explicit Machine(std::unique_ptr<Console> console);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The PC the program's pc:: calls reach: the one a host runs, or a test made
  // current. A pc:: call with none ends the process with a message.
  static Machine& running() {
    if (current_) [[likely]]
      return *current_;
    noneRunning();
  }
  static Machine* current() { return current_; }
  static void makeCurrent(Machine* machine) { current_ = machine; }

  Bus& bus() { return bus_; }
  Console& console() { return *console_; }
  IntervalTimer& timer() { return timer_; }
  InterruptController& pic() { return pic_; }
  Host* host() const { return host_; }

  // Keeps a part of the PC (a device on the bus, what is plugged into it, the
  // clock it reads) as long as the machine. Parts go in the reverse order of
  // coming, so a part may refer to one before it.
  template <typename Part>
  Part& own(std::unique_ptr<Part> part) {
    Part& ref = *part;
    owned_.reserve(owned_.size() + 1);  // so that nothing can throw once it is released
    owned_.emplace_back(part.release(), [](void* p) { delete static_cast<Part*>(p); });
    return ref;
  }

  // Vector table.
  pc::InterruptRoutine vector(std::uint8_t n) const { return vectors_[n]; }
  void setVector(std::uint8_t n, pc::InterruptRoutine routine) { vectors_[n] = routine; }

  // CPU. A routine taken through a vector runs with the interrupt flag cleared; an
  // enable inside it takes a latched request at once (nested, as after STI).
  void disableInterrupts();
  void enableInterrupts();
  bool interruptsEnabled() const { return interruptFlag_; }
  void softwareInterrupt(std::uint8_t n);
  // HLT: the host's halt; with none, what onHalt set (by default one tick).
  void halt();
  void onHalt(std::function<void()> handler) { haltHandler_ = std::move(handler); }

  // Timer output 0 fired: IRQ 0 is requested and taken if the CPU can; else it
  // stays latched in the 8259.
  void timerTick();

  // Whether the CPU is inside a routine taken through a vector.
  bool inInterruptRoutine() const { return dispatchDepth_ > 0; }

  // What the BIOS timer handler has counted (the BIOS data area's tick count).
  std::uint32_t biosTicks() const { return biosTicks_; }
  // The BIOS's vector 8: counts and acknowledges the tick of the running PC.
  static void biosTimerHandler();

  // The program's handling of an ending signal, as pc::signal set it (SIG_DFL
  // at first); the host that runs the PC carries it out. SIG_ERR for a signal
  // that does not end the process.
  pc::SignalHandler programHandler(int sig) const;
  pc::SignalHandler setProgramHandler(int sig, pc::SignalHandler handler);

  // A host attaches while it runs this PC (null: none). The program's port
  // accesses and key tests are charged to a host that counts them as time.
  void attachHost(Host* host, bool chargesAccesses);
  void spent() {
    if (chargedHost_) [[unlikely]]
      chargeHost();
  }

 private:
  [[noreturn, gnu::cold]] static void noneRunning();
  void scheduled(const IntervalTimer::Schedule& schedule) override;
  void requestMayBeDeliverable() override;
  void dispatch();
  void chargeHost();

  static Machine* current_;

  std::unique_ptr<Console> console_;
  Bus bus_;
  IntervalTimer timer_;
  InterruptController pic_;
  BusSlot timerSlot_;
  BusSlot controllerSlot_;
  std::array<pc::InterruptRoutine volatile, 256> vectors_{};  // the tick reads them
  std::vector<std::unique_ptr<void, void (*)(void*)>> owned_;
  std::function<void()> haltHandler_;
  std::array<pc::SignalHandler volatile, NSIG> programHandlers_{};  // the signal path reads them
  Host* host_ = nullptr;
  Host* chargedHost_ = nullptr;

  volatile bool interruptFlag_ = true;
  volatile int dispatchDepth_ = 0;
  volatile std::uint32_t biosTicks_ = 0;
};

}  // namespace machine
