// Channel 0 of the 8253/8254 programmable interval timer, as far as a PC program
// drives it. Command port 0x43: bits 7-6 select the channel, bits 5-4 the access
// mode (0 = latch the count, 1 = low byte only, 2 = high byte only, 3 = low byte
// then high byte), bits 3-1 the counting mode, bit 0 BCD. Data port 0x40: the
// count; a count of 0 means 65536. The input clock is 1193182 Hz, so the output
// period is count / 1193182 s. Every counting mode is taken as periodic (modes 2
// and 3 are what a PC uses), and a new count starts a new period at once, as it
// does after a command.
#pragma once

#include <cstdint>

#include "machine/bus.h"

namespace machine {

class IntervalTimer final : public IoDevice {
 public:
  static constexpr std::uint16_t kData0 = 0x40;
  static constexpr std::uint16_t kCommand = 0x43;
  static constexpr std::uint32_t kInputHz = 1193182;
  static constexpr std::uint32_t kPowerOnCount = 65536;

  // Told when channel 0 has been given a new count (1 .. 65536).
  class Output {
   public:
    virtual ~Output() = default;
    virtual void reloaded(std::uint32_t count) = 0;
  };

  void connect(Output* output) { output_ = output; }

  std::uint8_t read(std::uint16_t port) override;
  void write(std::uint16_t port, std::uint8_t value) override;

  std::uint32_t count() const { return count_; }
  std::uint8_t lastCommand() const { return lastCommand_; }
  std::uint32_t reloads() const { return reloads_; }

  // Output period of a count, in nanoseconds.
  static constexpr std::uint64_t periodNs(std::uint32_t count) {
    return std::uint64_t{count} * 1'000'000'000ull / kInputHz;
  }

 private:
  static constexpr std::uint8_t kChannelMask = 0xC0;
  static constexpr std::uint8_t kChannel0 = 0x00;
  static constexpr std::uint8_t kAccessMask = 0x30;
  static constexpr std::uint8_t kAccessLatch = 0x00;
  static constexpr std::uint8_t kAccessLow = 0x10;
  static constexpr std::uint8_t kAccessHigh = 0x20;
  static constexpr std::uint8_t kAccessLowHigh = 0x30;

  void load(std::uint32_t raw);

  Output* output_ = nullptr;
  volatile std::uint32_t count_ = kPowerOnCount;
  volatile std::uint32_t reloads_ = 0;
  volatile std::uint8_t lastCommand_ = 0;
  volatile std::uint8_t low_ = 0;
  volatile bool expectHigh_ = false;
  volatile std::uint8_t access_ = kAccessLowHigh;  // as the BIOS left it
};

}  // namespace machine
