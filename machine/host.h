// A host runs an assembled PC. It owns what the PC does not: time (the tick
// source), the process (the ending signals, Ctrl+Z, the exit work and the
// console put back on every way out) and one ordered list of foreground hooks,
// the board's work outside the interrupt path (watchers, notes, reports).
// Hosts differ only in how time passes: realtime_host.h, virtual_host.h.
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "machine/console_output.h"
#include "machine/interval_timer.h"
#include "machine/machine.h"

namespace machine {

// When a foreground hook runs. Never on the interrupt path.
enum class Moment : std::uint8_t {
  kHalt,     // the program is about to wait for an interrupt
  kKeyTest,  // it tests for a key, or is about to read one
  kKeyRead,  // it has read a key
  kExit,     // the process ends normally: once, last
};
using Hook = std::function<void(Moment)>;

class Host {
 public:
  // The signal of a host's tick source, held off while the ending and stop
  // handlers run.
  static constexpr int kTickSignal = SIGALRM;
  static constexpr int kMaxSignalEndWork = 8;
  // The shortest tick period a host gives: about 0.25 ms, 4000 a second, three
  // times the program's own rate. A shorter one (stray bytes written to port
  // 0x40) would leave the program no time between two ticks.
  static constexpr std::uint32_t kShortestCount = 298;
  using SignalEndWork = void (*)(void* context) noexcept;

  virtual ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host* current() { return current_; }

  // Hooks run in the order added.
  void addHook(Hook hook) { hooks_.push_back(std::move(hook)); }
  // Run when an ending signal ends the process, after the console is put back
  // and before the signal's default action: a device gives back what the kernel
  // would otherwise take back only at the process's end. Async-signal-safe work.
  void atSignalEnd(SignalEndWork work, void* context);

  // For a span (a test): pc runs on this host's time, and is the PC the
  // program's pc:: calls reach, until end() or the host goes. Nothing of the
  // process is taken over.
  void begin(Machine& pc);
  void end();

  // An executable's run: the program runs on pc, and its status is returned.
  // Host and PC stay for the rest of the process, since the program may end
  // anywhere by exit() and its own exit handlers still reach the PC. From here
  // on the host handles every ending signal and Ctrl+Z; at a normal exit it runs
  // the hooks' exit work and puts the console back.
  static int run(std::unique_ptr<Host> host, std::unique_ptr<Machine> pc, int (*program)());
  // All of run but the program's call.
  static Host& adopt(std::unique_ptr<Host> host, std::unique_ptr<Machine> pc);

  // What the running PC asks of its host.
  virtual void scheduled(const IntervalTimer::Schedule& schedule) = 0;
  virtual void halt() = 0;
  virtual void spend() {}  // a port access or key test, to a host that counts them
  bool keyWaiting();
  int readKey();
  void foreground(Moment moment);
  // The program changed its handling of an ending signal.
  void programHandlerSet(int sig, pc::SignalHandler handler);

  // Makes the host's handlers the process's, for every ending signal and for
  // Ctrl+Z, except those the process was started with ignored (nohup, a
  // background job). Doing it again changes nothing.
  static void takeOverEndingSignals();

 protected:
  // output: the standard streams, held between the host's wake-ups when hold
  // is set; null, or hold unset, leaves them immediate.
  Host(ConsoleOutput* output, bool holdOutput, bool chargesAccesses);
  Machine& pc() { return *pc_; }
  bool running() const { return pc_ != nullptr; }
  // The count a host honours for a schedule: at least kShortestCount, and a
  // shorter one said once on standard error.
  std::uint32_t honoured(const IntervalTimer::Schedule& schedule);
  virtual void startTime() = 0;
  virtual void stopTime() = 0;
  // Before the host lets the process sleep: what the console holds goes out.
  void releaseOutput() noexcept {
    if (output_ && holdOutput_) output_->release();
  }
  // From the tick: the output held should go at the next foreground moment, as
  // the program is busy (it did not halt) and a slice's time has passed.
  void outputDue() noexcept { outputDue_ = true; }
  // Called from a signal handler: the output the host holds, if it can.
  void releaseOutputFromSignal() noexcept {
    if (output_ && holdOutput_) output_->releaseFromSignal();
  }

 private:
  static void onEndingSignal(int sig);
  static void onStopSignal(int sig);
  void exiting();
  void reportShortCount(std::uint32_t count);

  static Host* current_;

  ConsoleOutput* const output_;
  const bool holdOutput_;
  const bool chargesAccesses_;
  Machine* pc_ = nullptr;
  std::vector<Hook> hooks_;
  struct SignalEnd {
    SignalEndWork work;
    void* context;
  };
  std::array<SignalEnd, kMaxSignalEndWork> signalEndWork_{};  // the signal path reads them
  volatile int signalEndCount_ = 0;
  volatile bool outputDue_ = false;
  bool shortCountReported_ = false;
};

}  // namespace machine
