// The three registers of a PC parallel port, at its base address and the two
// after it, and the bits of its data and status registers by their pin names.
// Every port here (the virtual one and the ppdev bridge) decodes these, and the
// boards' set-up keeps them clear of everything else on the bus. What a bit
// means to a peripheral is the peripheral's to say.
#pragma once

#include <cstdint>

namespace devices::parallel {

inline constexpr std::uint16_t kData = 0;     // base+0, read/write
inline constexpr std::uint16_t kStatus = 1;   // base+1, read only
inline constexpr std::uint16_t kControl = 2;  // base+2, read/write
inline constexpr std::uint16_t kRegisterCount = 3;

// Data register: bit n drives data line Dn, pin 2 + n.
inline constexpr std::uint8_t kD0 = 1u << 0;  // pin 2
inline constexpr std::uint8_t kD1 = 1u << 1;  // pin 3
inline constexpr std::uint8_t kD2 = 1u << 2;  // pin 4
inline constexpr std::uint8_t kD3 = 1u << 3;  // pin 5
inline constexpr std::uint8_t kD4 = 1u << 4;  // pin 6
inline constexpr std::uint8_t kD5 = 1u << 5;  // pin 7
inline constexpr std::uint8_t kD6 = 1u << 6;  // pin 8
inline constexpr std::uint8_t kD7 = 1u << 7;  // pin 9

// Status register: bits 0..2 are not wired; the others read input pins.
inline constexpr std::uint8_t kUnwiredBits = 0x07;
inline constexpr std::uint8_t kErrorBit = 1u << 3;     // nError, pin 15
inline constexpr std::uint8_t kSelectBit = 1u << 4;    // Select, pin 13
inline constexpr std::uint8_t kPaperOutBit = 1u << 5;  // PaperOut, pin 12
inline constexpr std::uint8_t kAckBit = 1u << 6;       // nAck, pin 10
inline constexpr std::uint8_t kBusyBit = 1u << 7;      // Busy, pin 11, inverted by the port

}  // namespace devices::parallel
