// The device description and the events of a sample; see glove_device.h.
#include "tools/uinput/glove_device.h"

#include <libevdev/libevdev.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <utility>

namespace uinput {

namespace {

// Turns glove samples into input events, using a libevdev device both as the description and as
// the record of the axis and key values last sent. The constructor enables the axes or the
// pointer's motions, and the keys. send then writes a sample's movement, by sendAxes or
// sendMotion, and its keys, by sendKeys, as one report. In mouse mode the movement may be split
// into steps: the first goes out with the sample, the others when the caller runs glide at the
// time glideAt gives.
constexpr int kIndexFinger = 1;  // in view::fingerBends' order: bits 7-6, 5-4, 3-2, 1-0
constexpr int kFingerScale = 2;  // layout 2: a finger's axis value per bend

std::array<Axis, kAxisCount> axesOf(const Settings& settings) {
  const bool first = settings.layout == kFirstLayout;
  // Minus -128 is 128, so a flipped Y needs its range mirrored: -127 to 128.
  const bool flipped = !first && settings.upNegative;
  const int fingers = (first ? 1 : kFingerScale) * kMostBent;
  return {{
      {ABS_X, -128, 127, 4},
      {ABS_Y, flipped ? -127 : -128, flipped ? 128 : 127, 4},
      {ABS_Z, -128, 127, 4},
      {ABS_RZ, -128, 127, 0},
      {ABS_THROTTLE, 0, fingers, 0},
      {ABS_RUDDER, 0, fingers, 0},
      {ABS_WHEEL, 0, fingers, 0},
      {ABS_GAS, 0, fingers, 0},
  }};
}

Keymap parsed(const char* text) {
  std::istringstream in(text);
  std::string error;
  auto keymap = Keymap::read(in, "built-in poses", error);
  if (!keymap) std::abort();  // a fault of this file, which the tests read too
  return *keymap;
}

// The poses the device presses keys for: the keymap's, else the built-in
// ones of the layout and mode.
std::vector<PoseKey> posesOf(const Settings& settings) {
  // The first layout has no built-in poses: its keymap's are taken even when there are none.
  if (!settings.keymap.poses().empty() || settings.layout == kFirstLayout)
    return settings.keymap.poses();
  return parsed(settings.mode == Mode::kMouse ? kMousePoses : kJoystickPoses).poses();
}

}  // namespace

// The initialisers read settings_, not settings, which is already moved from, so settings_ must
// stay declared before axes_, poses_ and gestures_.
GloveDevice::GloveDevice(Settings settings)
    : settings_(std::move(settings)),
      axes_(axesOf(settings_)),
      dev_(libevdev_new()),
      poses_(posesOf(settings_), settings_.hold),
      gestures_(settings_.keymap.gestures()) {
  if (dev_ == nullptr) throw std::bad_alloc();
  const bool mouse = settings_.mode == Mode::kMouse;
  const bool first = settings_.layout == kFirstLayout;
  libevdev_set_name(dev_, mouse ? kMouseName : kJoystickName);
  libevdev_set_id_bustype(dev_, BUS_PARPORT);
  libevdev_set_id_vendor(dev_, first ? 0 : kVendor);
  libevdev_set_id_product(dev_, first ? 0 : mouse ? kMouseProduct : kJoystickProduct);
  libevdev_set_id_version(dev_, settings_.layout);
  libevdev_enable_event_type(dev_, EV_SYN);
  if (mouse) {
    libevdev_enable_event_type(dev_, EV_REL);
    for (const unsigned code : {REL_X, REL_Y, REL_WHEEL})
      libevdev_enable_event_code(dev_, EV_REL, code, nullptr);
  } else {
    libevdev_enable_event_type(dev_, EV_ABS);
    for (const Axis& axis : axes_) {
      // The value in it is 0, so an axis that first reads 0 sends nothing.
      input_absinfo info{};
      info.minimum = axis.minimum;
      info.maximum = axis.maximum;
      info.flat = axis.flat;
      libevdev_enable_event_code(dev_, EV_ABS, axis.code, &info);
    }
  }
  libevdev_enable_event_type(dev_, EV_MSC);
  libevdev_enable_event_code(dev_, EV_MSC, MSC_SCAN, nullptr);
  std::vector<unsigned> keys = settings_.keymap.keys();
  for (const PoseKey& pose : posesOf(settings_)) keys.push_back(pose.key);
  if (mouse && first) keys.push_back(BTN_LEFT);
  if (!keys.empty()) libevdev_enable_event_type(dev_, EV_KEY);
  for (const unsigned key : keys) libevdev_enable_event_code(dev_, EV_KEY, key, nullptr);
  // keys may name a key twice; read back from the device, keys_ has each once, in rising order.
  for (unsigned key = 0; key < KEY_MAX; ++key)
    if (libevdev_has_event_code(dev_, EV_KEY, key)) keys_.push_back(key);
}

GloveDevice::~GloveDevice() {
  libevdev_free(dev_);
}

// Gives only the movement beyond zone and drags the anchor along at that distance. With zone 3 and
// anchor 10, position 15 gives 2 and moves the anchor to 12; 14 after it gives 0, and going back
// counts only below 9. The first position just sets the anchor.
int GloveDevice::Slack::step(int position, int zone) {
  if (!anchor) {
    anchor = position;
    return 0;
  }
  const int away = position - *anchor;
  if (away > zone) {
    anchor = position - zone;
    return away - zone;
  }
  if (away < -zone) {
    anchor = position + zone;
    return away + zone;
  }
  return 0;
}

bool GloveDevice::sendAxes(const devices::Packet& sample, EventSink& sink, bool& any) {
  const std::array<int, 4> bends = view::fingerBends(sample.fingers);
  using devices::signedValue;
  const bool first = settings_.layout == kFirstLayout;
  const int y = signedValue(sample.y);
  const int scale = first ? 1 : kFingerScale;
  const std::array<int, kAxisCount> values = {signedValue(sample.x),
                                              !first && settings_.upNegative ? -y : y,
                                              signedValue(sample.z),
                                              signedValue(sample.rotation),
                                              bends[0] * scale,
                                              bends[1] * scale,
                                              bends[2] * scale,
                                              bends[3] * scale};
  for (unsigned i = 0; i < kAxisCount; ++i) {
    const unsigned code = axes_[i].code;
    if (libevdev_get_event_value(dev_, EV_ABS, code) == values[i]) continue;
    if (!sink.write(EV_ABS, code, values[i])) return false;
    // Stored only once written, so that after a failure the next sample finds the axis still
    // different and sends it again.
    libevdev_set_event_value(dev_, EV_ABS, code, values[i]);
    any = true;
  }
  return true;
}

bool GloveDevice::sendStep(EventSink& sink, bool& any) {
  if (glide_.steps == 0) return true;
  // The step's share, rounded away from zero: no step moves more than the
  // whole movement over the steps, and the last one leaves nothing.
  const auto share = [&](int left) {
    // Seven counts over 3 steps go as 3, 2 and 2: (7 + 2) / 3, then (4 + 1) / 2, then 2 / 1.
    const int sign = left < 0 ? -1 : 1;
    return sign * ((std::abs(left) + glide_.steps - 1) / glide_.steps);
  };
  const int dx = share(glide_.x);
  const int dy = share(glide_.y);
  for (const auto& [code, value] : {std::pair{REL_X, dx}, std::pair{REL_Y, dy}}) {
    if (value == 0) continue;
    if (!sink.write(EV_REL, code, value)) return false;
    (code == REL_X ? glide_.x : glide_.y) -= value;
    any = true;
  }
  // Reached only when no write failed; a failed step stays due, less the axis already sent.
  --glide_.steps;
  glide_.next += glide_.every;
  return true;
}

bool GloveDevice::sendMotion(const devices::Packet& sample, Time at, EventSink& sink, bool& any) {
  const int zone = settings_.deadZone;
  const int dx = slackX_.step(devices::signedValue(sample.x), zone);
  const int dy = slackY_.step(devices::signedValue(sample.y), zone);
  wheelCounts_ += slackZ_.step(devices::signedValue(sample.z), zone);
  const int notches = wheelCounts_ / kWheelStep;  // toward zero, the rest kept
  // The glove's Y grows upward, the pointer's downward.
  glide_.x += dx * settings_.gain;
  // Added to what the last glide still has to go, so a sample that comes early loses no movement.
  glide_.y -= dy * settings_.gain;
  // Spread over the time since the last sample, the best guess of the time to
  // the next one.
  const Time spread = lastAt_ ? std::min(at - *lastAt_, kLongestGlide) : Time{};
  lastAt_ = at;
  // The whole steps that fit in spread, at least one: 3.5 times kGlideStep makes 3. The first
  // sample has a spread of zero, so it goes out in one step.
  glide_.steps =
      settings_.glide ? std::max<int>(1, static_cast<int>(spread / kGlideStep)) : 1;
  glide_.every = spread / glide_.steps;
  glide_.next = at;
  if (!sendStep(sink, any)) return false;
  if (notches != 0) {
    if (!sink.write(EV_REL, REL_WHEEL, notches)) return false;
    // Taken off only after the write; the remainder, with its sign, counts toward the next notch.
    wheelCounts_ -= notches * kWheelStep;
    any = true;
  }
  return true;
}

std::optional<Time> GloveDevice::glideAt() const {
  // Steps left with nothing to move need no wake-up.
  if (glide_.steps == 0 || (glide_.x == 0 && glide_.y == 0)) return std::nullopt;
  return glide_.next;
}

bool GloveDevice::glide(EventSink& sink) {
  bool any = false;
  if (!sendStep(sink, any)) return false;
  return !any || sink.write(EV_SYN, SYN_REPORT, 0);
}

bool GloveDevice::sendKeys(const devices::Packet& sample, Time at, EventSink& sink, bool& any,
                           std::optional<unsigned>& release) {
  const unsigned scan = sample.keys;
  if (lastScan_ != scan) {
    if (!sink.write(EV_MSC, MSC_SCAN, static_cast<int>(scan))) return false;
    lastScan_ = scan;
    any = true;
  }
  const int held = settings_.keymap.keyFor(static_cast<unsigned char>(scan));
  const std::array<int, 4> bends = view::fingerBends(sample.fingers);
  const std::optional<unsigned> posed = poses_.step(bends, at);
  const bool click = settings_.mode == Mode::kMouse && settings_.layout == kFirstLayout &&
                     bends[kIndexFinger] >= kClickBend;
  using devices::signedValue;
  // Y goes in as the glove gives it, without the turn sendAxes makes for upNegative, so a
  // gesture's direction does not depend on that setting.
  const std::optional<unsigned> made = gestures_.step(
      bends, {signedValue(sample.x), signedValue(sample.y), signedValue(sample.z)}, at);
  const auto heldOtherwise = [&](unsigned key) {
    return static_cast<int>(key) == held || posed == key || (click && key == BTN_LEFT);
  };
  // A gesture's key is a tap, which send releases in a second report. A key also held by button,
  // pose or click stays down, or the tap would cut that hold short.
  if (made && !heldOtherwise(*made)) release = made;
  const auto wanted = [&](unsigned key) { return heldOtherwise(key) || made == key; };
  // Releases before presses, so that a change of key never shows two held.
  for (const int pass : {0, 1}) {
    for (const unsigned key : keys_) {
      const int value = wanted(key) ? 1 : 0;
      // Pass 0 lets only releases through and pass 1 only presses, both just for keys whose state
      // differs from the one last written.
      if (value != pass || libevdev_get_event_value(dev_, EV_KEY, key) == value) continue;
      if (!sink.write(EV_KEY, key, value)) return false;
      libevdev_set_event_value(dev_, EV_KEY, key, value);
      any = true;
    }
  }
  return true;
}

bool GloveDevice::send(const devices::Packet& sample, Time at, EventSink& sink) {
  bool any = false;
  std::optional<unsigned> release;
  const bool sent = settings_.mode == Mode::kMouse ? sendMotion(sample, at, sink, any)
                                                   : sendAxes(sample, sink, any);
  if (!sent || !sendKeys(sample, at, sink, any, release)) return false;
  // A sample that changes nothing writes no report at all.
  if (any && !sink.write(EV_SYN, SYN_REPORT, 0)) return false;
  if (!release) return true;
  // A report of its own, so that a reader sees the key down before it is up.
  // Should this write fail, the next sample releases the key.
  if (!sink.write(EV_KEY, *release, 0)) return false;
  libevdev_set_event_value(dev_, EV_KEY, *release, 0);
  return sink.write(EV_SYN, SYN_REPORT, 0);
}

}  // namespace uinput
