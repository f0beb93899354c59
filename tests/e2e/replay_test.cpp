// A timed motion file (a recording) replayed by glove-sim at its recorded times.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "example_ini.h"
#include "sample_lines.h"
#include "sim_process.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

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

TEST(Replay, ATimedFileIsServedInOrderOnceAndThenTheSamplesStop) {
  ScratchDir dir;
  // A poll at every tick (about 0.7 ms), no smoothing: a line as each packet comes.
  dir.write("glove.ini",
            exampleIni({{"smoothingEnabled", "False"}, {"MillisecsPerSample", "1"}}));
  dir.write("recording.motion", kRecording);
  SimProcess sim(dir.path(), {{"GLOVE_SIM_MOTION", (dir.path() / "recording.motion").string()}});
  ASSERT_TRUE(sim.readUntil(kPrompt)) << sim.errors();
  ASSERT_EQ(sim.readLine(), "");
  sim.pressKey();
  // The first packet may have been read before the start key, and not shown.
  std::optional<std::string> line = sim.readLine(2s);
  ASSERT_TRUE(line);
  if (*line == kLines[0]) line = sim.readLine(2s);
  // Each packet at its time is the player's test on a manual clock; here they
  // come in order, each once.
  ASSERT_EQ(line, kLines[1]);
  ASSERT_EQ(sim.readLine(2s), kLines[2]);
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
  // A round lasts 600 ms (350 ms, then the last gap of 250 ms): the recording's
  // lines come round after round.
  std::vector<std::string> shown;
  while (shown.size() < 8) {
    const std::optional<std::string> line = sim.readLine(2s);
    ASSERT_TRUE(line) << "after " << shown.size() << " lines";
    shown.push_back(*line);
  }
  expectLoopShown(shown, {kLines, kLines + 3});
  sim.pressKey();
  ASSERT_EQ(sim.wait(), std::optional<int>(0)) << sim.errors();
}

}  // namespace
}  // namespace e2e
