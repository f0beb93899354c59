// From sample lines to the events the device sends: each case a settings, a
// run of sample lines, and for each line the events it must give (the
// SYN_REPORT that closes a sample that changed something is added here).
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "recording_sink.h"
#include "tools/uinput/glove_device.h"
#include "tools/view/sample_line.h"

namespace {

using uinput::GloveDevice;
using uinput::Keymap;
using uinput::Mode;
using uinput::Settings;
using uinput_test::Event;
using uinput_test::kSyn;
using uinput_test::RecordingSink;

// A line as the program prints it: fingers, rotation, X, Y, Z, keys, each the
// byte given (0xDF or -33) read as a signed byte.
std::string lineOf(int fingers, int rotation, int x, int y, int z, int keys) {
  // 0xDF is 223 as an int and the cast to a signed byte makes it -33, so both spellings print the
  // same text.
  const auto byte = [](int value) { return static_cast<int>(static_cast<std::int8_t>(value)); };
  char text[64];
  std::snprintf(text, sizeof text, "%8d%8d%8d%8d%8d%8d", byte(fingers), byte(rotation), byte(x),
                byte(y), byte(z), byte(keys));
  return text;
}

// One sample line and what it must send. An empty events list means that nothing may be sent, not
// even a SYN_REPORT.
struct Step {
  std::string line;
  std::vector<Event> events;  // without the closing SYN_REPORT
};

// A device's settings and the lines fed to it in order. Steps build on each other: each lists only
// what differs from the state the earlier ones left, so inserting or reordering steps changes what
// the later ones must expect.
struct Case {
  const char* name;
  Mode mode;
  const char* keymap;
  int gain;
  int deadZone;
  std::vector<Step> steps;
};

Event abs(unsigned code, int value) {
  return {EV_ABS, code, value};
}
Event rel(unsigned code, int value) {
  return {EV_REL, code, value};
}
Event key(unsigned code, int value) {
  return {EV_KEY, code, value};
}
// The value is the keys byte read as unsigned: a sample's -1 is expected as 0xFF and its -125 as
// 0x83.
Event scan(int value) {
  return {EV_MSC, MSC_SCAN, value};
}

// A keymap that does not parse fails the test with the reader's message, then an empty one stands
// in so that there is still a value to use.
Settings settingsOf(const Case& c) {
  std::istringstream in(c.keymap);
  std::string error;
  auto keymap = Keymap::read(in, "keymap", error);
  EXPECT_TRUE(keymap) << error;
  return Settings{c.mode, keymap.value_or(Keymap{}), c.gain, c.deadZone};
}

void runCase(const Case& c) {
  // One device serves all the steps, so axis values, held keys and the mouse's position carry over
  // from line to line.
  GloveDevice glove(settingsOf(c));
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    // All cases fail at the same few assertions below, so the trace has to say which case and line
    // it was.
    SCOPED_TRACE(std::string(c.name) + ", line " + std::to_string(i + 1) + " '" + step.line + "'");
    const auto sample = view::parseSampleLine(step.line);
    ASSERT_TRUE(sample);
    // A new sink for each line, so that the comparison sees that line's events alone.
    RecordingSink sink;
    ASSERT_TRUE(glove.send(*sample, sink));
    std::vector<Event> expected = step.events;
    if (!expected.empty()) expected.push_back(kSyn);
    EXPECT_EQ(sink.events, expected);
  }
}

TEST(Events, JoystickAxesSendWhatChanged) {
  // Finger values come from bit pairs, the top pair first: 0x1B is 00 01 10 11, so the bends are
  // 3, 2, 1 and 0. The last equals the axis's starting 0, which is why ABS_GAS is not expected,
  // nor is ABS_Z in the same sample. The keys byte differs: a first sample sends it even when it
  // is 0. For -128, 0x80 is 10 00 00 00 and gives 1, 3, 3, 3; for 127, 0x7F is 01 11 11 11 and
  // gives 2, 0, 0, 0.
  const Case cases[] = {
      {"a first sample sends each axis not at 0, then the keys byte",
       Mode::kJoystick,
       "",
       4,
       2,
       {{lineOf(0x1B, 5, -10, 20, 0, -1),
         {abs(ABS_X, -10), abs(ABS_Y, 20), abs(ABS_RZ, 5), abs(ABS_THROTTLE, 3), abs(ABS_RUDDER, 2),
          abs(ABS_WHEEL, 1), scan(0xFF)}}}},
      {"the same sample again sends nothing; one axis moved sends that axis",
       Mode::kJoystick,
       "",
       4,
       2,
       {{lineOf(0, 0, 1, 2, 3, 0),
         {abs(ABS_X, 1), abs(ABS_Y, 2), abs(ABS_Z, 3), abs(ABS_THROTTLE, 3), abs(ABS_RUDDER, 3),
          abs(ABS_WHEEL, 3), abs(ABS_GAS, 3), scan(0)}},
        {lineOf(0, 0, 1, 2, 3, 0), {}},
        {lineOf(0, 0, 1, 2, 4, 0), {abs(ABS_Z, 4)}},
        {lineOf(0, 0, 1, 2, 4, 0), {}}}},
      {"the extremes of every byte, both ways",
       Mode::kJoystick,
       "",
       4,
       2,
       {{lineOf(-128, -128, -128, -128, -128, -128),
         {abs(ABS_X, -128), abs(ABS_Y, -128), abs(ABS_Z, -128), abs(ABS_RZ, -128),
          abs(ABS_THROTTLE, 1), abs(ABS_RUDDER, 3), abs(ABS_WHEEL, 3), abs(ABS_GAS, 3),
          scan(0x80)}},
        {lineOf(127, 127, 127, 127, 127, 127),
         {abs(ABS_X, 127), abs(ABS_Y, 127), abs(ABS_Z, 127), abs(ABS_RZ, 127), abs(ABS_THROTTLE, 2),
          abs(ABS_RUDDER, 0), abs(ABS_WHEEL, 0), abs(ABS_GAS, 0), scan(0x7F)}}}},
      {"fingers decoded as the program decodes them: 3 minus each bit pair, thumb first",
       Mode::kJoystick,
       "",
       4,
       2,
       {{lineOf(-1, 0, 0, 0, 0, 0), {scan(0)}},  // 0xFF: every field 3, every finger straight
        {lineOf(-64, 0, 0, 0, 0, 0),
         {abs(ABS_RUDDER, 3), abs(ABS_WHEEL, 3), abs(ABS_GAS, 3)}},  // 0xC0
        {lineOf(0x6F, 0, 0, 0, 0, 0),
         {abs(ABS_THROTTLE, 2), abs(ABS_RUDDER, 1), abs(ABS_WHEEL, 0), abs(ABS_GAS, 0)}}}},
      {"the keys byte as its raw value on every change, and only then",
       Mode::kJoystick,
       "",
       4,
       2,
       {{lineOf(-1, 0, 0, 0, 0, -125), {scan(0x83)}},
        {lineOf(-1, 0, 0, 0, 0, -125), {}},
        {lineOf(-1, 0, 7, 0, 0, -125), {abs(ABS_X, 7)}},
        {lineOf(-1, 0, 7, 0, 0, 0), {scan(0x00)}},
        {lineOf(-1, 0, 7, 0, 0, 1), {scan(0x01)}}}},
  };
  // A failed ASSERT returns from runCase only, so the remaining cases still run.
  for (const Case& c : cases) runCase(c);
}

TEST(Events, KeymapHoldsTheKeyOfTheByteHeld) {
  // Two codes share KEY_SPACE for the case where a key must stay down across a change of byte.
  // 0xFF and 0x00 are left out, so they serve as bytes that hold no key.
  const char* keymap =
      "0x0A = BTN_TRIGGER\n"
      "0x0B = BTN_THUMB\n"
      "0x0C = KEY_SPACE\n"
      "0x0D = KEY_SPACE\n";
  // The raw scan value comes before any key event and is sent even when the key's state stays the
  // same, as from 0x0C to 0x0D. While the byte stays at 0x0A the press is not repeated: a move of
  // X to 3 sends the axis alone.
  const Case cases[] = {
      {"press on the code, release when the byte changes to one the keymap lacks",
       Mode::kJoystick,
       keymap,
       4,
       2,
       {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
        {lineOf(-1, 0, 0, 0, 0, 0x0A), {scan(0x0A), key(BTN_TRIGGER, 1)}},
        {lineOf(-1, 0, 3, 0, 0, 0x0A), {abs(ABS_X, 3)}},
        {lineOf(-1, 0, 3, 0, 0, -1), {scan(0xFF), key(BTN_TRIGGER, 0)}}}},
      {"from one mapped code to another: the release comes before the press",
       Mode::kJoystick,
       keymap,
       4,
       2,
       {{lineOf(-1, 0, 0, 0, 0, 0x0A), {scan(0x0A), key(BTN_TRIGGER, 1)}},
        {lineOf(-1, 0, 0, 0, 0, 0x0B), {scan(0x0B), key(BTN_TRIGGER, 0), key(BTN_THUMB, 1)}},
        {lineOf(-1, 0, 0, 0, 0, 0x0C), {scan(0x0C), key(BTN_THUMB, 0), key(KEY_SPACE, 1)}}}},
      {"two codes of one key: the key stays down from one to the other",
       Mode::kJoystick,
       keymap,
       4,
       2,
       {{lineOf(-1, 0, 0, 0, 0, 0x0C), {scan(0x0C), key(KEY_SPACE, 1)}},
        {lineOf(-1, 0, 0, 0, 0, 0x0D), {scan(0x0D)}},
        {lineOf(-1, 0, 0, 0, 0, 0x00), {scan(0x00), key(KEY_SPACE, 0)}}}},
  };
  for (const Case& c : cases) runCase(c);
}

// Each axis has an anchor that follows the hand only by the counts past the dead zone. With gain 4
// and zone 2, X from 0 to 5 is 3 past, so the pointer moves 12 and the anchor goes to 3; X at 6 is
// then 1 past and moves 4. Y has its sign turned round: from an anchor of 1 down to -10 is 11
// counts, 9 past, giving +36. Without the rule for the first sample, a hand starting at X 50 would
// throw the pointer 192 to the right.
TEST(Events, MouseMovesWithTheHandPastTheDeadZone) {
  // The wheel takes no gain: at gain 4, 16 counts still make one notch. Z 17 leaves 15 counts, and
  // 18 adds the one that completes the notch. In the last case the finger takes over BTN_LEFT
  // while the byte 0x01 still holds it, so the change to 0x02 sends no release; that comes only
  // once the finger straightens.
  const Case cases[] = {
      {"the first sample only sets where the hand is",
       Mode::kMouse,
       "",
       4,
       2,
       {{lineOf(-1, 0, 50, -20, 9, -1), {scan(0xFF)}}}},
      {"X right and Y up move the pointer right and up, gain times past the zone",
       Mode::kMouse,
       "",
       4,
       2,
       {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
        {lineOf(-1, 0, 5, 0, 0, -1), {rel(REL_X, 12)}},
        {lineOf(-1, 0, 6, 3, 0, -1), {rel(REL_X, 4), rel(REL_Y, -4)}},
        {lineOf(-1, 0, 6, -10, 0, -1), {rel(REL_Y, 36)}}}},
      {"a tremor within the zone moves nothing; turning back takes the zone twice",
       Mode::kMouse,
       "",
       1,
       2,
       {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
        {lineOf(-1, 0, 2, -2, 0, -1), {}},
        {lineOf(-1, 0, -2, 2, 0, -1), {}},
        {lineOf(-1, 0, 5, 0, 0, -1), {rel(REL_X, 3)}},  // the anchor follows to 3
        {lineOf(-1, 0, 1, 0, 0, -1), {}},               // 2 back: still inside
        {lineOf(-1, 0, 0, 0, 0, -1), {rel(REL_X, -1)}}}},
      {"slow motion past the zone is not lost, whatever the sample rate",
       Mode::kMouse,
       "",
       1,
       2,
       {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
        {lineOf(-1, 0, 1, 0, 0, -1), {}},
        {lineOf(-1, 0, 2, 0, 0, -1), {}},
        {lineOf(-1, 0, 3, 0, 0, -1), {rel(REL_X, 1)}},
        {lineOf(-1, 0, 4, 0, 0, -1), {rel(REL_X, 1)}}}},
      {"no dead zone: every count moves",
       Mode::kMouse,
       "",
       2,
       0,
       {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
        {lineOf(-1, 0, 1, 1, 0, -1), {rel(REL_X, 2), rel(REL_Y, -2)}}}},
      {"Z turns the wheel a notch per 16 counts past the zone, the rest kept",
       Mode::kMouse,
       "",
       4,
       2,
       {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
        {lineOf(-1, 0, 0, 0, 17, -1), {}},                      // 15 counts
        {lineOf(-1, 0, 0, 0, 18, -1), {rel(REL_WHEEL, 1)}},     // 16
        {lineOf(-1, 0, 0, 0, 52, -1), {rel(REL_WHEEL, 2)}},     // 34: 2 notches, 2 kept
        {lineOf(-1, 0, 0, 0, 22, -1), {rel(REL_WHEEL, -1)}}}},  // 2 - 26: a notch down, 8 kept
      {"the index finger bent 2 or more holds the left button; other fingers do not",
       Mode::kMouse,
       "",
       4,
       2,
       {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
        {lineOf(0xEF, 0, 0, 0, 0, -1), {}},                    // index field 2: bend 1
        {lineOf(0xDF, 0, 0, 0, 0, -1), {key(BTN_LEFT, 1)}},    // index field 1: bend 2
        {lineOf(0xCF, 0, 0, 0, 0, -1), {}},                    // bend 3: still held
        {lineOf(0x30, 0, 0, 0, 0, -1), {key(BTN_LEFT, 0)}}}},  // index straight, the rest bent
      {"a keymap beside the finger: either one holds the button",
       Mode::kMouse,
       "0x01 = BTN_LEFT\n0x02 = BTN_RIGHT\n",
       4,
       2,
       {{lineOf(-1, 0, 0, 0, 0, 0x01), {scan(0x01), key(BTN_LEFT, 1)}},
        {lineOf(0xDF, 0, 0, 0, 0, 0x01), {}},
        {lineOf(0xDF, 0, 0, 0, 0, 0x02), {scan(0x02), key(BTN_RIGHT, 1)}},
        {lineOf(-1, 0, 0, 0, 0, 0x02), {key(BTN_LEFT, 0)}}}},
  };
  for (const Case& c : cases) runCase(c);
}

TEST(Events, TheDescriptionKeepsTheDevicesState) {
  // settingsOf reads neither the name nor the steps, so both stay empty here.
  GloveDevice glove(settingsOf({"", Mode::kJoystick, "0x0A = BTN_TRIGGER\n", 4, 2, {}}));
  RecordingSink sink;
  ASSERT_TRUE(glove.send(*view::parseSampleLine(lineOf(0x1B, 5, -10, 20, 7, 0x0A)), sink));
  // The description is the device's own, so it must show the sample just sent, not only the ranges
  // it was set up with.
  const libevdev* dev = glove.description();
  EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_X), -10);
  EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_Y), 20);
  EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_Z), 7);
  EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_RZ), 5);
  // The lowest bit pair of 0x1B is 3, so this bend is 3 - 3 = 0.
  EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_GAS), 0);
  EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_THROTTLE), 3);
  EXPECT_EQ(libevdev_get_event_value(dev, EV_KEY, BTN_TRIGGER), 1);
}

TEST(Events, AFailedWriteStopsTheSampleAndIsTriedAgainNextTime) {
  GloveDevice glove(Settings{});
  // Straight fingers leave their axes at 0, so this sample owes just X, Y and the keys byte.
  const auto sample = view::parseSampleLine(lineOf(-1, 0, 1, 2, 0, -1));
  RecordingSink failing;
  // One event gets through and the next is refused, which puts the break between X and Y of the
  // same sample.
  failing.refuseAfter(1);
  EXPECT_FALSE(glove.send(*sample, failing));
  // Nothing follows the refused event, not even the SYN_REPORT.
  EXPECT_EQ(failing.events, (std::vector<Event>{abs(ABS_X, 1)}));
  // What the kernel never got stays owed: the same sample sends it.
  RecordingSink working;
  ASSERT_TRUE(glove.send(*sample, working));
  // ABS_X is missing because it did arrive the first time; sending it again would mean that the
  // device had forgotten a successful write.
  EXPECT_EQ(working.events, (std::vector<Event>{abs(ABS_Y, 2), scan(0xFF), kSyn}));
}

}  // namespace
