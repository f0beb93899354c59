// The 8254 channel 0's command and count decoding; the model is in the header.
#include "machine/interval_timer.h"

#include "machine/unmodelled.h"

namespace machine {

namespace {

constexpr const char* kChip = "the interval timer";

// The counting modes by their number (bits 3-1 of a command) that are not modelled.
constexpr const char* kUnmodelledModes[8] = {
    nullptr,
    "mode 1 (hardware retriggerable one-shot)",
    nullptr,
    nullptr,
    "mode 4 (software triggered strobe)",
    "mode 5 (hardware triggered strobe)",
    nullptr,
    nullptr,
};

// Channels 1 and 2 are wired to nothing on this PC.
constexpr const char* kOtherChannels[2] = {
    "channel 1 (memory refresh)",
    "channel 2 (the speaker)",
};

}  // namespace

std::uint8_t IntervalTimer::read(std::uint16_t port) {
  // Reading the command port is a no-operation on the 8254: the data lines float.
  if (port == kCommand) return Bus::kOpenBus;
  unmodelledRead(kChip, port, "reading a count back");
}

void IntervalTimer::write(std::uint16_t port, std::uint8_t value) {
  if (port == kCommand) {
    command(value);
    return;
  }
  if (port != kData0) unmodelled(kChip, port, value, kOtherChannels[port - kData0 - 1]);
  switch (access_) {
    case kAccessLow:
      load(value);
      return;
    case kAccessHigh:
      load(std::uint32_t{value} << 8);
      return;
    default:
      if (!expectHigh_) {
        low_ = value;
        expectHigh_ = true;
        // Mode 0 stops counting at the first byte of a new count.
        if (mode_ == Mode::kTerminalCount && counting_) {
          counting_ = false;
          tell(Schedule::Kind::kStopped, 0);
        }
        return;
      }
      expectHigh_ = false;
      load((std::uint32_t{value} << 8) | low_);
      return;
  }
}

void IntervalTimer::command(std::uint8_t value) {
  lastCommand_ = value;
  const std::uint8_t channel = value & kChannelMask;
  if (channel == kReadBack) unmodelled(kChip, kCommand, value, "the read-back command");
  if (channel != kChannel0) unmodelled(kChip, kCommand, value, kOtherChannels[(channel >> 6) - 1]);
  const std::uint8_t access = value & kAccessMask;
  if (access == kAccessLatch) return;  // latching leaves the programming alone
  if (value & kBcdBit) unmodelled(kChip, kCommand, value, "BCD counting");
  const std::uint8_t mode = (value & kModeMask) >> 1;
  if (const char* missing = kUnmodelledModes[mode]) unmodelled(kChip, kCommand, value, missing);
  mode_ = (mode & 3) == 0   ? Mode::kTerminalCount
          : (mode & 3) == 2 ? Mode::kRateGenerator
                            : Mode::kSquareWave;  // 6 and 7 are 2 and 3
  access_ = access;
  expectHigh_ = false;  // a command restarts the byte sequence
  counting_ = false;
  tell(Schedule::Kind::kStopped, 0);
}

void IntervalTimer::load(std::uint32_t raw) {
  count_ = raw == 0 ? kPowerOnCount : raw;
  reloads_ = reloads_ + 1;
  Schedule::Kind kind = Schedule::Kind::kPeriodic;
  if (mode_ == Mode::kTerminalCount) {
    kind = Schedule::Kind::kOnce;
  } else if (counting_) {
    kind = Schedule::Kind::kNextPeriod;
  }
  counting_ = true;
  tell(kind, count_);
}

void IntervalTimer::tell(Schedule::Kind kind, std::uint32_t count) {
  if (output_) output_->scheduled(Schedule{kind, count});
}

}  // namespace machine
