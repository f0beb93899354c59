/*
 * Measures heap use by reading a running count of operator new calls before and after a stretch of
 * code and subtracting. The first case shows that the count moves, without which the zeros
 * expected in the second would prove nothing.
 */
#include <gtest/gtest.h>

#include <memory>

#include "counting_new.h"
#include "machine/pc.h"
#include "src/isr.h"
#include "support/manual_pc.h"

namespace {

int routineCalls = 0;

void countingRoutine() {
  ++routineCalls;
}

TEST(HookAllocations, TheCounterSeesAnAllocation) {
  const std::size_t before = hooktest::allocations();
  auto block = std::make_unique<int>(7);
  EXPECT_EQ(hooktest::allocations() - before, 1u);
}

TEST(HookAllocations, ManyTicksAndTheRestoreAllocateNothing) {
  testpc::ManualPc pc;
  segaISR isr(countingRoutine);
  isr.run();
  // Read after run(), so anything that construction and hooking allocate stays out of the
  // difference.
  const std::size_t before = hooktest::allocations();
  pc.ticks(100000);  // 1282 of them chain to the BIOS handler
  const std::size_t duringTicks = hooktest::allocations() - before;
  segaISR::ResetTimer(0);  // also the signal handler's path
  const std::size_t duringRestore = hooktest::allocations() - before - duringTicks;

  EXPECT_EQ(routineCalls, 100000);
  EXPECT_EQ(pc.machine().biosTicks(), 100000u * 840u / 65536u);
  EXPECT_EQ(duringTicks, 0u);
  EXPECT_EQ(duringRestore, 0u);
  EXPECT_EQ(pc.log().dropped(), 0u);
}

}  // namespace
