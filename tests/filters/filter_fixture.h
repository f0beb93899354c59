// A smooth built from settings without a calibration: no port, no hook, four
// channels. A test writes a sample into its record by hand and runs a stage, the
// chain or a channel's own step on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "driver/driver_fixture.h"
#include "src/smooth.h"

namespace filtertest {

// Any keys byte that is not 0 (it reads as -125).
constexpr std::uint8_t kKeysUp = 0x83;

// The four axis bytes of one sample, as the filters see them (0..255).
struct Axes {
  int x;
  int y;
  int z;
  int rotation;
  friend bool operator==(const Axes&, const Axes&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Axes& a) {
    return out << "{" << a.x << ", " << a.y << ", " << a.z << ", " << a.rotation << "}";
  }
};

// These axes with one of them set to value.
inline Axes withAxis(Axes axes, dimensions axis, int value) {
  int* const fields[] = {&axes.x, &axes.y, &axes.z, &axes.rotation};
  *fields[axis] = value;
  return axes;
}

// The four settings keys of one axis.
struct AxisKeys {
  const char* maxPixelJump;
  const char* hystQuanta;
  const char* extendTime;
  const char* maxAccel;
};
constexpr AxisKeys kAxisKeys[4] = {
    {"XmaxPixelJump", "XhystQuanta", "XextendTime", "XmaxAccel"},
    {"YmaxPixelJump", "YhystQuanta", "YextendTime", "YmaxAccel"},
    {"ZmaxPixelJump", "ZhystQuanta", "ZextendTime", "ZmaxAccel"},
    {"RotMaxPixelJump", "RotHystQuanta", "RotExtendTime", "RotMaxAccel"},
};

// [Smoothing] lines that set one axis's de-glitch and hysteresis parameters.
inline std::string axisSettings(dimensions axis, int maxAccel, int extendTime, int hystQuanta) {
  const AxisKeys& keys = kAxisKeys[axis];
  return std::string(keys.maxAccel) + "=" + std::to_string(maxAccel) + "\n" + keys.extendTime +
         "=" + std::to_string(extendTime) + "\n" + keys.hystQuanta + "=" +
         std::to_string(hystQuanta) + "\n";
}

// The stages given on one axis, every stage off on the other three.
inline std::string oneAxis(dimensions target, int maxAccel, int extendTime, int hystQuanta) {
  std::string text;
  for (int a = 0; a < 4; ++a) {
    const auto axis = static_cast<dimensions>(a);
    text += axis == target ? axisSettings(axis, maxAccel, extendTime, hystQuanta)
                           : axisSettings(axis, 0, 0, 0);
  }
  return text;
}

class FilterTest : public drivertest::DriverTest {
 protected:
  // A smooth whose [Smoothing] section holds the lines given (key=value); every
  // setting not given takes its default.
  smooth& make(const std::string& smoothingLines = "") {
    filters.reset();
    filters = std::make_unique<smooth>(settings("[Smoothing]\n" + smoothingLines));
    return *filters;
  }

  void put(const Axes& in, std::uint8_t keys = kKeysUp) {
    filters->setChannel(xDim, in.x);
    filters->setChannel(yDim, in.y);
    filters->setChannel(zDim, in.z);
    filters->setChannel(rotationDim, in.rotation);
    filters->keys = keys;
  }
  Axes record() {
    return Axes{filters->getChannel(xDim), filters->getChannel(yDim), filters->getChannel(zDim),
                filters->getChannel(rotationDim)};
  }
  // One sample through the chain, as the tick runs it after reading a packet.
  Axes perform(const Axes& in, std::uint8_t keys = kKeysUp) {
    put(in, keys);
    filters->perform();
    return record();
  }
  // One value through a channel's stage on X.
  int deGlitch(Channel& channel, int input, std::uint8_t keys = kKeysUp) {
    filters->setChannel(xDim, input);
    filters->keys = keys;
    channel.deGlitch(*filters, xDim);
    return filters->getChannel(xDim);
  }
  int hysteresis(Channel& channel, int input, std::uint8_t keys = kKeysUp) {
    filters->setChannel(xDim, input);
    filters->keys = keys;
    channel.hysteresis(*filters, xDim);
    return filters->getChannel(xDim);
  }
  int keepInBounds(Channel& channel, int input, std::uint8_t keys = kKeysUp) {
    filters->setChannel(xDim, input);
    filters->keys = keys;
    channel.keepInBounds(*filters, xDim);
    return filters->getChannel(xDim);
  }

  std::unique_ptr<smooth> filters;
};

}  // namespace filtertest
