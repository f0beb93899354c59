#include "machine/interval_timer.h"

namespace machine {

std::uint8_t IntervalTimer::read(std::uint16_t) {
  // Counter latching is not modelled: nothing this PC runs reads the count back.
  return Bus::kOpenBus;
}

void IntervalTimer::write(std::uint16_t port, std::uint8_t value) {
  if (port == kCommand) {
    lastCommand_ = value;
    if ((value & kChannelMask) != kChannel0) return;  // channels 1, 2 and read-back
    const std::uint8_t access = value & kAccessMask;
    if (access == kAccessLatch) return;  // a latch command leaves the programming alone
    access_ = access;
    expectHigh_ = false;  // a command restarts the byte sequence
    return;
  }
  if (port != kData0) return;  // channels 1 and 2 drive nothing here
  switch (access_) {
    case kAccessLow:
      load(value);
      break;
    case kAccessHigh:
      load(std::uint32_t{value} << 8);
      break;
    default:
      if (!expectHigh_) {
        low_ = value;
        expectHigh_ = true;
        return;
      }
      expectHigh_ = false;
      load((std::uint32_t{value} << 8) | low_);
      break;
  }
}

void IntervalTimer::load(std::uint32_t raw) {
  count_ = raw == 0 ? kPowerOnCount : raw;
  reloads_ = reloads_ + 1;
  if (output_) output_->reloaded(count_);
}

}  // namespace machine
