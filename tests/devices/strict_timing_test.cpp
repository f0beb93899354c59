// The virtual glove keeping time, met by the program's own link protocol: each
// of the program's waits moves a manual clock by that wait's length, so a table of
// calibrations (microseconds per delay unit) says what the glove sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "boards/sim_setup.h"
#include "devices/virtual_glove.h"
#include "src/hardware.h"
#include "support/glove_pc.h"
#include "support/manual_clock.h"
#include "support/packets.h"

namespace {

using devices::VirtualGlove;
using Violation = VirtualGlove::Violation;

constexpr std::int64_t kUs = 1000;
// The program's default delay units of its three waits.
constexpr int kBitsUnits = 15;
constexpr int kBytesUnits = 100;
constexpr int kSlowUnits = 1000;
// The glove's minimums: about a third of those units read as microseconds.
constexpr VirtualGlove::Timing kMinimums{5 * kUs, 30 * kUs, 300 * kUs};

// The clock the waits move, and by how much (set by each case).
testpc::ManualClock* liveClock = nullptr;
std::int64_t bitsWaitNs = 0;
std::int64_t bytesWaitNs = 0;
std::int64_t slowWaitNs = 0;
void bitsWait() {
  liveClock->advance(bitsWaitNs);
}
void bytesWait() {
  liveClock->advance(bytesWaitNs);
}
void slowWait() {
  liveClock->advance(slowWaitNs);
}

class TimedDriver final : public gloveDriver {
 public:
  TimedDriver()
      : gloveDriver(lpt1, new machineTimer(kBytesUnits, &bytesWait, "1", "1"),
                    new machineTimer(kBitsUnits, &bitsWait, "1", "1"),
                    new machineTimer(kSlowUnits, &slowWait, "1", "1")) {}
};

// Nanoseconds one delay unit lasts, for each of the three waits.
struct Calibration {
  double bitsUnitNs;
  double bytesUnitNs;
  double slowUnitNs;
};

class StrictGlove : public ::testing::Test {
 protected:
  StrictGlove() { liveClock = &clock_; }
  ~StrictGlove() override {
    driver_.reset();
    liveClock = nullptr;
  }

  // A fresh PC with the glove on 0x378 (keeping time on the waits' clock, as
  // with GLOVE_SIM_TIMING=strict, unless asked not to), and the driver on it.
  void start(const Calibration& c, bool keepTime = true) {
    driver_.reset();
    pc_.reset();
    bitsWaitNs = static_cast<std::int64_t>(c.bitsUnitNs * kBitsUnits);
    bytesWaitNs = static_cast<std::int64_t>(c.bytesUnitNs * kBytesUnits);
    slowWaitNs = static_cast<std::int64_t>(c.slowUnitNs * kSlowUnits);
    boards::SimConfig config;
    config.strictTiming = keepTime;
    config.timing = kMinimums;
    pc_.emplace(testpc::GloveSetup{.config = config, .clock = &clock_});
    pc_->packets().setRepeat(true);
    pc_->packets().queue(testpc::packetOf(10));
    driver_ = std::make_unique<TimedDriver>();
  }
  VirtualGlove& glove() { return pc_->glove(); }

  // The program's search on one port: the mode command, then the wait for a header.
  bool found() {
    driver_->set_glove_hiResMode();
    return driver_->waitUntilReady() == 1;
  }

  // The rest of a sample after its header, as the tick reads it.
  devices::Packet::Data sample() {
    driver_->d2bytes->fdelay();
    driver_->updateGloveData();
    return testpc::heldPacket(*driver_).data();
  }

  testpc::ManualClock clock_{1'000'000 * kUs};
  std::optional<testpc::GlovePc> pc_;
  std::unique_ptr<TimedDriver> driver_;
};

TEST_F(StrictGlove, ACalibrationIsFoundOnlyWhenEveryWaitIsLongEnough) {
  struct Row {
    const char* what;
    Calibration calibration;
    bool found;
    Violation last;  // the latest violation; kNone: none at all
  };
  const Row rows[] = {
      {"one unit a microsecond", {1000, 1000, 1000}, true, Violation::kNone},
      {"at the minimums", {334, 300, 300}, true, Violation::kNone},
      {"examples/glove.ini on a fast PC", {1, 1, 1}, false, Violation::kLatchPulse},
      {"half the minimums", {167, 150, 150}, false, Violation::kLatchPulse},
      // One wait short, the others a microsecond a unit: each is missed where it is used.
      {"the bit wait short", {300, 1000, 1000}, false, Violation::kLatchPulse},
      {"the byte wait short", {1000, 150, 1000}, false, Violation::kCommandByte},
      {"the slow wait short", {1000, 1000, 250}, false, Violation::kLeadInPause},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    start(row.calibration);
    ASSERT_EQ(found(), row.found);
    EXPECT_EQ(glove().highResolution(), row.found);
    if (row.found) {
      EXPECT_EQ(sample(), testpc::packetOf(10).data());
      EXPECT_EQ(glove().timingViolations(), 0u);
    } else {
      EXPECT_GT(glove().timingViolations(), 0u);
    }
    EXPECT_EQ(glove().lastViolation().kind, row.last)
        << VirtualGlove::violationText(glove().lastViolation().kind);
  }
}

TEST_F(StrictGlove, WithoutKeepingTimeAnyCalibrationIsFoundAsBefore) {
  start({1, 1, 1}, false);
  ASSERT_TRUE(found());
  EXPECT_EQ(sample(), testpc::packetOf(10).data());
  EXPECT_EQ(glove().timingViolations(), 0u);
}

TEST_F(StrictGlove, BytesOfAPacketAskedForTooSoonAreMissed) {
  start({1000, 1000, 1000});
  ASSERT_TRUE(found());
  bytesWaitNs = 25 * kUs;  // from now on a byte gap of 25 us, under the 30 needed
  const auto got = sample();
  EXPECT_NE(got, testpc::packetOf(10).data());
  // A byte asked for 25 us after the last is missed, and its clock pulses shift
  // zeros out of the emptied register; the next one, 65 us after the last byte
  // the glove presented, is in time and is the next byte of the packet.
  EXPECT_EQ(got, (std::array<std::uint8_t, 6>{0, 10, 0, 11, 0, 12}));
  EXPECT_EQ(glove().lastViolation().kind, Violation::kByteGap);
  EXPECT_EQ(glove().lastViolation().measuredNs, 25 * kUs);
  EXPECT_EQ(glove().lastViolation().neededNs, 30 * kUs);
  EXPECT_EQ(glove().timingViolations(), 4u);  // bytes 1, 3, 5 and 7 of the packet
}

TEST_F(StrictGlove, ACommandSpoiledByOneShortGapLeavesTheGloveInItsPowerOnMode) {
  start({1000, 1000, 1000});
  // The lead-in's pause (seven slows and two bytes, 2175 us) is long enough;
  // the pause before the first bit (two slows and three bytes, 670 us) is 20 us
  // short of the 690 us the glove needs.
  slowWaitNs = 305 * kUs;
  bytesWaitNs = 20 * kUs;
  EXPECT_FALSE(found());
  EXPECT_EQ(glove().commandsRejected(), 1u);
  EXPECT_EQ(glove().commandsAccepted(), 0u);
  EXPECT_EQ(glove().timingViolations(), 1u);
  EXPECT_EQ(glove().lastViolation().kind, Violation::kCommandStart);
  EXPECT_EQ(glove().lastViolation().measuredNs, 670 * kUs);
}

}  // namespace
