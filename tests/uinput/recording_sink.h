// A sink that keeps every event it is given, and can be made to refuse one.
#pragma once

#include <libevdev/libevdev.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/uinput/event_sink.h"

namespace uinput_test {

struct Event {
  unsigned type;
  unsigned code;
  int value;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Event& event) {
  const char* code = libevdev_event_code_get_name(event.type, event.code);
  return out << libevdev_event_type_get_name(event.type) << ' ' << (code ? code : "?") << ' '
             << event.value;
}

inline constexpr Event kSyn{EV_SYN, SYN_REPORT, 0};

class RecordingSink final : public uinput::EventSink {
 public:
  bool write(unsigned type, unsigned code, int value) override {
    if (refuseAt_ == events.size()) return false;
    events.push_back({type, code, value});
    return true;
  }
  const char* error() const override { return "refused"; }
  // The write after this many events fails.
  void refuseAfter(std::size_t count) { refuseAt_ = count; }

  std::vector<Event> events;

 private:
  std::size_t refuseAt_ = static_cast<std::size_t>(-1);
};

}  // namespace uinput_test
