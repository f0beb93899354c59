#include "devices/unplug_schedule.h"

namespace devices {

UnplugSchedule::UnplugSchedule(ParallelPeripheral& peripheral, Clock& clock, std::int64_t unplugAt,
                               std::int64_t replugAt)
    : peripheral_(peripheral), clock_(clock), unplugAt_(unplugAt), replugAt_(replugAt) {}

bool UnplugSchedule::follow() {
  if (phase_ == Phase::kReplugged) return true;
  const std::int64_t now = clock_.now();
  if (now >= replugAt_) {
    // Also when no access fell inside the window: the cable was out all the same,
    // so the peripheral comes back from a power-up.
    if (phase_ == Phase::kBefore) ++unplugs_;
    phase_ = Phase::kReplugged;
    if (portConnected_) {
      peripheral_.connected(data_);
      ++powerUps_;
    }
    return true;
  }
  if (now >= unplugAt_ && phase_ == Phase::kBefore) {
    phase_ = Phase::kUnplugged;
    ++unplugs_;
  }
  return phase_ == Phase::kBefore;
}

void UnplugSchedule::connected(std::uint8_t data) {
  data_ = data;
  portConnected_ = false;  // the power-up is this one, not one of follow()'s
  const bool on = follow();
  portConnected_ = true;
  if (on) {
    peripheral_.connected(data);
    ++powerUps_;
  }
}

void UnplugSchedule::dataWritten(std::uint8_t data) {
  data_ = data;
  if (follow()) peripheral_.dataWritten(data);
}

std::uint8_t UnplugSchedule::statusRegister() {
  // Cut off, the inputs float high.
  return follow() ? peripheral_.statusRegister() : statusRegisterOf(StatusPins{});
}

}  // namespace devices
