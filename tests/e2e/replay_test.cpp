// A timed motion file (a recording) replayed by glove-sim at its recorded times.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "example_ini.h"
#include "sim_process.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

const char* const kPrompt = "            Press any keyboard key to begin.";

// Packets at 0, 100 and 350 ms; the sample line of each (fingers rotation x y z keys).
const char* const kRecording =
    "# time x y z rotation fingers keys\n"
    "0 10 20 30 40 0x1B 0xFF\n"
    "100 11 21 31 41 0x00 0xFF\n"
    "350 12 22 32 42 0xFF 0x00\n";
const char* const kLines[] = {
    "      27      40      10      20      30      -1",
    "       0      41      11      21      31      -1",
    "      -1      42      12      22      32       0",
};

long msBetween(SimProcess::Clock::time_point a, SimProcess::Clock::time_point b) {
  return static_cast<long>(std::chrono::duration_cast<Ms>(b - a).count());
}

TEST(Replay, ATimedFileStartsWithTheDisplayPlaysOnceAndThenTheSamplesStop) {
  ScratchDir dir;
  // A poll at every tick (about 0.7 ms), no smoothing: a line as each packet comes.
  dir.write("glove.ini",
            exampleIni({{"smoothingEnabled", "False"}, {"MillisecsPerSample", "1"}}));
  dir.write("recording.motion", kRecording);
  SimProcess sim(dir.path(), {{"GLOVE_SIM_MOTION", (dir.path() / "recording.motion").string()}});
  ASSERT_TRUE(sim.readUntil(kPrompt)) << sim.errors();
  ASSERT_EQ(sim.readLine(), "");
  // The prompt waits longer than the whole recording: the play waits with it.
  std::this_thread::sleep_for(1s);
  const auto key = SimProcess::Clock::now();
  sim.pressKey();
  for (const char* expected : kLines) ASSERT_EQ(sim.readLine(2s), expected) << sim.errors();
  // The last packet comes 350 ms after the key at the earliest (the program reads
  // the key a little after it is pressed, never before); a busy machine only
  // makes it later, so there is no upper bound.
  EXPECT_GE(msBetween(key, sim.lastLineTime()), 340);
  // Played once: nothing more comes.
  EXPECT_EQ(sim.readLine(600ms), std::nullopt);
  sim.pressKey();
  ASSERT_EQ(sim.wait(), std::optional<int>(0)) << sim.errors();
  EXPECT_NE(sim.errors().find("timed, 0.35 s long, played once"), std::string::npos)
      << sim.errors();
}

TEST(Replay, LoopedTheRecordingComesRoundAgain) {
  ScratchDir dir;
  dir.write("glove.ini",
            exampleIni({{"smoothingEnabled", "False"}, {"MillisecsPerSample", "1"}}));
  dir.write("recording.motion", kRecording);
  SimProcess sim(dir.path(), {{"GLOVE_SIM_MOTION", (dir.path() / "recording.motion").string()},
                              {"GLOVE_SIM_LOOP", "1"}});
  ASSERT_TRUE(sim.readUntil(kPrompt)) << sim.errors();
  ASSERT_EQ(sim.readLine(), "");
  sim.pressKey();
  // A round lasts 600 ms (350 ms, then the last gap of 250 ms): the lines follow
  // the recording's order from its start, round after round.
  for (std::size_t i = 0; i < 9; ++i) ASSERT_EQ(sim.readLine(2s), kLines[i % 3]) << "line " << i;
  sim.pressKey();
  ASSERT_EQ(sim.wait(), std::optional<int>(0)) << sim.errors();
}

}  // namespace
}  // namespace e2e
