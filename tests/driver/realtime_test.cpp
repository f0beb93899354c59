// The driver on a PC whose timer runs in real time: samples arrive at the tick
// rate divided by MillisecsPerSample, and waiting for them costs little CPU.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>

#include "devices/parallel_port.h"
#include "devices/virtual_glove.h"
#include "driver_fixture.h"
#include "support/realtime_pc.h"
#include "support/scripted_packet_source.h"

namespace drivertest {
namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(RealTimeDriver, SamplesArriveAtTheTickRateOverMAndWaitingIsNearlyFree) {
  testpc::RealTimePc pc;
  devices::ParallelPort port{kLpt1};
  port.attachTo(pc.machine().bus());
  testpc::ScriptedPacketSource packets;
  packets.setRepeat(true);
  packets.queue(devices::Packet{1, 2, 3, 4, 5, 6});
  devices::VirtualGlove glove{packets};
  port.plug(glove);

  std::ostringstream out;
  std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
  std::istringstream text(fastTimings(10));
  InitFile ini("glove.ini", text);
  auto driver = std::make_unique<gloveDriver>(ini);
  std::cout.rdbuf(saved);
  ASSERT_EQ(driver->driverReady(), 1);

  // Past the 100 skipped ticks and the first poll.
  while (driver->waitForSample() == 0) {
  }
  int samples = 0;
  const double cpuBefore = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const auto span = std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() - start < span) {
    if (driver->waitForSample()) ++samples;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuBefore;
  driver.reset();
  port.unplug();

  const double expected = 1193182.0 / 840 / 10 * wall;  // about 142 a second
  EXPECT_GT(samples, expected * 0.6);
  EXPECT_LT(samples, expected * 1.2);
  EXPECT_LT(cpu, wall * 0.3) << "waiting for samples halts instead of spinning";
}

}  // namespace
}  // namespace drivertest
