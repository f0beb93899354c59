// The glove as one Linux input device: its description (a libevdev device
// without a kernel behind it, which uinput copies) and the events each sample
// gives. The description keeps the device's state, as libevdev keeps that of a
// real device, so a sample sends only what changed since the last one.
//
// As a joystick (the default) the device is named "Power Glove", on the
// parallel-port bus, with these absolute axes (fuzz 0 everywhere: the program's
// own filters smooth when smoothingEnabled=True, and the kernel's fuzz would
// blend two samples into a value neither had):
//
//   ABS_X, ABS_Y, ABS_Z  hand position   -128..127  flat 4 (the hand never holds
//                                                    still to a count)
//   ABS_RZ               wrist rotation  -128..127  flat 0 (the twist of a stick)
//   ABS_THROTTLE         thumb  (bits 7-6)   0..3   flat 0
//   ABS_RUDDER           index  (bits 5-4)   0..3   flat 0
//   ABS_WHEEL            middle (bits 3-2)   0..3   flat 0
//   ABS_GAS              ring   (bits 1-0)   0..3   flat 0
//
// Every axis has the value the sample line shows (a bend as the program
// decodes it, 0 straight to 3 bent). These are axes every joystick reader takes
// as plain axes, in this order (joydev's axes 0 to 7); the hat codes would be
// read as hats of -1 to 1.
//
// As a mouse ("Power Glove Mouse") the device has REL_X, REL_Y and REL_WHEEL
// and BTN_LEFT instead: the hand's movement times the gain, once it has moved
// more than the dead zone (a slack that swallows a hand's tremor at any sample
// rate), Y up moving the pointer up, one wheel notch per kWheelStep counts of Z
// (Z growing is wheel up), and BTN_LEFT held while the index finger is bent to
// kClickBend or more.
//
// Both send EV_MSC/MSC_SCAN with the keys byte (0x00 to 0xFF) whenever it
// changes, and the keymap's key for the byte held while the byte stays.
#pragma once

#include <optional>
#include <vector>

#include "tools/uinput/event_sink.h"
#include "tools/uinput/keymap.h"
#include "tools/view/sample_line.h"

struct libevdev;

namespace uinput {

enum class Mode { kJoystick, kMouse };

inline constexpr const char* kJoystickName = "Power Glove";
inline constexpr const char* kMouseName = "Power Glove Mouse";

struct Axis {
  unsigned code;
  const char* what;
  int minimum;
  int maximum;
  int fuzz;
  int flat;
};

// The joystick's axes, in the order above.
inline constexpr unsigned kAxisCount = 8;
extern const Axis kAxes[kAxisCount];

inline constexpr int kDefaultGain = 4;  // pointer units per glove count
inline constexpr int kMaxGain = 64;
inline constexpr int kDefaultDeadZone = 2;  // glove counts of slack
inline constexpr int kMaxDeadZone = 64;
inline constexpr int kWheelStep = 16;  // glove counts of Z per wheel notch
inline constexpr int kClickBend = 2;   // the index finger's bend that holds BTN_LEFT

struct Settings {
  Mode mode = Mode::kJoystick;
  Keymap keymap;
  int gain = kDefaultGain;
  int deadZone = kDefaultDeadZone;
};

class GloveDevice {
 public:
  explicit GloveDevice(Settings settings);
  ~GloveDevice();
  GloveDevice(const GloveDevice&) = delete;
  GloveDevice& operator=(const GloveDevice&) = delete;

  // The device's description and state, for uinput and for the tests.
  const libevdev* description() const { return dev_; }

  // Sends what this sample changed, then one SYN_REPORT; a sample that changes
  // nothing sends nothing (the kernel drops an empty report anyway). False
  // when the sink failed.
  bool send(const devices::Packet& sample, EventSink& sink);

 private:
  // A dead zone that travels with the hand: the output moves only once the
  // input is more than the zone away from where it last stopped.
  struct Slack {
    std::optional<int> anchor;
    int step(int position, int zone);
  };

  bool sendAxes(const devices::Packet& sample, EventSink& sink, bool& any);
  bool sendMotion(const devices::Packet& sample, EventSink& sink, bool& any);
  bool sendKeys(const devices::Packet& sample, EventSink& sink, bool& any);

  Settings settings_;
  libevdev* dev_;
  std::vector<unsigned> keys_;  // every key the device has
  std::optional<unsigned> lastScan_;
  Slack slackX_, slackY_, slackZ_;
  int wheelCounts_ = 0;  // Z travel not yet a whole notch
};

}  // namespace uinput
