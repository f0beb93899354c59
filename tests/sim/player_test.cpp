// The motion player: packets in order on demand, at a rate with an injected clock,
// and the glove moving on from a packet the reader has abandoned.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "boards/sim_setup.h"
#include "devices/clock.h"
#include "devices/motion.h"
#include "devices/virtual_glove.h"
#include "support/glove_pc.h"
#include "support/glove_reader.h"
#include "support/manual_clock.h"
#include "support/packets.h"

namespace {

using devices::Motion;
using devices::MotionPlayer;
using devices::Packet;
using testpc::ManualClock;
using testpc::packet;

constexpr std::int64_t kMs = devices::kNsPerMillisecond;
constexpr std::int64_t kStart = 5 * devices::kNsPerSecond;  // the clock's origin is arbitrary

Motion threeLines() {
  return {packet(1, 2, 3, 4, 5, 6), packet(11, 12, 13, 14, 15, 16), packet(21, 22, 23, 24, 25, 26)};
}

using Play = MotionPlayer::Play;

// Asks at a boundary; the packet's x, or -1 for "not ready".
int ask(MotionPlayer& player) {
  Packet p;
  return player.nextPacket(p) ? p.x : -1;
}

TEST(MotionPlayer, OnDemandEveryAskGetsTheNextLineAndTheMotionLoops) {
  ManualClock clock(kStart);
  const Motion motion = threeLines();
  MotionPlayer player(motion, MotionPlayer::kOnDemand, clock, kStart);
  for (int i = 0; i < 10; ++i) {
    Packet p;
    ASSERT_TRUE(player.nextPacket(p)) << "ask " << i;
    EXPECT_EQ(p, motion[static_cast<std::size_t>(i) % motion.size()]) << "ask " << i;
    for (int byte = 1; byte < Packet::kBytes; ++byte) EXPECT_FALSE(player.packetExpired());
  }
  EXPECT_EQ(player.handedOut(), 10u);
  EXPECT_EQ(player.skipped(), 0u);
}

TEST(MotionPlayer, AtARateItIsNotReadyBetweenProductions) {
  ManualClock clock(kStart);
  MotionPlayer player(threeLines(), 50, clock, kStart);  // one packet every 20 ms
  EXPECT_EQ(ask(player), 1);                             // packet 0, produced at the start
  EXPECT_EQ(ask(player), -1);
  clock.advance(20 * kMs - 1);
  EXPECT_EQ(ask(player), -1);
  clock.advance(1);
  EXPECT_EQ(ask(player), 11);  // packet 1 at 20 ms
  EXPECT_EQ(ask(player), -1);
  clock.advance(20 * kMs);
  EXPECT_EQ(ask(player), 21);
  clock.advance(20 * kMs);
  EXPECT_EQ(ask(player), 1);  // packet 3 is line 0 again
  EXPECT_EQ(player.handedOut(), 4u);
  EXPECT_EQ(player.skipped(), 0u);
}

TEST(MotionPlayer, PacketsTheReaderWasTooSlowForAreSkipped) {
  ManualClock clock(kStart);
  MotionPlayer player(threeLines(), 50, clock, kStart);
  EXPECT_EQ(ask(player), 1);   // packet 0
  clock.advance(85 * kMs);     // packets 1..4 produced meanwhile
  EXPECT_EQ(ask(player), 11);  // the newest, packet 4 = line 1
  EXPECT_EQ(player.skipped(), 3u);
  EXPECT_EQ(ask(player), -1);  // nothing newer yet
  clock.advance(15 * kMs);     // 100 ms: packet 5
  EXPECT_EQ(ask(player), 21);
  EXPECT_EQ(player.skipped(), 3u);
  EXPECT_EQ(player.handedOut(), 3u);
}

TEST(MotionPlayer, ProductionTimesAreExactForAnyRateAndAnyRunLength) {
  struct Row {
    std::uint32_t rate;
    std::int64_t at;         // after the start
    std::uint64_t expected;  // index of the newest packet produced by then
  };
  constexpr std::int64_t kDay = 86'400 * devices::kNsPerSecond;
  constexpr std::uint32_t kFast = 10'000;
  const Row rows[] = {
      {3, 333'333'333, 0},  // packet 1 at 333 333 333.3 ns
      {3, 333'333'334, 1},
      {3, devices::kNsPerSecond, 3},
      {7, 2 * devices::kNsPerSecond + 142'857'142, 14},
      {7, 2 * devices::kNsPerSecond + 142'857'143, 15},
      {kFast, 300 * kDay, 300ull * 86'400 * kFast},
      {kFast, 300 * kDay + 99'999, 300ull * 86'400 * kFast},
      {kFast, 300 * kDay + 100'000, 300ull * 86'400 * kFast + 1},
  };
  Motion numbered;
  for (int i = 0; i < 251; ++i) {
    numbered.push_back(packet(static_cast<std::uint8_t>(i), 0, 0, 0, 0, 1));
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.rate << " packets/s at " << row.at << " ns");
    ManualClock clock(kStart + row.at);
    MotionPlayer player(numbered, row.rate, clock, kStart);
    EXPECT_EQ(ask(player), static_cast<int>(row.expected % numbered.size()));
    EXPECT_EQ(player.skipped(), row.expected);
  }
}

TEST(MotionPlayer, APacketExpiresOnlyWhenLeftAloneLongerThanAnyReaderWaits) {
  ManualClock clock(kStart);
  MotionPlayer player(threeLines(), MotionPlayer::kOnDemand, clock, kStart);
  ASSERT_EQ(ask(player), 1);
  // A slow reader, each gap just within the limit: never expires.
  for (int byte = 1; byte < Packet::kBytes; ++byte) {
    clock.advance(MotionPlayer::kExpiryNs);
    EXPECT_FALSE(player.packetExpired()) << "byte " << byte;
  }
  ASSERT_EQ(ask(player), 11);
  clock.advance(MotionPlayer::kExpiryNs + 1);
  EXPECT_TRUE(player.packetExpired());
  // tests/e2e/glove_timing_test.cpp checks the limit against the program's rhythm.
}

// A clock whose coarse time is its time rounded down to a tick, as the
// kernel's coarse clock is.
class TickedClock final : public devices::Clock {
 public:
  TickedClock(std::int64_t start, std::int64_t tickNs) : now_(start), tick_(tickNs) {}
  std::int64_t now() override { return now_; }
  std::int64_t coarseNow() override { return now_ - now_ % tick_; }
  std::int64_t coarseLagNs() const override { return tick_; }
  void advance(std::int64_t ns) { now_ += ns; }

 private:
  std::int64_t now_;
  const std::int64_t tick_;
};

// Judged on a coarse clock, a packet is never given up before the expiry and
// always by the expiry and two of the clock's ticks, wherever within a tick the
// reader's bytes fall. A clock coarser than a quarter of the expiry is not used
// for it: the limit is then exact, as on a precise clock.
TEST(MotionPlayer, OnACoarseClockAPacketExpiresNeverEarlyAndAtMostTwoTicksLate) {
  struct Case {
    std::int64_t tick;
    std::int64_t gap;
    enum { kKept, kGivenUp, kEither } expected;
  };
  const std::int64_t expiry = MotionPlayer::kExpiryNs;
  const Case cases[] = {
      // A tick that does not divide the expiry (the kernel's at 300 Hz is 3.3 ms).
      {3 * kMs, expiry, Case::kKept},
      {3 * kMs, expiry - 1, Case::kKept},
      {3 * kMs, expiry + 1, Case::kEither},
      {3 * kMs, expiry + 6 * kMs, Case::kEither},
      {3 * kMs, expiry + 6 * kMs + 1, Case::kGivenUp},
      {3 * kMs, 70 * kMs, Case::kGivenUp},
      {4 * kMs, expiry, Case::kKept},
      {4 * kMs, expiry + 8 * kMs + 1, Case::kGivenUp},
      {1, expiry, Case::kKept},
      {1, expiry + 3, Case::kGivenUp},
      {10 * kMs, expiry, Case::kKept},  // too coarse: the precise clock decides
      {10 * kMs, expiry + 1, Case::kGivenUp},
  };
  for (const Case& c : cases) {
    for (const std::int64_t phase : {std::int64_t{0}, 1 * kMs, c.tick / 2, c.tick - 1}) {
      SCOPED_TRACE(::testing::Message() << "tick " << c.tick << " ns, gap " << c.gap
                                        << " ns, first byte " << phase << " ns into a tick");
      TickedClock clock(kStart + phase, c.tick);
      MotionPlayer player(threeLines(), MotionPlayer::kOnDemand, clock, kStart);
      ASSERT_EQ(ask(player), 1);
      clock.advance(c.gap);
      const bool expired = player.packetExpired();
      if (c.expected == Case::kKept) {
        EXPECT_FALSE(expired);
      } else if (c.expected == Case::kGivenUp) {
        EXPECT_TRUE(expired);
      }
    }
  }
}

// The process's clock: its coarse time is never ahead of its time.
TEST(MonotonicClock, TheCoarseTimeIsNeverAheadOfTheTime) {
  devices::MonotonicClock clock;
  EXPECT_GE(clock.coarseLagNs(), 0);
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t coarse = clock.coarseNow();
    EXPECT_LE(coarse, clock.now());
  }
}

TEST(MotionPlayer, OnDemandAnAbandonedPacketComesAgain) {
  ManualClock clock(kStart);
  MotionPlayer player(threeLines(), MotionPlayer::kOnDemand, clock, kStart);
  ASSERT_EQ(ask(player), 1);
  ASSERT_EQ(ask(player), 11);
  clock.advance(70 * kMs);
  ASSERT_TRUE(player.packetExpired());
  EXPECT_EQ(ask(player), 11);  // the reader never had line 1: it gets it now
  EXPECT_EQ(ask(player), 21);
  EXPECT_EQ(ask(player), 1);
}

TEST(MotionPlayer, AtARateAnAbandonedPacketIsGone) {
  ManualClock clock(kStart);
  MotionPlayer player(threeLines(), 50, clock, kStart);
  ASSERT_EQ(ask(player), 1);  // packet 0
  clock.advance(50 * kMs);
  ASSERT_TRUE(player.packetExpired());
  EXPECT_EQ(ask(player), 21);  // packet 2, the newest; packet 1 was never handed out
  EXPECT_EQ(player.skipped(), 1u);
}

// The way the program meets it: probing reads a header and stops; the first poll
// comes 100 skipped ticks later.
class PlayerOnGloveTest : public ::testing::Test {
 protected:
  PlayerOnGloveTest() { reader_.sendHighResolutionCommand(); }

  // The glove on 0x378 playing the motion on demand.
  static boards::SimConfig onDemand() {
    boards::SimConfig config;
    config.motion = threeLines();
    config.rate = MotionPlayer::kOnDemand;
    return config;
  }

  ManualClock clock_{kStart};
  testpc::GlovePc pc_{{.config = onDemand(), .playsMotion = true, .clock = &clock_}};
  const Motion& motion_ = pc_.player().motion();
  testpc::GloveReader reader_{pc_.bus(), 0x378};
};

TEST_F(PlayerOnGloveTest, AHeaderLeftAloneIsGivenUpAndOnDemandNoLineIsLost) {
  ASSERT_EQ(reader_.readByte(), devices::VirtualGlove::kHeader);  // line 0's header
  clock_.advance(70 * kMs);
  Packet p;
  ASSERT_TRUE(reader_.readPacket(p));
  EXPECT_EQ(p.data(), motion_[0].data());
  ASSERT_TRUE(reader_.readPacket(p));
  EXPECT_EQ(p.data(), motion_[1].data());
}

TEST_F(PlayerOnGloveTest, AReaderThatComesBackInTimeGetsTheRestOfThePacket) {
  ASSERT_EQ(reader_.readByte(), devices::VirtualGlove::kHeader);
  clock_.advance(MotionPlayer::kExpiryNs);
  EXPECT_EQ(reader_.readByte(), motion_[0].x);
}

// --- timed motions -------------------------------------------------------------

// Packets at 0, 100 and 350 ms, as a recording has them.
const devices::MotionTimes kTimes{0, 100 * kMs, 350 * kMs};

// The reader takes a packet whole: all its bytes, as the glove presents them.
int take(MotionPlayer& player) {
  const int x = ask(player);
  if (x != -1) player.packetTaken();
  return x;
}

// The start key comes now, after the reader has held packet 0: the play starts.
int startAfterFirst(MotionPlayer& player) {
  const int x = take(player);
  player.start();
  return x;
}

TEST(TimedMotionPlayer, ThePlayStartsAtTheStartKeyHoweverLongThePromptWaits) {
  ManualClock clock(kStart);
  MotionPlayer player(threeLines(), {5 * kMs, 100 * kMs, 350 * kMs}, Play::kOnce, clock);
  EXPECT_FALSE(player.started());
  // Probing reads headers only, and the program then samples while its prompt
  // waits, longer than the whole recording: packet 0 stays ready all the while.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ask(player), 1) << "ask " << i;
    EXPECT_FALSE(player.packetExpired());
    clock.advance(2'000 * kMs);
    EXPECT_TRUE(player.packetExpired());
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(take(player), 1) << "taken whole " << i;
    clock.advance(500 * kMs);
  }
  EXPECT_FALSE(player.started());
  EXPECT_EQ(player.skipped(), 0u);
  // The start key at 7.5 s: that is the recording's 5 ms. The program holds
  // packet 0 already, so packet 1 is next, 95 ms later.
  const std::int64_t key = clock.now();
  player.start();
  clock.advance(50 * kMs);
  player.start();  // a later call moves nothing
  clock.set(key + 95 * kMs - 1);
  EXPECT_EQ(ask(player), -1);
  EXPECT_TRUE(player.started());
  clock.set(key + 95 * kMs);
  EXPECT_EQ(take(player), 11);
  clock.set(key + 345 * kMs);
  EXPECT_EQ(take(player), 21);
  EXPECT_EQ(player.skipped(), 0u);
}

TEST(TimedMotionPlayer, PacketZeroComesAtTheStartWhenTheReaderHadNotTakenItWhole) {
  struct Row {
    const char* what;
    int readsBefore;  // headers read (the probe), never a whole packet
  };
  const Row rows[] = {{"no read before the key", 0}, {"only headers before the key", 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ManualClock clock(kStart);
    MotionPlayer player(threeLines(), kTimes, Play::kOnce, clock);
    for (int i = 0; i < row.readsBefore; ++i) {
      EXPECT_EQ(ask(player), 1);
      clock.advance(1'000 * kMs);
    }
    const std::int64_t key = clock.now();
    player.start();
    clock.advance(3 * kMs);  // the next poll
    EXPECT_EQ(take(player), 1);
    EXPECT_EQ(ask(player), -1);
    clock.set(key + 100 * kMs);
    EXPECT_EQ(take(player), 11);
  }
}

// A motion at a rate plays from its construction; a start key changes nothing.
TEST(TimedMotionPlayer, AnUntimedMotionIgnoresTheStart) {
  ManualClock clock(kStart);
  MotionPlayer player(threeLines(), 50, clock, kStart);
  clock.advance(10 * kMs);
  player.start();
  EXPECT_EQ(ask(player), 1);
  clock.set(kStart + 20 * kMs);
  EXPECT_EQ(ask(player), 11);
}

TEST(TimedMotionPlayer, PlayedOnceEachPacketComesAtItsTimeAndThenNothingMore) {
  ManualClock clock(kStart);
  MotionPlayer player(threeLines(), kTimes, Play::kOnce, clock);
  EXPECT_TRUE(player.timed());
  EXPECT_EQ(startAfterFirst(player), 1);
  EXPECT_EQ(ask(player), -1);
  // The time each later packet is ready from, checked one nanosecond before and at it.
  struct Step {
    std::int64_t at;
    int x;
  };
  const Step steps[] = {{100 * kMs, 11}, {350 * kMs, 21}};
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "packet at " << step.at / kMs << " ms");
    clock.set(kStart + step.at - 1);
    EXPECT_EQ(ask(player), -1);
    clock.set(kStart + step.at);
    EXPECT_EQ(ask(player), step.x);
    EXPECT_EQ(ask(player), -1);
  }
  // The recording has ended: however long the reader goes on, nothing more.
  for (const std::int64_t later : {351 * kMs, 450 * kMs, 10'000 * kMs, 1'000'000 * kMs}) {
    clock.set(kStart + later);
    EXPECT_EQ(ask(player), -1) << later / kMs << " ms";
  }
  EXPECT_EQ(player.handedOut(), 3u);
  EXPECT_EQ(player.skipped(), 0u);
  EXPECT_EQ(player.playNs(), 350 * kMs);
}

TEST(TimedMotionPlayer, PacketsOfOneTimeComeTogether) {
  ManualClock clock(kStart);
  // 5 ms, then two at 30 ms: the newest of the two is handed out, the other skipped.
  MotionPlayer player(threeLines(), {5 * kMs, 30 * kMs, 30 * kMs}, Play::kOnce, clock);
  EXPECT_EQ(startAfterFirst(player), 1);
  clock.advance(25 * kMs - 1);
  EXPECT_EQ(ask(player), -1);
  clock.advance(1);
  EXPECT_EQ(ask(player), 21);
  EXPECT_EQ(player.skipped(), 1u);
}

TEST(TimedMotionPlayer, ASlowReaderGetsTheNewestAndSkipsTheRest) {
  ManualClock clock(kStart);
  MotionPlayer player(threeLines(), kTimes, Play::kOnce, clock);
  EXPECT_EQ(startAfterFirst(player), 1);
  clock.set(kStart + 400 * kMs);
  EXPECT_EQ(ask(player), 21);
  EXPECT_EQ(player.skipped(), 1u);  // packet 1
  EXPECT_EQ(ask(player), -1);
}

TEST(TimedMotionPlayer, LoopedEachRoundFollowsTheLastPacketByTheLastGap) {
  struct Case {
    devices::MotionTimes times;
    std::int64_t period;
  };
  const Case cases[] = {
      {kTimes, 350 * kMs + 250 * kMs},  // span 350 ms, last gap 250 ms
      {{40 * kMs, 60 * kMs, 70 * kMs}, 30 * kMs + 10 * kMs},  // the span from the first packet
      {{0, 0, 0}, MotionPlayer::kExpiryNs},                     // no gap: one report period
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "period " << c.period << " ns");
    ManualClock clock(kStart);
    MotionPlayer player(threeLines(), c.times, Play::kLoop, clock);
    EXPECT_EQ(player.loopPeriodNs(), c.period);
    const int xs[] = {1, 11, 21};
    clock.set(kStart + c.times[0]);
    EXPECT_EQ(startAfterFirst(player), 1);
    for (std::int64_t round = 0; round < 3; ++round) {
      for (std::size_t k = round == 0 ? 1 : 0; k < 3; ++k) {
        const std::int64_t at = kStart + round * c.period + c.times[k];
        // Packets at one time come together: only the last of them is seen.
        if (k + 1 < 3 && c.times[k + 1] == c.times[k]) continue;
        clock.set(at - 1);
        EXPECT_EQ(ask(player), -1) << "round " << round << " packet " << k;
        clock.set(at);
        EXPECT_EQ(ask(player), xs[k]) << "round " << round << " packet " << k;
      }
    }
  }
}

TEST(TimedMotionPlayer, ALoopAfterHoursStillLandsOnTheRightPacket) {
  ManualClock clock(kStart);
  MotionPlayer player(threeLines(), kTimes, Play::kLoop, clock);
  EXPECT_EQ(startAfterFirst(player), 1);
  const std::int64_t rounds = 100'000;  // about 17 hours at 600 ms a round
  clock.set(kStart + rounds * 600 * kMs + 100 * kMs);
  EXPECT_EQ(ask(player), 11);
  EXPECT_EQ(player.skipped(), static_cast<std::uint64_t>(rounds * 3));  // all between
}

}  // namespace
