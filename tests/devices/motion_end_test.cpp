// The end of a motion played once is observable, so that a board can say the
// replay ended instead of leaving the sample lines to stop in silence; and a
// motion line copied from the screen is refused with what a motion line is.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "devices/motion.h"
#include "support/manual_clock.h"

namespace {

using devices::Motion;
using devices::MotionPlayer;
using devices::Packet;

constexpr std::int64_t kMs = 1'000'000;

Motion threePackets() {
  Motion m(3);
  for (std::uint8_t i = 0; i < 3; ++i) m[i].x = i;
  return m;
}

TEST(MotionEnd, OnlyATimedMotionPlayedOnceEndsAndOnlyAfterItsLastPacket) {
  testpc::ManualClock clock(1000 * kMs);
  MotionPlayer once(threePackets(), {0, 20 * kMs, 40 * kMs}, MotionPlayer::Play::kOnce, clock);
  MotionPlayer looped(threePackets(), {0, 20 * kMs, 40 * kMs}, MotionPlayer::Play::kLoop, clock);
  MotionPlayer atRate(threePackets(), MotionPlayer::kOnDemand, clock, clock.now());
  once.start();
  looped.start();
  Packet p;
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    EXPECT_FALSE(once.ended());
    ASSERT_TRUE(once.nextPacket(p));
    EXPECT_EQ(p.x, step);
    ASSERT_TRUE(looped.nextPacket(p));
    ASSERT_TRUE(atRate.nextPacket(p));
    clock.advance(20 * kMs);
  }
  EXPECT_TRUE(once.ended());
  EXPECT_FALSE(once.nextPacket(p));  // nothing more to report, as the end says
  for (int round = 0; round < 10; ++round) {
    looped.nextPacket(p);
    atRate.nextPacket(p);
    clock.advance(20 * kMs);
  }
  EXPECT_FALSE(looped.ended());
  EXPECT_FALSE(atRate.ended());
}

TEST(MotionEnd, AReaderThatSkipsToTheLastPacketSeesTheEndToo) {
  testpc::ManualClock clock(0);
  MotionPlayer once(threePackets(), {0, 20 * kMs, 40 * kMs}, MotionPlayer::Play::kOnce, clock);
  once.start();
  clock.advance(500 * kMs);  // a reader busy elsewhere meanwhile
  Packet p;
  ASSERT_TRUE(once.nextPacket(p));
  EXPECT_EQ(p.x, 2);
  EXPECT_TRUE(once.ended());
}

TEST(MotionLine, ASampleLinesNegativeNumberIsRefusedWithWhatAMotionLineIs) {
  struct Row {
    std::string line;
    std::string says;  // empty: read
  };
  const Row rows[] = {
      {"      42       5     -10      20       0      -1\n",
       "line 1: z: \"-10\" is not a number: a motion line is the packet's bytes 0 to 255 in packet "
       "order (x y z rotation fingers keys), not the sample line's signed numbers (fingers "
       "rotation x y z keys); shown as -10, this byte is 246"},
      {"1 2 3 4 5 -128\n", "line 1: keys: \"-128\" is not a number: a motion line is the"},
      {"1 2 3 4 5 -129\n", "line 1: keys: \"-129\" is not a number (write decimal 0 to 255"},
      {"1 2 3 4 5 -0\n", "line 1: keys: \"-0\" is not a number (write decimal 0 to 255"},
      {"246 20 0 5 42 255\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::istringstream in(row.line);
    const devices::MotionParse parsed = devices::parseMotion(in);
    if (row.says.empty()) {
      EXPECT_TRUE(parsed.ok()) << parsed.error;
      continue;
    }
    EXPECT_EQ(parsed.error.substr(0, row.says.size()), row.says) << parsed.error;
  }
}

}  // namespace
