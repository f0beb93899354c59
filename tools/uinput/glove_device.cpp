// The device description and the events of a sample; see glove_device.h.
#include "tools/uinput/glove_device.h"

#include <libevdev/libevdev.h>

#include <array>
#include <cstdint>
#include <new>
#include <utility>

namespace uinput {

// sendAxes pairs this table by index with its own values array, so a row moved or added here needs
// the same change there. The ranges are those of the decoded sample: signed counts for position
// and rotation, 0 to 3 for a bend.
const Axis kAxes[kAxisCount] = {
    {ABS_X, "X", -128, 127, 0, 4},
    {ABS_Y, "Y", -128, 127, 0, 4},
    {ABS_Z, "Z", -128, 127, 0, 4},
    {ABS_RZ, "rotation", -128, 127, 0, 0},
    {ABS_THROTTLE, "thumb", 0, 3, 0, 0},
    {ABS_RUDDER, "index finger", 0, 3, 0, 0},
    {ABS_WHEEL, "middle finger", 0, 3, 0, 0},
    {ABS_GAS, "ring finger", 0, 3, 0, 0},
};

namespace {

constexpr int kDeviceVersion = 1;
constexpr int kIndexFinger = 1;  // in view::fingerBends' order: bits 7-6, 5-4, 3-2, 1-0

}  // namespace

// Builds the whole description up front; the send methods later compare against dev_, and sending
// does not change which codes it has. The argument has been moved from by the time the body runs,
// so everything below reads settings_.
GloveDevice::GloveDevice(Settings settings) : settings_(std::move(settings)), dev_(libevdev_new()) {
  if (dev_ == nullptr) throw std::bad_alloc();
  const bool mouse = settings_.mode == Mode::kMouse;
  libevdev_set_name(dev_, mouse ? kMouseName : kJoystickName);
  libevdev_set_id_bustype(dev_, BUS_PARPORT);
  libevdev_set_id_version(dev_, kDeviceVersion);
  libevdev_enable_event_type(dev_, EV_SYN);
  if (mouse) {
    libevdev_enable_event_type(dev_, EV_REL);
    for (const unsigned code : {REL_X, REL_Y, REL_WHEEL})
      libevdev_enable_event_code(dev_, EV_REL, code, nullptr);
    libevdev_enable_event_type(dev_, EV_KEY);
    libevdev_enable_event_code(dev_, EV_KEY, BTN_LEFT, nullptr);
  } else {
    libevdev_enable_event_type(dev_, EV_ABS);
    // EV_ABS codes need an input_absinfo, where the other types pass null. libevdev copies it, so
    // a local is enough, and its zeroed value field makes every axis start at 0.
    for (const Axis& axis : kAxes) {
      input_absinfo info{};
      info.minimum = axis.minimum;
      info.maximum = axis.maximum;
      info.fuzz = axis.fuzz;
      info.flat = axis.flat;
      libevdev_enable_event_code(dev_, EV_ABS, axis.code, &info);
    }
  }
  libevdev_enable_event_type(dev_, EV_MSC);
  libevdev_enable_event_code(dev_, EV_MSC, MSC_SCAN, nullptr);
  // In mouse mode EV_KEY is already on for BTN_LEFT; enabling it again changes nothing.
  if (!settings_.keymap.empty()) {
    libevdev_enable_event_type(dev_, EV_KEY);
    for (const unsigned key : settings_.keymap.keys())
      libevdev_enable_event_code(dev_, EV_KEY, key, nullptr);
  }
  // Asks the finished description instead of the keymap, so BTN_LEFT is listed once even when the
  // keymap names it too.
  for (unsigned key = 0; key < KEY_MAX; ++key)
    if (libevdev_has_event_code(dev_, EV_KEY, key)) keys_.push_back(key);
}

GloveDevice::~GloveDevice() {
  libevdev_free(dev_);
}

// The first position only sets the anchor, so the pointer does not jump when samples start. After
// that the anchor trails the hand by at most zone counts. With zone 2 and the anchor at 10,
// position 13 gives 1 and moves the anchor to 11; going back to 9 then gives 0, and 8 gives -1.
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
  const std::array<int, kAxisCount> values = {signedValue(sample.x), signedValue(sample.y),
                                              signedValue(sample.z), signedValue(sample.rotation),
                                              bends[0], bends[1], bends[2], bends[3]};
  for (unsigned i = 0; i < kAxisCount; ++i) {
    const unsigned code = kAxes[i].code;
    // An axis that reads 0 in the first sample is not sent, since the description already holds 0.
    if (libevdev_get_event_value(dev_, EV_ABS, code) == values[i]) continue;
    if (!sink.write(EV_ABS, code, values[i])) return false;
    // Recorded only after the sink took the event, so a failed one still counts as a change at the
    // next sample.
    libevdev_set_event_value(dev_, EV_ABS, code, values[i]);
    any = true;
  }
  return true;
}

bool GloveDevice::sendMotion(const devices::Packet& sample, EventSink& sink, bool& any) {
  const int zone = settings_.deadZone;
  const int dx = slackX_.step(devices::signedValue(sample.x), zone);
  const int dy = slackY_.step(devices::signedValue(sample.y), zone);
  wheelCounts_ += slackZ_.step(devices::signedValue(sample.z), zone);
  // 37 counts give 2 notches and leave 5; -20 give -1 and leave -4, so slow travel in either
  // direction adds up over samples.
  const int notches = wheelCounts_ / kWheelStep;  // toward zero, the rest kept
  wheelCounts_ -= notches * kWheelStep;
  // The glove's Y grows upward, the pointer's downward.
  const std::array<std::pair<unsigned, int>, 3> moves = {
      {{REL_X, dx * settings_.gain}, {REL_Y, -dy * settings_.gain}, {REL_WHEEL, notches}}};
  for (const auto& [code, value] : moves) {
    if (value == 0) continue;
    if (!sink.write(EV_REL, code, value)) return false;
    any = true;
  }
  return true;
}

bool GloveDevice::sendKeys(const devices::Packet& sample, EventSink& sink, bool& any) {
  const unsigned scan = sample.keys;
  // lastScan_ starts empty, which differs from every byte, so the first sample sends its scan code
  // even when it is 0x00.
  if (lastScan_ != scan) {
    if (!sink.write(EV_MSC, MSC_SCAN, static_cast<int>(scan))) return false;
    lastScan_ = scan;
    any = true;
  }
  const int held = settings_.keymap.keyFor(static_cast<unsigned char>(scan));
  const bool click = settings_.mode == Mode::kMouse &&
                     view::fingerBends(sample.fingers)[kIndexFinger] >= kClickBend;
  // BTN_LEFT can be held by the finger or by the keymap, and is released only when neither wants
  // it.
  const auto wanted = [&](unsigned key) {
    return static_cast<int>(key) == held || (click && key == BTN_LEFT);
  };
  // Releases before presses, so that a change of key never shows two held.
  for (const int pass : {0, 1}) {
    for (const unsigned key : keys_) {
      const int value = wanted(key) ? 1 : 0;
      // Pass 0 handles only keys to release and pass 1 only keys to press. When the byte changes
      // to another one mapped to the same key, the stored value already matches and the key stays
      // down without an event.
      if (value != pass || libevdev_get_event_value(dev_, EV_KEY, key) == value) continue;
      if (!sink.write(EV_KEY, key, value)) return false;
      libevdev_set_event_value(dev_, EV_KEY, key, value);
      any = true;
    }
  }
  return true;
}

// The three senders share any, which decides whether the frame needs its SYN_REPORT. Motion or
// axes go first, then keys, all in one frame; a failed write ends the call at once.
bool GloveDevice::send(const devices::Packet& sample, EventSink& sink) {
  bool any = false;
  const bool sent =
      settings_.mode == Mode::kMouse ? sendMotion(sample, sink, any) : sendAxes(sample, sink, any);
  if (!sent || !sendKeys(sample, sink, any)) return false;
  return !any || sink.write(EV_SYN, SYN_REPORT, 0);
}

}  // namespace uinput
