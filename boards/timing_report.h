// What a virtual glove that keeps time missed, told on standard error from the
// foreground: each report() (a hook of the host, at the program's key tests and
// reads) says, at most once a second, how many timing violations came since the
// last report, and the latest of them. The tick only counts; this prints.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "devices/clock.h"
#include "devices/virtual_glove.h"

namespace boards {

class TimingReport {
 public:
  static constexpr std::int64_t kPeriodNs = devices::kNsPerSecond;

  TimingReport(const devices::VirtualGlove& glove, devices::Clock& clock, std::ostream& out);

  void report();

 private:
  const devices::VirtualGlove& glove_;
  devices::Clock& clock_;
  std::ostream& out_;
  std::int64_t lastReport_;
  std::uint32_t reported_ = 0;
};

}  // namespace boards
