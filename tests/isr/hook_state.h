// What the timer hook leaves in the PC: vectors 8 and 0xFA, timer channel 0 and
// the dispositions of the three signals it handles. Plain data, so that a child
// process can send it through a pipe as its last words.
#pragma once

#include <cstdint>
#include <ostream>

#include "machine/pc.h"

namespace hooktest {

using SignalHandler = void (*)(int);

struct HookState {
  pc::InterruptRoutine vector8;
  pc::InterruptRoutine vectorFA;
  std::uint32_t timerCount;
  std::uint8_t lastTimerCommand;
  SignalHandler sigint;
  SignalHandler sigabrt;
  SignalHandler sigfpe;
  friend bool operator==(const HookState&, const HookState&) = default;
};

// The current machine's state. Async-signal-safe.
HookState hookState() noexcept;

// While hooked: fastTimer in 8, the previous handler in 0xFA, count 840, the
// signals handled by ResetTimer.
HookState hookedState(pc::InterruptRoutine previous);
// Restored: the previous handler back in 8, 0xFA empty, count 65536, default
// handling of the signals.
HookState restoredState(pc::InterruptRoutine previous);

void PrintTo(const HookState& state, std::ostream* out);

}  // namespace hooktest
