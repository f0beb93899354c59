// The strongest form of the start and stop rule for smooth: ticks delivered from
// inside every allocation and release while a smooth is built and destroyed,
// which is exactly where its channels come and go. Were the hook running there,
// the filters would reach a missing channel and the process would fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "driver/driver_fixture.h"
#include "machine/machine.h"
#include "src/smooth.h"

namespace {

// Armed by the test: each allocation and release then lets this many ticks pass.
int ticksPerAllocation = 0;
int ticksDelivered = 0;
bool inside = false;

void letTicksPass() {
  if (ticksPerAllocation == 0 || inside) return;
  machine::Machine* pc = machine::Machine::current();
  if (pc == nullptr) return;
  inside = true;
  for (int i = 0; i < ticksPerAllocation; ++i) pc->timerTick();
  ticksDelivered += ticksPerAllocation;
  inside = false;
}

}  // namespace

// Inlined into this file's new-expressions, free() is taken by GCC for the
// wrong partner of operator new; replacing the pair with malloc and free is
// what the language allows.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  letTicksPass();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  letTicksPass();
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  letTicksPass();
  std::free(p);
}
#pragma GCC diagnostic pop

namespace drivertest {
namespace {

// Every smoothing setting present, so the channels are the only allocations of
// smooth's own constructor.
std::string smoothingSettings() {
  return "[Smoothing]\n"
         "RotExtendTime=3\nRotHystQuanta=0\nRotMaxAccel=2\nRotMaxPixelJump=0\n"
         "XextendTime=3\nXhystQuanta=2\nXmaxAccel=8\nXmaxPixelJump=50\n"
         "YextendTime=3\nYhystQuanta=2\nYmaxAccel=8\nYmaxPixelJump=50\n"
         "ZextendTime=3\nZhystQuanta=0\nZmaxAccel=8\nZmaxPixelJump=0\n"
         "smoothingEnabled=True\n"
         "[Parallel Port]\nHexAlternatePort=0x3BC\n";
}

TEST_F(DriverTest, TicksWhileASmoothsChannelsAreMadeAndReleasedNeverReachTheFilters) {
  plugGloveInto(lpt1);
  InitFile& ini = settings(fastTimings(1) + smoothingSettings());

  // Enough ticks per allocation to get past the skipped ticks and poll a packet.
  ticksPerAllocation = 300;
  auto object = std::make_unique<smooth>(ini);
  ticksPerAllocation = 0;
  ASSERT_EQ(object->driverReady(), 1);
  EXPECT_GE(ticksDelivered, 4 * 300) << "at least one batch per channel";
  EXPECT_EQ(pc.machine().biosTicks(), static_cast<std::uint32_t>(ticksDelivered))
      << "every tick during construction went to the BIOS";

  packets.expireCurrent();
  pc.ticks(101);
  EXPECT_EQ(object->samplesReady, 1) << "the complete object samples";

  const std::uint32_t biosBefore = pc.machine().biosTicks();
  ticksDelivered = 0;
  ticksPerAllocation = 300;
  object.reset();
  ticksPerAllocation = 0;
  EXPECT_GE(ticksDelivered, 4 * 300);
  EXPECT_EQ(pc.machine().biosTicks() - biosBefore, static_cast<std::uint32_t>(ticksDelivered))
      << "the timer was restored before the first channel went";
}

}  // namespace
}  // namespace drivertest
