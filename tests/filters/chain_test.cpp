// The filter chain on the four axes: de-glitch, then hysteresis, with the default
// settings and with stages switched off; the keys-byte reset; and the jump limiter,
// which exists but is not part of the chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_fixture.h"

namespace filtertest {
namespace {

using ChainTest = FilterTest;

struct Step {
  Axes in;
  std::uint8_t keys;
};

// Jumps, the ends of the byte, steady runs and samples with the keys byte 0.
const std::vector<Step> kRoughMotion = {
    {{100, 100, 100, 100}, kKeysUp}, {{100, 100, 100, 100}, kKeysUp}, {{130, 90, 255, 0}, kKeysUp},
    {{100, 100, 0, 255}, kKeysUp},   {{100, 100, 127, 128}, kKeysUp}, {{5, 250, 128, 127}, 0},
    {{5, 250, 128, 127}, 0},         {{200, 3, 60, 2}, kKeysUp},      {{201, 4, 61, 3}, kKeysUp},
    {{203, 6, 64, 9}, kKeysUp},      {{0, 255, 1, 254}, kKeysUp},     {{40, 40, 40, 40}, 0},
    {{40, 40, 40, 40}, kKeysUp},     {{42, 41, 40, 39}, kKeysUp},
};

TEST_F(ChainTest, WithEveryStageOffTheAxesPassThroughUnchanged) {
  make(axisSettings(xDim, 0, 0, 0) + axisSettings(yDim, 0, 0, 0) + axisSettings(zDim, 0, 0, 0) +
       axisSettings(rotationDim, 0, 0, 0));
  int sample = 0;
  for (const Step& step : kRoughMotion) {
    SCOPED_TRACE("sample " + std::to_string(++sample));
    EXPECT_EQ(perform(step.in, step.keys), step.in);
  }
  for (Channel* channel : filters->channels) {
    EXPECT_EQ(channel->lastSample, 0);
    EXPECT_EQ(channel->hystCenter, -1000);
  }
}

// With the defaults X and Y pass both stages (8, 3, 2), Z de-glitch only (8, 3),
// rotation de-glitch only (2, 3).
TEST_F(ChainTest, ASteadyHundredWithTheDefaults) {
  struct Row {
    int sample;
    Axes out;
    int displayedX;
  };
  const Row rows[] = {
      {1, {254, 254, 0, 0}, -2},   {2, {98, 98, 100, 100}, 98}, {3, {98, 98, 100, 100}, 98},
      {4, {98, 98, 100, 100}, 98}, {5, {98, 98, 100, 100}, 98}, {6, {98, 98, 100, 100}, 98},
  };
  make();
  for (const Row& row : rows) {
    SCOPED_TRACE("sample " + std::to_string(row.sample));
    EXPECT_EQ(perform({100, 100, 100, 100}), row.out);
    EXPECT_EQ(filters->getX(), row.displayedX);
  }
}

TEST_F(ChainTest, ASteadyHundredWithTheDefaultsStageByStage) {
  make();
  const int deGlitched[] = {0, 100, 100, 100, 100};
  const int hysteresis[] = {254, 98, 98, 98, 98};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("sample " + std::to_string(i + 1));
    put({100, 100, 100, 100});
    filters->deGlitch(rotationDim);
    EXPECT_EQ(record(), (Axes{deGlitched[i], deGlitched[i], deGlitched[i], deGlitched[i]}));
    filters->hysteresis(rotationDim);
    EXPECT_EQ(record(), (Axes{hysteresis[i], hysteresis[i], deGlitched[i], deGlitched[i]}));
  }
}

// With the defaults, a keys byte of 0 shows 0 on X, Y and Z above 8 and on
// rotation above 2, for as long as it stays 0; a steady input comes back to its
// usual filtered value on the first sample after.
TEST_F(ChainTest, AKeysByteOfZeroShowsZeroAndASteadyInputRecoversAtOnce) {
  make();
  const Axes steady{100, 100, 100, 100};
  const Axes usual{98, 98, 100, 100};
  for (int i = 0; i < 6; ++i) perform(steady);
  ASSERT_EQ(perform(steady), usual);
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE("keys 0, sample " + std::to_string(i));
    EXPECT_EQ(perform(steady, 0), (Axes{0, 0, 0, 0}));
  }
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE("keys back, sample " + std::to_string(i));
    EXPECT_EQ(perform(steady), usual);
  }
}

// Each sample with keys 0 starts from the cleared history, whatever came before:
// only the thresholds decide.
TEST_F(ChainTest, WhileTheKeysByteIsZeroOnlyTheThresholdsDecide) {
  struct Row {
    const char* name;
    Axes in;
    Axes out;
  };
  const Row rows[] = {
      {"just above", {9, 9, 9, 3}, {0, 0, 0, 0}},
      {"far above", {255, 200, 128, 255}, {0, 0, 0, 0}},
      {"at the thresholds", {8, 8, 8, 2}, {6, 6, 8, 2}},  // X and Y: 8 less hystQuanta
      {"below", {3, 2, 1, 1}, {1, 0, 1, 1}},
      {"zero", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"above again", {120, 9, 50, 3}, {0, 0, 0, 0}},
  };
  make();
  for (int i = 0; i < 6; ++i) perform({100, 150, 200, 250});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(perform(row.in, 0), row.out);
  }
}

// The limiter is not part of the chain: its settings change no output, and its
// history is never touched.
TEST_F(ChainTest, MaxPixelJumpSettingsChangeNothing) {
  auto outputsWith = [&](const std::string& lines) {
    make(lines);
    std::vector<Axes> outputs;
    for (const Step& step : kRoughMotion) outputs.push_back(perform(step.in, step.keys));
    return outputs;
  };
  const std::vector<Axes> reference = outputsWith("");
  for (const int jump : {0, 1, 2, 50, 255, -1, 32767}) {
    SCOPED_TRACE("MaxPixelJump " + std::to_string(jump));
    std::string lines;
    for (const AxisKeys& keys : kAxisKeys) {
      lines += std::string(keys.maxPixelJump) + "=" + std::to_string(jump) + "\n";
    }
    EXPECT_EQ(outputsWith(lines), reference);
    for (Channel* channel : filters->channels) {
      EXPECT_EQ(channel->maxPixelJump, jump) << "the setting was read";
      EXPECT_EQ(channel->lastInBounds, 0) << "the limiter never ran";
    }
  }
}

// Each stage runs on the axes from 0 up to the one given, and no further.
TEST_F(ChainTest, AStageRunsOnTheAxesUpToTheOneGiven) {
  struct Row {
    const char* name;
    void (smooth::*stage)(dimensions);
    dimensions last;
    Axes out;  // from {100, 100, 100, 100}, a first sample
  };
  const Row rows[] = {
      {"deGlitch(X)", &smooth::deGlitch, xDim, {0, 100, 100, 100}},
      {"deGlitch(Z)", &smooth::deGlitch, zDim, {0, 0, 0, 100}},
      {"hysteresis(X)", &smooth::hysteresis, xDim, {98, 100, 100, 100}},
      {"hysteresis(Y)", &smooth::hysteresis, yDim, {98, 98, 100, 100}},
      {"hysteresis(rotation)", &smooth::hysteresis, rotationDim, {98, 98, 98, 98}},
      {"keepInBounds(Y)", &smooth::keepInBounds, yDim, {0, 0, 100, 100}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every stage on every axis, so that an axis left alone shows.
    make(axisSettings(zDim, 8, 3, 2) + axisSettings(rotationDim, 8, 3, 2));
    put({100, 100, 100, 100});
    (filters.get()->*row.stage)(row.last);
    EXPECT_EQ(record(), row.out);
  }
}

TEST_F(ChainTest, TheKeysResetClearsOnlyTheAxesOfTheStage) {
  make();
  for (int i = 0; i < 3; ++i) perform({100, 100, 100, 100});
  put({50, 50, 50, 50}, 0);
  filters->deGlitch(yDim);
  EXPECT_EQ(filters->channels[zDim]->lastSample, 100) << "Z keeps its history";
  EXPECT_EQ(filters->channels[rotationDim]->olderSample, 100);
  EXPECT_EQ(filters->channels[xDim]->olderSample, 0) << "X was cleared before its step";
  EXPECT_EQ(filters->channels[xDim]->lastSample, 50);
}

// The limiter on its own: a step of more than maxPixelJump from the last accepted
// value is refused and replaced by it. There is no off switch.
TEST_F(ChainTest, KeepInBoundsRefusesJumpsAboveMaxPixelJump) {
  struct Row {
    int input;
    int output;
    int lastInBoundsAfter;
  };
  struct Case {
    int maxPixelJump;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {50,
       {{50, 50, 50},
        {101, 50, 50},
        {100, 100, 100},
        {49, 100, 100},
        {50, 50, 50},
        {0, 0, 0},
        {255, 0, 0}}},
      {0, {{1, 0, 0}, {255, 0, 0}, {0, 0, 0}, {0, 0, 0}}},  // every change refused
      {1, {{1, 1, 1}, {3, 1, 1}, {2, 2, 2}, {0, 2, 2}}},
  };
  make();
  for (const Case& c : cases) {
    Channel channel(0, 0, 0, c.maxPixelJump);
    int sample = 0;
    for (const Row& row : c.rows) {
      SCOPED_TRACE("maxPixelJump " + std::to_string(c.maxPixelJump) + ", sample " +
                   std::to_string(++sample));
      EXPECT_EQ(keepInBounds(channel, row.input), row.output);
      EXPECT_EQ(channel.lastInBounds, row.lastInBoundsAfter);
    }
  }
}

TEST_F(ChainTest, KeepInBoundsOnTheGloveStartsAgainFromZeroWhenTheKeysByteIsZero) {
  make();  // X and Y 50, Z and rotation 0
  put({40, 40, 0, 0});
  filters->keepInBounds(rotationDim);
  put({80, 80, 1, 0});
  filters->keepInBounds(rotationDim);
  EXPECT_EQ(record(), (Axes{80, 80, 0, 0}));
  put({80, 80, 0, 0}, 0);
  filters->keepInBounds(rotationDim);
  EXPECT_EQ(record(), (Axes{0, 0, 0, 0})) << "80 is more than 50 away from the cleared 0";
  put({30, 60, 0, 0}, 0);
  filters->keepInBounds(rotationDim);
  EXPECT_EQ(record(), (Axes{30, 0, 0, 0}));
}

}  // namespace
}  // namespace filtertest
