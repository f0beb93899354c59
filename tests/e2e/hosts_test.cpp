// glove-sim on each of its hosts. On the virtual host a run depends on its
// inputs alone, to the byte; on the hosts of real time (sliced, glove-sim's
// default, and realtime) the ticks come as the machine lets them, so a test sees
// only the kind of lines, their order, and the run's end.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "example_ini.h"
#include "program_output.h"
#include "sample_lines.h"
#include "sim_process.h"
#include "support/packets.h"

namespace e2e {
namespace {

// The built-in demo at its rate (which packet a sample finds depends on when it
// is taken), smoothed, with the glove pulled out and put back, watched by both
// streams: everything a run's time could change.
TEST(Hosts, TwoRunsOnTheVirtualHostGiveTheSameOutputTraceAndRecording) {
  ScratchDir dir;
  dir.write("glove.ini", exampleIni());
  const std::map<std::string, std::string> env{
      {"GLOVE_SIM_UNPLUG", "1:1.5"}, {"GLOVE_TRACE", "run.vcd"}, {"GLOVE_RECORD", "run.motion"}};
  struct Kept {
    support::Finished run;
    std::string trace;
    std::string recording;
  };
  std::vector<Kept> runs;
  for (int k = 0; k < 2; ++k) {
    support::Finished run = runVirtual(dir.path(), env, "0.5,3");
    ASSERT_TRUE(run.ended) << run.err;
    ASSERT_EQ(run.exitStatus(), 0) << run.err;
    runs.push_back({run, dir.read("run.vcd"), dir.read("run.motion")});
  }
  const Kept& first = runs[0];
  const Kept& second = runs[1];
  // Something ran: the display between the prompt and the banner, the notes,
  // both files.
  EXPECT_EQ(first.run.out.rfind(readyText(), 0), 0u) << first.run.out;
  EXPECT_GT(first.run.out.size(), readyText().size() + bannerText().size() + 20 * 49);
  EXPECT_TRUE(first.run.out.ends_with(bannerText())) << first.run.out;
  EXPECT_NE(first.run.err.find("plugged back in"), std::string::npos) << first.run.err;
  EXPECT_NE(first.trace.find("$enddefinitions"), std::string::npos);
  EXPECT_GT(first.recording.size(), 20u * 10);

  EXPECT_EQ(first.run.out, second.run.out);
  EXPECT_EQ(first.run.err, second.run.err);
  EXPECT_TRUE(first.trace == second.trace) << "the wire traces differ";
  EXPECT_EQ(first.recording, second.recording);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The display on real time: the lines of a motion on demand, each further on in
// it than the one before (a sample can be missing between two, never out of
// order), the key that ends it read, then the banner and status 0. A sample every
// 5 ticks, so that a slice of 10 ms runs two or three of them back to back.
TEST(Hosts, OnRealTimeTheLinesComeInOrderAndTheKeyEndsTheRun) {
  // A thousand different lines: three and a half seconds of samples before the
  // motion comes round again.
  devices::Motion motion;
  for (int k = 0; k < 1000; ++k) {
    motion.push_back(testpc::packet(static_cast<std::uint8_t>(k & 0xFF),
                                    static_cast<std::uint8_t>(k >> 8), 30, 40, 0x1B, 0xFF));
  }
  const std::vector<std::string> loop = loopLines(motion, motion.size());
  struct Row {
    const char* host;  // null: the default
    const char* described;
  };
  const Row rows[] = {
      {nullptr, "; real time in slices of 20 ms"},
      {"sliced:1", "; real time in slices of 1 ms"},
      {"realtime", "; real time"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host ? row.host : "the default host");
    ScratchDir dir;
    dir.write("glove.ini",
              exampleIni({{"smoothingEnabled", "False"}, {"MillisecsPerSample", "5"}}));
    dir.write("motion.txt", motionText(motion));
    std::map<std::string, std::string> env{
        {"GLOVE_SIM_MOTION", (dir.path() / "motion.txt").string()}, {"GLOVE_SIM_RATE", "0"}};
    if (row.host) env["GLOVE_SIM_HOST"] = row.host;
    SimProcess sim(dir.path(), env);
    const std::optional<std::vector<std::string>> ready = sim.readUntil(kPrompt);
    ASSERT_TRUE(ready) << sim.errors();
    ASSERT_EQ(sim.readLine(), "");
    std::vector<std::string> readyLines = *ready;
    readyLines.push_back("");
    EXPECT_EQ(readyLines, linesOf(readyText()));
    sim.pressKey();
    std::vector<std::string> shown;
    while (shown.size() < 10) {
      const std::optional<std::string> line = sim.readLine();
      ASSERT_TRUE(line) << "after " << shown.size() << " sample lines: " << sim.errors();
      shown.push_back(*line);
    }
    sim.pressKey();
    ASSERT_EQ(sim.wait(), std::optional<int>(0)) << sim.errors();
    // The samples taken before the key was read, then the banner, all of it.
    const std::string rest = sim.restOfOutput();
    ASSERT_TRUE(rest.ends_with(bannerText())) << rest;
    for (const std::string& line : linesOf(rest.substr(0, rest.size() - bannerText().size())))
      shown.push_back(line);
    expectForwardInLoop(shown, loop);
    const std::string errors = sim.errors();
    EXPECT_TRUE(errors.substr(0, errors.find('\n')).ends_with(row.described)) << errors;
    EXPECT_EQ(messagesOf(errors), "");
  }
}

}  // namespace
}  // namespace e2e
