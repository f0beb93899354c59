/*
 * Runs a caller's routine from the PC timer interrupt at a raised rate while the previous handler
 * keeps its usual pace. Starting saves that handler, makes it reachable through a second vector
 * and speeds up channel 0; normal exit, a caught signal or destruction undoes this. The hook's
 * state is static, so all objects share one hook and the latest routine.
 */
#include "src/isr.h"

#include <csignal>
#include <cstdlib>

namespace {

constexpr std::uint8_t kTimerVector = 0x08;  // IRQ 0
constexpr std::uint8_t kChainVector = 0xFA;  // runs the previous timer handler

constexpr std::uint16_t kTimerCommandPort = 0x43;
constexpr std::uint16_t kTimerChannel0Port = 0x40;
// Channel 0, low byte then high byte, mode 2 (rate generator), binary.
constexpr std::uint8_t kChannel0RateGenerator = 0x34;

constexpr std::uint16_t kInterruptControllerPort = 0x20;
constexpr std::uint8_t kNonSpecificEoi = 0x20;

constexpr std::int16_t kReloadCount = 840;  // 1193182 / 840, about 1420 ticks a second

void programChannel0(std::uint8_t low, std::uint8_t high) {
  pc::outportb(kTimerCommandPort, kChannel0RateGenerator);
  pc::outportb(kTimerChannel0Port, low);
  pc::outportb(kTimerChannel0Port, high);
}

}  // namespace

volatile std::uint16_t segaISR::clock_rate = 0;
std::int16_t segaISR::clock_rate_hi = 0;
std::int16_t segaISR::clock_rate_lo = 0;
volatile std::uint16_t segaISR::divisor = 0;
pc::InterruptRoutine volatile segaISR::oldint = nullptr;
void (*volatile segaISR::glove_interrupt_routine)() = nullptr;

segaISR::segaISR(void (*routine)()) : reload_count(kReloadCount) {
  glove_interrupt_routine = routine;
}

segaISR::~segaISR() {
  restoreIfHooked();
}

// oldint stays null until initTimer has run, so an object that was never started leaves the timer
// alone.
void segaISR::restoreIfHooked() {
  if (oldint) resetTimer();
}

void segaISR::run() {
  initTimer(reload_count);
}

void segaISR::initTimer(int rate) {
  std::atexit(resetTimer);
  pc::signal(SIGABRT, ResetTimer);
  pc::signal(SIGFPE, ResetTimer);
  pc::signal(SIGINT, ResetTimer);

  clock_rate = static_cast<std::uint16_t>(rate);
  // The data port takes one byte at a time: 840 is 0x348, sent as 0x48, then 0x03.
  clock_rate_hi = static_cast<std::int16_t>(clock_rate >> 8);
  clock_rate_lo = static_cast<std::int16_t>(clock_rate & 0xFF);
  divisor = 0;

  // No tick may arrive while the vectors and the rate disagree.
  pc::disable();
  oldint = pc::getvect(kTimerVector);
  pc::setvect(kChainVector, oldint);
  pc::setvect(kTimerVector, fastTimer);
  programChannel0(static_cast<std::uint8_t>(clock_rate_lo),
                  static_cast<std::uint8_t>(clock_rate_hi));
  pc::enable();
}

// The machine saves the interrupted context, and returns from the interrupt when
// this returns.
void segaISR::fastTimer() {
  pc::disable();
  handleGlove();
}

void segaISR::handleGlove() {
  const std::uint16_t before = divisor;
  if (void (*routine)() = glove_interrupt_routine) routine();
  divisor = static_cast<std::uint16_t>(divisor + clock_rate);
  // From 0, 78 ticks reach 65520; the 79th wraps to 824, which is smaller, so the old handler
  // runs. Keeping the remainder holds its average at 18.2 a second.
  if (divisor < before) pc::raiseInterrupt(kChainVector);   // wrapped: the system's tick
  pc::outportb(kInterruptControllerPort, kNonSpecificEoi);  // on every tick
  pc::enable();
}

void segaISR::ResetTimer(int) {
  pc::disable();
  pc::setvect(kTimerVector, oldint);
  programChannel0(0, 0);  // count 0 is 65536: 18.2 ticks a second again
  pc::setvect(kChainVector, nullptr);
  pc::enable();
  pc::signal(SIGINT, SIG_DFL);
  pc::signal(SIGABRT, SIG_DFL);
  pc::signal(SIGFPE, SIG_DFL);
}

// atexit needs a function without parameters; the signal number is ignored anyway.
void segaISR::resetTimer() {
  ResetTimer(0);
}
