// The hook in real time, as the program runs it. The wall clock and a loaded
// machine decide how many ticks come (their rate is bench/tick_bench's); how the
// system ticks follow from the hook's ticks is checked exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "counting_new.h"
#include "machine/machine.h"
#include "machine/pc.h"
#include "src/isr.h"
#include "support/realtime_pc.h"

namespace {

volatile int routineCalls = 0;

void countingRoutine() {
  routineCalls = routineCalls + 1;
}

TEST(RealTimeHook, RunsTheRoutineAtEachTickAndTheSystemClockAtEachWrapOf65536) {
  testpc::RealTimePc pc;
  segaISR isr(countingRoutine);
  pc::disable();  // no system tick between the count and the hook
  const std::uint32_t biosBefore = pc.machine().biosTicks();
  routineCalls = 0;
  isr.run();
  // Past a few wraps of the accumulator: 78 hook ticks make a system tick.
  for (int i = 0; i < 400; ++i) pc::waitForInterrupt();
  pc::disable();
  const int calls = routineCalls;
  const std::uint32_t systemTicks = pc.machine().biosTicks() - biosBefore;
  pc::enable();

  SCOPED_TRACE(testing::Message() << calls << " routine calls and " << systemTicks
                                  << " system ticks");
  EXPECT_GE(calls, 400);  // each halt ended with a tick
  // The system clock gets exactly one tick per wrap of the accumulator.
  EXPECT_EQ(systemTicks, static_cast<std::uint32_t>(calls) * 840u / 65536u);
}

TEST(RealTimeHook, TicksAllocateNothing) {
  testpc::RealTimePc pc;
  segaISR isr(countingRoutine);
  isr.run();
  const std::size_t before = hooktest::allocations();
  const int callsBefore = routineCalls;
  pc.haltFor(std::chrono::milliseconds(300));
  const std::size_t allocated = hooktest::allocations() - before;
  const int calls = routineCalls - callsBefore;
  EXPECT_GT(calls, 0);
  EXPECT_EQ(allocated, 0u) << "over " << calls << " ticks";
}

}  // namespace
