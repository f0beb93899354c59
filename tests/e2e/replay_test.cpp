// A timed motion file (a recording) replayed by glove-sim at its recorded times.
// What the program read, and when by its own clock, is its recording
// (GLOVE_RECORD); the display shows each sample it gets round to, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "example_ini.h"
#include "sample_lines.h"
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
const std::vector<std::string> kLines = {
    "      27      40      10      20      30      -1",
    "       0      41      11      21      31      -1",
    "      -1      42      12      22      32       0",
};

// The packets the program read, a packet read again and again while the prompt
// waits (the play waits with it) taken once.
std::vector<std::string> readInTurn(const ScratchDir& dir) {
  std::vector<std::string> lines = recordedSampleLines(dir.read("read.motion"));
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

long msBetween(SimProcess::Clock::time_point a, SimProcess::Clock::time_point b) {
  return static_cast<long>(std::chrono::duration_cast<Ms>(b - a).count());
}

std::map<std::string, std::string> replayOf(const ScratchDir& dir, const char* loop) {
  return {{"GLOVE_SIM_MOTION", (dir.path() / "recording.motion").string()},
          {"GLOVE_RECORD", (dir.path() / "read.motion").string()},
          {"GLOVE_SIM_LOOP", loop}};
}

TEST(Replay, ATimedFileStartsWithTheDisplayPlaysOnceAndThenTheSamplesStop) {
  ScratchDir dir;
  // A poll at every tick (about 0.7 ms), no smoothing: a line as each packet comes.
  dir.write("glove.ini", exampleIni({{"smoothingEnabled", "False"}, {"MillisecsPerSample", "1"}}));
  dir.write("recording.motion", kRecording);
  SimProcess sim(dir.path(), replayOf(dir, "0"));
  ASSERT_TRUE(sim.readUntil(kPrompt)) << sim.errors();
  ASSERT_EQ(sim.readLine(), "");
  // The prompt waits longer than the whole recording: the play waits with it.
  std::this_thread::sleep_for(1s);
  const auto key = SimProcess::Clock::now();
  sim.pressKey();
  std::vector<std::string> shown;
  while (shown.empty() || shown.back() != kLines[2]) {
    const std::optional<std::string> line = sim.readLine(10s);
    ASSERT_TRUE(line) << "after " << shown.size() << " lines: " << sim.errors();
    shown.push_back(*line);
  }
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
  // A reader held up past a packet's time misses it (a recording plays at its
  // times, and the next packet takes its place): the first, held until the key,
  // and the last, which stays, are always read; the one between may be missed.
  const std::vector<std::string> read = readInTurn(dir);
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.front(), kLines.front());
  EXPECT_EQ(read.back(), kLines.back());
  expectInOrderWithin(read, kLines);
  expectInOrderWithin(shown, read);
}

TEST(Replay, LoopedTheRecordingComesRoundAgain) {
  ScratchDir dir;
  dir.write("glove.ini", exampleIni({{"smoothingEnabled", "False"}, {"MillisecsPerSample", "1"}}));
  dir.write("recording.motion", kRecording);
  SimProcess sim(dir.path(), replayOf(dir, "1"));
  ASSERT_TRUE(sim.readUntil(kPrompt)) << sim.errors();
  ASSERT_EQ(sim.readLine(), "");
  sim.pressKey();
  // A round lasts 600 ms (350 ms, then the last gap of 250 ms). Each packet is
  // shown once a round at most, so seven lines are more than the one play plus
  // the packet held at the prompt can give: the play came round again.
  std::vector<std::string> shown;
  while (shown.size() < 7) {
    const std::optional<std::string> line = sim.readLine(10s);
    ASSERT_TRUE(line) << "after " << shown.size() << " lines: " << sim.errors();
    shown.push_back(*line);
  }
  sim.pressKey();
  ASSERT_EQ(sim.wait(), std::optional<int>(0)) << sim.errors();
  for (const std::string& line : shown)
    EXPECT_NE(std::find(kLines.begin(), kLines.end(), line), kLines.end()) << line;
  // Shown in the order read, and read from the recording, from its first packet.
  const std::vector<std::string> read = recordedSampleLines(dir.read("read.motion"));
  expectInOrderWithin(shown, read);
  const std::vector<std::string> turns = readInTurn(dir);
  ASSERT_FALSE(turns.empty());
  EXPECT_EQ(turns.front(), kLines.front());
  for (const std::string& line : turns)
    EXPECT_NE(std::find(kLines.begin(), kLines.end(), line), kLines.end()) << line;
}

}  // namespace
}  // namespace e2e
