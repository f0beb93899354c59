// A timed motion file (a recording) replayed by glove-sim at its recorded times,
// on the virtual host: the play starts with the start key, and the display shows
// each of its packets once.
//
// Why once: the program polls at every tick (MillisecsPerSample=1) until a packet
// is ready, and the longest it leaves the glove alone is 101 ticks (71.1 ms),
// after the mode command it sends again when 101 polls in a row found none. A
// packet is then read within 71.1 ms of its time, before the next one comes if
// packets are further apart than that; and every sample is shown, since the
// foreground runs at every tick.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "example_ini.h"
#include "program_output.h"
#include "sim_process.h"

namespace e2e {
namespace {

// Packets at 0, 100 and 350 ms; the sample line of each (fingers rotation x y z keys).
const char* const kRecording =
    "# time x y z rotation fingers keys\n"
    "0 10 20 30 40 0x1B 0xFF\n"
    "100 11 21 31 41 0x00 0xFF\n"
    "350 12 22 32 42 0xFF 0x00\n";
const std::vector<std::string> kLines = {
    "      27      40      10      20      30      -1",
    "       0      41      11      21      31      -1",
    "      -1      42      12      22      32       0",
};

support::Finished replay(const char* loop, const std::string& keys) {
  ScratchDir dir;
  dir.write("glove.ini", exampleIni({{"smoothingEnabled", "False"}, {"MillisecsPerSample", "1"}}));
  dir.write("recording.motion", kRecording);
  return runVirtual(
      dir.path(),
      {{"GLOVE_SIM_MOTION", (dir.path() / "recording.motion").string()}, {"GLOVE_SIM_LOOP", loop}},
      keys);
}

// The prompt waits a second, longer than the whole recording: the play waits
// with it, and packet 0, read over and over meanwhile, is the first line. The
// end key comes 600 ms after the last packet: played once, nothing more, and
// glove-sim says so once.
TEST(Replay, ATimedFileStartsWithTheDisplayPlaysOnceAndThenTheSamplesStop) {
  const support::Finished run = replay("0", "1,1.95");
  ASSERT_TRUE(run.ended) << run.err;
  ASSERT_EQ(run.exitStatus(), 0) << run.err;
  EXPECT_EQ(run.out, displayText(kLines));
  EXPECT_NE(run.err.find("timed, 0.35 s long, played once"), std::string::npos) << run.err;
  EXPECT_EQ(messagesOf(run.err),
            "glove-sim: the motion ended after its last packet (3 packets, 0.35 s): the glove "
            "has nothing more to report; press a key to end the run, or set GLOVE_SIM_LOOP=1 "
            "to play it in a loop\n");
}

// A round lasts 600 ms (350 ms, then the last gap of 250 ms): packets at 0, 100
// and 350 ms of each round after the key. The end key 2 s after it falls after
// the 100 ms packet of the fourth round (1.9 s) and before its last (2.15 s).
TEST(Replay, LoopedTheRecordingComesRoundAgain) {
  const support::Finished run = replay("1", "1,3");
  ASSERT_TRUE(run.ended) << run.err;
  ASSERT_EQ(run.exitStatus(), 0) << run.err;
  std::vector<std::string> lines;
  for (int round = 0; round < 3; ++round) lines.insert(lines.end(), kLines.begin(), kLines.end());
  lines.insert(lines.end(), kLines.begin(), kLines.begin() + 2);
  EXPECT_EQ(run.out, displayText(lines));
  EXPECT_NE(run.err.find("timed, 0.35 s long, played in a loop"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace e2e
