// Packets for tests that queue them on a glove or compare what a reader got.
#pragma once

#include <array>
#include <cstdint>

#include "devices/virtual_glove.h"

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

// The six data bytes of a packet, for comparing with a motion's packets (which
// leave the trailing bytes alone).
inline std::array<std::uint8_t, 6> dataOf(const devices::Packet& p) {
  return {p.x, p.y, p.z, p.rotation, p.fingers, p.keys};
}

}  // namespace testpc
