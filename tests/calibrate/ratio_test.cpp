// The N/D chosen for a wanted number of loop passes per delay unit.
#include "tools/calibrate/ratio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "src/hardware.h"

namespace {

using calibrate::bestRatio;

struct Row {
  const char* what;
  double passesPerUnit;
  std::int32_t numerator;
  std::int32_t denominator;
  double error;  // expected (N/D) / wanted - 1
};

const Row kRows[] = {
    {"one pass", 1.0, 1, 1, 0},
    {"a fraction of a pass", 1.0 / 3, 1, 3, 0},
    {"the smallest equal fraction, not 10/4", 2.5, 5, 2, 0},
    {"half a pass more", 1000.5, 2001, 2, 0},
    {"pi: the best convergent within the bounds", std::numbers::pi, 355, 113,
     355.0 / 113 / std::numbers::pi - 1},
    {"a large count leaves room only for D 2", 12345.678, 24691, 2, 12345.5 / 12345.678 - 1},
    {"the largest N", 32767, 32767, 1, 0},
    {"above the largest N: clamped, and the error says so", 40000, 32767, 1, 32767.0 / 40000 - 1},
    {"the largest D", 1.0 / 32767, 1, 32767, 0},
    {"below the smallest ratio: clamped", 1.0 / 65534, 1, 32767, 1.0},
};

TEST(BestRatio, ChoosesTheClosestBoundedFraction) {
  for (const Row& row : kRows) {
    const calibrate::Ratio r = bestRatio(row.passesPerUnit);
    EXPECT_EQ(r.numerator, row.numerator) << row.what;
    EXPECT_EQ(r.denominator, row.denominator) << row.what;
    EXPECT_NEAR(r.error, row.error, 1e-12) << row.what;
  }
}

// The chosen terms, as texts in glove.ini, make the program's timer run the
// passes the ratio promises: N x units / D, rounded up, for the largest counts too.
TEST(BestRatio, TheProgramsTimerRunsThePassesTheRatioGives) {
  for (const double wanted : {1.0, 2.5, 7.25, 300.0}) {
    const calibrate::Ratio r = bestRatio(wanted);
    const std::string n = std::to_string(r.numerator);
    const std::string d = std::to_string(r.denominator);
    for (const std::uint16_t units :
         {std::uint16_t{15}, std::uint16_t{1000}, std::uint16_t{65535}}) {
      machineTimer timer(units, nullptr, n.c_str(), d.c_str());
      ASSERT_EQ(timer.isValid(), 1);
      const double expected = std::ceil(static_cast<double>(units) * r.numerator / r.denominator);
      EXPECT_EQ(timer.fdelay(), expected) << wanted << " passes per unit, " << units << " units";
    }
  }
}

TEST(BestRatio, NoSpeedGivesNoUsableRatio) {
  EXPECT_EQ(bestRatio(0).error, -1);
  EXPECT_EQ(bestRatio(-3).error, -1);
  EXPECT_EQ(bestRatio(NAN).error, -1);
}

}  // namespace
