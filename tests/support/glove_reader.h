// A reader of the glove's line protocol for tests, straight on a bus at a port's
// base address: the byte read and the command as a program sends them, with no
// waits (the virtual glove needs none). Its pieces also send what no program
// does: any command, or one cut off after a number of bits.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "devices/parallel_port.h"
#include "devices/virtual_glove.h"
#include "machine/bus.h"

namespace testpc {

class GloveReader {
 public:
  using Command = std::array<std::uint8_t, devices::VirtualGlove::kCommandBytes>;

  static constexpr std::uint8_t kC0L0 = 0;
  static constexpr std::uint8_t kC1L0 = devices::VirtualGlove::kClockBit;
  static constexpr std::uint8_t kC0L1 = devices::VirtualGlove::kLatchBit;
  static constexpr std::uint8_t kC1L1 = kC1L0 | kC0L1;

  GloveReader(machine::Bus& bus, std::uint16_t base) : bus_(bus), base_(base) {}

  // The clock and latch lines (the data register), and the glove's data line.
  void lines(std::uint8_t state) { bus_.write(base_, state); }
  int dataLine();

  std::uint8_t readByte();
  std::vector<std::uint8_t> readBytes(int count);
  // The header test and, when it passes, the packet's eight bytes.
  bool readPacket(devices::Packet& packet);

  // Latch pulse, four clock pulses, then the latch high with the clock high.
  void sendLeadIn();
  // The first count bits of a command on the latch line, most significant bit of
  // its first byte first, one clock pulse each.
  void sendBits(const Command& command, int count);
  // Lead-in, all 56 bits, and the lines left at C1L0, as the program sends it.
  void sendCommand(const Command& command);
  void sendHighResolutionCommand() { sendCommand(devices::VirtualGlove::kHighResolutionCommand); }

 private:
  machine::Bus& bus_;
  std::uint16_t base_;
};

}  // namespace testpc
