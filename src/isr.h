// The timer hook. It takes over the timer-tick interrupt (vector 8), speeds
// channel 0 of the interval timer up from 18.2 to about 1420 ticks a second
// (count 840), calls one routine on every tick, and passes a tick on to the
// previous handler through software interrupt 0xFA whenever a 16-bit accumulator
// wraps, so the system clock keeps its rate. It restores everything from the
// destructor, from an exit handler and from the SIGINT, SIGFPE and SIGABRT
// handlers.
#pragma once

#include <cstdint>

#include "machine/pc.h"

class segaISR {
 public:
  // Stores the routine; touches no hardware.
  explicit segaISR(void (*routine)());
  // Restores the timer if it was ever hooked. Not virtual: segaISR is a plain base.
  ~segaISR();

  void run();
  void initTimer(int rate);

  // The interrupt routine installed in vector 8, and the work of one tick.
  static void fastTimer();
  static void handleGlove();

  // Undoes initTimer. It is also the handler of SIGINT, SIGFPE and SIGABRT, so it
  // takes the signal number, which it ignores. After it has run for a signal, the
  // machine puts the console back and the signal ends the process (pc::signal).
  static void ResetTimer(int sig);
  // The exit handler: ResetTimer, not for a signal.
  static void resetTimer();

 protected:
  // What the destructor does: restore the timer if it was ever hooked. The glove
  // classes call it before they release anything the tick routine uses.
  static void restoreIfHooked();

 private:
  std::int16_t reload_count;

  // One set for the whole program, zero at program start. Those that the tick or a
  // signal handler reads are volatile.
  static volatile std::uint16_t clock_rate;
  static std::int16_t clock_rate_hi;
  static std::int16_t clock_rate_lo;
  static volatile std::uint16_t divisor;
  static pc::InterruptRoutine volatile oldint;
  static void (*volatile glove_interrupt_routine)();
};
