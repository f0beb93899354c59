// The report of a virtual glove's timing violations: at most once a second, and
// only when there are new ones.
#include "boards/timing_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "boards/sim_setup.h"
#include "support/glove_pc.h"
#include "support/glove_reader.h"
#include "support/manual_clock.h"

namespace {

constexpr std::int64_t kMs = devices::kNsPerMillisecond;

// The glove on 0x378 keeping time, as with GLOVE_SIM_TIMING=strict.
boards::SimConfig strict() {
  boards::SimConfig config;
  config.strictTiming = true;
  config.timing = {5'000, 30'000, 300'000};
  return config;
}

class TimingReportTest : public ::testing::Test {
 protected:
  // Reads at no time at all: every latch pulse is too short.
  void readTooFast(int bytes) {
    testpc::GloveReader reader(pc_.bus(), 0x378);
    reader.readBytes(bytes);
  }
  // What the report printed since the last call.
  std::string printed() {
    std::string s = out_.str();
    out_.str("");
    return s;
  }

  testpc::ManualClock clock_{5'000 * kMs};
  testpc::GlovePc pc_{{.config = strict(), .clock = &clock_}};
  std::ostringstream out_;
  boards::TimingReport report_{pc_.glove(), clock_, out_};
};

TEST_F(TimingReportTest, AtMostOnceASecondAndOnlyWithNewViolations) {
  readTooFast(3);
  clock_.advance(999 * kMs);
  report_.report();
  EXPECT_EQ(printed(), "") << "within the first second";
  clock_.advance(1 * kMs);
  report_.report();
  EXPECT_EQ(printed(),
            "glove-sim: virtual glove: 3 timing violations in the last 1.0 s (3 in all); the "
            "latest: a read's latch pulse took 0 us, the glove needs 5 us\n");
  readTooFast(2);
  report_.report();
  EXPECT_EQ(printed(), "") << "a second has not passed since the last report";
  clock_.advance(2'500 * kMs);
  report_.report();
  EXPECT_EQ(printed(),
            "glove-sim: virtual glove: 2 timing violations in the last 2.5 s (5 in all); the "
            "latest: a read's latch pulse took 0 us, the glove needs 5 us\n");
  clock_.advance(5'000 * kMs);
  report_.report();
  EXPECT_EQ(printed(), "") << "nothing new";
}

}  // namespace
