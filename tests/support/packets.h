// Packets for tests that queue them on a glove or compare what a reader got,
// and the ways a test sees one: as the program holds it, as its sample line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "devices/packet.h"
#include "src/hardware.h"

namespace testpc {

// A packet with these six data bytes and both trailing bytes 0.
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

// A packet whose eight bytes, in wire order, count up from first (wrapping at 256).
inline devices::Packet packetOf(std::uint8_t first) {
  devices::Packet p;
  p.x = first;
  p.y = static_cast<std::uint8_t>(first + 1);
  p.z = static_cast<std::uint8_t>(first + 2);
  p.rotation = static_cast<std::uint8_t>(first + 3);
  p.fingers = static_cast<std::uint8_t>(first + 4);
  p.keys = static_cast<std::uint8_t>(first + 5);
  p.trailing0 = static_cast<std::uint8_t>(first + 6);
  p.trailing1 = static_cast<std::uint8_t>(first + 7);
  return p;
}

// The packet whose six bytes the program holds in its record, as its packet
// reader stored them (trailing bytes 0): the one place a test turns the
// program's GloveData into the glove's packet.
inline devices::Packet heldPacket(GloveData& record) {
  const unsigned char* bytes = record.getDataArea();
  return devices::Packet::of({bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]});
}

// The sample line the program prints for a packet: its six bytes as signed
// values, each right-aligned in 8 characters, fingers, rotation, X, Y, Z, keys.
inline std::string sampleLineOf(const devices::Packet& p) {
  using devices::signedValue;
  char text[64];
  std::snprintf(text, sizeof text, "%8d%8d%8d%8d%8d%8d", signedValue(p.fingers),
                signedValue(p.rotation), signedValue(p.x), signedValue(p.y), signedValue(p.z),
                signedValue(p.keys));
  return text;
}

}  // namespace testpc

namespace devices {

// How a failed expectation shows a packet: its eight bytes in hex, wire order.
inline void PrintTo(const Packet& p, std::ostream* out) {
  char text[48];
  std::snprintf(text, sizeof text, "{%02X %02X %02X %02X %02X %02X | %02X %02X}", p.x, p.y, p.z,
                p.rotation, p.fingers, p.keys, p.trailing0, p.trailing1);
  *out << text;
}

}  // namespace devices
