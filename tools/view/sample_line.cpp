// Reads the six fields of a sample line; see sample_line.h.
#include "tools/view/sample_line.h"

#include "src/fingers.h"

namespace view {

namespace {

// One field: spaces, an optional minus sign, then digits to the field's end, the
// value -128 to 127 (what %8d of a signed byte gives, and nothing else).
std::optional<std::int8_t> parseField(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  if (i < field.size() && field[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == field.size()) return std::nullopt;
  // A byte has at most three digits; more (or a leading zero) is not %8d's output.
  if (field.size() - i > 3 || (field[i] == '0' && field.size() - i > 1)) return std::nullopt;
  int value = 0;
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return std::nullopt;
    value = value * 10 + (field[i] - '0');
  }
  if (negative) {
    if (value == 0) return std::nullopt;
    value = -value;
  }
  if (value < -128 || value > 127) return std::nullopt;
  return static_cast<std::int8_t>(value);
}

}  // namespace

std::optional<devices::Packet> parseSampleLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() != kSampleLineLength) return std::nullopt;
  std::array<std::uint8_t, 6> bytes{};
  for (std::size_t field = 0; field < bytes.size(); ++field) {
    const auto value = parseField(line.substr(field * kFieldWidth, kFieldWidth));
    if (!value) return std::nullopt;
    bytes[field] = devices::byteOf(*value);
  }
  // The line's order: fingers, rotation, X, Y, Z, keys.
  return devices::Packet::of({bytes[2], bytes[3], bytes[4], bytes[1], bytes[0], bytes[5]});
}

std::array<int, 4> fingerBends(std::uint8_t fingers) {
  Fingers decoded;
  decoded.updateFingerData(fingers);
  return {decoded.bend76, decoded.bend54, decoded.bend32, decoded.bend10};
}

}  // namespace view
