// The whole program on the virtual PC: glove-sim run as a child process in a
// directory of its own, keys fed on standard input, its output read line by line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "sample_lines.h"
#include "sim_process.h"
#include "support/packets.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kStartUp = {
    "Edit GLOVE.INI to change startup parameters if you experience trouble.",
    "FIXTIPS.DOC contains important troubleshooting information!",
    "Reading GLOVE.INI...",
};
const char* const kWaiting = "Waiting for glove....(press any key to exit)";
const char* const kPrompt = "            Press any keyboard key to begin.";
// The banner names the version the build was made as, the one --version gives.
const std::string kBannerFirst =
    "Thank you for using the Power Glove reader, version " + std::string(cli::version()) + ".";
const char* const kBannerSecond = "Please read the source and GLOVE.INI for more information.";

const char* const kDefaultsWritten =
    "[Parallel Port]\n"
    "HexAlternatePort=0x3BC\n"
    "\n"
    "[Smoothing]\n"
    "RotExtendTime=3\nRotHystQuanta=0\nRotMaxAccel=2\nRotMaxPixelJump=0\n"
    "XextendTime=3\nXhystQuanta=2\nXmaxAccel=8\nXmaxPixelJump=50\n"
    "YextendTime=3\nYhystQuanta=2\nYmaxAccel=8\nYmaxPixelJump=50\n"
    "ZextendTime=3\nZhystQuanta=0\nZmaxAccel=8\nZmaxPixelJump=0\n"
    "smoothingEnabled=True\n"
    "\n"
    "[Timings]\n"
    "D2BITS=15\nD2BYTES=100\nD2SLOW=1000\nMillisecsPerSample=100\n"
    "\n";

// Every setting, with a calibration for the virtual glove and a short interval.
std::string completeIni(const char* smoothing = "True") {
  return std::string("[Parallel Port]\nHexAlternatePort=0x3BC\n\n[Smoothing]\n") +
         "RotExtendTime=3\nRotHystQuanta=0\nRotMaxAccel=2\nRotMaxPixelJump=0\n"
         "XextendTime=3\nXhystQuanta=2\nXmaxAccel=8\nXmaxPixelJump=50\n"
         "YextendTime=3\nYhystQuanta=2\nYmaxAccel=8\nYmaxPixelJump=50\n"
         "ZextendTime=3\nZhystQuanta=0\nZmaxAccel=8\nZmaxPixelJump=0\n"
         "smoothingEnabled=" +
         smoothing +
         "\n\n[Timings]\n"
         "D2BITS=15\nD2BITS.D=1\nD2BITS.N=1\n"
         "D2BYTES=100\nD2BYTES.D=1\nD2BYTES.N=1\n"
         "D2SLOW=1000\nD2SLOW.D=1\nD2SLOW.N=1\n"
         "MillisecsPerSample=5\n\n";
}

// The printed line of a record: six signed bytes of width 8, fingers first.
std::string lineOf(std::uint8_t x, std::uint8_t y, std::uint8_t z, std::uint8_t rotation,
                   std::uint8_t fingers, std::uint8_t keys) {
  return testpc::sampleLineOf({x, y, z, rotation, fingers, keys});
}

// Runs the ready path up to the first sample line: start-up lines, Waiting, two
// empty lines, the prompt, one empty line; then, after a while, the start key.
void expectReadyPathAndStart(SimProcess& sim,
                             std::chrono::milliseconds beforeKey = std::chrono::milliseconds(0)) {
  for (const std::string& line : kStartUp) EXPECT_EQ(sim.readLine(), line);
  EXPECT_EQ(sim.readLine(), kWaiting);
  EXPECT_EQ(sim.readLine(), "");
  EXPECT_EQ(sim.readLine(), "");
  EXPECT_EQ(sim.readLine(), kPrompt);
  EXPECT_EQ(sim.readLine(), "");
  std::this_thread::sleep_for(beforeKey);
  sim.pressKey();
}

// Sample lines, read until n have come.
std::vector<std::string> samples(SimProcess& sim, std::size_t n) {
  std::vector<std::string> lines;
  while (lines.size() < n) {
    auto line = sim.readLine();
    if (!line) break;
    lines.push_back(*line);
  }
  return lines;
}

// Ends the display with a key: the banner is the rest of the output.
void expectBannerAndCleanExit(SimProcess& sim) {
  sim.pressKey();
  ASSERT_EQ(sim.wait(), std::optional<int>(0)) << sim.errors();
  std::string rest = sim.restOfOutput();
  const std::size_t banner = rest.find(kBannerFirst);
  ASSERT_NE(banner, std::string::npos) << rest;
  const std::string bannerText = rest.substr(banner);
  EXPECT_EQ(std::count(bannerText.begin(), bannerText.end(), '\n'), 15) << bannerText;
  EXPECT_NE(bannerText.find(std::string("\n") + kBannerSecond + "\n"), std::string::npos);
  // Nothing but sample lines stands between the last line read and the banner.
  std::string before = rest.substr(0, banner);
  for (std::size_t at = 0; at < before.size(); at += 49) {
    EXPECT_EQ(before.substr(at + 48, 1), "\n") << "not a sample line: " << before.substr(at, 49);
  }
}

TEST(Program, WithoutGloveIniItReportsTheCalibrationAndWritesEveryDefault) {
  ScratchDir dir;
  SimProcess sim(dir.path(), {});
  ASSERT_EQ(sim.wait(), std::optional<int>(0));
  std::vector<std::string> expected = kStartUp;
  expected.push_back("All timing parameters must be specified in GLOVE.INI.");
  expected.push_back("Please read DRVNOTES.DOC for more information.");
  std::string out;
  for (const auto& line : expected) out += line + "\n";
  EXPECT_EQ(sim.restOfOutput(), out);
  EXPECT_NE(sim.errors().find("Cannot open ini file.\n"), std::string::npos);
  EXPECT_EQ(dir.read("glove.ini"), kDefaultsWritten);
}

TEST(Program, SampleLinesAreTheMotionsPacketsInOrderWithSmoothingOff) {
  ScratchDir dir;
  const std::string ini = completeIni("False");
  dir.write("glove.ini", ini);
  // The two record examples, the extremes, and a few more to tell the order by.
  struct Row {
    int x, y, z, rotation, fingers, keys;
  };
  const Row motion[] = {
      {0xF6, 0x14, 0x00, 0x05, 0x2A, 0xFF},
      {0x00, 0xFF, 0x01, 0x7F, 0x80, 0x83},
      {0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
      {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F},
      {1, 2, 3, 4, 5, 6},
      {7, 8, 9, 10, 11, 12},
  };
  std::string file = "# x y z rotation fingers keys\n";
  std::vector<std::string> lines;
  for (const Row& r : motion) {
    char text[80];
    std::snprintf(text, sizeof text, "0x%02X %d 0x%02x %d %d 0x%X\n", r.x, r.y, r.z, r.rotation,
                  r.fingers, r.keys);
    file += text;
    lines.push_back(lineOf(r.x, r.y, r.z, r.rotation, r.fingers, r.keys));
  }
  dir.write("motion.txt", file);
  EXPECT_EQ(lines[0], "      42       5     -10      20       0      -1");
  EXPECT_EQ(lines[1], "    -128     127       0      -1       1    -125");
  EXPECT_EQ(lines[2], "    -128    -128    -128    -128    -128    -128");
  EXPECT_EQ(lines[3], "     127     127     127     127     127     127");

  // On demand, every packet read is the next of the motion; the recording says
  // which the program read, of which the display shows each it gets round to.
  SimProcess sim(dir.path(), {{"GLOVE_SIM_MOTION", (dir.path() / "motion.txt").string()},
                              {"GLOVE_SIM_RATE", "0"},
                              {"GLOVE_RECORD", (dir.path() / "run.motion").string()}});
  expectReadyPathAndStart(sim);
  const std::vector<std::string> got = samples(sim, 20);
  ASSERT_EQ(got.size(), 20u);
  for (const std::string& line : got) EXPECT_EQ(line.size(), 48u);
  expectBannerAndCleanExit(sim);
  EXPECT_EQ(dir.read("glove.ini"), ini) << "a complete glove.ini is left untouched";
  const std::vector<std::string> read = recordedSampleLines(dir.read("run.motion"));
  ASSERT_GE(read.size(), got.size());
  for (std::size_t k = 0; k < read.size(); ++k) ASSERT_EQ(read[k], lines[k % lines.size()]) << k;
  expectInOrderWithin(got, read);
}

TEST(Program, WithSmoothingOnASteadyHandShowsItsFilteredValues) {
  ScratchDir dir;
  // Without the [Smoothing] keys: the run completes the file.
  std::string ini = completeIni();
  const std::size_t from = ini.find("[Smoothing]");
  ini.erase(from, ini.find("[Timings]") - from);
  dir.write("glove.ini", ini);
  dir.write("motion.txt", "100 50 30 20 0x1B 0xFF\n");
  SimProcess sim(dir.path(), {{"GLOVE_SIM_MOTION", (dir.path() / "motion.txt").string()},
                              {"GLOVE_SIM_RATE", "0"}});
  // Sampling runs while the prompt waits, so the filters are warm when it ends.
  expectReadyPathAndStart(sim, 300ms);
  // X and Y hold two below the input (hysteresis 2); Z and rotation pass.
  for (const std::string& line : samples(sim, 10)) {
    EXPECT_EQ(line, lineOf(98, 48, 30, 20, 0x1B, 0xFF));
  }
  expectBannerAndCleanExit(sim);
  const std::string written = dir.read("glove.ini");
  EXPECT_NE(written.find("[Smoothing]\nRotExtendTime=3\n"), std::string::npos) << written;
  EXPECT_NE(written.find("ZmaxPixelJump=0\nsmoothingEnabled=True\n\n[Timings]"), std::string::npos)
      << written;
}

TEST(Program, SmoothingEnabledInLowerCaseSelectsThePlainGloveAndAddsNoSmoothingKeys) {
  ScratchDir dir;
  const std::string ini =
      "[Smoothing]\nsmoothingEnabled=true\n\n[Timings]\n"
      "D2BITS=15\nD2BITS.D=1\nD2BITS.N=1\nD2BYTES=100\nD2BYTES.D=1\nD2BYTES.N=1\n"
      "D2SLOW=1000\nD2SLOW.D=1\nD2SLOW.N=1\nMillisecsPerSample=5\n\n";
  dir.write("glove.ini", ini);
  dir.write("motion.txt", "100 50 30 20 0x1B 0xFF\n");
  SimProcess sim(dir.path(), {{"GLOVE_SIM_MOTION", (dir.path() / "motion.txt").string()},
                              {"GLOVE_SIM_RATE", "0"}});
  expectReadyPathAndStart(sim);
  for (const std::string& line : samples(sim, 5)) {
    EXPECT_EQ(line, lineOf(100, 50, 30, 20, 0x1B, 0xFF)) << "no filter ran";
  }
  expectBannerAndCleanExit(sim);
  // Only the missing [Parallel Port] setting was added.
  EXPECT_EQ(dir.read("glove.ini"), "[Parallel Port]\nHexAlternatePort=0x3BC\n\n" + ini);
}

TEST(Program, FindsTheGloveOnTheSecondPort) {
  ScratchDir dir;
  dir.write("glove.ini", completeIni());
  SimProcess sim(dir.path(), {{"GLOVE_SIM_PORT", "0x278"}});
  expectReadyPathAndStart(sim);
  EXPECT_EQ(samples(sim, 5).size(), 5u);
  expectBannerAndCleanExit(sim);
}

TEST(Program, WithoutAGloveAKeyEndsTheSearchAndNothingFollowsTheTwoLines) {
  ScratchDir dir;
  dir.write("glove.ini", completeIni());
  SimProcess sim(dir.path(), {{"GLOVE_SIM_PORT", "none"}});
  for (const std::string& line : kStartUp) EXPECT_EQ(sim.readLine(), line);
  EXPECT_EQ(sim.readLine(), kWaiting);
  std::this_thread::sleep_for(300ms);  // a few rounds over the three ports
  sim.pressKey();
  ASSERT_EQ(sim.wait(), std::optional<int>(0));
  EXPECT_EQ(sim.restOfOutput(),
            "\nThe program was terminated (by a keystroke) before finding a glove attached.\n");
}

TEST(Program, SamplingStopsWhileTheGloveIsUnpluggedAndResumesAfter) {
  ScratchDir dir;
  dir.write("glove.ini", completeIni("False"));
  // The recording tells when the program read each packet by its own clock,
  // which a loaded host cannot put inside the time the glove was away.
  SimProcess sim(dir.path(), {{"GLOVE_SIM_UNPLUG", "1.5:3"},
                              {"GLOVE_RECORD", (dir.path() / "run.motion").string()}});
  expectReadyPathAndStart(sim);
  const auto started = SimProcess::Clock::now();
  // Past the return, and then lines that only sampling after it can give.
  while (SimProcess::Clock::now() - started < 4500ms) {
    ASSERT_TRUE(sim.readLine(10s)) << "no sample line";
  }
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(sim.readLine(10s)) << "sampling did not resume";
  expectBannerAndCleanExit(sim);
  // After the line saying what the PC is: each change said once, in order.
  const std::string errors = sim.errors();
  EXPECT_EQ(errors.substr(errors.find('\n') + 1),
            "glove-sim: the virtual glove is pulled out (GLOVE_SIM_UNPLUG): it does not answer "
            "until it is put back, 3 s after start\n"
            "glove-sim: the virtual glove is plugged back in, in its power-on mode; the program "
            "sets it up again\n");
  // Read before and after, with no packet in the 1.5 s the glove was away.
  std::vector<long> times;
  std::istringstream recording(dir.read("run.motion"));
  for (std::string line; std::getline(recording, line);) {
    if (!line.empty() && line[0] != '#') times.push_back(std::stol(line));
  }
  ASSERT_GE(times.size(), 2u);
  std::size_t gap = 0;
  for (std::size_t k = 1; k < times.size(); ++k) {
    if (times[k] - times[k - 1] > times[gap + 1] - times[gap]) gap = k - 1;
  }
  // The longest pause has reads on both sides: sampling resumed.
  EXPECT_GE(times[gap + 1] - times[gap], 1500) << "read while unplugged";
}

// A glove on a port of its own is found only where HexAlternatePort names it;
// glove-sim says so before the program starts, with the value to set.
TEST(Program, AGloveOnAPortOfItsOwnNeedsHexAlternatePortAndGloveSimSaysSo) {
  const std::string note =
      "glove-sim: the virtual glove is on 0x300, where the program looks only if "
      "HexAlternatePort names it, and glove.ini has HexAlternatePort=0x3BC: set "
      "HexAlternatePort=0x300 in the [Parallel Port] section of ./glove.ini, or give "
      "GLOVE_SIM_PORT one of 0x378, 0x278 and 0x3BC\n";
  {
    ScratchDir dir;
    dir.write("glove.ini", completeIni());
    SimProcess sim(dir.path(), {{"GLOVE_SIM_PORT", "0x300"}});
    for (const std::string& line : kStartUp) EXPECT_EQ(sim.readLine(), line);
    EXPECT_EQ(sim.readLine(), kWaiting);
    std::this_thread::sleep_for(300ms);
    sim.pressKey();
    ASSERT_EQ(sim.wait(), std::optional<int>(0));
    EXPECT_NE(sim.restOfOutput().find("before finding a glove attached"), std::string::npos);
    const std::string errors = sim.errors();
    EXPECT_EQ(errors.substr(errors.find('\n') + 1), note) << errors;
  }
  {
    ScratchDir dir;
    std::string ini = completeIni();
    ini.replace(ini.find("0x3BC"), 5, "0x300");
    dir.write("glove.ini", ini);
    SimProcess sim(dir.path(), {{"GLOVE_SIM_PORT", "0x300"}});
    expectReadyPathAndStart(sim);
    EXPECT_EQ(samples(sim, 5).size(), 5u);
    expectBannerAndCleanExit(sim);
    const std::string errors = sim.errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
}

// A relative motion path is taken from the directory glove-sim starts in.
TEST(Program, ARelativeMotionPathIsTakenFromTheStartingDirectoryAndNamedInFull) {
  ScratchDir dir;
  dir.write("glove.ini", completeIni("False"));
  dir.write("motion.txt", "100 50 30 20 0x1B 0xFF\n");
  {
    SimProcess sim(dir.path(), {{"GLOVE_SIM_MOTION", "motion.txt"}, {"GLOVE_SIM_RATE", "0"}});
    expectReadyPathAndStart(sim);
    for (const std::string& line : samples(sim, 3)) {
      EXPECT_EQ(line, lineOf(100, 50, 30, 20, 0x1B, 0xFF));
    }
    expectBannerAndCleanExit(sim);
    EXPECT_NE(sim.errors().find("motion from '" + (dir.path() / "motion.txt").string() + "'"),
              std::string::npos)
        << sim.errors();
  }
  {
    SimProcess sim(dir.path(), {{"GLOVE_SIM_MOTION", "./none/my.motion"}});
    const auto status = sim.wait();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_EQ(sim.errors(), "glove-sim: GLOVE_SIM_MOTION='./none/my.motion': looked for it at " +
                                (dir.path() / "none/my.motion").string() +
                                ": cannot open it: No such file or directory\n");
  }
}

TEST(Program, ABadSimulatorSettingStopsTheRunBeforeTheProgramStarts) {
  ScratchDir dir;
  SimProcess sim(dir.path(), {{"GLOVE_SIM_RATE", "fast"}});
  const auto status = sim.wait();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 2);
  EXPECT_EQ(sim.restOfOutput(), "");
  EXPECT_NE(sim.errors().find("GLOVE_SIM_RATE"), std::string::npos);
  EXPECT_FALSE(dir.exists("glove.ini"));
}

}  // namespace
}  // namespace e2e
