// The glove as one Linux input device: its description (a libevdev device
// without a kernel behind it, which uinput copies) and the events each sample
// gives. The description keeps the device's state, as libevdev keeps that of a
// real device, so a sample sends only what changed since the last one.
//
// As a joystick (the default) the device is "Power Glove" with these absolute
// axes (fuzz 0 everywhere: the program's own filters smooth when
// smoothingEnabled=True, and the kernel's fuzz would blend two samples into a
// value neither had), joydev's axes 0 to 7 in this order:
//
//   ABS_X, ABS_Z   hand position    -128..127  flat 4 (a hand never holds still
//   ABS_Y          hand height      -127..128  flat 4  to a count)
//   ABS_RZ         wrist rotation   -128..127  flat 0
//   ABS_THROTTLE   thumb  (bits 7-6)    0..6   flat 0
//   ABS_RUDDER     index  (bits 5-4)    0..6   flat 0
//   ABS_WHEEL      middle (bits 3-2)    0..6   flat 0
//   ABS_GAS        ring   (bits 1-0)    0..6   flat 0
//
// Y is the glove's negated, up negative as game libraries and joydev readers
// take it (its range the glove's negated, so every value stays exact); a
// finger is twice its bend (0 straight to 3 bent), so that joydev's default
// correction, which centres a range on (min + max) / 2, gives the four bends
// four values (-32767, -10923, 10922, 32767) where 0..3 gave 2 and 3 the same.
// The hat codes would be read as hats of -1 to 1, so these are plain axes.
// Its buttons are those of the keymap's poses, or without pose lines the
// built-in ones (kJoystickPoses): with a button, udev's input_id takes X, Y and
// Z for a joystick's, where without any key it takes them for an
// accelerometer's, and SDL passes over the device.
//
// As a mouse ("Power Glove Mouse") it has REL_X, REL_Y and REL_WHEEL and the
// buttons of kMousePoses: the hand's movement times the gain, once it has
// moved more than the dead zone (a slack that swallows a hand's tremor at any
// sample rate), Y up moving the pointer up, one wheel notch per kWheelStep
// counts of Z (Z growing is wheel up). A sample's movement is spread over the
// time to the next one in steps of about kGlideStep (glide()), so that at the
// program's 14 samples a second the pointer moves as a mouse's does, not in
// jumps; what a step has not moved yet when the next sample comes is carried
// into its steps, never dropped.
//
// Both send EV_MSC/MSC_SCAN with the keys byte (0x00 to 0xFF) whenever it
// changes, and the keymap's key for the byte held while the byte stays. A
// gesture (GestureTracker) presses its key in the sample's report and
// releases it in a report of its own straight after, unless a pose or the
// keys byte holds that key.
//
// Layout 1 is the device as it was before the poses, for whoever relied on
// it: vendor and product 0, version 1, Y and the fingers as the sample line
// has them (0..3), no buttons but the keymap's, and as a mouse BTN_LEFT held
// while the index finger is bent 2 or more.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "tools/uinput/event_sink.h"
#include "tools/uinput/gesture_tracker.h"
#include "tools/uinput/keymap.h"
#include "tools/uinput/pose_tracker.h"
#include "tools/view/sample_line.h"

struct libevdev;

namespace uinput {

enum class Mode { kJoystick, kMouse };

inline constexpr const char* kJoystickName = "Power Glove";
inline constexpr const char* kMouseName = "Power Glove Mouse";

// Layout 2's identity, on the parallel-port bus (BUS_PARPORT) the glove is
// on. That bus has no registry of vendors; the kernel's own parallel-port
// joysticks number theirs 1 to 3, so "PG" in ASCII keeps clear of them. The
// version is the layout's number, so a game-controller mapping can tell the
// layouts apart, or leave the version out to take either.
inline constexpr int kVendor = 0x5047;
inline constexpr int kJoystickProduct = 0x0001;
inline constexpr int kMouseProduct = 0x0002;
inline constexpr int kLayout = 2;
inline constexpr int kFirstLayout = 1;

// The buttons a device without pose lines in its keymap has, as keymap lines.
// The joystick's fire button (BTN_TRIGGER) and its thumb buttons: the
// gamepad's codes (BTN_SOUTH ...) would claim the gamepad layout, in which Z
// and RZ are triggers. The mouse's: the index finger clicks as on a mouse, the
// thumb gives the right button, the fist the middle one.
inline constexpr const char* kJoystickPoses =
    "fist = BTN_TRIGGER\npoint = BTN_THUMB\npinch = BTN_THUMB2\n";
inline constexpr const char* kMousePoses = "index = BTN_LEFT\nthumb = BTN_RIGHT\nfist = BTN_MIDDLE\n";

inline constexpr int kDefaultGain = 4;  // pointer units per glove count
inline constexpr int kMaxGain = 64;
inline constexpr int kDefaultDeadZone = 2;  // glove counts of slack
inline constexpr int kMaxDeadZone = 64;
inline constexpr int kWheelStep = 16;  // glove counts of Z per wheel notch
inline constexpr int kClickBend = 2;   // layout 1: the index finger's bend that holds BTN_LEFT
// A pose is held this long before its key goes down: two samples at the
// program's default rate of one every 70.4 ms.
inline constexpr std::chrono::milliseconds kDefaultHold{60};
inline constexpr std::chrono::milliseconds kMaxHold{1000};
// The mouse's steps between two samples: about a USB mouse's 125 a second,
// over at most kLongestGlide (a longer gap is a pause, not a rate).
inline constexpr Time kGlideStep{8000};
inline constexpr Time kLongestGlide{128000};

struct Settings {
  Mode mode = Mode::kJoystick;
  Keymap keymap;
  int gain = kDefaultGain;
  int deadZone = kDefaultDeadZone;
  int layout = kLayout;
  bool upNegative = true;  // layout 2's joystick Y; layout 1 has the glove's
  Time hold = kDefaultHold;
  bool glide = true;
};

struct Axis {
  unsigned code;
  int minimum;
  int maximum;
  int flat;
};
inline constexpr unsigned kAxisCount = 8;

class GloveDevice {
 public:
  explicit GloveDevice(Settings settings);
  ~GloveDevice();
  GloveDevice(const GloveDevice&) = delete;
  GloveDevice& operator=(const GloveDevice&) = delete;

  // The device's description and state, for uinput and for the tests.
  const libevdev* description() const { return dev_; }

  // Sends what the sample that came at time at changed, then one SYN_REPORT;
  // a sample that changes nothing sends nothing (the kernel drops an empty
  // report anyway). False when the sink failed.
  bool send(const devices::Packet& sample, Time at, EventSink& sink);

  // When the mouse's next step of movement is due, if one is.
  std::optional<Time> glideAt() const;
  // Sends that step as a report of its own.
  bool glide(EventSink& sink);

 private:
  // A dead zone that travels with the hand: the output moves only once the
  // input is more than the zone away from where it last stopped.
  struct Slack {
    std::optional<int> anchor;
    int step(int position, int zone);
  };
  // Pointer movement still to send, spread over the steps left.
  struct Glide {
    int x = 0, y = 0;
    int steps = 0;
    Time next{};
    Time every{};
  };

  bool sendAxes(const devices::Packet& sample, EventSink& sink, bool& any);
  bool sendMotion(const devices::Packet& sample, Time at, EventSink& sink, bool& any);
  // Sets release to a gesture's key, pressed here, that nothing else holds.
  bool sendKeys(const devices::Packet& sample, Time at, EventSink& sink, bool& any,
                std::optional<unsigned>& release);
  bool sendStep(EventSink& sink, bool& any);

  Settings settings_;
  std::array<Axis, kAxisCount> axes_;
  libevdev* dev_;
  std::vector<unsigned> keys_;  // every key the device has
  PoseTracker poses_;
  GestureTracker gestures_;
  std::optional<unsigned> lastScan_;
  Slack slackX_, slackY_, slackZ_;
  int wheelCounts_ = 0;  // Z travel not yet a whole notch
  std::optional<Time> lastAt_;
  Glide glide_;
};

}  // namespace uinput
