// Channel 0 of the 8253/8254 programmable interval timer, whose output the board
// wires to IRQ 0. Command port 0x43: bits 7-6 the channel (3 = read-back), bits 5-4
// the access (0 = latch the count, 1 = low byte only, 2 = high byte only, 3 = low
// byte then high byte), bits 3-1 the mode, bit 0 BCD. Data port 0x40: the count; 0
// means 65536. The input clock is 1193182 Hz.
//
// Modes of channel 0, as the data sheet has them:
//   0 interrupt on terminal count: one rising edge, count clocks after the count
//     is written; then the output stays high until a new count or command. With
//     low-then-high access the first byte stops the count, the second starts it.
//   2 rate generator, 3 square wave (6 and 7 are the same): one rising edge every
//     count clocks. A count written while counting takes over at the end of the
//     current period.
// A command word stops the channel until its count is written. At power-on the
// BIOS has left mode 3, low-then-high access and count 65536 (18.2 Hz) running.
// Whatever is not modelled stops the program with the port, the value and what
// is missing: modes 1, 4 and 5, BCD counting, the read-back command, reading a
// count back, and channels 1 and 2, which drive nothing on this PC.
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

  enum class Mode : std::uint8_t { kTerminalCount = 0, kRateGenerator = 2, kSquareWave = 3 };

  // When the output's rising edges come, from now on.
  struct Schedule {
    enum class Kind : std::uint8_t {
      kStopped,    // none until a count is written
      kOnce,       // one, count clocks from now
      kPeriodic,   // one every count clocks, the first count clocks from now
      kNextPeriod  // one every count clocks, from the end of the current period
    };
    Kind kind;
    std::uint32_t count;  // 1 .. 65536; 0 when stopped
    friend bool operator==(const Schedule&, const Schedule&) = default;
  };

  // Told whenever the edges of output 0 change.
  class Output {
   public:
    virtual ~Output() = default;
    virtual void scheduled(const Schedule& schedule) = 0;
  };

  void connect(Output* output) { output_ = output; }

  std::uint8_t read(std::uint16_t port) override;
  void write(std::uint16_t port, std::uint8_t value) override;

  // The last count loaded, the mode, and whether the channel is counting.
  std::uint32_t count() const { return count_; }
  Mode mode() const { return mode_; }
  bool counting() const { return counting_; }
  std::uint8_t lastCommand() const { return lastCommand_; }
  std::uint32_t reloads() const { return reloads_; }

  // Output period of a count, in nanoseconds.
  static constexpr std::uint64_t periodNs(std::uint32_t count) {
    return std::uint64_t{count} * 1'000'000'000ull / kInputHz;
  }

 private:
  static constexpr std::uint8_t kChannelMask = 0xC0;
  static constexpr std::uint8_t kChannel0 = 0x00;
  static constexpr std::uint8_t kReadBack = 0xC0;
  static constexpr std::uint8_t kAccessMask = 0x30;
  static constexpr std::uint8_t kAccessLatch = 0x00;
  static constexpr std::uint8_t kAccessLow = 0x10;
  static constexpr std::uint8_t kAccessHigh = 0x20;
  static constexpr std::uint8_t kAccessLowHigh = 0x30;
  static constexpr std::uint8_t kModeMask = 0x0E;
  static constexpr std::uint8_t kBcdBit = 0x01;

  void command(std::uint8_t value);
  void load(std::uint32_t raw);
  void tell(Schedule::Kind kind, std::uint32_t count);

  Output* output_ = nullptr;
  volatile std::uint32_t count_ = kPowerOnCount;
  volatile Mode mode_ = Mode::kSquareWave;
  volatile bool counting_ = true;
  volatile std::uint32_t reloads_ = 0;
  volatile std::uint8_t lastCommand_ = 0;
  volatile std::uint8_t low_ = 0;
  volatile bool expectHigh_ = false;
  volatile std::uint8_t access_ = kAccessLowHigh;
};

}  // namespace machine
