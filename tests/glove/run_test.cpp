// The foreground sampling loop: one action call per collected sample until a key
// is pressed, which it consumes. Time passes only at the halts of the wait (the
// halt handler delivers one tick) and inside the action when a test says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "driver/driver_fixture.h"
#include "src/cf_glove.h"

namespace drivertest {
namespace {

class RunTest : public DriverTest {
 protected:
  // A running cfGlove on 0x378 whose glove sends packets with X = 1, 2, ... n
  // and then stays silent.
  void start(int millisecsPerSample, int packetCount) {
    plugGloveInto(lpt1);
    driver = std::make_unique<cfGlove>(settings(fastTimings(millisecsPerSample)));
    ASSERT_EQ(driver->driverReady(), 1);
    packets.setRepeat(false);
    packets.expireCurrent();  // the probe left a packet after its header
    for (int i = 1; i <= packetCount; ++i) {
      packets.queue(devices::Packet{static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0x83});
    }
    pc.machine().onHalt([this] {
      ++halts;
      if (duringHalt) duringHalt(halts);
      pc.ticks(1);
    });
  }

  // Runs the loop with an action that notes the X of each sample it sees and
  // then does what the test says.
  void run(std::function<void(int call)> alsoInAction = nullptr) {
    struct Context {
      RunTest* test;
      std::function<void(int)> also;
    } context{this, std::move(alsoInAction)};
    driver->run(
        [](gloveDriver& sampled, void* arg) {
          auto* c = static_cast<Context*>(arg);
          EXPECT_EQ(&sampled, static_cast<gloveDriver*>(c->test->driver.get()));
          c->test->seen.push_back(sampled.getX());
          if (c->also) c->also(static_cast<int>(c->test->seen.size()));
        },
        &context);
  }

  std::unique_ptr<cfGlove> driver;
  std::function<void(int halt)> duringHalt;
  int halts = 0;
  std::vector<int> seen;  // X of each sample the action was called for
};

TEST_F(RunTest, AKeyAlreadyWaitingEndsItAtOnceWithoutAnActionCall) {
  start(1, 10);
  pc.ticks(101);
  ASSERT_EQ(driver->samplesReady, 1) << "a sample is there to be taken";
  pc.console().press('a');
  run();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(halts, 0) << "it did not wait";
  EXPECT_EQ(driver->samplesReady, 1) << "it did not take the sample";
  EXPECT_EQ(pc.console().pending(), 0u);
  EXPECT_EQ(pc.console().keysRead(), 1u);
}

// The action is faster than the sample interval: every sample gets one call and
// no call repeats a sample.
class RunRhythmTest : public RunTest, public ::testing::WithParamInterface<int> {};

TEST_P(RunRhythmTest, OneActionCallPerSample) {
  const int m = GetParam();
  start(m, 20);
  run([&](int call) {
    if (call == 6) pc.console().press('x');
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(halts, 100 + 6 * m) << "one halt per tick until the sixth sample";
  EXPECT_EQ(pc.console().pending(), 0u) << "the key that ended it was consumed";
}

INSTANTIATE_TEST_SUITE_P(MillisecsPerSample, RunRhythmTest, ::testing::Values(1, 10, 100));

// Samples taken while one action runs lead to a single further call, which sees
// the latest.
TEST_F(RunTest, ASlowActionSeesOnlyTheLatestOfTheSamplesTakenMeanwhile) {
  start(1, 20);
  run([&](int call) {
    pc.ticks(5);  // five samples while the action runs
    if (call == 3) pc.console().press('x');
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 6, 11}));
  EXPECT_EQ(pc.console().pending(), 0u);
}

TEST_F(RunTest, ItConsumesOnlyTheKeyThatEndsIt) {
  start(1, 10);
  run([&](int call) {
    if (call == 2) {
      pc.console().press('x');
      pc.console().press('y');
    }
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(pc.console().keysRead(), 1u);
  ASSERT_EQ(pc.console().pending(), 1u);
  EXPECT_EQ(pc.console().readKey(), 'y');
}

// Once the glove falls silent no sample comes: a key still ends the loop, and
// the action is not called again for the sample it already showed.
TEST_F(RunTest, WithASilentGloveAKeyStillEndsItWithoutAnExtraCall) {
  start(1, 3);
  duringHalt = [&](int halt) {
    if (halt == 1000) pc.console().press('x');
  };
  run();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(halts, 1000);
  EXPECT_EQ(pc.console().pending(), 0u);
  EXPECT_EQ(driver->samplesReady, 0);
}

TEST_F(RunTest, AGloveSilentFromTheStartGivesNoCallAtAll) {
  start(1, 0);
  duringHalt = [&](int halt) {
    if (halt == 700) pc.console().press('x');
  };
  run();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(halts, 700);
  EXPECT_EQ(pc.console().pending(), 0u);
}

}  // namespace
}  // namespace drivertest
