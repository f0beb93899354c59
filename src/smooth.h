// The smoothing glove: after each packet is read and its fingers decoded, the
// four axes (X, Y, Z, rotation) pass through a de-glitch stage and then a
// hysteresis stage, in place in the record. A jump limiter exists with its own
// settings but is not part of the chain.
#pragma once

#include <cstdint>

#include "src/cf_glove.h"

class smooth;

// One axis's filter parameters and history. All arithmetic is 16-bit.
class Channel {
 public:
  Channel(int maxAccel, int extendTime, int hystQuanta, int maxPixelJump);

  // After an abrupt change of the axis, writes out the previous sample's value
  // for extendTime samples.
  void deGlitch(smooth& glove, dimensions axis);
  // Holds the output still until the input moves more than hystQuanta away.
  void hysteresis(smooth& glove, dimensions axis);
  // Refuses a step of more than maxPixelJump from the last accepted value.
  void keepInBounds(smooth& glove, dimensions axis);
  // Clears the history; leaves the parameters and hystCenter.
  void zero();

  std::int16_t lastSample = 0;
  std::int16_t olderSample = 0;
  std::int16_t extendCount = 0;
  std::int16_t lastDeviation = 0;
  std::int16_t heldValue = 0;
  std::int16_t maxAccel;
  std::int16_t extendTime;
  // Far below every axis value, so the first hysteresis step moves it.
  std::int16_t hystCenter = -1000;
  std::int16_t hystQuanta;
  std::int16_t lastInBounds = 0;
  std::int16_t maxPixelJump;
};

class smooth : public cfGlove {
 public:
  explicit smooth(InitFile& ini);
  ~smooth() override;

  // In the tick: everything cfGlove does, then the filters.
  int updateGloveData() override;

  // The filter chain: deGlitch(3), then hysteresis(3).
  void perform();
  // One stage on the axes 0 up to and including the one given.
  void deGlitch(dimensions last);
  void hysteresis(dimensions last);
  void keepInBounds(dimensions last);

  static const char* title;  // the section of every smoothing setting

  Channel* channels[4];  // indexed by dimensions
};

// The absolute value of a 16-bit int.
std::int16_t abs(std::int16_t value);
