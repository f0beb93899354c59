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
  constexpr std::uint8_t byte(int index) const { return this->*kWireOrder[index]; }
  constexpr void setByte(int index, std::uint8_t value) { this->*kWireOrder[index] = value; }

  friend bool operator==(const Packet&, const Packet&) = default;

 private:
  static const std::array<std::uint8_t Packet::*, kBytes> kWireOrder;
};

inline constexpr std::array<std::uint8_t Packet::*, Packet::kBytes> Packet::kWireOrder{
    &Packet::x,       &Packet::y,    &Packet::z,         &Packet::rotation,
    &Packet::fingers, &Packet::keys, &Packet::trailing0, &Packet::trailing1};

// A byte as the program shows it on its sample line: a signed 8-bit value.
constexpr int signedValue(std::uint8_t byte) {
  return static_cast<std::int8_t>(byte);
}
// The byte the program read for a value it showed (-128 to 127).
constexpr std::uint8_t byteOf(int shown) {
  return static_cast<std::uint8_t>(shown);
}

}  // namespace devices
