// The device the glove becomes, read back through libevdev's own view of the
// description uinput copies: its name, bus, every axis with its range, fuzz
// and flat, the keys a keymap adds, and the mouse's relative axes.
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include <sstream>
#include <string>

#include "tools/uinput/glove_device.h"

namespace {

using uinput::GloveDevice;
using uinput::Keymap;
using uinput::Mode;
using uinput::Settings;

Keymap keymapOf(const std::string& text) {
  std::istringstream in(text);
  std::string error;
  auto keymap = Keymap::read(in, "test keymap", error);
  EXPECT_TRUE(keymap) << error;
  return keymap.value_or(Keymap{});
}

TEST(Device, JoystickHasTheGlovesAxesWithTheirRanges) {
  const GloveDevice glove(Settings{});
  const libevdev* dev = glove.description();
  EXPECT_STREQ(libevdev_get_name(dev), "Power Glove");
  EXPECT_EQ(libevdev_get_id_bustype(dev), BUS_PARPORT);
  struct Row {
    unsigned code;
    int minimum, maximum, fuzz, flat;
  };
  const Row rows[] = {
      {ABS_X, -128, 127, 0, 4},  {ABS_Y, -128, 127, 0, 4},   {ABS_Z, -128, 127, 0, 4},
      {ABS_RZ, -128, 127, 0, 0}, {ABS_THROTTLE, 0, 3, 0, 0}, {ABS_RUDDER, 0, 3, 0, 0},
      {ABS_WHEEL, 0, 3, 0, 0},   {ABS_GAS, 0, 3, 0, 0},
  };
  int axes = 0;
  for (unsigned code = 0; code <= ABS_MAX; ++code)
    axes += libevdev_has_event_code(dev, EV_ABS, code);
  EXPECT_EQ(axes, static_cast<int>(std::size(rows)));
  for (const Row& row : rows) {
    SCOPED_TRACE(libevdev_event_code_get_name(EV_ABS, row.code));
    ASSERT_TRUE(libevdev_has_event_code(dev, EV_ABS, row.code));
    const input_absinfo* info = libevdev_get_abs_info(dev, row.code);
    EXPECT_EQ(info->minimum, row.minimum);
    EXPECT_EQ(info->maximum, row.maximum);
    EXPECT_EQ(info->fuzz, row.fuzz);
    EXPECT_EQ(info->flat, row.flat);
    EXPECT_EQ(info->value, 0);
  }
  EXPECT_TRUE(libevdev_has_event_code(dev, EV_MSC, MSC_SCAN));
  // No keymap, no keys: nothing is guessed for the keypad.
  EXPECT_FALSE(libevdev_has_event_type(dev, EV_KEY));
  EXPECT_FALSE(libevdev_has_event_type(dev, EV_REL));
}

TEST(Device, KeymapAddsExactlyItsKeys) {
  for (const Mode mode : {Mode::kJoystick, Mode::kMouse}) {
    SCOPED_TRACE(mode == Mode::kMouse ? "mouse" : "joystick");
    const GloveDevice glove(Settings{
        mode,
        keymapOf("0x01 = BTN_TRIGGER\n0x02 = BTN_THUMB\n0x03 = KEY_SPACE\n0x04 = BTN_THUMB\n")});
    const libevdev* dev = glove.description();
    std::vector<unsigned> keys;
    for (unsigned code = 0; code <= KEY_MAX; ++code)
      if (libevdev_has_event_code(dev, EV_KEY, code)) keys.push_back(code);
    std::vector<unsigned> expected = {KEY_SPACE, BTN_TRIGGER, BTN_THUMB};
    if (mode == Mode::kMouse) expected.insert(expected.begin() + 1, BTN_LEFT);
    EXPECT_EQ(keys, expected);
  }
}

TEST(Device, MouseIsAPointerWithoutAbsoluteAxes) {
  const GloveDevice glove(Settings{Mode::kMouse, {}});
  const libevdev* dev = glove.description();
  EXPECT_STREQ(libevdev_get_name(dev), "Power Glove Mouse");
  EXPECT_EQ(libevdev_get_id_bustype(dev), BUS_PARPORT);
  for (const unsigned code : {REL_X, REL_Y, REL_WHEEL})
    EXPECT_TRUE(libevdev_has_event_code(dev, EV_REL, code));
  EXPECT_FALSE(libevdev_has_event_code(dev, EV_REL, REL_HWHEEL));
  EXPECT_TRUE(libevdev_has_event_code(dev, EV_KEY, BTN_LEFT));
  EXPECT_TRUE(libevdev_has_event_code(dev, EV_MSC, MSC_SCAN));
  // Absolute axes beside relative ones would make desktops take it for a
  // joystick or a tablet and ignore it as a mouse.
  EXPECT_FALSE(libevdev_has_event_type(dev, EV_ABS));
}

}  // namespace
