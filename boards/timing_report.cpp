// The report of a virtual glove's timing violations.
#include "boards/timing_report.h"

#include <cstdio>
#include <ostream>
#include <string>

namespace boards {

namespace {

// "%.3g" keeps three significant digits, so 4200 ns reads "4.2 us".
std::string microseconds(std::int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g us", static_cast<double>(ns) / 1000.0);
  return text;
}

}  // namespace

TimingReport::TimingReport(const devices::VirtualGlove& glove, devices::Clock& clock,
                           std::ostream& out)
    : glove_(glove), clock_(clock), out_(out), lastReport_(clock.now()) {}

void TimingReport::report() {
  const std::int64_t now = clock_.now();
  // Returning here leaves both reported_ and lastReport_ alone, so violations inside the period
  // are carried into the next line, not lost.
  if (now - lastReport_ < kPeriodNs) return;
  const std::uint32_t total = glove_.timingViolations();
  // lastReport_ does not move on when nothing new has come, so the span printed can be much longer
  // than the period: a first violation after ten quiet seconds is told as "in the last 10.0 s".
  if (total == reported_) return;
  const devices::VirtualGlove::ViolationSeen last = glove_.lastViolation();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s",
                static_cast<double>(now - lastReport_) / devices::kNsPerSecond);
  out_ << "glove-sim: virtual glove: " << total - reported_ << " timing violations in the last "
       << seconds << " (" << total << " in all); the latest: " << devices::VirtualGlove::violationText(last.kind) << " took "
       << microseconds(last.measuredNs) << ", the glove needs " << microseconds(last.neededNs)
       << std::endl;
  reported_ = total;
  lastReport_ = now;
}

}  // namespace boards
