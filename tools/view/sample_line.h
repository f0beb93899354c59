// The program's sample line: six signed bytes, each right-aligned in a field of 8
// characters (fingers, rotation, X, Y, Z, keys), 48 characters in all. Any other
// line on the program's output is a message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "devices/packet.h"

namespace view {

inline constexpr std::size_t kFieldWidth = 8;
inline constexpr std::size_t kSampleLineLength = 6 * kFieldWidth;

// The packet whose six bytes a line shows, or nothing when the line is a message
// (the trailing bytes, which the program drops, are 0). A trailing carriage
// return (a file saved with DOS line ends) is not part of the line.
std::optional<devices::Packet> parseSampleLine(std::string_view line);

// The four finger bends of a fingers byte, 0 (straight) to 3, in the order of the
// bit pairs 7-6, 5-4, 3-2 and 1-0, decoded as the program decodes them.
std::array<int, 4> fingerBends(std::uint8_t fingers);

}  // namespace view
