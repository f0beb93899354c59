// The libevdev uinput device; see uinput_sink.h.
#include "tools/uinput/uinput_sink.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/options.h"

namespace uinput {

namespace {

// Both names serve the message text alone; nothing here looks for the rule or checks the group.
constexpr const char* kRule = "60-powerglove-uinput.rules";
constexpr const char* kGroup = "input";

}  // namespace

// The advice most likely to help comes first. With no device behind the path that is the module,
// with access refused it is the rule and group, and any other error, such as EISDIR for a
// directory, suggests the wrong path.
std::string uinputOpenError(const std::string& path, int errnum) {
  std::string text = "cannot open " + cli::shown(path) + ": " + std::strerror(errnum);
  const std::string access =
      std::string("the udev rule ") + kRule + " gives group " + kGroup +
      " access to it (install it in /etc/udev/rules.d, then: sudo usermod -aG " + kGroup +
      " $USER, and log in again; see FIXTIPS.DOC)";
  if (errnum == ENOENT || errnum == ENODEV || errnum == ENXIO)
    return text + ": load the kernel's uinput module (sudo modprobe uinput); " + access;
  if (errnum == EACCES || errnum == EPERM || errnum == EROFS)
    return text + ": " + access +
           "; the kernel's uinput module must be loaded (sudo modprobe uinput)";
  return text + ": it should be the kernel's uinput device (module uinput); " + access;
}

std::unique_ptr<UinputSink> UinputSink::create(const libevdev* description, const std::string& path,
                                               std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = uinputOpenError(path, errno);
    return nullptr;
  }
  libevdev_uinput* device = nullptr;
  // libevdev returns a negative errno value, hence -status below. It does not take over a
  // descriptor it is given, so fd is closed here on failure and by the destructor otherwise.
  if (const int status = libevdev_uinput_create_from_device(description, fd, &device); status < 0) {
    error =
        "cannot create the glove's device through " + cli::shown(path) + ": " +
        std::strerror(-status) +
        (-status == ENOTTY || -status == EINVAL
             ? std::string(" (it is not the kernel's uinput device: load module uinput, or set ") +
                   kUinputVariable + " to it)"
             : std::string());
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<UinputSink>(new UinputSink(fd, device));
}

UinputSink::~UinputSink() {
  // Destroyed first, because removing the device still needs the open descriptor.
  libevdev_uinput_destroy(device_);
  ::close(fd_);
}

bool UinputSink::write(unsigned type, unsigned code, int value) {
  const int status = libevdev_uinput_write_event(device_, type, code, value);
  if (status == 0) return true;
  // Kept in the object so that error() can return it after the failed call.
  error_ = std::string("cannot send an event to the glove's device: ") + std::strerror(-status);
  return false;
}

std::string UinputSink::devnode() const {
  const char* node = libevdev_uinput_get_devnode(device_);
  // A std::string must not be built from a null pointer.
  return node == nullptr ? std::string() : std::string(node);
}

}  // namespace uinput
