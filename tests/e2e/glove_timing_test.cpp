// The virtual glove's own timing beside the program's rhythm. The glove is
// described in its own terms (a report rate, and a report period after which it
// gives up a packet the reader has left); this is where the two are checked
// against each other. Program.SamplingStopsWhileTheGloveIsUnpluggedAndResumesAfter
// runs the same meeting whole, re-initialisation included.
#include <gtest/gtest.h>

#include <cstdint>

#include "devices/clock.h"
#include "devices/motion.h"

namespace e2e {
namespace {

using devices::MotionPlayer;

// The program's rhythm: its tick (count 840 of the 1193182 Hz timer), the ticks
// it leaves the glove alone after each high-resolution command, its default
// ticks from one sample to the next, and the polls of its wait for a header.
constexpr double kTickNs = 840.0 * 1e9 / 1193182.0;
constexpr int kTicksSkippedAfterCommand = 100;
constexpr int kDefaultTicksPerSample = 100;
constexpr int kPollsForAHeader = 101;

TEST(GloveTiming, AnAbandonedPacketIsGivenUpLongBeforeTheProgramReadsAgain) {
  // After probing or a re-initialisation the program comes back only after its
  // skipped ticks: by then the half-read packet must be gone, with room to spare
  // for a scheduler delay.
  EXPECT_LT(static_cast<double>(MotionPlayer::kExpiryNs), kTicksSkippedAfterCommand * kTickNs / 2);
  // The program's calibrated pauses between the bytes of one packet are
  // microseconds; a scheduler delay inside a packet is a few milliseconds.
  EXPECT_GE(MotionPlayer::kExpiryNs, 5 * devices::kNsPerMillisecond);
}

TEST(GloveTiming, AtItsDefaultRateTheGloveKeepsUpWithTheProgram) {
  const double packetNs = 1e9 / MotionPlayer::kDefaultRate;
  // At the default rhythm every sample finds a packet it has not seen.
  EXPECT_LT(packetNs, kDefaultTicksPerSample * kTickNs);
  // Polling on every tick meets "not ready" between packets, but fewer times in a
  // row than the wait for a header polls before it gives up.
  EXPECT_GT(packetNs, kTickNs);
  EXPECT_LT(packetNs / kTickNs, kPollsForAHeader);
}

}  // namespace
}  // namespace e2e
