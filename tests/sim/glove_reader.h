// A small reader of the glove's line protocol for these tests, straight on a bus:
// the byte read and the high-resolution command as a program sends them, with no
// waits (the virtual glove needs none).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "devices/parallel_port.h"
#include "devices/virtual_glove.h"
#include "machine/bus.h"

namespace simtest {

class GloveReader {
 public:
  static constexpr std::uint8_t kC0L0 = 0;
  static constexpr std::uint8_t kC1L0 = devices::ParallelPort::kClockBit;
  static constexpr std::uint8_t kC0L1 = devices::ParallelPort::kLatchBit;
  static constexpr std::uint8_t kC1L1 = kC1L0 | kC0L1;

  GloveReader(machine::Bus& bus, std::uint16_t base) : bus_(bus), base_(base) {}

  std::uint8_t readByte() {
    lines(kC1L0);
    lines(kC1L1);
    lines(kC1L0);
    std::uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
      value = static_cast<std::uint8_t>((value << 1) | dataLine());
      lines(kC0L0);
      lines(kC1L0);
    }
    return value;
  }

  // The header test and, when it passes, the packet's eight bytes.
  bool readPacket(devices::Packet& packet) {
    if (readByte() != devices::VirtualGlove::kHeader) return false;
    packet.x = readByte();
    packet.y = readByte();
    packet.z = readByte();
    packet.rotation = readByte();
    packet.fingers = readByte();
    packet.keys = readByte();
    packet.trailing0 = readByte();
    packet.trailing1 = readByte();
    return true;
  }

  // Lead-in, then the 56 command bits on the latch line, one clock pulse each.
  void sendHighResolutionCommand() {
    lines(kC1L0);
    lines(kC1L1);
    for (int i = 0; i < 4; ++i) {
      lines(kC1L0);
      lines(kC0L0);
    }
    lines(kC1L0);
    lines(kC1L0);
    lines(kC1L1);
    for (const std::uint8_t byte : devices::VirtualGlove::kHighResolutionCommand) {
      for (int bit = 7; bit >= 0; --bit) {
        const bool one = (byte >> bit) & 1;
        lines(one ? kC1L1 : kC1L0);
        lines(one ? kC0L1 : kC0L0);
        lines(one ? kC1L1 : kC1L0);
      }
    }
    lines(kC1L0);
  }

  void lines(std::uint8_t state) { bus_.write(base_, state); }
  int dataLine() {
    return (bus_.read(static_cast<std::uint16_t>(base_ + 1)) & devices::ParallelPort::kSelectBit)
               ? 1
               : 0;
  }

 private:
  machine::Bus& bus_;
  std::uint16_t base_;
};

// The six data bytes of a packet, for comparing with a motion's packets.
inline std::array<std::uint8_t, 6> dataOf(const devices::Packet& p) {
  return {p.x, p.y, p.z, p.rotation, p.fingers, p.keys};
}

inline devices::Packet packet(std::uint8_t x, std::uint8_t y, std::uint8_t z, std::uint8_t rotation,
                              std::uint8_t fingers, std::uint8_t keys) {
  devices::Packet p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.rotation = rotation;
  p.fingers = fingers;
  p.keys = keys;
  return p;
}

}  // namespace simtest
