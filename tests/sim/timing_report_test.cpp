// The report of a virtual glove's timing violations: at most once a second, and
// only when there are new ones.
#include "boards/timing_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "devices/parallel_port.h"
#include "support/glove_reader.h"
#include "support/manual_clock.h"
#include "support/manual_pc.h"
#include "support/scripted_packet_source.h"

namespace {

constexpr std::int64_t kMs = devices::kNsPerMillisecond;

class TimingReportTest : public ::testing::Test {
 protected:
  TimingReportTest() {
    glove_.keepTime(clock_, {5'000, 30'000, 300'000});
    port_.attachTo(pc_.bus());
    port_.plug(glove_);
  }
  ~TimingReportTest() override { port_.detach(); }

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

  testpc::ManualPc pc_;
  testpc::ManualClock clock_{5'000 * kMs};
  std::ostringstream out_;
  testpc::ScriptedPacketSource source_;
  devices::VirtualGlove glove_{source_};
  boards::TimingReport report_{glove_, clock_, out_};
  devices::ParallelPort port_{0x378};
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
