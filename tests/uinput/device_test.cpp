// The device the glove becomes, read back through libevdev's own view of the
// description uinput copies: its name and ids, every axis with its range, fuzz
// and flat, its buttons, the keys a keymap adds, the mouse's relative axes,
// and layout 1.
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include <sstream>
#include <string>
#include <vector>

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

struct AxisRow {
  unsigned code;
  int minimum, maximum, flat;
};

// The axes the device has, each with its range, fuzz 0 and the flat given.
void expectAxes(const libevdev* dev, const std::vector<AxisRow>& rows) {
  int axes = 0;
  for (unsigned code = 0; code <= ABS_MAX; ++code)
    axes += libevdev_has_event_code(dev, EV_ABS, code);
  EXPECT_EQ(axes, static_cast<int>(rows.size()));
  for (const AxisRow& row : rows) {
    SCOPED_TRACE(libevdev_event_code_get_name(EV_ABS, row.code));
    ASSERT_TRUE(libevdev_has_event_code(dev, EV_ABS, row.code));
    const input_absinfo* info = libevdev_get_abs_info(dev, row.code);
    EXPECT_EQ(info->minimum, row.minimum);
    EXPECT_EQ(info->maximum, row.maximum);
    EXPECT_EQ(info->fuzz, 0);
    EXPECT_EQ(info->flat, row.flat);
    EXPECT_EQ(info->value, 0);
  }
}

std::vector<unsigned> keysOf(const libevdev* dev) {
  std::vector<unsigned> keys;
  for (unsigned code = 0; code <= KEY_MAX; ++code)
    if (libevdev_has_event_code(dev, EV_KEY, code)) keys.push_back(code);
  return keys;
}

TEST(Device, JoystickHasTheGlovesAxesAndThePosesButtons) {
  const GloveDevice glove(Settings{});
  const libevdev* dev = glove.description();
  EXPECT_STREQ(libevdev_get_name(dev), "Power Glove");
  EXPECT_EQ(libevdev_get_id_bustype(dev), BUS_PARPORT);
  EXPECT_EQ(libevdev_get_id_vendor(dev), 0x5047);
  EXPECT_EQ(libevdev_get_id_product(dev), 0x0001);
  EXPECT_EQ(libevdev_get_id_version(dev), 0x0002);
  expectAxes(dev, {{ABS_X, -128, 127, 4},
                   {ABS_Y, -127, 128, 4},
                   {ABS_Z, -128, 127, 4},
                   {ABS_RZ, -128, 127, 0},
                   {ABS_THROTTLE, 0, 6, 0},
                   {ABS_RUDDER, 0, 6, 0},
                   {ABS_WHEEL, 0, 6, 0},
                   {ABS_GAS, 0, 6, 0}});
  EXPECT_TRUE(libevdev_has_event_code(dev, EV_MSC, MSC_SCAN));
  // Joystick buttons, which make udev take it for a joystick, and none of a
  // mouse's, which would make it a mouse; no keypad key is guessed.
  EXPECT_EQ(keysOf(dev), (std::vector<unsigned>{BTN_TRIGGER, BTN_THUMB, BTN_THUMB2}));
  EXPECT_FALSE(libevdev_has_event_type(dev, EV_REL));
}

TEST(Device, LayoutOneIsTheDeviceAsItWas) {
  Settings settings;
  settings.layout = 1;
  const GloveDevice glove(std::move(settings));
  const libevdev* dev = glove.description();
  EXPECT_EQ(libevdev_get_id_vendor(dev), 0);
  EXPECT_EQ(libevdev_get_id_product(dev), 0);
  EXPECT_EQ(libevdev_get_id_version(dev), 1);
  expectAxes(dev, {{ABS_X, -128, 127, 4},
                   {ABS_Y, -128, 127, 4},
                   {ABS_Z, -128, 127, 4},
                   {ABS_RZ, -128, 127, 0},
                   {ABS_THROTTLE, 0, 3, 0},
                   {ABS_RUDDER, 0, 3, 0},
                   {ABS_WHEEL, 0, 3, 0},
                   {ABS_GAS, 0, 3, 0}});
  EXPECT_FALSE(libevdev_has_event_type(dev, EV_KEY));
}

TEST(Device, AKeymapWithPosesHasExactlyItsKeys) {
  for (const Mode mode : {Mode::kJoystick, Mode::kMouse}) {
    SCOPED_TRACE(mode == Mode::kMouse ? "mouse" : "joystick");
    const GloveDevice glove(Settings{
        mode,
        keymapOf("0x01 = BTN_TRIGGER\n0x02 = BTN_THUMB\n0x03 = KEY_SPACE\n0x04 = BTN_THUMB\n"
                 "fist = KEY_A\n")});
    // Pose lines stand for the built-in poses, whose buttons go with them.
    EXPECT_EQ(keysOf(glove.description()),
              (std::vector<unsigned>{KEY_A, KEY_SPACE, BTN_TRIGGER, BTN_THUMB}));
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
  EXPECT_EQ(libevdev_get_id_product(dev), 0x0002);
  EXPECT_EQ(keysOf(dev), (std::vector<unsigned>{BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}));
  EXPECT_TRUE(libevdev_has_event_code(dev, EV_MSC, MSC_SCAN));
  // Absolute axes beside relative ones would make desktops take it for a
  // joystick or a tablet and ignore it as a mouse.
  EXPECT_FALSE(libevdev_has_event_type(dev, EV_ABS));
}

}  // namespace
