// The built `glove` executable run end to end against the virtual glove behind
// the plug library's ppdev device (tools/plug, preloaded): the
// claim and the mode set-up as the kernel sees them, every register access the
// program makes, a port that fails mid-run, a set-up step the kernel refuses,
// what the real binary says about each, and the wire trace of a run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sample_lines.h"
#include "sim_process.h"
#include "spi_trace.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const char* const kDevice = "/dev/parport7";  // answered by the plug only

const char* const kIni =
    "[Smoothing]\nsmoothingEnabled=False\n\n[Timings]\n"
    "D2BITS=15\nD2BITS.D=1\nD2BITS.N=1\nD2BYTES=100\nD2BYTES.D=1\nD2BYTES.N=1\n"
    "D2SLOW=1000\nD2SLOW.D=1\nD2SLOW.N=1\nMillisecsPerSample=5\n\n";

// x y z rotation fingers keys, and the line the program prints for each.
const char* const kMotion = "1 2 3 4 5 6\n7 8 9 10 11 12\n0xF6 0x14 0 5 0x2A 0xFF\n";
const std::vector<std::string> kLines = {
    "       5       4       1       2       3       6",
    "      11      10       7       8       9      12",
    "      42       5     -10      20       0      -1",
};

// The plug's log: after its first line, "NAME COUNT" lines of register
// accesses and the rest, and the set-up requests in order.
struct KernelLog {
  std::vector<std::string> setUp;
  std::map<std::string, unsigned long> counts;
};

KernelLog readLog(const ScratchDir& dir) {
  KernelLog log;
  std::istringstream in(dir.read("kernel.log"));
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.rfind(' ');
    if (line.starts_with("# glove-plug's log of ")) {
      continue;
    } else if (space == std::string::npos) {
      log.setUp.push_back(line);
    } else if (line.starts_with("closed ")) {
      log.counts["closed"] = line.ends_with("yes") ? 1 : 0;
    } else {
      log.counts[line.substr(0, space)] = std::stoul(line.substr(space + 1));
    }
  }
  return log;
}

std::map<std::string, std::string> fakeKernel(const ScratchDir& dir,
                                              std::map<std::string, std::string> more) {
  std::string asan = "verify_asan_link_order=0";  // the plug is preloaded ahead of it
  if (const char* options = std::getenv("ASAN_OPTIONS")) asan = std::string(options) + ":" + asan;
  more.insert({{"LD_PRELOAD", GLOVE_PLUG_LIBRARY},
               {"ASAN_OPTIONS", asan},
               {"GLOVE_PPDEV", kDevice},
               {"GLOVE_PLUG_DEVICE", kDevice},
               {"GLOVE_PLUG_RATE", "0"},  // a packet ready at every poll
               {"GLOVE_PLUG_MOTION", (dir.path() / "motion.txt").string()},
               {"GLOVE_PLUG_LOG", (dir.path() / "kernel.log").string()}});
  return more;
}

TEST(GloveOnFakePpdev, ReadsTheMotionThroughTheClaimedPortUntilItFails) {
  ScratchDir dir;
  dir.write("glove.ini", kIni);
  dir.write("motion.txt", kMotion);
  SimProcess glove(dir.path(), fakeKernel(dir, {{"GLOVE_PLUG_FAIL_AFTER", "300"}}), "glove");
  for (const char* line : {"Edit GLOVE.INI to change startup parameters if you experience trouble.",
                           "FIXTIPS.DOC contains important troubleshooting information!",
                           "Reading GLOVE.INI...", "Waiting for glove....(press any key to exit)",
                           "", "", "            Press any keyboard key to begin.", ""}) {
    ASSERT_EQ(glove.readLine(), line) << glove.errors();
  }
  glove.pressKey();
  // Lines come until the port fails; then they stop, and the program waits for a key.
  std::vector<std::string> samples;
  while (auto line = glove.readLine(1500ms)) samples.push_back(*line);
  ASSERT_GE(samples.size(), 20u) << glove.errors();
  // Which packet follows which is the trace's test.
  expectLoopShown(samples, kLines);
  glove.pressKey();
  ASSERT_EQ(glove.wait(), std::optional<int>(0));
  EXPECT_NE(glove.restOfOutput().find("Thank you for using the Power Glove reader"),
            std::string::npos);

  const std::string errors = glove.errors();
  std::vector<std::string> lines;
  std::istringstream in(errors);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << errors;
  EXPECT_EQ(lines[0], "glove: real parallel ports through ppdev: /dev/parport7 at 0x378");
  EXPECT_EQ(lines[1].rfind("glove: lost /dev/parport7 at 0x378: PP", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" failed: Input/output error; it now reads 0xFF and ignores writes"),
            std::string::npos)
      << lines[1];

  const KernelLog log = readLog(dir);
  // Claimed, in compatibility mode, data lines forward, held for the whole run,
  // and given back at its end, not left to the kernel.
  EXPECT_EQ(log.setUp,
            (std::vector<std::string>{"PPCLAIM", "PPSETMODE(256)", "PPDATADIR(0)", "PPRELEASE"}));
  EXPECT_EQ(log.counts.at("closed"), 1u);
  EXPECT_EQ(log.counts.at("before claim"), 0u);
  EXPECT_EQ(log.counts.at("unknown"), 0u);
  // The program drives clock and latch through the data register and reads the
  // glove on Select, in the status register; nothing else of the port.
  EXPECT_GT(log.counts.at("PPWDATA"), 300u * 8 * 2);
  EXPECT_GT(log.counts.at("PPRSTATUS"), 300u * 8);
  EXPECT_EQ(log.counts.at("PPRDATA"), 0u);
  EXPECT_EQ(log.counts.at("PPRCONTROL"), 0u);
  EXPECT_EQ(log.counts.at("PPWCONTROL"), 0u);
  // After the failure the port is dead: one failed access, then no more but
  // the release at the end (which the gone port refuses too).
  EXPECT_EQ(log.counts.at("failed"), 2u);
}

// The wire trace of the real binary's run (GLOVE_TRACE) holds what the plug's
// glove sent: decoded by sigrok's SPI decoder, the motion's packets in order.
TEST(GloveOnFakePpdev, ATraceOfTheRunDecodesToTheMotionsPackets) {
  const std::vector<devices::Packet> motion = {
      {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {0xF6, 0x14, 0, 5, 0x2A, 0xFF}};
  ScratchDir dir;
  dir.write("glove.ini", kIni);
  dir.write("motion.txt", kMotion);
  SimProcess glove(dir.path(),
                   fakeKernel(dir, {{"GLOVE_TRACE", (dir.path() / "run.vcd").string()}}), "glove");
  ASSERT_TRUE(glove.readUntil("            Press any keyboard key to begin.")) << glove.errors();
  ASSERT_EQ(glove.readLine(), "");
  glove.pressKey();
  std::vector<std::string> samples;
  while (samples.size() < 12) {
    auto line = glove.readLine();
    if (!line) break;
    samples.push_back(*line);
  }
  ASSERT_EQ(samples.size(), 12u) << glove.errors();
  glove.pressKey();
  ASSERT_EQ(glove.wait(), std::optional<int>(0)) << glove.errors();

  const SpiWords decoded = decodeTrace(dir.path() / "run.vcd", "378");
  ASSERT_EQ(decoded.problem, "");
  const TracePackets read = packetsAfterProbe(decoded.words);
  ASSERT_EQ(read.problem, "");
  ASSERT_EQ(read.cut, 0u) << "packets given up part way";
  ASSERT_GE(read.packets.size(), samples.size());
  for (std::size_t k = 0; k < read.packets.size(); ++k) {
    EXPECT_EQ(read.packets[k], motion[k % motion.size()]) << "packet " << k;
  }
  // Every line shown is one of the packets the trace says were read.
  for (const std::string& line : samples) {
    EXPECT_NE(std::find(kLines.begin(), kLines.end(), line), kLines.end()) << line;
  }
}

// A set-up step the kernel refuses leaves no port, so the run stops before the
// program starts; the port is released and closed at once.
TEST(GloveOnFakePpdev, ARefusedSetUpStepIsNamedAndTheRunStopsWithStatus1) {
  const struct Row {
    const char* refused;
    std::string message;
    std::vector<std::string> setUp;
  } rows[] = {
      {"PPCLAIM",
       "glove: cannot claim /dev/parport7: No such device or address (no parallel port behind it; "
       "is the parport_pc module loaded? try: sudo modprobe ppdev parport_pc)",
       {"PPCLAIM"}},
      {"PPSETMODE",
       "glove: cannot put /dev/parport7 into compatibility mode: No such device or address (no "
       "parallel port behind it; is the parport_pc module loaded? try: sudo modprobe ppdev "
       "parport_pc)",
       {"PPCLAIM", "PPSETMODE(256)", "PPRELEASE"}},
      {"PPDATADIR",
       "glove: cannot turn the data lines of /dev/parport7 to output: No such device or address "
       "(no parallel port behind it; is the parport_pc module loaded? try: sudo modprobe ppdev "
       "parport_pc)",
       {"PPCLAIM", "PPSETMODE(256)", "PPDATADIR(0)", "PPRELEASE"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.refused);
    ScratchDir dir;
    dir.write("glove.ini", kIni);
    dir.write("motion.txt", kMotion);
    SimProcess glove(dir.path(), fakeKernel(dir, {{"GLOVE_PLUG_REFUSE", row.refused}}), "glove");
    const auto status = glove.wait(5s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << glove.errors();
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(glove.restOfOutput(), "") << "the program never started";
    const std::string errors = glove.errors();
    EXPECT_EQ(errors.rfind(row.message + "\n", 0), 0u) << errors;
    EXPECT_NE(errors.find("\nglove: no parallel port attached"), std::string::npos) << errors;
    const KernelLog log = readLog(dir);
    EXPECT_EQ(log.setUp, row.setUp);
    EXPECT_EQ(log.counts.at("closed"), 1u);
    EXPECT_EQ(log.counts.at("PPWDATA") + log.counts.at("PPRSTATUS"), 0u);
  }
}

}  // namespace
}  // namespace e2e
