// From sample lines to the events the device sends: each case a settings, a
// run of sample lines, and for each line the events it must give (the
// SYN_REPORT that closes a sample that changed something is added here).
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include <algorithm>
#include <array>
#include <chrono>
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
  // The cast folds both ways of giving a byte into one: 0xFF and -1 both print as -1, and 128 and
  // -128 both as -128.
  const auto byte = [](int value) { return static_cast<int>(static_cast<std::int8_t>(value)); };
  // Six fields of eight characters need 48 and the terminator; a signed byte takes at most four
  // characters, so no field widens.
  char text[64];
  std::snprintf(text, sizeof text, "%8d%8d%8d%8d%8d%8d", byte(fingers), byte(rotation), byte(x),
                byte(y), byte(z), byte(keys));
  return text;
}

// A line with the fingers at the bends given (thumb, index, middle, ring; 0
// straight to 3 bent), the hand still at 0 and the keys byte keys.
std::string hand(int thumb, int index, int middle, int ring, int keys = -1) {
  // The byte holds 3 minus the bend, two bits a finger, with the thumb on top. So hand(0, 3, 3, 3)
  // gives 0xC0, hand(1, 3, 2, 3) gives 0x84, and four straight fingers give 0xFF.
  const int fingers = (3 - thumb) << 6 | (3 - index) << 4 | (3 - middle) << 2 | (3 - ring);
  return lineOf(fingers, 0, 0, 0, 0, keys);
}

// An empty events list means that the sample must send nothing at all, not even a SYN_REPORT;
// runCase adds the closing report only to a list with something in it.
struct Step {
  std::string line;
  std::vector<Event> events;  // without the closing SYN_REPORT
  int ms = -1;                // when it comes; -1: 70 ms after the one before
};

// The default hold of 60 ms is shorter than the 70 ms between steps. A pose that first appears in
// one line is therefore pressed by the next, unless a step gives its own time.
struct Case {
  const char* name;
  Mode mode = Mode::kJoystick;
  const char* keymap = "";
  std::vector<Step> steps = {};
  int gain = 4;
  int deadZone = 2;
  int layout = uinput::kLayout;
  int holdMs = 60;
};

// This two-argument abs hides the C library's within the namespace, so a call here with one
// argument would not compile.
Event abs(unsigned code, int value) {
  return {EV_ABS, code, value};
}
Event rel(unsigned code, int value) {
  return {EV_REL, code, value};
}
Event key(unsigned code, int value) {
  return {EV_KEY, code, value};
}
// The value is the raw byte, 0 to 255, not the signed number of the sample line: keys of -1 are
// expected as 0xFF.
Event scan(int value) {
  return {EV_MSC, MSC_SCAN, value};
}

// A keymap that does not parse fails the test but still yields settings, with an empty keymap, so
// the case runs on and may report further failures that follow from the first.
Settings settingsOf(const Case& c) {
  std::istringstream in(c.keymap);
  std::string error;
  auto keymap = Keymap::read(in, "keymap", error);
  EXPECT_TRUE(keymap) << error;
  Settings settings{c.mode, keymap.value_or(Keymap{}), c.gain, c.deadZone};
  settings.layout = c.layout;
  settings.hold = std::chrono::milliseconds(c.holdMs);
  settings.glide = false;  // each sample's movement in one report (Events.MouseGlides...)
  return settings;
}

// One glove takes all the steps of a case, since what a sample sends depends on those before it:
// the values last sent, the keys held and the time a pose began. The sink is new for each step, so
// its events belong to that line alone.
void runCase(const Case& c) {
  GloveDevice glove(settingsOf(c));
  int ms = 0;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    // A step's own time is absolute, not a delay. Without one the first step comes at 0 and a
    // later one 70 ms after its predecessor, so a step given 100 is followed by one at 170.
    ms = step.ms >= 0 ? step.ms : i == 0 ? 0 : ms + 70;
    SCOPED_TRACE(std::string(c.name) + ", line " + std::to_string(i + 1) + " at " +
                 std::to_string(ms) + " ms '" + step.line + "'");
    const auto sample = view::parseSampleLine(step.line);
    // A failed ASSERT returns from this helper only, so the rest of this case is skipped while the
    // caller's loop goes on to the next case.
    ASSERT_TRUE(sample);
    RecordingSink sink;
    ASSERT_TRUE(glove.send(*sample, std::chrono::milliseconds(ms), sink));
    std::vector<Event> expected = step.events;
    if (!expected.empty()) expected.push_back(kSyn);
    EXPECT_EQ(sink.events, expected);
  }
}

// The finger bytes can be followed by their bit pairs. 0x1B is 00 01 10 11, so the bends are 3, 2,
// 1, 0 and the axes 6, 4, 2 and 0, the last not sent because it starts at 0. 0x80 is 10 00 00 00,
// giving 2, 6, 6, 6, and 0x6F is 01 10 11 11, giving 4, 2, 0, 0. The keys byte differs from the
// axes: the first sample sends it even when it is 0.
TEST(Events, JoystickAxesSendWhatChanged) {
  const Case cases[] = {
      {.name = "a first sample sends each axis not at 0, then the keys byte; Y up is negative, "
               "a finger twice its bend",
       .steps = {{lineOf(0x1B, 5, -10, 20, 0, -1),
                  {abs(ABS_X, -10), abs(ABS_Y, -20), abs(ABS_RZ, 5), abs(ABS_THROTTLE, 6),
                   abs(ABS_RUDDER, 4), abs(ABS_WHEEL, 2), scan(0xFF)}}}},
      {.name = "the same sample again sends nothing; one axis moved sends that axis",
       .steps = {{lineOf(-1, 0, 1, 2, 3, 0), {abs(ABS_X, 1), abs(ABS_Y, -2), abs(ABS_Z, 3), scan(0)}},
                 {lineOf(-1, 0, 1, 2, 3, 0), {}},
                 {lineOf(-1, 0, 1, 2, 4, 0), {abs(ABS_Z, 4)}},
                 {lineOf(-1, 0, 1, 2, 4, 0), {}}}},
      {.name = "the extremes of every byte, both ways: Y's range is the glove's negated",
       .steps = {{lineOf(-128, -128, -128, -128, -128, -128),
                  {abs(ABS_X, -128), abs(ABS_Y, 128), abs(ABS_Z, -128), abs(ABS_RZ, -128),
                   abs(ABS_THROTTLE, 2), abs(ABS_RUDDER, 6), abs(ABS_WHEEL, 6), abs(ABS_GAS, 6),
                   scan(0x80)}},
                 {lineOf(127, 127, 127, 127, 127, 127),
                  {abs(ABS_X, 127), abs(ABS_Y, -127), abs(ABS_Z, 127), abs(ABS_RZ, 127),
                   abs(ABS_THROTTLE, 4), abs(ABS_RUDDER, 0), abs(ABS_WHEEL, 0), abs(ABS_GAS, 0),
                   scan(0x7F)}}}},
      {.name = "fingers decoded as the program decodes them: 3 minus each bit pair, thumb first",
       .steps = {{lineOf(-1, 0, 0, 0, 0, 0), {scan(0)}},  // 0xFF: every finger straight
                 {lineOf(-64, 0, 0, 0, 0, 0),
                  {abs(ABS_RUDDER, 6), abs(ABS_WHEEL, 6), abs(ABS_GAS, 6)}},  // 0xC0
                 {lineOf(0x6F, 0, 0, 0, 0, 0),
                  {abs(ABS_THROTTLE, 4), abs(ABS_RUDDER, 2), abs(ABS_WHEEL, 0), abs(ABS_GAS, 0)}}}},
      {.name = "the keys byte as its raw value on every change, and only then",
       .steps = {{lineOf(-1, 0, 0, 0, 0, -125), {scan(0x83)}},
                 {lineOf(-1, 0, 0, 0, 0, -125), {}},
                 {lineOf(-1, 0, 7, 0, 0, -125), {abs(ABS_X, 7)}},
                 {lineOf(-1, 0, 7, 0, 0, 0), {scan(0x00)}},
                 {lineOf(-1, 0, 7, 0, 0, 1), {scan(0x01)}}}},
  };
  for (const Case& c : cases) runCase(c);
}

// The lowest byte shows the difference best: negated it would be 128, which only the range of the
// default direction holds, while here it must arrive as -128.
TEST(Events, UpPositiveKeepsTheGlovesY) {
  Settings settings;
  settings.upNegative = false;
  GloveDevice glove(std::move(settings));
  RecordingSink sink;
  ASSERT_TRUE(glove.send(*view::parseSampleLine(lineOf(-1, 0, 0, -128, 0, -1)), {}, sink));
  EXPECT_EQ(sink.events, (std::vector<Event>{abs(ABS_Y, -128), scan(0xFF), kSyn}));
}

// Layout 1 sends the plain bends: 0x1B gives 3, 2, 1 and an unsent 0. The next line straightens
// the thumb and bends the others fully, so all four finger axes change, while the unchanged keys
// byte is not sent again. In the mouse case the index finger is the second bit pair: 0xEF, 0xDF
// and 0xCF bend it by 1, 2 and 3 with the others straight. The press comes with the very sample
// that reaches 2, with no hold time.
TEST(Events, LayoutOneIsTheDeviceAsItWas) {
  const Case cases[] = {
      {.name = "the sample line's values, Y up positive, fingers 0 to 3, and no buttons",
       .steps = {{lineOf(0x1B, 5, -10, 20, 0, -1),
                  {abs(ABS_X, -10), abs(ABS_Y, 20), abs(ABS_RZ, 5), abs(ABS_THROTTLE, 3),
                   abs(ABS_RUDDER, 2), abs(ABS_WHEEL, 1), scan(0xFF)}},
                 {hand(0, 3, 3, 3), {abs(ABS_X, 0), abs(ABS_Y, 0), abs(ABS_RZ, 0),
                                      abs(ABS_THROTTLE, 0), abs(ABS_RUDDER, 3), abs(ABS_WHEEL, 3),
                                      abs(ABS_GAS, 3)}},
                 {hand(0, 3, 3, 3), {}}},
       .layout = 1},
      {.name = "the mouse's index finger bent 2 or more holds the left button at once",
       .mode = Mode::kMouse,
       .steps = {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
                 {lineOf(0xEF, 0, 0, 0, 0, -1), {}},                    // index bend 1
                 {lineOf(0xDF, 0, 0, 0, 0, -1), {key(BTN_LEFT, 1)}},    // index bend 2
                 {lineOf(0xCF, 0, 0, 0, 0, -1), {}},                    // bend 3: still held
                 {lineOf(0x30, 0, 0, 0, 0, -1), {key(BTN_LEFT, 0)}}},  // index straight
       .layout = 1},
  };
  for (const Case& c : cases) runCase(c);
}

// Keypad codes have no hold time: the key goes down in the report that brings its byte. Within
// that report the scan code comes first, then the release, then the press. Going from 0x0C to 0x0D
// sends the scan code alone, because KEY_SPACE is wanted both before and after.
TEST(Events, KeymapHoldsTheKeyOfTheByteHeld) {
  const char* keymap =
      "0x0A = BTN_TRIGGER\n"
      "0x0B = BTN_THUMB\n"
      "0x0C = KEY_SPACE\n"
      "0x0D = KEY_SPACE\n";
  const Case cases[] = {
      {.name = "press on the code, release when the byte changes to one the keymap lacks",
       .keymap = keymap,
       .steps = {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
                 {lineOf(-1, 0, 0, 0, 0, 0x0A), {scan(0x0A), key(BTN_TRIGGER, 1)}},
                 {lineOf(-1, 0, 3, 0, 0, 0x0A), {abs(ABS_X, 3)}},
                 {lineOf(-1, 0, 3, 0, 0, -1), {scan(0xFF), key(BTN_TRIGGER, 0)}}}},
      {.name = "from one mapped code to another: the release comes before the press",
       .keymap = keymap,
       .steps = {{lineOf(-1, 0, 0, 0, 0, 0x0A), {scan(0x0A), key(BTN_TRIGGER, 1)}},
                 {lineOf(-1, 0, 0, 0, 0, 0x0B),
                  {scan(0x0B), key(BTN_TRIGGER, 0), key(BTN_THUMB, 1)}},
                 {lineOf(-1, 0, 0, 0, 0, 0x0C),
                  {scan(0x0C), key(BTN_THUMB, 0), key(KEY_SPACE, 1)}}}},
      {.name = "two codes of one key: the key stays down from one to the other",
       .keymap = keymap,
       .steps = {{lineOf(-1, 0, 0, 0, 0, 0x0C), {scan(0x0C), key(KEY_SPACE, 1)}},
                 {lineOf(-1, 0, 0, 0, 0, 0x0D), {scan(0x0D)}},
                 {lineOf(-1, 0, 0, 0, 0, 0x00), {scan(0x00), key(KEY_SPACE, 0)}}}},
  };
  for (const Case& c : cases) runCase(c);
}

// The poses, on a mouse held still, so that only the keys show: the hold
// time is 60 ms, a finger may stray one bend from a held pose.
TEST(Events, PosesPressTheirKeys) {
  // Both poses have a pose line here, so the built-in mouse buttons are gone and only these two
  // keys can show.
  const char* twoPoses = "fist = KEY_SPACE\npoint = KEY_ENTER\n";
  // The hold is counted from the first sample that fits the pose. In the first case the fist
  // starts at 70 ms, so 100 ms is too early and 130 ms, exactly 60 later, presses. In the second
  // the point starts at 110 ms: 160 ms gives 50 and nothing, 170 ms gives 60 and the press. With
  // two holders on one key, losing the keypad code sends no key event while the fist still holds
  // it. With a hold of 0, the old key's release and the new key's press share one report.
  const Case cases[] = {
      {.name = "pressed once held for the hold time, released as soon as it is left",
       .mode = Mode::kMouse,
       .keymap = twoPoses,
       .steps = {{hand(0, 0, 0, 0), {scan(0xFF)}, 0},
                 {hand(0, 3, 3, 3), {}, 70},
                 {hand(1, 3, 2, 3), {}, 100},  // still a fist: 30 ms
                 {hand(3, 2, 3, 3), {key(KEY_SPACE, 1)}, 130},
                 {hand(3, 2, 3, 3), {}, 200},
                 {hand(0, 0, 0, 0), {key(KEY_SPACE, 0)}, 270}}},
      {.name = "a pose passed through on the way to another presses nothing",
       .mode = Mode::kMouse,
       .keymap = twoPoses,
       .steps = {{hand(0, 0, 0, 0), {scan(0xFF)}, 0},
                 {hand(0, 3, 3, 3), {}, 70},
                 {hand(0, 0, 3, 3), {}, 110},  // a point from here on
                 {hand(0, 0, 3, 3), {}, 160},
                 {hand(0, 0, 3, 3), {key(KEY_ENTER, 1)}, 170}}},
      {.name = "hysteresis at the border: one bend off keeps a pose, two leave it; two poses "
               "in turn, the first released before the second is held",
       .mode = Mode::kMouse,
       .keymap = twoPoses,
       .steps = {{hand(0, 3, 3, 3), {scan(0xFF)}},
                 {hand(0, 3, 3, 3), {key(KEY_SPACE, 1)}},
                 {hand(0, 1, 3, 3), {}},  // index 1, below a fist's 2-3: held
                 {hand(0, 2, 3, 3), {}},
                 {hand(0, 1, 3, 3), {}},
                 {hand(0, 0, 3, 3), {key(KEY_SPACE, 0)}},  // two off: left; a point comes
                 {hand(0, 0, 3, 3), {key(KEY_ENTER, 1)}},
                 {hand(0, 2, 3, 3), {}},  // one off a point's 0-1; a fist's bends, but held
                 {hand(0, 3, 3, 3), {key(KEY_ENTER, 0)}},
                 {hand(0, 3, 3, 3), {key(KEY_SPACE, 1)}}}},
      {.name = "a pose and a keypad code on one key: down while either holds it",
       .mode = Mode::kMouse,
       .keymap = "fist = KEY_SPACE\n0x0A = KEY_SPACE\n",
       .steps = {{hand(0, 0, 0, 0, 0x0A), {scan(0x0A), key(KEY_SPACE, 1)}},
                 {hand(0, 3, 3, 3, 0x0A), {}},
                 {hand(0, 3, 3, 3, 0x0A), {}},
                 {hand(0, 3, 3, 3), {scan(0xFF)}},  // the fist holds it now
                 {hand(0, 0, 0, 0), {key(KEY_SPACE, 0)}}}},
      {.name = "where two poses fit, the first line's; poses of one's own, exact and ranges",
       .mode = Mode::kMouse,
       .keymap = "pose any 3 any 0-1 = KEY_A\nfist = KEY_B\npose 3 0 0 0 = KEY_C\n",
       .steps = {{hand(0, 3, 3, 1), {scan(0xFF)}},
                 {hand(0, 3, 3, 1), {key(KEY_A, 1)}},
                 {hand(0, 0, 0, 0), {key(KEY_A, 0)}},
                 {hand(0, 3, 3, 3), {}},
                 {hand(0, 3, 3, 3), {key(KEY_B, 1)}},
                 {hand(3, 0, 0, 0), {key(KEY_B, 0)}},
                 {hand(3, 0, 0, 0), {key(KEY_C, 1)}}}},
      {.name = "a hold of 0 presses on the first sample that fits",
       .mode = Mode::kMouse,
       .keymap = twoPoses,
       .steps = {{hand(0, 3, 3, 3), {scan(0xFF), key(KEY_SPACE, 1)}},
                 {hand(0, 0, 3, 3), {key(KEY_SPACE, 0), key(KEY_ENTER, 1)}}},
       .holdMs = 0},
  };
  for (const Case& c : cases) runCase(c);
}

// A line with the fingers at bends (thumb first) and the hand at x, y, z.
std::string handAt(std::array<int, 4> bends, int x, int y = 0, int z = 0) {
  // Each round shifts the earlier fingers up two bits, so the first bend ends in the top pair, the
  // same layout as hand() makes. kOpen becomes 0xFF, kFist 0xC0 and kPoint 0xF0.
  int fingers = 0;
  for (const int bend : bends) fingers = fingers << 2 | (3 - bend);
  return lineOf(fingers, 0, x, y, z, -1);
}

constexpr std::array<int, 4> kOpen{0, 0, 0, 0}, kFist{0, 3, 3, 3}, kPoint{0, 0, 3, 3};

// The gestures: for each sample the key events of each report it sent, the
// reports without one left out, so that only the keys show.
struct Move {
  // The time is absolute, in milliseconds from the start of the case.
  int ms;
  std::string line;
  // The outer list has one entry for each report with key events in it, the inner one the events
  // of that report. Left empty, the sample must send no key event, though it may still send axes.
  std::vector<std::vector<Event>> keys = {};
};

struct GestureCase {
  const char* name;
  const char* keymap;
  std::vector<Move> moves;
  Mode mode = Mode::kJoystick;
};

void runGestures(const GestureCase& c) {
  // What is not named here takes the defaults of Case, so the poses in these cases need the same
  // 60 ms hold.
  GloveDevice glove(settingsOf({.name = c.name, .mode = c.mode, .keymap = c.keymap}));
  for (const Move& move : c.moves) {
    SCOPED_TRACE(std::string(c.name) + ", at " + std::to_string(move.ms) + " ms '" + move.line +
                 "'");
    RecordingSink sink;
    ASSERT_TRUE(glove.send(*view::parseSampleLine(move.line), std::chrono::milliseconds(move.ms),
                           sink));
    // The last element is the report still being filled, so the list starts with one empty entry.
    std::vector<std::vector<Event>> reports(1);
    for (const Event& event : sink.events) {
      if (event.type == EV_KEY) reports.back().push_back(event);
      // A SYN_REPORT closes the open entry only when it holds a key event. A report of axes alone
      // leaves it empty for the next one to fill, and so leaves no trace.
      if (event == kSyn && !reports.back().empty()) reports.emplace_back();
    }
    // Removes the entry still open at the end. Key events that no SYN_REPORT followed would go
    // with it, and the comparison would then miss them.
    reports.pop_back();
    EXPECT_EQ(reports, move.keys);
  }
}

// A gesture is 24 counts the movement's way within 250 ms, the pose held all
// along, the other axes at most half as far; then 400 ms of rest.
TEST(Events, GesturesPressAndReleaseTheirKeys) {
  const char* flicks = "flick-left = KEY_LEFT\nflick-right = KEY_RIGHT\n";
  // Press and release are expected in two reports, because a reader of the device takes one report
  // as one moment and would otherwise not see the key held.
  const std::vector<std::vector<Event>> left = {{key(KEY_LEFT, 1)}, {key(KEY_LEFT, 0)}};
  // Distance is measured within the window, not from the start. In the slow case the window at 280
  // ms reaches back to 30 ms, so it starts at the 70 ms sample: from -6 to -24 is 18. In the case
  // across, 13 is more than half of 24, but from 13 to 25 is 12, exactly half, and passes. Gesture
  // lines leave the built-in poses in force, which is why BTN_TRIGGER and BTN_THUMB appear: a fist
  // or a point held for 70 ms has outlasted the hold.
  const GestureCase cases[] = {
      {"a flick: 24 counts left in 210 ms, the key down and then up in a report of its own",
       flicks,
       {{0, handAt(kOpen, 0)},
        {70, handAt(kOpen, -8)},
        {140, handAt(kOpen, -16)},
        {210, handAt(kOpen, -24), left},
        {280, handAt(kOpen, -24)}}},
      {"a flick in one sample; 23 counts are within the band that makes nothing",
       flicks,
       {{0, handAt(kOpen, 50)},
        {70, handAt(kOpen, 27)},
        {140, handAt(kOpen, 27)},
        {210, handAt(kOpen, -30), left}}},
      {"too slow: 24 counts over 280 ms, 18 of them within 250 ms",
       flicks,
       {{0, handAt(kOpen, 0)},
        {70, handAt(kOpen, -6)},
        {140, handAt(kOpen, -12)},
        {210, handAt(kOpen, -18)},
        {280, handAt(kOpen, -24)}}},
      {"the wrong pose: a fist flicked makes nothing (and fires its own button); the movement "
       "counts only from where the open hand came back",
       flicks,
       {{0, handAt(kFist, 0)},
        {70, handAt(kFist, -12), {{key(BTN_TRIGGER, 1)}}},
        {140, handAt(kOpen, -24), {{key(BTN_TRIGGER, 0)}}},
        {210, handAt(kOpen, -36)},
        {280, handAt(kOpen, -48), left}}},
      {"across: 13 counts up beside 24 left is no flick, 12 is",
       flicks,
       {{0, handAt(kOpen, 0, 0)},
        {70, handAt(kOpen, -24, 13)},
        {140, handAt(kOpen, -24, 13)},
        {210, handAt(kOpen, -48, 25), left}}},
      {"two in a row: none within the rest, nor the way back, nor a movement begun in it; one "
       "after it",
       flicks,
       {{0, handAt(kOpen, 0)},
        {70, handAt(kOpen, -12)},
        {140, handAt(kOpen, -24), left},  // the rest lasts to 540 ms
        {210, handAt(kOpen, 0)},          // back right, 24 counts
        {280, handAt(kOpen, -30)},        // left again, 30
        {490, handAt(kOpen, 0)},
        {560, handAt(kOpen, -12)},
        {630, handAt(kOpen, -24)},  // 24 from 490, but only 12 from 560
        {700, handAt(kOpen, -36), left}}},
      {"each movement its axis and way: Y grows up, a push is Z falling",
       "flick-up = KEY_UP\nflick-down = KEY_DOWN\npush = KEY_ENTER\npull = KEY_BACKSPACE\n"
       "flick-right = KEY_RIGHT\n",
       {{0, handAt(kOpen, 0, 0, 0)},
        {70, handAt(kOpen, 0, 24, 0), {{key(KEY_UP, 1)}, {key(KEY_UP, 0)}}},
        {500, handAt(kOpen, 0, 24, 0)},
        {570, handAt(kOpen, 0, 0, 0), {{key(KEY_DOWN, 1)}, {key(KEY_DOWN, 0)}}},
        {1000, handAt(kOpen, 0, 0, 0)},
        {1070, handAt(kOpen, 0, 0, -24), {{key(KEY_ENTER, 1)}, {key(KEY_ENTER, 0)}}},
        {1500, handAt(kOpen, 0, 0, -24)},
        {1570, handAt(kOpen, 0, 0, 0), {{key(KEY_BACKSPACE, 1)}, {key(KEY_BACKSPACE, 0)}}},
        {2000, handAt(kOpen, 0, 0, 0)},
        {2070, handAt(kOpen, 24, 0, 0), {{key(KEY_RIGHT, 1)}, {key(KEY_RIGHT, 0)}}}}},
      {"a gesture of a pose beside the pose's own button; where two gestures fit, the first "
       "line's",
       "point push = KEY_ENTER\npose any any any any push = KEY_A\n",
       {{0, handAt(kPoint, 0, 0, 0)},
        {70, handAt(kPoint, 0, 0, -12), {{key(BTN_THUMB, 1)}}},
        {140, handAt(kPoint, 0, 0, -24), {{key(KEY_ENTER, 1)}, {key(KEY_ENTER, 0)}}},
        {600, handAt(kFist, 0, 0, -24), {{key(BTN_THUMB, 0)}}},
        {670, handAt(kFist, 0, 0, -48),
         {{key(KEY_A, 1), key(BTN_TRIGGER, 1)}, {key(KEY_A, 0)}}}}},
      {"the key of a held pose: the gesture neither presses it again nor lets it go",
       "fist = KEY_SPACE\nfist flick-left = KEY_SPACE\n",
       {{0, handAt(kFist, 0)},
        {70, handAt(kFist, -12), {{key(KEY_SPACE, 1)}}},
        {140, handAt(kFist, -24)},
        {210, handAt(kOpen, -24), {{key(KEY_SPACE, 0)}}}}},
      {"the mouse's pointer moves with a flick, and the flick presses its key",
       flicks,
       {{0, handAt(kOpen, 0)}, {70, handAt(kOpen, 30), {{key(KEY_RIGHT, 1)}, {key(KEY_RIGHT, 0)}}}},
       Mode::kMouse},
  };
  for (const GestureCase& c : cases) runGestures(c);
}

// A gesture's release goes in a second report, so the write can fail between the two and leave the
// key down. The glove must then still owe the release.
TEST(Events, AGesturesReleaseThatFailedIsSentByTheNextSample) {
  GloveDevice glove(settingsOf({.name = "", .keymap = "flick-right = KEY_RIGHT\n"}));
  RecordingSink sink;
  ASSERT_TRUE(glove.send(*view::parseSampleLine(handAt(kOpen, 0)), {}, sink));
  RecordingSink failing;
  failing.refuseAfter(3);  // ABS_X, KEY_RIGHT 1, SYN_REPORT
  // The jump of 30 counts is a flick. The three accepted writes complete the first report, and the
  // refused one is the release, so send must return false.
  EXPECT_FALSE(glove.send(*view::parseSampleLine(handAt(kOpen, 30)),
                          std::chrono::milliseconds(70), failing));
  EXPECT_EQ(failing.events, (std::vector<Event>{abs(ABS_X, 30), key(KEY_RIGHT, 1), kSyn}));
  RecordingSink next;
  ASSERT_TRUE(glove.send(*view::parseSampleLine(handAt(kOpen, 31)),
                         std::chrono::milliseconds(140), next));
  // The owed release joins this sample's own axis change in one report. The single count from 30
  // to 31 makes no new flick, and the key is not pressed again.
  EXPECT_EQ(next.events, (std::vector<Event>{abs(ABS_X, 31), key(KEY_RIGHT, 0), kSyn}));
}

// Each new pose takes two samples: the first shows it and releases the old pose's button, the
// second, 70 ms later, presses the new one. On the joystick the finger axes come in the first of
// the two, ahead of the release. In the last case the keypad's BTN_RIGHT is down at once, while
// the fist held beside it presses nothing, because the keymap's point line has replaced the
// built-in poses.
TEST(Events, WithoutPoseLinesTheBuiltInOnesGiveButtons) {
  const Case cases[] = {
      {.name = "the joystick: a fist fires, a point and a pinch press the thumb buttons",
       .steps = {{hand(0, 0, 0, 0), {scan(0xFF)}},
                 {hand(0, 3, 3, 3), {abs(ABS_RUDDER, 6), abs(ABS_WHEEL, 6), abs(ABS_GAS, 6)}},
                 {hand(0, 3, 3, 3), {key(BTN_TRIGGER, 1)}},
                 {hand(0, 0, 3, 3), {abs(ABS_RUDDER, 0), key(BTN_TRIGGER, 0)}},
                 {hand(0, 0, 3, 3), {key(BTN_THUMB, 1)}},
                 {hand(3, 3, 0, 0), {abs(ABS_THROTTLE, 6), abs(ABS_RUDDER, 6), abs(ABS_WHEEL, 0),
                                     abs(ABS_GAS, 0), key(BTN_THUMB, 0)}},
                 {hand(3, 3, 0, 0), {key(BTN_THUMB2, 1)}}}},
      {.name = "the mouse: the index finger clicks, the thumb gives the right button, the "
               "fist the middle one",
       .mode = Mode::kMouse,
       .steps = {{hand(0, 0, 0, 0), {scan(0xFF)}},
                 {hand(0, 2, 0, 0), {}},
                 {hand(0, 2, 0, 2), {key(BTN_LEFT, 1)}},  // the ring finger as it likes
                 {hand(3, 0, 0, 0), {key(BTN_LEFT, 0)}},
                 {hand(3, 0, 0, 0), {key(BTN_RIGHT, 1)}},
                 {hand(2, 3, 3, 3), {key(BTN_RIGHT, 0)}},
                 {hand(2, 3, 3, 3), {key(BTN_MIDDLE, 1)}}}},
      {.name = "a keymap's pose lines stand for the built-in ones, its codes beside them",
       .mode = Mode::kMouse,
       .keymap = "0x01 = BTN_RIGHT\npoint = BTN_LEFT\n",
       .steps = {{hand(0, 3, 3, 3, 0x01), {scan(0x01), key(BTN_RIGHT, 1)}},
                 {hand(0, 3, 3, 3, 0x01), {}},  // a fist is nothing here
                 {hand(0, 0, 3, 3), {scan(0xFF), key(BTN_RIGHT, 0)}},
                 {hand(0, 0, 3, 3), {key(BTN_LEFT, 1)}}}},
  };
  for (const Case& c : cases) runCase(c);
}

TEST(Events, MouseMovesWithTheHandPastTheDeadZone) {
  // An anchor trails the hand by the dead zone, and the pointer moves by the anchor's travel times
  // the gain. With zone 2 and gain 4, X at 5 pulls the anchor to 3, giving 12; X at 6 pulls it to
  // 4, giving 4. Y going from 3 to -10 takes the anchor from 1 to -8, nine counts, giving 36
  // downwards. The wheel counts the same way but keeps the remainder: at 52 the anchor goes from
  // 16 to 50, 34 counts, two notches and 2 over; at 22 it goes back 26, leaving -24, one notch
  // down and -8 over.
  const Case cases[] = {
      {.name = "the first sample only sets where the hand is",
       .mode = Mode::kMouse,
       .steps = {{lineOf(-1, 0, 50, -20, 9, -1), {scan(0xFF)}}}},
      {.name = "X right and Y up move the pointer right and up, gain times past the zone",
       .mode = Mode::kMouse,
       .steps = {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
                 {lineOf(-1, 0, 5, 0, 0, -1), {rel(REL_X, 12)}},
                 {lineOf(-1, 0, 6, 3, 0, -1), {rel(REL_X, 4), rel(REL_Y, -4)}},
                 {lineOf(-1, 0, 6, -10, 0, -1), {rel(REL_Y, 36)}}}},
      {.name = "a tremor within the zone moves nothing; turning back takes the zone twice",
       .mode = Mode::kMouse,
       .steps = {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
                 {lineOf(-1, 0, 2, -2, 0, -1), {}},
                 {lineOf(-1, 0, -2, 2, 0, -1), {}},
                 {lineOf(-1, 0, 5, 0, 0, -1), {rel(REL_X, 3)}},  // the anchor follows to 3
                 {lineOf(-1, 0, 1, 0, 0, -1), {}},               // 2 back: still inside
                 {lineOf(-1, 0, 0, 0, 0, -1), {rel(REL_X, -1)}}},
       .gain = 1},
      {.name = "slow motion past the zone is not lost, whatever the sample rate",
       .mode = Mode::kMouse,
       .steps = {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
                 {lineOf(-1, 0, 1, 0, 0, -1), {}},
                 {lineOf(-1, 0, 2, 0, 0, -1), {}},
                 {lineOf(-1, 0, 3, 0, 0, -1), {rel(REL_X, 1)}},
                 {lineOf(-1, 0, 4, 0, 0, -1), {rel(REL_X, 1)}}},
       .gain = 1},
      {.name = "no dead zone: every count moves",
       .mode = Mode::kMouse,
       .steps = {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
                 {lineOf(-1, 0, 1, 1, 0, -1), {rel(REL_X, 2), rel(REL_Y, -2)}}},
       .gain = 2,
       .deadZone = 0},
      {.name = "Z turns the wheel a notch per 16 counts past the zone, the rest kept",
       .mode = Mode::kMouse,
       .steps = {{lineOf(-1, 0, 0, 0, 0, -1), {scan(0xFF)}},
                 {lineOf(-1, 0, 0, 0, 17, -1), {}},                      // 15 counts
                 {lineOf(-1, 0, 0, 0, 18, -1), {rel(REL_WHEEL, 1)}},     // 16
                 {lineOf(-1, 0, 0, 0, 52, -1), {rel(REL_WHEEL, 2)}},     // 34: 2 notches, 2 kept
                 {lineOf(-1, 0, 0, 0, 22, -1), {rel(REL_WHEEL, -1)}}}},  // 2 - 26: one down, 8 kept
  };
  for (const Case& c : cases) runCase(c);
}

// The pointer's path from a hand moving steadily right: every sample's
// movement (gain 4 times the counts past the zone) spread over the time to
// the next one in steps of kGlideStep, so that no event moves the pointer more
// than the bound, ceil(movement / steps), where one event moved it all.
TEST(Events, MouseGlidesInBoundedSteps) {
  // The first three rows let each glide run until the next sample is due, and 99 is simply more
  // steps than any of them takes. The last row cuts the glide short on purpose.
  struct Row {
    const char* name;
    int periodMs;  // between two samples
    int countsPerSample;
    int stepsTaken;  // of the glide before the next sample comes (all: 99)
    int steps;       // each sample's movement is spread over
    int bound;       // the largest step
  };
  // The bounds follow from counts times gain over steps, rounded up: 7 counts are 28 units, over 8
  // steps 3.5, so 4; 3 counts are 12 units in a single step; 20 counts are 80 units, over 16 steps
  // 5.
  const Row rows[] = {
      // 70 ms / 8 ms: 8 steps of a sample's 28 units, each at most 4.
      {"the program's default rate", 70, 7, 99, 8, 4},
      {"one sample a tick: a step each, as without gliding", 1, 3, 99, 1, 12},
      {"a slower program: at most kLongestGlide, 16 steps", 300, 20, 99, 16, 5},
      // Samples that come a step early: what a step has not moved yet goes into
      // the next sample's steps, less than a step's 4 units on top of 28 over 8.
      {"each sample comes before the glide's last step", 70, 7, 7, 8, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Gliding is left as Settings has it, unlike in settingsOf, which turns it off so that a
    // sample's movement stays in one report.
    Settings settings{Mode::kMouse, {}, 4, 2};
    GloveDevice glove(std::move(settings));
    RecordingSink sink;
    const auto at = [&](int sample) { return uinput::Time(std::chrono::milliseconds(sample * row.periodMs)); };
    // From the left edge, as far as X goes.
    const int samples = std::min(20, 1 + 240 / row.countsPerSample);
    std::vector<int> stepsPerSample;
    for (int i = 0; i < samples; ++i) {
      // The sample count keeps X inside a signed byte: at 20 counts a sample there are 13 samples,
      // from -120 to 120, and at 7 there are 20, ending at 13.
      const int x = -120 + i * row.countsPerSample;
      const auto sample = view::parseSampleLine(lineOf(-1, 0, x, 0, 0, -1));
      ASSERT_TRUE(glove.send(*sample, at(i), sink));
      // Sending the sample makes the first step itself, so the count starts at 1 and the loop adds
      // the later ones.
      int taken = 1;
      // The glide goes on until it has no step left, its next step would fall on or after the next
      // sample, or the row's limit is reached. For the row limited to 7, one of the 8 steps is
      // still owed when the next sample arrives.
      for (auto next = glove.glideAt(); next && *next < at(i + 1) && taken < row.stepsTaken;
           next = glove.glideAt(), ++taken) {
        // A step due no later than the sample that started it would mean that the glide does not
        // advance in time.
        EXPECT_GT(*next, at(i));
        ASSERT_TRUE(glove.glide(sink));
      }
      // The first sample only sets the position, and the second loses the dead zone's 2 counts, so
      // the steps are compared from the third sample on, where each movement has its full size.
      if (i > 1) stepsPerSample.push_back(taken);
    }
    while (glove.glideAt()) ASSERT_TRUE(glove.glide(sink));
    // The sum shows that splitting loses nothing: in the first row the hand travels 19 times 7,
    // 133 counts, less the zone's 2, and 131 times 4 is 524 units.
    int moved = 0, largest = 0;
    for (const Event& event : sink.events) {
      if (event.type != EV_REL) continue;
      EXPECT_EQ(event.code, static_cast<unsigned>(REL_X));
      moved += event.value;
      largest = std::max(largest, event.value);
    }
    // Nothing lost: the hand's travel past the zone, times the gain.
    EXPECT_EQ(moved, 4 * ((samples - 1) * row.countsPerSample - 2));
    // Equality, not just an upper limit: the largest step must actually reach the bound, which
    // also shows that the movement was not spread thinner than expected.
    EXPECT_EQ(largest, row.bound);
    // The row that is cut short fixes its own number of steps through the loop's limit, so
    // counting them would prove nothing there.
    if (row.stepsTaken == 99) {
      for (const int taken : stepsPerSample) EXPECT_EQ(taken, row.steps);
    }
  }
}

// The glove updates its libevdev device along with what it sends, so the description can be asked
// for current values. Y reads -20 because the stored value is the one sent, not the hand's 20; the
// throttle reads 6, twice the thumb's bend of 3. The ring finger is straight, so its axis was
// never sent and still reads 0.
TEST(Events, TheDescriptionKeepsTheDevicesState) {
  GloveDevice glove(settingsOf({.name = "", .keymap = "0x0A = BTN_TRIGGER\n"}));
  RecordingSink sink;
  ASSERT_TRUE(glove.send(*view::parseSampleLine(lineOf(0x1B, 5, -10, 20, 7, 0x0A)), {}, sink));
  const libevdev* dev = glove.description();
  EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_X), -10);
  EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_Y), -20);
  EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_Z), 7);
  EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_RZ), 5);
  EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_GAS), 0);
  EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_THROTTLE), 6);
  // One sample is enough, since the keypad code presses its button without a hold time.
  EXPECT_EQ(libevdev_get_event_value(dev, EV_KEY, BTN_TRIGGER), 1);
}

TEST(Events, AFailedWriteStopsTheSampleAndIsTriedAgainNextTime) {
  GloveDevice glove(Settings{});
  const auto sample = view::parseSampleLine(lineOf(-1, 0, 1, 2, 0, -1));
  RecordingSink failing;
  // Lets one event through and refuses the next, so the sample breaks off between ABS_X and ABS_Y,
  // before any SYN_REPORT.
  failing.refuseAfter(1);
  EXPECT_FALSE(glove.send(*sample, {}, failing));
  EXPECT_EQ(failing.events, (std::vector<Event>{abs(ABS_X, 1)}));
  // What the kernel never got stays owed: the same sample sends it.
  RecordingSink working;
  // A value counts as sent only once its write succeeded. The identical sample therefore skips
  // ABS_X, which got through, and sends ABS_Y and the keys byte; had the whole sample been noted
  // before writing, nothing would come here.
  ASSERT_TRUE(glove.send(*sample, {}, working));
  EXPECT_EQ(working.events, (std::vector<Event>{abs(ABS_Y, -2), scan(0xFF), kSyn}));
}

}  // namespace
