// Where a glove device's events go: the kernel's uinput (UinputSink), standard
// output for a dry run (PrintSink), or a test's recorder. Each event is one
// struct input_event's type, code and value; the sink gives it its time.
#pragma once

#include <ostream>

namespace uinput {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // False when the event could not be delivered; error() then says why.
  virtual bool write(unsigned type, unsigned code, int value) = 0;
  virtual const char* error() const { return ""; }
};

// Each event as one line, "EV_ABS ABS_X 12", with the names libevdev gives;
// SYN_REPORT ends a frame with "EV_SYN SYN_REPORT 0".
class PrintSink final : public EventSink {
 public:
  explicit PrintSink(std::ostream& out) : out_(out) {}
  bool write(unsigned type, unsigned code, int value) override;
  const char* error() const override { return "standard output failed"; }

 private:
  std::ostream& out_;
};

}  // namespace uinput

struct libevdev;

namespace uinput {

// The device a description makes, as lines a person and a test can read:
//   name "Power Glove"
//   bus 0x15 vendor 0x5047 product 0x1 version 0x2
//   EV_ABS ABS_X min -128 max 127 fuzz 0 flat 4
//   EV_MSC MSC_SCAN
void describe(const libevdev* device, std::ostream& out);

}  // namespace uinput
