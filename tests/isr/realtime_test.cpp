// The hook in real time, as the program runs it. The wall clock and a loaded
// machine decide how many ticks come, so rates are checked with a wide margin;
// how the system ticks follow from the hook's ticks is checked exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "counting_new.h"
#include "machine/machine.h"
#include "machine/pc.h"
#include "src/isr.h"
#include "support/realtime_pc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kHookHz = 1193182.0 / 840;      // about 1420.45
constexpr double kSystemHz = 1193182.0 / 65536;  // about 18.2065

volatile int routineCalls = 0;

void countingRoutine() {
  routineCalls = routineCalls + 1;
}

TEST(RealTimeHook, RunsTheRoutineAbout1420TimesASecondAndTheSystemClockAbout18Point2) {
  testpc::RealTimePc pc;
  segaISR isr(countingRoutine);
  pc::disable();  // no system tick between the count and the hook
  const std::uint32_t biosBefore = pc.machine().biosTicks();
  routineCalls = 0;
  isr.run();
  const auto start = Clock::now();
  pc.haltFor(std::chrono::seconds(1));
  pc::disable();
  const int calls = routineCalls;
  const std::uint32_t systemTicks = pc.machine().biosTicks() - biosBefore;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  pc::enable();

  SCOPED_TRACE(testing::Message() << calls << " routine calls and " << systemTicks
                                  << " system ticks in " << seconds << " s");
  // A loaded machine loses ticks (they coalesce); it never gains any.
  EXPECT_GE(calls, 0.5 * kHookHz * seconds);
  EXPECT_LE(calls, 1.02 * kHookHz * seconds + 3);
  EXPECT_GE(systemTicks, 0.5 * kSystemHz * seconds - 1);
  EXPECT_LE(systemTicks, 1.02 * kSystemHz * seconds + 1);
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
