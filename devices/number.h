// Whole numbers as text, the one way the devices' files and the boards' set-up
// read them: every character a digit of the base (no sign, no blanks), and the
// value within a range. Text of any length is safe: a huge number is too large,
// leading zeros are only zeros.
#pragma once

#include <cstdint>
#include <string_view>

namespace devices {

enum class NumberFault { kNone, kNotNumber, kTooLarge };

struct ParsedNumber {
  NumberFault fault = NumberFault::kNotNumber;
  std::uint64_t value = 0;  // with kNone
  bool ok() const { return fault == NumberFault::kNone; }
};

// The digits of base (10 or 16) that make up all of text, as a number of at most max.
ParsedNumber parseNumber(std::string_view text, int base, std::uint64_t max);

// Decimal, or hex after 0x or 0X ("0x" alone is no number).
ParsedNumber parseDecimalOrHex(std::string_view text, std::uint64_t max);

// Not empty, and digits of base only, whatever their value.
bool allDigits(std::string_view text, int base = 10);

}  // namespace devices
