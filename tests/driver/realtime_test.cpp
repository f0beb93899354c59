// The driver on a PC whose timer runs in real time: samples arrive, each the
// glove's packet, one every MillisecsPerSample ticks. (How many a second, and what
// waiting for them costs, are bench/rates_bench's: a loaded host decides both;
// that the wait halts is the manual-clock polling test's.)
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "devices/virtual_glove.h"
#include "src/hardware.h"
#include "support/glove_pc.h"
#include "support/program_glove.h"

namespace drivertest {
namespace {

TEST(RealTimeDriver, SamplesArriveEachTheGlovesPacketTenTicksApart) {
  testpc::RealTimeGlovePc pc;
  pc.packets().setRepeat(true);
  pc.packets().queue(devices::Packet{1, 2, 3, 4, 5, 6});
  auto driver = testpc::startGlove<gloveDriver>(testpc::fastTimings(10));
  ASSERT_EQ(driver->driverReady(), 1);

  // Past the 100 skipped ticks and the first poll.
  while (driver->waitForSample() == 0) {
  }
  // Each wait ends with a sample, never with a key; ten ticks make a sample.
  const std::uint64_t ticksBefore = pc.host().tickCounts().ticks;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(driver->waitForSample(), 1) << "sample " << i;
    const std::array<int, 6> got{driver->getX(),        driver->getY(),       driver->getZ(),
                                 driver->getRotation(), driver->getFingers(), driver->getKeys()};
    EXPECT_EQ(got, (std::array<int, 6>{1, 2, 3, 4, 5, 6})) << "sample " << i;
  }
  EXPECT_GE(pc.host().tickCounts().ticks - ticksBefore, 19u * 10);
}

}  // namespace
}  // namespace drivertest
