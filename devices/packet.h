// The glove's packet: the eight bytes it sends after the header 0xA0, of which a
// reader keeps the first six (X, Y, Z, rotation, fingers, keys) and drops the
// last two. The one type for those bytes wherever they are sent, played,
// recorded, traced or shown beside the program.
#pragma once

#include <array>
#include <cstdint>

namespace devices {

struct Packet {
  static constexpr int kBytes = 8;      // on the wire, after the header
  static constexpr int kDataBytes = 6;  // what a reader keeps

  std::uint8_t x = 0;
  std::uint8_t y = 0;
  std::uint8_t z = 0;
  std::uint8_t rotation = 0;
  std::uint8_t fingers = 0;
  std::uint8_t keys = 0;
  // Two bytes the reader drops; sent as they are set here.
  std::uint8_t trailing0 = 0;
  std::uint8_t trailing1 = 0;

  using Data = std::array<std::uint8_t, kDataBytes>;

  // The six bytes a reader keeps, in wire order; and a packet of them (both
  // trailing bytes 0).
  constexpr Data data() const { return {x, y, z, rotation, fingers, keys}; }
  static constexpr Packet of(const Data& d) { return {d[0], d[1], d[2], d[3], d[4], d[5]}; }

  // Byte index (0..7) in wire order.
  constexpr std::uint8_t byte(int index) const {
    switch (index) {
      case 0:
        return x;
      case 1:
        return y;
      case 2:
        return z;
      case 3:
        return rotation;
      case 4:
        return fingers;
      case 5:
        return keys;
      case 6:
        return trailing0;
      default:
        return trailing1;
    }
  }
  constexpr void setByte(int index, std::uint8_t value) {
    switch (index) {
      case 0:
        x = value;
        break;
      case 1:
        y = value;
        break;
      case 2:
        z = value;
        break;
      case 3:
        rotation = value;
        break;
      case 4:
        fingers = value;
        break;
      case 5:
        keys = value;
        break;
      case 6:
        trailing0 = value;
        break;
      default:
        trailing1 = value;
        break;
    }
  }

  friend bool operator==(const Packet&, const Packet&) = default;
};

// A byte as the program shows it on its sample line: a signed 8-bit value.
constexpr int signedValue(std::uint8_t byte) {
  return static_cast<std::int8_t>(byte);
}
// The byte the program read for a value it showed (-128 to 127).
constexpr std::uint8_t byteOf(int shown) {
  return static_cast<std::uint8_t>(shown);
}

}  // namespace devices
