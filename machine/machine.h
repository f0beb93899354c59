// The board: one PC, with its I/O bus, interval timer, interrupt controller,
// vector table, interrupt flag, console and tick source wired together. Timer
// output 0 raises IRQ 0; the CPU takes it through vector 8 when the interrupt flag
// is set. At power-on vector 8 holds the BIOS timer handler.
//
// Interrupts are signals on the one thread. In real-time mode a POSIX timer on
// CLOCK_MONOTONIC sends SIGALRM at the programmed period; the signal handler is the
// CPU taking IRQ 0, and the signal is never blocked while the program runs: the
// interrupt flag is a flag, and a signal that finds it clear, or IRQ 0 in service,
// only latches the request in the 8259. A halted CPU takes the tick without a
// handler: it waits for the signal itself. Expiries that the kernel merged become
// ticks as catch_up.h says. In manual mode nothing ticks by itself: a test
// delivers each tick with timerTick() or timerExpiries().
//
// Nothing here boots a machine. An executable's start (its main, in boards/ or
// tools/) assembles one and hands it over; from then to the end of the process
// the machine also handles every signal that ends the process and Ctrl+Z
// (machine/ending_signals.cpp), so that no way out leaves the terminal changed;
// the program's own signal handling goes through pc::signal and is honoured there.
#pragma once

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "machine/bus.h"
#include "machine/console.h"
#include "machine/interrupt_controller.h"
#include "machine/interval_timer.h"
#include "machine/pc.h"
#include "machine/signals.h"

namespace machine {

enum class TickMode { kRealTime, kManual };

class Machine final : private IntervalTimer::Output, private InterruptController::Cpu {
 public:
  static constexpr int kTickSignal = SIGALRM;
  // The shortest tick period the real-time tick source gives: about 0.25 ms, 4000
  // a second, three times the program's own rate. A shorter one (stray bytes
  // written to port 0x40) would leave the program no time between two ticks.
  static constexpr std::uint32_t kShortestCount = 298;

  // The ports of the machine's own chips, which nothing plugged in may overlap.
  static constexpr PortRange kControllerPorts{InterruptController::kCommand, 2,
                                              "the interrupt controller"};
  static constexpr PortRange kTimerPorts{IntervalTimer::kData0, 4, "the interval timer"};
  static constexpr std::array<PortRange, 2> kChipPorts{kControllerPorts, kTimerPorts};

  Machine(TickMode mode, std::unique_ptr<Console> console);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine the program's pc:: calls reach: the one handed over or made
  // current last. A pc:: call with none ends the process with a message saying
  // so: nothing boots a machine on its own.
  static Machine& handedOver() {
    if (current_) [[likely]]
      return *current_;
    noneHandedOver();
  }
  static Machine* current() { return current_; }

  // An executable's start: machine becomes the one the program's pc:: calls
  // reach, for the rest of the process. It takes over the ending signals and
  // Ctrl+Z, and at the process's normal exit it runs its exit work (exiting) and
  // puts the console back. It is never destroyed: the program may end anywhere,
  // by exit(), and its own exit handlers still reach the PC.
  static Machine& handOver(std::unique_ptr<Machine> machine);

  // For a span, as a test's PC: machine is the one pc:: calls reach until the
  // next change (null: none). Nothing is taken over and nothing runs at exit.
  static void makeCurrent(Machine* machine) { current_ = machine; }

  TickMode mode() const { return mode_; }
  Bus& bus() { return bus_; }
  Console& console() { return *console_; }
  IntervalTimer& timer() { return timer_; }
  InterruptController& pic() { return pic_; }

  // Keeps a part of the PC (a device on the bus, what is plugged into it, the
  // clock it reads) as long as the machine. Parts go in the reverse order of
  // coming, after the tick has stopped, so a part may refer to one before it.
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
  // HLT. Real-time mode: returns once a tick has come (taken, or latched when it
  // cannot be taken). Manual mode: runs the halt handler.
  void halt();

  // Timer output 0 fired: IRQ 0 is requested and taken if the CPU can. Manual mode
  // uses this to deliver each tick; in real-time mode the tick signal does it.
  void timerTick();

  // The tick source reports count expiries at once, as the kernel does when the
  // host ran this process late: they are taken as ticks back to back, at most the
  // catch-up bound of the programmed period (catch_up.h). (A halted CPU in
  // real-time mode takes such ticks one per halt.)
  void timerExpiries(std::uint32_t count);

  // What the tick source has reported and what became of it.
  struct TickCounts {
    std::uint64_t expiries = 0;  // reported by the tick source
    std::uint64_t ticks = 0;     // taken as IRQ 0 requests
    std::uint64_t dropped = 0;   // beyond the catch-up bound
    std::uint64_t merged = 0;    // expiries the host merged into another's signal
  };
  TickCounts tickCounts() const {
    return {expiries_, ticks_, dropped_, merged_.load(std::memory_order_relaxed)};
  }

  // Manual mode: what halt() does (by default, one timer tick passes).
  void onHalt(std::function<void()> handler) { haltHandler_ = std::move(handler); }

  // The program's handling of an ending signal, as pc::signal set it: SIG_DFL at
  // first. Setting it also makes sure the machine's handler is the process's.
  using SignalHandler = pc::SignalHandler;
  SignalHandler programHandler(int sig) const;
  SignalHandler setProgramHandler(int sig, SignalHandler handler);
  // The signals whose default action ends the process and whose handler is the
  // machine's; the set of them.
  static bool isEndingSignal(int sig);
  static sigset_t endingSignals();
  // Makes the machine's handlers the process's, for every ending signal and for
  // Ctrl+Z, except those the process was started with ignored (nohup, a
  // background job). The handover does it; doing it again changes nothing.
  static void takeOverEndingSignals();

  // Foreground work while the program waits: at every halt (before it waits), at
  // every key test and before every key read, never on the interrupt path. Watchers
  // of a run empty their buffers here.
  void onIdle(std::function<void()> work) { idleWork_.push_back(std::move(work)); }
  void idle();
  // Run once when the process exits normally (a machine handed over only), after
  // the idle work.
  void onExit(std::function<void()> work) { exitWork_.push_back(std::move(work)); }
  // Run when an ending signal ends the process, after the console is put back
  // and before the signal's default action: a device gives back what the kernel
  // would otherwise take back only at the process's end. Set up before the run;
  // the work must be async-signal-safe (a system call or two, nothing more).
  static constexpr int kMaxSignalEndWork = 8;
  using SignalEndWork = void (*)(void* context) noexcept;
  void atSignalEnd(SignalEndWork work, void* context);
  void exiting();

  // Whether the CPU is inside a routine taken through a vector.
  bool inInterruptRoutine() const { return dispatchDepth_ > 0; }

  // What the BIOS timer handler has counted (the BIOS data area's tick count).
  std::uint32_t biosTicks() const { return biosTicks_; }
  // The BIOS's vector 8. The machine that takes it through a vector runs it as
  // its own (biosTimer), so that its end of interrupt reaches that machine's
  // 8259 even while the board is still assembling it, before it is handed over.
  static void biosTimerHandler();

 private:
  [[noreturn, gnu::cold]] static void noneHandedOver();
  void scheduled(const IntervalTimer::Schedule& schedule) override;
  void requestMayBeDeliverable() override;
  void takeIrq0();
  void dispatch();
  void callVector(pc::InterruptRoutine routine);
  void biosTimer();
  void expired(std::uint32_t count, bool halted);
  void account(std::uint32_t count);
  void startRealTime();
  void stopRealTime();
  void arm(const IntervalTimer::Schedule& schedule);
  void reportShortCount(std::uint32_t count);
  static void onTickSignal(int, siginfo_t* info, void*);
  static void onEndingSignal(int sig);
  static void onStopSignal(int sig);

  static Machine* current_;

  const TickMode mode_;
  TickTime tickTime_;  // the console holds it: it must go after the console
  std::unique_ptr<Console> console_;
  Bus bus_;
  IntervalTimer timer_;
  InterruptController pic_;
  std::array<pc::InterruptRoutine volatile, 256> vectors_{};  // the tick reads them
  std::vector<std::unique_ptr<void, void (*)(void*)>> owned_;
  std::function<void()> haltHandler_;
  std::array<SignalHandler volatile, NSIG> programHandlers_{};  // the signal path reads them
  std::vector<std::function<void()>> idleWork_;
  std::vector<std::function<void()>> exitWork_;
  struct SignalEnd {
    SignalEndWork work;
    void* context;
  };
  std::array<SignalEnd, kMaxSignalEndWork> signalEndWork_{};  // the signal path reads them
  volatile int signalEndCount_ = 0;

  volatile bool interruptFlag_ = true;
  volatile int dispatchDepth_ = 0;
  volatile std::uint32_t biosTicks_ = 0;
  bool shortCountReported_ = false;

  // The tick path's own state, in nanoseconds of CLOCK_MONOTONIC.
  volatile std::uint64_t periodNs_ = 0;  // 0: no further periodic expiry
  volatile std::uint64_t nextDeadline_ = 0;
  volatile std::uint32_t owed_ = 0;  // ticks of merged expiries not yet taken
  volatile bool halting_ = false;    // waiting in halt() for the tick signal
  volatile bool accounting_ = false;
  std::atomic<std::uint32_t> deferred_{0};  // expiries reported during the accounting
  std::atomic<std::uint64_t> merged_{0};
  volatile std::uint64_t expiries_ = 0;
  volatile std::uint64_t ticks_ = 0;
  volatile std::uint64_t dropped_ = 0;

  ThreadTimer tickTimer_;
  const sigset_t tickSignal_ = signalSet(kTickSignal);  // what a halt waits for
  struct sigaction previousAction_ {};
};

// The ending signals held from an executable's start of assembly to the
// handover: one that comes meanwhile (the console may be raw already) waits
// until the machine can put the console back. The mask is as before at the end
// of the scope.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() noexcept;
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace machine
