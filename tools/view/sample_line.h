// The program's sample line: six signed bytes, each right-aligned in a field of 8
// characters (fingers, rotation, X, Y, Z, keys), 48 characters in all. Any other
// line on the program's output is a message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace view {

struct Sample {
  std::int8_t fingers = 0;
  std::int8_t rotation = 0;
  std::int8_t x = 0;
  std::int8_t y = 0;
  std::int8_t z = 0;
  std::int8_t keys = 0;
};

inline constexpr std::size_t kFieldWidth = 8;
inline constexpr std::size_t kSampleLineLength = 6 * kFieldWidth;

// The sample a line holds, or nothing when the line is a message. A trailing
// carriage return (a file saved with DOS line ends) is not part of the line.
std::optional<Sample> parseSampleLine(std::string_view line);

// The four finger bends of a fingers byte, 0 (straight) to 3, in the order of the
// bit pairs 7-6, 5-4, 3-2 and 1-0, decoded as the program decodes them.
std::array<int, 4> fingerBends(std::int8_t fingers);

}  // namespace view
