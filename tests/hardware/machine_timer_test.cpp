// machineTimer: calibration from texts, loop-pass counts, the callback, and that
// the loop really runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "src/hardware.h"

namespace {

// Shared by the whole file because the callback takes no argument; SetUp clears it before each
// test.
int callbackCalls = 0;
void countCall() {
  ++callbackCalls;
}

class MachineTimer : public ::testing::Test {
 protected:
  void SetUp() override { callbackCalls = 0; }
};

TEST_F(MachineTimer, CalibrationTextsGiveRatioAndValidity) {
  struct Row {
    const char* numerator;
    const char* denominator;
    std::uint32_t n;
    std::uint32_t d;
    int valid;
  };
  // Validity hangs on both texts being supplied and on the denominator lying between 1 and 2^31 -
  // 1. The numerator's value plays no part: 0 and 4294967295 are both accepted.
  const Row rows[] = {
      {"3", "2", 3, 2, 1},
      {"abc", "2", 0, 2, 1},  // no digits: 0, still supplied
      {"", "7", 0, 7, 1},     // an empty text counts as supplied
      {"12x", " 5", 12, 5, 1},
      {"0x10", "2", 0, 2, 1},  // decimal: stops at the x
      {"1", "2147483647", 1, 2147483647u, 1},
      {"4294967295", "1", 4294967295u, 1, 1},
      // Refused: a wait could never end (0), or the remainder would grow (2^31 up).
      {"3", "0", 3, 0, 0},
      {"3", "", 3, 0, 0},
      {"3", "abc", 3, 0, 0},
      {"3", "2147483648", 3, 2147483648u, 0},
      {"3", "4294967295", 3, 4294967295u, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << '"' << row.numerator << "\" / \"" << row.denominator << '"');
    machineTimer t(5, nullptr, row.numerator, row.denominator);
    EXPECT_EQ(t.numerator, row.n);
    EXPECT_EQ(t.denominator, row.d);
    EXPECT_EQ(t.isValid(), row.valid);
    EXPECT_EQ(t.delayUnits, 5u);
  }
}

TEST_F(MachineTimer, AMissingTextMakesTheTimerInvalid) {
  struct Row {
    const char* numerator;
    const char* denominator;
  };
  // A null text is a missing one, unlike the empty text above, which counts as supplied and
  // converts to 0.
  for (const Row row : {Row{nullptr, "2"}, Row{"3", nullptr}, Row{nullptr, nullptr}}) {
    SCOPED_TRACE(::testing::Message() << (row.numerator ? "" : "no numerator ")
                                      << (row.denominator ? "" : "no denominator"));
    machineTimer t(5, nullptr, row.numerator, row.denominator);
    EXPECT_EQ(t.isValid(), 0);
    EXPECT_EQ(t.fdelay(), 0u);  // and it never waits
  }
}

TEST_F(MachineTimer, StandardWaitRunsCeilingOfProductOverDenominatorPasses) {
  struct Row {
    const char* numerator;
    const char* denominator;
    std::uint16_t units;
    std::uint32_t passes;
  };
  // For 3/2 x 5 the product is 15, and taking away 2 at a time needs 8 passes to use it up. In the
  // wrapped row, 2^17 * (2^15 + 1) leaves 131072 modulo 2^32, and 131072 / 1000 rounds up to 132.
  // A product of 0, or one with bit 31 set, gives no pass.
  const Row rows[] = {
      {"3", "2", 5, 8},
      {"3", "2", 0, 0},
      {"abc", "2", 5, 0},
      {"7", "7", 1, 1},
      {"1", "3", 65535, 21845},
      {"131072", "1", 32768, 0},       // 2^17 * 2^15 = 2^32, which is 0 modulo 2^32
      {"131072", "1000", 32769, 132},  // product 2^17 after the wrap
      {"65536", "1", 32768, 0},        // product 2^31: bit 31 set
      {"1", "2147483647", 65535, 1},
      {"3", "0", 5, 0},  // an invalid denominator never loops forever
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << row.numerator << "/" << row.denominator << " x " << row.units);
    machineTimer t(row.units, nullptr, row.numerator, row.denominator);
    EXPECT_EQ(t.fdelay(), row.passes);
  }
}

TEST_F(MachineTimer, TheStaticLoopUsesItsArgumentsModulo2To32) {
  struct Row {
    unsigned long numerator;
    unsigned long denominator;
    unsigned long units;
    std::uint32_t passes;
  };
  // unsigned long may be wider than 32 bits, so these rows pin the arithmetic to 32. In the third,
  // 2^17 * (2^15 + 1) wraps to 2^17, and halving that gives 2^16 passes. The static form refuses
  // the same denominators as the constructor, 0 and 2^31, by returning 0.
  const Row rows[] = {
      {3, 2, 5, 8},
      {1UL << 17, 1, 1UL << 15, 0},
      {1UL << 17, 2, (1UL << 15) + 1, 1UL << 16},
      {3, 2, 0xFFFFFFFBUL, 0},  // 3 * -5: bit 31 set
      {3, 0, 5, 0},
      {3, 0x80000000UL, 5, 0},
      {0xFFFFFFFFUL, 1, 0xFFFFFFFFUL, 1},  // (-1) * (-1) = 1
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << row.numerator << "/" << row.denominator << " x " << row.units);
    EXPECT_EQ(machineTimer::fdelay(row.numerator, row.denominator, row.units), row.passes);
  }
}

TEST_F(MachineTimer, OneOffWaitSignExtendsItsUnitsAndRestoresTheStandardLength) {
  struct Row {
    const char* numerator;
    int units;
    std::uint32_t passes;
    std::uint32_t standardPasses;  // of the 5-unit standard wait afterwards
  };
  // The third row depends on the sign extension: -1 cut to 0xFFFF would give a product with bit 31
  // set and no pass, instead of 1. Its standard wait is 0 for that reason, as 4294967295 * 5 is -5
  // modulo 2^32.
  const Row rows[] = {
      {"3", 7, 21, 15},
      {"3", -5, 0, 15},          // bit 31 set
      {"4294967295", -1, 1, 0},  // sign-extended: 0xFFFFFFFF * 0xFFFFFFFF = 1 modulo 2^32
      {"3", 0, 0, 15},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.numerator << " x " << row.units);
    machineTimer t(5, nullptr, row.numerator, "1");
    EXPECT_EQ(t.fdelay(row.units), row.passes);
    // A one-off length must not stay behind, or each later standard wait would use it.
    EXPECT_EQ(t.delayUnits, 5u);
    EXPECT_EQ(t.fdelay(), row.standardPasses);
  }
}

TEST_F(MachineTimer, WithACallbackEveryWaitCallsItOnceAndNoLoopRuns) {
  // The product 65535 * 30000 is 1,966,050,000, still below 2^31, so without the callback the loop
  // would run nearly two billion passes. The returned 0 shows that it was skipped.
  machineTimer t(30000, &countCall, "65535", "1");
  EXPECT_EQ(t.fdelay(), 0u);
  EXPECT_EQ(callbackCalls, 1);
  EXPECT_EQ(t.fdelay(9), 0u);
  EXPECT_EQ(callbackCalls, 2);
  EXPECT_EQ(t.delayUnits, 30000u);
  // multipliedDelay goes through the standard wait each time, so four more calls bring the count
  // from 2 to 6, while zero and negative counts add none.
  t.multipliedDelay(4);
  EXPECT_EQ(callbackCalls, 6);
  t.multipliedDelay(0);
  t.multipliedDelay(-1);
  EXPECT_EQ(callbackCalls, 6);
  // The explicit loop never calls it.
  EXPECT_EQ(machineTimer::fdelay(3, 2, 5), 8u);
  EXPECT_EQ(callbackCalls, 6);
}

TEST_F(MachineTimer, MultipliedDelayRunsThatManyStandardWaits) {
  struct Row {
    int times;
    int waits;
  };
  // A count of zero or less means no wait. The row with -32768, the lowest 16-bit value, would
  // show a count that is negated or treated as unsigned.
  for (const Row row : {Row{3, 3}, Row{1, 1}, Row{0, 0}, Row{-1, 0}, Row{-32768, 0}}) {
    SCOPED_TRACE(row.times);
    callbackCalls = 0;
    machineTimer t(5, &countCall, "3", "2");
    t.multipliedDelay(row.times);
    EXPECT_EQ(callbackCalls, row.waits);
  }
}

TEST_F(MachineTimer, ALargeCountTakesMeasurablyLongerThanNone) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  // A wait of no passes measures the cost of the call and the clock, the base for the relative
  // check at the end.
  const std::uint32_t none = machineTimer::fdelay(1, 1, 0);
  const auto t1 = Clock::now();
  // With a ratio of 1/1 the product equals the units, and twenty million is far below 2^31, so
  // nothing wraps and the pass count is exact.
  const std::uint32_t many = machineTimer::fdelay(1, 1, 20'000'000);
  const auto t2 = Clock::now();
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(many, 20'000'000u);
  // Twenty million volatile subtractions cannot take under a millisecond.
  EXPECT_GT(t2 - t1, std::chrono::milliseconds(1));
  EXPECT_GT(t2 - t1, 10 * (t1 - t0));
}

}  // namespace
