// A smooth and the timer: hooked once the object with its four channels exists,
// restored when it is deleted; never hooked when no glove was found.
#include <gtest/gtest.h>

#include <memory>

#include "driver/driver_fixture.h"
#include "machine/machine.h"
#include "src/smooth.h"

namespace drivertest {
namespace {

// Interrupt vector of the PC's system timer, IRQ 0.
constexpr std::uint8_t kTimerVector = 0x08;

TEST_F(DriverTest, ASmoothWithAGloveIsHookedWithItsFourChannelsAndRestoredWhenDeleted) {
  plugGloveInto(lpt1);
  auto object = std::make_unique<smooth>(settings(fastTimings(1)));
  ASSERT_EQ(object->driverReady(), 1);
  EXPECT_EQ(gloveDriver::forISR, object.get());
  EXPECT_EQ(pc.machine().vector(kTimerVector), &segaISR::fastTimer);
  EXPECT_EQ(pc.machine().timer().count(), 840u);
  for (int a = 0; a < 4; ++a) {
    SCOPED_TRACE(a);
    EXPECT_NE(object->channels[a], nullptr);
  }

  // The probe leaves a packet partly read. It is dropped so that the sample below comes from a
  // fresh one.
  packets.expireCurrent();
  // The first 100 ticks after the probe are skipped; at one millisecond per sample the next one
  // reads a packet.
  pc.ticks(101);
  EXPECT_EQ(object->samplesReady, 1) << "the filters ran on a complete object";

  object.reset();
  EXPECT_EQ(gloveDriver::forISR, nullptr);
  EXPECT_EQ(pc.machine().vector(kTimerVector), &machine::Machine::biosTimerHandler);
  // 65536 is the timer's full 16-bit period, the BIOS rate of about 18.2 ticks a second.
  EXPECT_EQ(pc.machine().timer().count(), 65536u);
  // The BIOS count is compared with a starting value, as it may have advanced while the hook was
  // in place.
  const std::uint32_t bios = pc.machine().biosTicks();
  pc.ticks(10);
  EXPECT_EQ(pc.machine().biosTicks(), bios + 10) << "every tick goes to the BIOS again";
}

TEST_F(DriverTest, ASmoothWithoutAGloveHasItsChannelsButNoHook) {
  auto object = std::make_unique<smooth>(settings("[Smoothing]\n"));
  EXPECT_EQ(object->driverReady(), 0);
  EXPECT_EQ(gloveDriver::forISR, nullptr);
  EXPECT_EQ(pc.machine().vector(kTimerVector), &machine::Machine::biosTimerHandler);
  for (int a = 0; a < 4; ++a) {
    SCOPED_TRACE(a);
    EXPECT_NE(object->channels[a], nullptr);
  }
  pc.ticks(10);
  EXPECT_EQ(pc.machine().biosTicks(), 10u);
  // Deleting an object that never hooked the timer must leave the vector as it was.
  object.reset();
  EXPECT_EQ(pc.machine().vector(kTimerVector), &machine::Machine::biosTimerHandler);
}

}  // namespace
}  // namespace drivertest
