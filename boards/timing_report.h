// What a virtual glove that keeps time missed, told on standard error from the
// foreground: a console that passes everything on to the one it wraps, and each
// time the program looks for a key (it does so while it searches and between
// samples), says at most once a second how many timing violations came since the
// last report, and the latest of them. The tick only counts; this prints.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "devices/clock.h"
#include "devices/virtual_glove.h"
#include "machine/console.h"

namespace boards {

class TimingReport final : public machine::ConsoleFilter {
 public:
  static constexpr std::int64_t kPeriodNs = devices::kNsPerSecond;

  TimingReport(std::unique_ptr<machine::Console> console, devices::Clock& clock, std::ostream& out);
  // The machine keeps its console longer than the glove and the clock, so going
  // away this touches neither.
  TimingReport(const TimingReport&) = delete;
  TimingReport& operator=(const TimingReport&) = delete;

  // The glove to watch; the report says nothing until it has one. The glove and
  // the clock are used only while the program looks for keys.
  void watch(const devices::VirtualGlove& glove) { glove_ = &glove; }

  bool keyWaiting() override;
  int readKey() override;

 private:
  void report();

  devices::Clock& clock_;
  std::ostream& out_;
  const devices::VirtualGlove* glove_ = nullptr;
  std::int64_t lastReport_;
  std::uint32_t reported_ = 0;
};

}  // namespace boards
