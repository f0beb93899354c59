// glove-sim with GLOVE_SIM_TIMING=strict: a glove.ini calibrated for this machine
// (one delay unit a microsecond, measured here from the program's own delay loop,
// the loop glove-calibrate measures) finds the glove and reads the motion's
// packets; examples/glove.ini, and a calibration at a seventh of the glove's
// minimums, do not, and the violations are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "example_ini.h"
#include "program_output.h"
#include "sample_lines.h"
#include "sim_process.h"
#include "src/hardware.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;


const char* const kMotion =
    "10 20 30 40 0x1B 0xFF\n"
    "11 21 31 41 0x00 0xFF\n"
    "12 22 32 42 0xFF 0x00\n";
// Their sample lines: fingers rotation x y z keys, signed.
const std::vector<std::string> kLines = {
    "      27      40      10      20      30      -1",
    "       0      41      11      21      31      -1",
    "      -1      42      12      22      32       0",
};

// Passes of the program's delay loop per microsecond on this machine, at its
// slowest and its fastest. The loop's speed varies with the core's clock (a core
// woken from idle starts slow) and with a busy sibling hardware thread: on a
// shared machine two to three times between moments. So the loop first runs long
// enough for the core to reach its top speed, then many short runs, some after a
// pause, give the range.
struct LoopSpeed {
  double slowest = 0;
  double fastest = 0;
};

LoopSpeed measureLoop() {
  constexpr unsigned long kWarmUpPasses = 300'000'000;
  constexpr unsigned long kPasses = 2'000'000;
  machineTimer::fdelay(1, 1, kWarmUpPasses);
  LoopSpeed speed{1e18, 0};
  for (int run = 0; run < 60; ++run) {
    if (run % 6 == 5) std::this_thread::sleep_for(2ms);
    const auto start = std::chrono::steady_clock::now();
    machineTimer::fdelay(1, 1, kPasses);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    const double perUs = static_cast<double>(kPasses) / took.count();
    speed.slowest = std::min(speed.slowest, perUs);
    speed.fastest = std::max(speed.fastest, perUs);
  }
  return speed;
}

// [Timings] with every .N/.D giving unitUs microseconds a delay unit at
// passesPerUs passes of the loop a microsecond.
std::string calibratedIni(double passesPerUs, double unitUs) {
  constexpr int kDenominator = 10;
  const auto numerator = static_cast<long>(std::lround(passesPerUs * unitUs * kDenominator));
  const std::string n = std::to_string(std::max(1L, numerator));
  const std::string d = std::to_string(kDenominator);
  return exampleIni({{"smoothingEnabled", "False"},
                     {"MillisecsPerSample", "5"},
                     {"D2BITS.N", n},
                     {"D2BITS.D", d},
                     {"D2BYTES.N", n},
                     {"D2BYTES.D", d},
                     {"D2SLOW.N", n},
                     {"D2SLOW.D", d}});
}

TEST(StrictTiming, OnlyACalibrationThatGivesTheGloveItsTimeFindsIt) {
  struct Row {
    const char* what;
    std::string ini;
    const char* timing;
    bool found;
  };
  // glove-sim is another process, whose loop runs at a speed of its own: a loaded
  // machine may slow it several times over, and a core freed of a busy sibling
  // speed it up two or three times past anything measured here. So each row is
  // clear of what its loop's speed may do, and the minimums exactly (half of them
  // refused, all of them taken) are the devices' test on a manual clock. The
  // calibration counts passes at the loop's fastest seen, so that its units last
  // about a microsecond: 15, 100 and 1000 us for the glove that needs 1 us at
  // each step. The short one counts at the slowest seen, 0.05 us a unit, about a
  // seventh of the default minimums (5, 30 and 300 us).
  const LoopSpeed speed = measureLoop();
  const Row rows[] = {
      {"one unit a microsecond", calibratedIni(speed.fastest, 1.0), "strict:1:1:1", true},
      {"examples/glove.ini, one loop pass a unit", exampleIni(), "strict", false},
      {"a seventh of the minimums", calibratedIni(speed.slowest, 0.05), "strict", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.what << "; the loop ran " << speed.slowest << " to "
                                      << speed.fastest << " passes a microsecond");
    ScratchDir dir;
    dir.write("glove.ini", row.ini);
    dir.write("motion.txt", kMotion);
    SimProcess sim(dir.path(), {{"GLOVE_SIM_TIMING", row.timing},
                                {"GLOVE_SIM_RATE", "0"},
                                {"GLOVE_SIM_MOTION", (dir.path() / "motion.txt").string()}});
    ASSERT_TRUE(sim.readUntil(kWaiting)) << sim.errors();
    if (row.found) {
      ASSERT_EQ(sim.readLine(), "");
      ASSERT_EQ(sim.readLine(), "");
      ASSERT_EQ(sim.readLine(), kPrompt) << sim.errors();
      ASSERT_EQ(sim.readLine(), "");
      sim.pressKey();
      // Sampling ran before the start key: the display starts anywhere in the loop.
      std::vector<std::string> shown;
      while (shown.size() < 12) {
        std::optional<std::string> line = sim.readLine();
        ASSERT_TRUE(line) << sim.errors();
        shown.push_back(*line);
      }
      sim.pressKey();
      ASSERT_EQ(sim.wait(), std::optional<int>(0));
      // The glove times each gap by the clock when it sees the edge; a loaded host
      // that holds glove-sim up between an edge and that reading makes the next
      // gap look short, and the glove misses a byte. It says so: only then may a
      // line be other than the motion's.
      if (sim.errors().find("timing violations") == std::string::npos) {
        expectLoopShown(shown, kLines);
      }
      continue;
    }
    // Not found: nothing more on standard output while the search goes on, and
    // the violations on standard error.
    EXPECT_EQ(sim.readLine(2500ms), std::nullopt);
    sim.pressKey();
    ASSERT_EQ(sim.wait(), std::optional<int>(0));
    EXPECT_EQ(sim.restOfOutput(), gaveUpText());
    const std::string errors = sim.errors();
    EXPECT_NE(errors.find("glove-sim: virtual glove: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(" timing violations in the last "), std::string::npos) << errors;
    EXPECT_NE(errors.find("the glove needs 5 us"), std::string::npos) << errors;
  }
}

}  // namespace
}  // namespace e2e
