#include "machine/interval_timer.h"

namespace machine {

std::uint8_t IntervalTimer::read(std::uint16_t) {
  // Counter latching is not modelled: nothing this PC runs reads the count back.
  return Bus::kOpenBus;
}

void IntervalTimer::write(std::uint16_t port, std::uint8_t value) {
  if (port == kCommand) {
    lastCommand_ = value;
    if ((value & kChannelMask) == 0) {  // channel 0
      lowHighAccess_ = (value & kAccessMask) == kAccessLowHigh;
      expectHigh_ = false;
    }
    return;
  }
  if (port != kData0) return;  // channels 1 and 2 drive nothing here
  if (lowHighAccess_ && !expectHigh_) {
    low_ = value;
    expectHigh_ = true;
    return;
  }
  const std::uint32_t raw = lowHighAccess_ ? (std::uint32_t{value} << 8) | low_ : value;
  expectHigh_ = false;
  count_ = raw == 0 ? kPowerOnCount : raw;
  reloads_ = reloads_ + 1;
  if (output_) output_->reloaded(count_);
}

}  // namespace machine
