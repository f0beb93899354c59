// A stand-in for the kernel behind one ppdev device: it records every request
// with the value passed in, answers the register reads from bytes a test sets,
// and can fail one kind of request with an errno value.
#pragma once

#include <linux/ppdev.h>
#include <sys/ioctl.h>  // the _IOR and _IOW that the request numbers expand to

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/ppdev_port.h"
#include "devices/ppdev_requests.h"

namespace ppdevtest {

struct Request {
  unsigned long request;
  int value;  // the byte or int passed in; kNone for a read or a request without one
  static constexpr int kNone = -1;
  friend bool operator==(const Request&, const Request&) = default;
};

// What a test sees of a channel, also once the port has destroyed it.
struct Kernel {
  std::vector<Request> requests;
  bool closed = false;
  std::uint8_t data = 0x00;
  std::uint8_t status = 0x7F;
  std::uint8_t control = 0x0C;
  unsigned long failing = 0;  // this request fails with failError
  int failError = 0;
  // Runs inside a failing request, as an interrupt that breaks in there would.
  std::function<void()> duringFailure;
};

class FakeChannel final : public devices::PpdevChannel {
 public:
  explicit FakeChannel(Kernel& kernel) : kernel_(kernel) {}
  ~FakeChannel() override { kernel_.closed = true; }
  void close() noexcept override { kernel_.closed = true; }

  int request(unsigned long request, void* argument) noexcept override {
    auto* byte = static_cast<unsigned char*>(argument);
    int value = Request::kNone;
    if (request == PPWDATA || request == PPWCONTROL) value = *byte;
    if (request == PPSETMODE || request == PPDATADIR) value = *static_cast<int*>(argument);
    kernel_.requests.push_back({request, value});
    if (kernel_.failing != 0 && request == kernel_.failing) {
      if (auto interrupt = std::exchange(kernel_.duringFailure, nullptr)) interrupt();
      return kernel_.failError;
    }
    switch (request) {
      case PPRDATA:
        *byte = kernel_.data;
        break;
      case PPWDATA:
        kernel_.data = *byte;
        break;
      case PPRSTATUS:
        *byte = kernel_.status;
        break;
      case PPRCONTROL:
        *byte = kernel_.control;
        break;
      case PPWCONTROL:
        kernel_.control = *byte;
        break;
      default:
        break;
    }
    return 0;
  }

 private:
  Kernel& kernel_;
};

inline std::unique_ptr<devices::PpdevChannel> channelTo(Kernel& kernel) {
  return std::make_unique<FakeChannel>(kernel);
}

inline std::string requestName(unsigned long request) {
  const char* name = devices::ppdevRequestName(request);
  return name ? name : "request " + std::to_string(request);
}

// The requests as text, e.g. "PPCLAIM PPSETMODE(0) PPWDATA(3)", for readable failures.
inline std::string transcript(const std::vector<Request>& requests) {
  std::string s;
  for (const Request& r : requests) {
    if (!s.empty()) s += ' ';
    s += requestName(r.request);
    if (r.value != Request::kNone) {
      s += '(';
      s += std::to_string(r.value);
      s += ')';
    }
  }
  return s;
}

}  // namespace ppdevtest
