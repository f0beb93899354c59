// The de-glitch stage: after an abrupt change of an axis it writes out the
// previous sample's value for extendTime samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "filter_fixture.h"

namespace filtertest {
namespace {

using DeGlitchTest = FilterTest;

// maxAccel 8, extendTime 3, from a new channel.
struct WorkedRow {
  int sample;
  int input;
  int average;    // of the two previous inputs
  int deviation;  // input minus average
  int change;     // of deviation
  int extendCountAfter;
  int output;
};
constexpr WorkedRow kWorkedExample[] = {
    {1, 100, 0, 100, 100, 2, 0},   {2, 100, 50, 50, 50, 2, 100},   {3, 100, 100, 0, 50, 2, 100},
    {4, 100, 100, 0, 0, 1, 100},   {5, 100, 100, 0, 0, 0, 100},    {6, 100, 100, 0, 0, 0, 100},
    {7, 130, 100, 30, 30, 2, 100}, {8, 100, 115, -15, 45, 2, 130}, {9, 100, 115, -15, 0, 1, 100},
    {10, 100, 100, 0, 15, 2, 100}, {11, 100, 100, 0, 0, 1, 100},   {12, 100, 100, 0, 0, 0, 100},
};

TEST_F(DeGlitchTest, TheWorkedExampleRowByRow) {
  make();
  Channel channel(8, 3, 0, 0);
  for (const WorkedRow& row : kWorkedExample) {
    SCOPED_TRACE("sample " + std::to_string(row.sample));
    EXPECT_EQ((channel.lastSample + channel.olderSample) / 2, row.average);
    const int deviationBefore = channel.lastDeviation;
    EXPECT_EQ(deGlitch(channel, row.input), row.output);
    EXPECT_EQ(channel.lastDeviation, row.deviation);
    EXPECT_EQ(std::abs(deviationBefore - channel.lastDeviation), row.change);
    EXPECT_EQ(channel.extendCount, row.extendCountAfter);
    EXPECT_EQ(channel.heldValue, row.input) << "the input is held, whatever was written out";
  }
}

// The same example on each axis in turn through the chain, configured from the
// settings, with the other axes' stages off: each axis has its own channel and
// its own keys.
TEST_F(DeGlitchTest, TheWorkedExampleHoldsOnEveryAxisThroughTheChain) {
  constexpr Axes kBystanders{77, 77, 77, 77};
  for (int a = 0; a < 4; ++a) {
    const auto axis = static_cast<dimensions>(a);
    SCOPED_TRACE("axis " + std::to_string(a));
    make(oneAxis(axis, 8, 3, 0));
    for (const WorkedRow& row : kWorkedExample) {
      SCOPED_TRACE("sample " + std::to_string(row.sample));
      const Axes in = withAxis(kBystanders, axis, row.input);
      ASSERT_EQ(perform(in), withAxis(kBystanders, axis, row.output));
    }
  }
}

// From a settled channel (steady 100, nothing substituted), one step of the
// size given. A change of deviation exactly maxAccel does not substitute.
TEST_F(DeGlitchTest, OnlyAChangeOfDeviationAboveMaxAccelStartsASubstitution) {
  struct Row {
    int maxAccel;
    int extendTime;
    int step;
    bool substituted;
  };
  const Row rows[] =
      {
          {8, 3, 8, false},   {8, 3, -8, false}, {8, 3, 9, true},  {8, 3, -9, true},
          {2, 3, 2, false},   {2, 3, 3, true},   {0, 3, 0, false}, {0, 3, 1, true},
          {8, 0, 100, false},  // extendTime 0 keeps the history but never substitutes
      };
  make();
  for (const Row& row : rows) {
    SCOPED_TRACE("maxAccel " + std::to_string(row.maxAccel) + ", extendTime " +
                 std::to_string(row.extendTime) + ", step " + std::to_string(row.step));
    Channel channel(row.maxAccel, row.extendTime, 0, 0);
    for (int i = 0; i < 6; ++i) deGlitch(channel, 100);
    ASSERT_EQ(channel.extendCount, 0);
    ASSERT_EQ(deGlitch(channel, 100), 100);
    const int input = 100 + row.step;
    EXPECT_EQ(deGlitch(channel, input), row.substituted ? 100 : input);
    EXPECT_EQ(channel.extendCount, row.substituted ? row.extendTime - 1 : 0);
    EXPECT_EQ(channel.lastSample, input);
  }
}

// A substitution writes the axis out one sample late for extendTime samples,
// counting the one that started it.
TEST_F(DeGlitchTest, ASubstitutionDelaysTheAxisByOneSampleForExtendTimeSamples) {
  make();
  for (const int extendTime : {1, 3, 5}) {
    SCOPED_TRACE("extendTime " + std::to_string(extendTime));
    Channel channel(20, extendTime, 0, 0);
    for (int i = 0; i < 10; ++i) deGlitch(channel, 100);
    // A jump of 41, then a ramp whose change of deviation stays within 20.
    int previous = 100;
    for (int i = 1; i <= extendTime + 2; ++i) {
      SCOPED_TRACE("sample " + std::to_string(i));
      const int input = 140 + i;
      EXPECT_EQ(deGlitch(channel, input), i <= extendTime ? previous : input);
      previous = input;
    }
  }
}

// The filters read the axis byte as 0..255: a displayed step from -1 to 0 is a
// step of 255 for them, one from 127 to -128 is a step of 1.
TEST_F(DeGlitchTest, StepsAreMeasuredOnTheUnsignedByte) {
  struct Row {
    const char* name;
    int settled;
    int next;
    int written;
    int displayed;
  };
  const Row rows[] = {
      {"-1 to 0 is 255 to 0", 0xFF, 0x00, 0xFF, -1},
      {"0 to -1 is 0 to 255", 0x00, 0xFF, 0x00, 0},
      {"127 to -128 is 127 to 128", 0x7F, 0x80, 0x80, -128},
      {"-128 to 127 is 128 to 127", 0x80, 0x7F, 0x7F, 127},
  };
  make();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Channel channel(8, 3, 0, 0);
    for (int i = 0; i < 6; ++i) deGlitch(channel, row.settled);
    ASSERT_EQ(deGlitch(channel, row.settled), row.settled);
    EXPECT_EQ(deGlitch(channel, row.next), row.written);
    EXPECT_EQ(filters->getX(), row.displayed);
  }
}

TEST_F(DeGlitchTest, BothParametersZeroLeavesTheAxisAndTheHistoryAlone) {
  make();
  Channel channel(0, 0, 0, 0);
  for (const int input : {100, 0, 255, 3, 200, 200}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(deGlitch(channel, input), input);
    EXPECT_EQ(channel.lastSample, 0);
    EXPECT_EQ(channel.heldValue, 0);
    EXPECT_EQ(channel.lastDeviation, 0);
  }
}

}  // namespace
}  // namespace filtertest
