// The hysteresis stage: the output stays put while the input is within
// hystQuanta of it, and follows at exactly hystQuanta once the input leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filter_fixture.h"

namespace filtertest {
namespace {

using HysteresisTest = FilterTest;

// hystQuanta 2, from a new channel.
struct WorkedRow {
  int sample;
  int input;
  std::uint8_t keys;
  int centerBefore;
  int output;  // also hystCenter after
};
constexpr WorkedRow kWorkedExample[] = {
    {1, 100, kKeysUp, -1000, 98}, {2, 101, kKeysUp, 98, 99},   {3, 102, kKeysUp, 99, 100},
    {4, 103, kKeysUp, 100, 101},  {5, 103, kKeysUp, 101, 101}, {6, 101, kKeysUp, 101, 101},
    {7, 100, kKeysUp, 101, 101},  {8, 99, kKeysUp, 101, 101},  {9, 98, kKeysUp, 101, 100},
    {10, 50, kKeysUp, 100, 52},   {11, 50, 0, 52, 48},         {12, 60, kKeysUp, 48, 58},
};

TEST_F(HysteresisTest, TheWorkedExampleRowByRow) {
  make();
  Channel channel(0, 0, 2, 0);
  for (const WorkedRow& row : kWorkedExample) {
    SCOPED_TRACE("sample " + std::to_string(row.sample));
    EXPECT_EQ(channel.hystCenter, row.centerBefore);
    EXPECT_EQ(hysteresis(channel, row.input, row.keys), row.output);
    EXPECT_EQ(channel.hystCenter, row.output);
  }
}

// Through the chain, configured from the settings, on each axis in turn with the
// other axes' stages off. The keys reset happens inside the stage, so it works
// with the de-glitch stage off too.
TEST_F(HysteresisTest, TheWorkedExampleHoldsOnEveryAxisThroughTheChain) {
  constexpr Axes kBystanders{200, 200, 200, 200};
  for (int a = 0; a < 4; ++a) {
    const auto axis = static_cast<dimensions>(a);
    SCOPED_TRACE("axis " + std::to_string(a));
    make(oneAxis(axis, 0, 0, 2));
    for (const WorkedRow& row : kWorkedExample) {
      SCOPED_TRACE("sample " + std::to_string(row.sample));
      const Axes in = withAxis(kBystanders, axis, row.input);
      ASSERT_EQ(perform(in, row.keys), withAxis(kBystanders, axis, row.output));
    }
  }
}

// Anchored at 100 (or 10 away from it for a band of 5), one input. Both
// comparisons are strict.
TEST_F(HysteresisTest, AnInputExactlyHystQuantaAwayDoesNotMoveTheOutput) {
  struct Row {
    int hystQuanta;
    int input;
    int output;
  };
  const Row rows[] = {
      {2, 102, 100}, {2, 103, 101},   {2, 98, 100},  {2, 97, 99},     {2, 100, 100}, {5, 105, 100},
      {5, 106, 101}, {5, 95, 100},    {5, 94, 99},   {1, 101, 100},   {1, 102, 101}, {1, 99, 100},
      {1, 98, 99},   {100, 200, 100}, {100, 0, 100}, {100, 201, 101},
  };
  make();
  for (const Row& row : rows) {
    SCOPED_TRACE("hystQuanta " + std::to_string(row.hystQuanta) + ", input " +
                 std::to_string(row.input));
    Channel channel(0, 0, row.hystQuanta, 0);
    ASSERT_EQ(hysteresis(channel, 100 + row.hystQuanta), 100) << "anchoring";
    EXPECT_EQ(hysteresis(channel, row.input), row.output);
  }
}

// The output is a 16-bit centre stored as a byte: an input below hystQuanta
// gives a negative output, and a step across the byte's ends is a long way.
TEST_F(HysteresisTest, TheCentreIsSignedButTheInputIsTheUnsignedByte) {
  make();
  Channel channel(0, 0, 2, 0);
  EXPECT_EQ(hysteresis(channel, 0), 254);
  EXPECT_EQ(filters->getX(), -2);
  EXPECT_EQ(channel.hystCenter, -2);
  EXPECT_EQ(hysteresis(channel, 0), 254) << "exactly hystQuanta above -2";

  EXPECT_EQ(hysteresis(channel, 0xFF), 253) << "displayed -1 is 255 for the stage";
  EXPECT_EQ(hysteresis(channel, 0x00), 2) << "displayed 0 after -1 is a step of 255";
  EXPECT_EQ(hysteresis(channel, 0x7F), 125);
  EXPECT_EQ(hysteresis(channel, 0x80), 126) << "displayed -128 after 127 is a step of 1";
  EXPECT_EQ(filters->getX(), 126);
}

// A wide band puts the 16-bit centre outside the byte's range; the record gets
// its low 8 bits. From -1000, an input of 0 leaves a band of 999 but not one of 1000.
TEST_F(HysteresisTest, TheRecordGetsTheLow8BitsOfTheCentre) {
  struct Row {
    int hystQuanta;
    int input;
    int center;
    int output;
  };
  const Row rows[] = {
      {300, 0, -300, 0xD4}, {300, 255, -45, 0xD3},  {300, 0, -45, 0xD3},
      {999, 0, -999, 0x19}, {1000, 0, -1000, 0x18}, {1000, 255, -745, 0x17},
  };
  make();
  std::unique_ptr<Channel> channel;
  for (const Row& row : rows) {
    SCOPED_TRACE("hystQuanta " + std::to_string(row.hystQuanta) + ", input " +
                 std::to_string(row.input));
    // Consecutive rows of the same band share a channel.
    if (!channel || channel->hystQuanta != row.hystQuanta) {
      channel = std::make_unique<Channel>(0, 0, row.hystQuanta, 0);
    }
    EXPECT_EQ(hysteresis(*channel, row.input), row.output);
    EXPECT_EQ(channel->hystCenter, row.center);
  }
}

TEST_F(HysteresisTest, AQuantaOfZeroLeavesTheAxisAndTheCentreAlone) {
  make();
  Channel channel(0, 0, 0, 0);
  for (const std::uint8_t keys : {kKeysUp, std::uint8_t{0}}) {
    for (const int input : {100, 0, 255, 3}) {
      SCOPED_TRACE("keys " + std::to_string(keys) + ", input " + std::to_string(input));
      EXPECT_EQ(hysteresis(channel, input, keys), input);
      EXPECT_EQ(channel.hystCenter, -1000);
    }
  }
}

// On an axis with only this stage on, a keys byte of 0 re-anchors the output at
// the input minus hystQuanta, or at 0 when the input is not above hystQuanta.
TEST_F(HysteresisTest, AKeysByteOfZeroReanchorsTheOutputNearZero) {
  struct Row {
    int input;
    std::uint8_t keys;
    int output;
  };
  const Row rows[] = {
      {52, kKeysUp, 50}, {51, 0, 49},  // it would have stayed at 50
      {51, kKeysUp, 49}, {150, 0, 148}, {149, kKeysUp, 148}, {2, 0, 0},  // not above hystQuanta
      {1, 0, 0},         {0, 0, 0},     {3, 0, 1},           {3, kKeysUp, 1}, {200, kKeysUp, 198},
  };
  for (int a = 0; a < 4; ++a) {
    const auto axis = static_cast<dimensions>(a);
    SCOPED_TRACE("axis " + std::to_string(a));
    make(oneAxis(axis, 0, 0, 2));
    int sample = 0;
    for (const Row& row : rows) {
      SCOPED_TRACE("sample " + std::to_string(++sample));
      put(Axes{row.input, row.input, row.input, row.input}, row.keys);
      filters->perform();
      EXPECT_EQ(filters->getChannel(axis), row.output);
    }
  }
}

}  // namespace
}  // namespace filtertest
