/*
 * Takes a snapshot of the interrupt vectors, timer and signal handlers from the current machine,
 * and builds the snapshots expected while hooked and after restoring. Tests compare them with ==,
 * and PrintTo turns the pointers into names when a comparison fails.
 */
#include "hook_state.h"

#include <signal.h>

#include "machine/machine.h"
#include "src/isr.h"

namespace hooktest {

namespace {

// What the program asked for through pc::signal; the process's own handler is
// the machine's throughout (tests/machine/ending_signals_test.cpp).
SignalHandler disposition(int sig) noexcept {
  return machine::Machine::current()->programHandler(sig);
}

const char* nameOf(pc::InterruptRoutine routine) {
  if (!routine) return "null";
  if (routine == &segaISR::fastTimer) return "fastTimer";
  if (routine == &machine::Machine::biosTimerHandler) return "BIOS";
  return "other";
}

const char* nameOf(SignalHandler handler) {
  if (handler == SIG_DFL) return "default";
  if (handler == SIG_IGN) return "ignored";
  if (handler == &segaISR::ResetTimer) return "ResetTimer";
  return "other";
}

}  // namespace

HookState hookState() noexcept {
  machine::Machine& m = *machine::Machine::current();
  // The values follow the field order of HookState; the three signal fields share a type, so
  // swapping two would still compile.
  return HookState{m.vector(0x08),          m.vector(0xFA),      m.timer().count(),
                   m.timer().lastCommand(), disposition(SIGINT), disposition(SIGABRT),
                   disposition(SIGFPE)};
}

// 840 is 0x0348, the count written to the timer as low byte 0x48, then 0x03.
HookState hookedState(pc::InterruptRoutine previous) {
  return HookState{
      &segaISR::fastTimer, previous, 840, 0x34, &segaISR::ResetTimer, &segaISR::ResetTimer,
      &segaISR::ResetTimer};
}

HookState restoredState(pc::InterruptRoutine previous) {
  // A reload value of zero makes the timer count 65536, which is why the field is wider than 16
  // bits.
  return HookState{previous, nullptr, 65536, 0x34, SIG_DFL, SIG_DFL, SIG_DFL};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in HookState's namespace.
// The cast makes the command byte print as a number, not a character.
void PrintTo(const HookState& s, std::ostream* out) {
  *out << "{vector 8 " << nameOf(s.vector8) << ", vector 0xFA " << nameOf(s.vectorFA) << ", count "
       << s.timerCount << ", command 0x" << std::hex << static_cast<int>(s.lastTimerCommand)
       << std::dec << ", SIGINT " << nameOf(s.sigint) << ", SIGABRT " << nameOf(s.sigabrt)
       << ", SIGFPE " << nameOf(s.sigfpe) << "}";
}

}  // namespace hooktest
