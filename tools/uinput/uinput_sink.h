// The glove device in the kernel: libevdev creates it through uinput from the
// description and writes each event to it. The device lives as long as this
// object (and, should the process die without its destructor, as long as the
// uinput file stays open, which the kernel closes at the process's end).
#pragma once

#include <memory>
#include <string>

#include "tools/uinput/event_sink.h"

struct libevdev;
struct libevdev_uinput;

namespace uinput {

inline constexpr const char* kDefaultUinputPath = "/dev/uinput";
// The variable that names another uinput device file (for tests).
inline constexpr const char* kUinputVariable = "GLOVE_UINPUT";

class UinputSink final : public EventSink {
 public:
  // The device made from description through the uinput file at path; on a
  // fault, nothing, and error says what is wrong and what to do.
  static std::unique_ptr<UinputSink> create(const libevdev* description, const std::string& path,
                                            std::string& error);
  ~UinputSink() override;

  bool write(unsigned type, unsigned code, int value) override;
  const char* error() const override { return error_.c_str(); }

  // /dev/input/eventN, or empty when the kernel does not say.
  std::string devnode() const;

 private:
  UinputSink(int fd, libevdev_uinput* device) : fd_(fd), device_(device) {}

  int fd_;
  libevdev_uinput* device_;
  std::string error_;
};

// What to do when the uinput file at path cannot be opened for the reason
// errnum: the module, the group and the udev rule.
std::string uinputOpenError(const std::string& path, int errnum);

}  // namespace uinput
