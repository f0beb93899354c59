// Polling from the timer tick: the skip and countdown rhythm, the re-initialisation
// of a silent glove, and the hand-over of samples to the foreground.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace drivertest {
namespace {

// The glove's data line is sampled once per status read, so eight reads make one byte.
constexpr std::size_t kByteReads = 8;

// Time moves only when a test calls ticks, so the access log shows exactly what each tick did. The
// first poll falls on tick 100 + M, with an M below 1 counting as 1.
class PollingTest : public DriverTest {
 protected:
  // A running driver on 0x378 whose glove is back at a packet boundary.
  void start(int millisecsPerSample) {
    plugGloveInto(lpt1);
    driver = std::make_unique<gloveDriver>(settings(fastTimings(millisecsPerSample)));
    ASSERT_EQ(driver->driverReady(), 1);
    // Without this the first poll would continue the old packet instead of meeting a header.
    // Repeat is on in the fixture, so the same packet can be served again.
    packets.expireCurrent();  // the probe left the header of a packet read
  }

  // Bytes the driver read from the glove on each of the next n ticks.
  std::vector<std::size_t> bytesPerTick(int n) {
    std::vector<std::size_t> bytes;
    for (int i = 0; i < n; ++i) {
      // The status register sits at base + 1. A full sample is 9 bytes, so 72 reads, and 72 / 8 =
      // 9; a poll that gets no header costs 8 reads, which is 1.
      const std::size_t before = pc.log().readsFrom(kLpt1 + 1);
      pc.ticks(1);
      bytes.push_back((pc.log().readsFrom(kLpt1 + 1) - before) / kByteReads);
    }
    return bytes;
  }

  std::unique_ptr<gloveDriver> driver;
};

TEST_F(PollingTest, TheFirstPollComesAfterOneHundredSkippedTicksAndTheCountdown) {
  start(100);
  const std::vector<std::size_t> bytes = bytesPerTick(200);
  for (int tick = 1; tick < 200; ++tick) {
    SCOPED_TRACE(tick);
    ASSERT_EQ(bytes[tick - 1], 0u);
  }
  EXPECT_EQ(bytes[199], 9u) << "tick 200: the header and the packet's eight bytes";
  EXPECT_EQ(driver->samplesReady, 1);
  // The poll on tick 200 has already reloaded the countdown, so the next sample is due on tick
  // 300.
  EXPECT_EQ(driver->tickCountdown, 100);
  // The next sample comes M ticks later.
  const std::vector<std::size_t> next = bytesPerTick(100);
  EXPECT_EQ(std::count(next.begin(), next.end(), 0u), 99);
  EXPECT_EQ(next[99], 9u);
}

TEST_F(PollingTest, ACountOfOneOrLessPollsOnEveryTickAfterSkipping) {
  for (const int m : {1, 0, -3}) {
    SCOPED_TRACE(m);
    start(m);
    const std::vector<std::size_t> bytes = bytesPerTick(110);
    for (int tick = 1; tick <= 100; ++tick) ASSERT_EQ(bytes[tick - 1], 0u) << tick;
    for (int tick = 101; tick <= 110; ++tick) ASSERT_EQ(bytes[tick - 1], 9u) << tick;
    // Ticks 101 to 110 each delivered one sample, and nothing in the foreground has taken any yet.
    EXPECT_EQ(driver->samplesReady, 10);
    // The driver goes first because its destructor still writes to the port. Unplugging then lets
    // the next start() plug the glove in afresh.
    driver.reset();
    lpt1.unplug();
  }
}

TEST_F(PollingTest, ASilentGloveIsPolledEveryTickAndReinitialisedAfter101Failures) {
  start(1);
  packets.setReady(false);
  // The probe's own mode command is already in this count, so the phases compare differences from
  // here.
  const std::uint32_t commandsBefore = glove.commandsAccepted();
  struct Phase {
    const char* what;
    int ticks;
    std::size_t bytesPerTick;
    std::uint32_t commandsAfter;  // mode commands sent since the probe
  };
  // The phases run on without a gap: ticks 1 to 100 skip, 101 to 201 poll, and tick 201 both polls
  // and sends the command. That restarts the skipping, so polls resume on tick 302.
  const Phase phases[] = {
      {"skipped after the probe", 100, 0, 0},
      {"first run of polls, the 101st re-initialises", 101, 1, 1},
      {"skipped after the re-initialisation", 100, 0, 1},
      {"second run of polls", 101, 1, 2},
      {"skipping again", 1, 0, 2},
  };
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.what);
    const std::vector<std::size_t> bytes = bytesPerTick(phase.ticks);
    EXPECT_EQ(bytes, std::vector<std::size_t>(phase.ticks, phase.bytesPerTick));
    EXPECT_EQ(glove.commandsAccepted() - commandsBefore, phase.commandsAfter);
  }
  EXPECT_EQ(driver->samplesReady, 0);
  // Re-initialising set the skip count back to 100, and the single tick of the last phase used
  // one.
  EXPECT_EQ(driver->skipTicks, 99);
}

TEST_F(PollingTest, AGloveThatAnswersAfter100FailuresIsNotReinitialised) {
  start(1);
  // The skipped ticks are used up first, so that the 100 refusals below meet 100 real polls.
  pc.ticks(100);
  packets.notReadyFor(100);
  const std::uint32_t commandsBefore = glove.commandsAccepted();
  pc.ticks(100);
  // One hundred failures are still within the limit; only the 101st in a row would re-initialise,
  // and here that poll succeeds and clears the count.
  EXPECT_EQ(driver->notReadyCount, 100);
  EXPECT_EQ(driver->samplesReady, 0);
  pc.ticks(1);
  EXPECT_EQ(driver->samplesReady, 1);
  EXPECT_EQ(driver->notReadyCount, 0);
  EXPECT_EQ(glove.commandsAccepted(), commandsBefore);
}

TEST_F(PollingTest, ASampleLandsInTheRecordAndFollowsTheGlove) {
  start(1);
  packets.setRepeat(false);
  packets.queue(devices::Packet{0xF6, 0x14, 0x00, 0x05, 0x2A, 0xFF, 0x11, 0x22});
  packets.queue(devices::Packet{0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
  pc.ticks(101);  // the probe took the fixture's packet; this is the next one
  // Record values are signed bytes: 0xF6 is 246, and 246 - 256 = -10; likewise 0xFF reads as -1,
  // while 0x2A stays 42.
  EXPECT_EQ(driver->getX(), -10);
  EXPECT_EQ(driver->getY(), 20);
  EXPECT_EQ(driver->getFingers(), 42);
  EXPECT_EQ(driver->getKeys(), -1);
  pc.ticks(1);
  EXPECT_EQ(driver->getChannel(xDim), 0x10);
  EXPECT_EQ(driver->getKeys(), 0x60);
  EXPECT_EQ(driver->samplesReady, 2);
}

TEST_F(PollingTest, YieldReportsAtLeastOneSampleOnceAndClearsTheCount) {
  start(1);
  EXPECT_EQ(driver->yield(), 0);
  pc.ticks(102);
  EXPECT_EQ(driver->samplesReady, 2);
  // Two samples are waiting, but the result is a flag and not the count.
  EXPECT_EQ(driver->yield(), 1);
  EXPECT_EQ(driver->samplesReady, 0);
  EXPECT_EQ(driver->yield(), 0);
  // The tick routine changes the same count, so yield must leave interrupts enabled or sampling
  // would stop.
  EXPECT_TRUE(pc.machine().interruptsEnabled());
  pc.ticks(1);
  EXPECT_EQ(driver->yield(), 1);
}

TEST_F(PollingTest, WaitForSampleHaltsBetweenLooksUntilASampleComes) {
  start(100);
  int halts = 0;
  // The clock advances only inside this halt handler, so a wait that spun without halting would
  // never see a sample.
  pc.machine().onHalt([&] {
    ++halts;
    pc.ticks(1);
  });
  EXPECT_EQ(driver->waitForSample(), 1);
  EXPECT_EQ(halts, 200) << "one halt per tick until the first poll";
  // The wait takes the sample it reports, just as yield does.
  EXPECT_EQ(driver->samplesReady, 0);
}

TEST_F(PollingTest, WaitForSampleAlsoEndsOnAKeyWhenTheGloveIsSilent) {
  start(1);
  packets.setReady(false);
  int halts = 0;
  pc.machine().onHalt([&] {
    // The key arrives during the 1000th halt, so the wait must notice it on its next look, without
    // halting again.
    if (++halts == 1000) pc.console().press('k');
    pc.ticks(1);
  });
  EXPECT_EQ(driver->waitForSample(), 0);
  EXPECT_EQ(halts, 1000);
  EXPECT_EQ(pc.console().pending(), 1u) << "the key is left for the caller";
}

}  // namespace
}  // namespace drivertest
