// The measurement of the delay loop's speed: its quantiles, its runs on a loop of
// known speed, and one check of the real loop against the real clock.
#include "tools/calibrate/measure.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "calibrate/calibrate_support.h"
#include "src/hardware.h"

namespace {

using calibrate::MeasureSettings;
using calibrate_test::FakeLoop;
using calibrate_test::loopOf;

TEST(Quantile, InterpolatesBetweenTheNearestOrderStatistics) {
  struct Row {
    std::vector<double> values;
    double q;
    double expected;
  };
  const Row rows[] = {
      {{7}, 0.5, 7},
      {{7}, 0.1, 7},
      {{5, 1, 4, 2, 3}, 0.5, 3},  // unsorted input
      {{5, 1, 4, 2, 3}, 0.1, 1.4},
      {{5, 1, 4, 2, 3}, 0.9, 4.6},
      {{4, 1, 3, 2}, 0.5, 2.5},  // an even count: between the middle two
      {{1, 2, 3}, 0.0, 1},
      {{1, 2, 3}, 1.0, 3},
      {{1, 2, 3}, 2.0, 3},  // clamped to the range
  };
  for (const Row& row : rows) {
    const std::optional<double> q = calibrate::quantile(row.values, row.q);
    ASSERT_TRUE(q);
    EXPECT_DOUBLE_EQ(*q, row.expected) << "q " << row.q << " of " << row.values.size() << " values";
  }
  EXPECT_FALSE(calibrate::quantile({}, 0.5));
  EXPECT_FALSE(calibrate::spreadOf({}));
}

TEST(Measure, GivesTheLoopsRateInPassesPerMicrosecond) {
  auto fake = FakeLoop::at({250});
  const auto m = calibrate::measure(loopOf(fake), MeasureSettings{8, 0.08}, nullptr);
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(m->passesPerUs.median, 250);
  EXPECT_DOUBLE_EQ(m->passesPerUs.p10, 250);
  EXPECT_DOUBLE_EQ(m->passesPerUs.p90, 250);
  EXPECT_EQ(m->passesPerUs.runs, 8u);
  // 0.08 s over 8 runs: 10 ms a run, 2500000 passes at 250 per µs.
  EXPECT_EQ(m->passesPerRun, 2500000u);
  ASSERT_GE(fake->runs.size(), 8u);
  for (std::size_t i = fake->runs.size() - 8; i < fake->runs.size(); ++i)
    EXPECT_EQ(fake->runs[i], 2500000u) << "timed run " << i;
}

TEST(Measure, TheSpreadComesFromTheTimedRunsOnly) {
  // The sizing runs come first; the eight timed runs then alternate 100 and 150.
  auto fake = FakeLoop::at({100, 150});
  const auto m = calibrate::measure(loopOf(fake), MeasureSettings{8, 0.08}, nullptr);
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(m->passesPerUs.median, 125);
  EXPECT_DOUBLE_EQ(m->passesPerUs.min, 100);
  EXPECT_DOUBLE_EQ(m->passesPerUs.max, 150);
  EXPECT_DOUBLE_EQ(m->passesPerUs.p10, 100);
  EXPECT_DOUBLE_EQ(m->passesPerUs.p90, 150);
  EXPECT_NEAR(m->passesPerUs.relativeWidth(), 0.4, 1e-12);
}

// A processor still at a low clock when the measuring starts: without a warm-up
// the runs are sized and timed at that speed, after one the full speed counts.
TEST(Measure, TheWarmUpLetsTheLoopReachItsFullSpeedFirst) {
  struct Row {
    double warmUpSeconds;
    double median;
    std::uint32_t passesPerRun;  // 10 ms a run
  };
  for (const Row row : {Row{0, 50, 500000}, Row{0.3, 250, 2500000}}) {
    auto fake = FakeLoop::at({250});
    fake->slowUntilUs = 200000;
    fake->slowRate = 50;
    const auto m =
        calibrate::measure(loopOf(fake), MeasureSettings{8, 0.08, row.warmUpSeconds}, nullptr);
    ASSERT_TRUE(m);
    EXPECT_DOUBLE_EQ(m->passesPerUs.median, row.median) << "warm-up " << row.warmUpSeconds;
    EXPECT_EQ(m->passesPerRun, row.passesPerRun) << "warm-up " << row.warmUpSeconds;
  }
}

TEST(Measure, ReportsProgressAfterEveryTimedRun) {
  auto fake = FakeLoop::at({40});
  std::vector<std::pair<int, int>> seen;
  std::vector<double> rates;
  calibrate::measure(loopOf(fake), MeasureSettings{5, 0.05}, [&](int done, int total, double rate) {
    seen.emplace_back(done, total);
    rates.push_back(rate);
  });
  const std::vector<std::pair<int, int>> expected{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}};
  EXPECT_EQ(seen, expected);
  for (const double rate : rates) EXPECT_DOUBLE_EQ(rate, 40);
}

TEST(Measure, AClockThatNeverMovesGivesNoRate) {
  auto fake = FakeLoop::at({0});  // the fake's clock stands still
  EXPECT_FALSE(calibrate::measure(loopOf(fake), MeasureSettings{4, 0.01}, nullptr));
}

// The real loop on the real clock gives a rate, and a wait sized from it runs
// that many passes. (How long such a wait lasts is bench/rates_bench's: a loaded
// host stretches it, or slows the measure, several times over.)
TEST(Measure, TheProgramsLoopGivesARateAndRunsTheWaitItSizes) {
  const auto m =
      calibrate::measure(calibrate::programLoop(), MeasureSettings{5, 0.05, 0.05}, nullptr);
  ASSERT_TRUE(m);
  ASSERT_GT(m->passesPerUs.median, 0);
  const auto passes = static_cast<unsigned long>(m->passesPerUs.median * 20000);
  EXPECT_EQ(machineTimer::fdelay(1, 1, passes), passes);
}

}  // namespace
