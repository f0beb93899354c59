/*
 * Filters the four axis values of the glove's record in place, with one Channel per axis holding
 * its limits and history. On each update cfGlove fills the record first, then all axes go through
 * deGlitch and after that through hysteresis; each stage reads the record and writes it back, so
 * the second sees what the first left. The sampling tick uses the channels, so they must all exist
 * before sampling starts and must outlive it.
 */
#include "src/smooth.h"

#include "src/ini.h"

namespace {

std::int16_t i16(int value) {
  return static_cast<std::int16_t>(value);
}

}  // namespace

std::int16_t abs(std::int16_t value) {
  return value < 0 ? i16(-value) : value;
}

// --- Channel ------------------------------------------------------------------------

Channel::Channel(int maxAccel, int extendTime, int hystQuanta, int maxPixelJump)
    : maxAccel(i16(maxAccel)),
      extendTime(i16(extendTime)),
      hystQuanta(i16(hystQuanta)),
      maxPixelJump(i16(maxPixelJump)) {}

void Channel::deGlitch(smooth& glove, dimensions axis) {
  if (maxAccel == 0 && extendTime == 0) return;  // stage off: no history either
  const std::int16_t v = i16(glove.getChannel(axis));
  // The shift rounds down where a division would round toward zero: a sum of -3 gives -2, not -1.
  const std::int16_t average = i16(i16(lastSample + olderSample) >> 1);  // a shift, not a division
  const std::int16_t deviation = i16(v - average);
  olderSample = lastSample;
  lastSample = v;
  // Steady at 10 with maxAccel 8, an input of 30 deviates by 20, a change of 20, so the count
  // starts and the record gets the held 10.
  if (abs(i16(lastDeviation - deviation)) > maxAccel) extendCount = extendTime;
  lastDeviation = deviation;
  if (extendCount != 0) {
    glove.setChannel(axis, heldValue);
    extendCount = i16(extendCount - 1);
  }
  heldValue = v;  // the input, whether or not it was replaced in the record
}

void Channel::hysteresis(smooth& glove, dimensions axis) {
  if (hystQuanta == 0) return;
  const std::int16_t v = i16(glove.getChannel(axis));
  if (glove.getKeys() == 0) hystCenter = 0;
  // The centre trails the input by hystQuanta: with 2, an input of 10 moves a centre of 0 to 8, 7
  // then leaves it at 8, and 5 pulls it to 7.
  if (i16(v - hystCenter) > hystQuanta) hystCenter = i16(v - hystQuanta);
  if (i16(hystCenter - v) > hystQuanta) hystCenter = i16(v + hystQuanta);
  glove.setChannel(axis, hystCenter);
}

// A maxPixelJump of 0 does not switch this stage off, unlike hystQuanta: it refuses any change.
void Channel::keepInBounds(smooth& glove, dimensions axis) {
  const std::int16_t v = i16(glove.getChannel(axis));
  if (v > i16(lastInBounds + maxPixelJump) || v < i16(lastInBounds - maxPixelJump)) {
    glove.setChannel(axis, lastInBounds);
  } else {
    lastInBounds = v;
  }
}

void Channel::zero() {
  lastSample = 0;
  olderSample = 0;
  extendCount = 0;
  lastDeviation = 0;
  heldValue = 0;
  lastInBounds = 0;
}

// --- smooth -------------------------------------------------------------------------

const char* smooth::title = "Smoothing";

namespace {

struct AxisKeys {
  const char* maxPixelJump;
  int maxPixelJumpDefault;
  const char* hystQuanta;
  int hystQuantaDefault;
  const char* extendTime;
  int extendTimeDefault;
  const char* maxAccel;
  int maxAccelDefault;
};

// The lookups of one axis, in the order they are made.
constexpr AxisKeys kAxes[4] = {
    {"XmaxPixelJump", 50, "XhystQuanta", 2, "XextendTime", 3, "XmaxAccel", 8},
    {"YmaxPixelJump", 50, "YhystQuanta", 2, "YextendTime", 3, "YmaxAccel", 8},
    {"ZmaxPixelJump", 0, "ZhystQuanta", 0, "ZextendTime", 3, "ZmaxAccel", 8},
    {"RotMaxPixelJump", 0, "RotHystQuanta", 0, "RotExtendTime", 3, "RotMaxAccel", 2},
};

Channel* channelFrom(InitFile& ini, const AxisKeys& keys) {
  const int maxPixelJump = ini.find(smooth::title, keys.maxPixelJump, keys.maxPixelJumpDefault);
  const int hystQuanta = ini.find(smooth::title, keys.hystQuanta, keys.hystQuantaDefault);
  const int extendTime = ini.find(smooth::title, keys.extendTime, keys.extendTimeDefault);
  const int maxAccel = ini.find(smooth::title, keys.maxAccel, keys.maxAccelDefault);
  return new Channel(maxAccel, extendTime, hystQuanta, maxPixelJump);
}

}  // namespace

// The settings are read whether or not a glove was found, so the write-back adds
// the missing ones either way.
smooth::smooth(InitFile& ini) : cfGlove(ini, deferSampling), channels{} {
  for (int axis = 0; axis < 4; ++axis) channels[axis] = channelFrom(ini, kAxes[axis]);
  // Sampling was deferred in the base constructor because a tick would reach perform, which
  // dereferences all four channels.
  startSampling();
}

smooth::~smooth() {
  // Must come first: a tick after the deletes would use freed channels.
  stopSampling();
  for (Channel*& channel : channels) {
    delete channel;
    channel = nullptr;
  }
}

int smooth::updateGloveData() {
  const int result = cfGlove::updateGloveData();
  perform();
  return result;
}

void smooth::perform() {
  deGlitch(rotationDim);
  hysteresis(rotationDim);
}

void smooth::deGlitch(dimensions last) {
  // With no key the history is cleared before each sample, so under the default limits an axis at
  // 50 deviates by 50 and is written as the held 0.
  if (getKeys() == 0) {
    for (int a = 0; a <= last; ++a) channels[a]->zero();
  }
  for (int a = 0; a <= last; ++a) channels[a]->deGlitch(*this, static_cast<dimensions>(a));
}

void smooth::hysteresis(dimensions last) {
  for (int a = 0; a <= last; ++a) channels[a]->hysteresis(*this, static_cast<dimensions>(a));
}

void smooth::keepInBounds(dimensions last) {
  if (getKeys() == 0) {
    for (int a = 0; a <= last; ++a) channels[a]->zero();
  }
  for (int a = 0; a <= last; ++a) channels[a]->keepInBounds(*this, static_cast<dimensions>(a));
}
