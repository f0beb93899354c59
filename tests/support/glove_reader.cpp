/*
 * Drives the clock and latch lines by writes to the base port and samples the data line at the
 * port after it. Packets are built from readByte, commands from sendLeadIn followed by sendBits.
 */
#include "support/glove_reader.h"

namespace testpc {

int GloveReader::dataLine() {
  const std::uint8_t status = bus_.read(static_cast<std::uint16_t>(base_ + 1));
  return (status & devices::VirtualGlove::kDataLineBit) ? 1 : 0;
}

std::uint8_t GloveReader::readByte() {
  lines(kC1L0);
  lines(kC1L1);
  lines(kC1L0);
  std::uint8_t value = 0;
  for (int i = 0; i < 8; ++i) {
    // Each bit is sampled before its clock pulse; the first one read ends up as bit 7.
    value = static_cast<std::uint8_t>((value << 1) | dataLine());
    lines(kC0L0);
    lines(kC1L0);
  }
  return value;
}

std::vector<std::uint8_t> GloveReader::readBytes(int count) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(readByte());
  return bytes;
}

bool GloveReader::readPacket(devices::Packet& packet) {
  // On a wrong header only this one byte has been read and packet is left untouched.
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

void GloveReader::sendLeadIn() {
  lines(kC1L0);
  lines(kC1L1);
  for (int i = 0; i < devices::VirtualGlove::kLeadInPulses; ++i) {
    lines(kC1L0);
    lines(kC0L0);
  }
  lines(kC1L0);
  lines(kC1L0);
  lines(kC1L1);
}

void GloveReader::sendBits(const Command& command, int count) {
  for (int i = 0; i < count; ++i) {
    // Bit 10, for example, is command[1] shifted right by 5.
    const bool one = (command[i / 8] >> (7 - i % 8)) & 1;
    lines(one ? kC1L1 : kC1L0);
    // The latch keeps the bit's value while the clock goes low and high again.
    lines(one ? kC0L1 : kC0L0);
    lines(one ? kC1L1 : kC1L0);
  }
}

void GloveReader::sendCommand(const Command& command) {
  sendLeadIn();
  sendBits(command, devices::VirtualGlove::kCommandBits);
  lines(kC1L0);
}

}  // namespace testpc
