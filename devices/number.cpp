// Whole numbers as text, on std::from_chars.
#include "devices/number.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace devices {

ParsedNumber parseNumber(std::string_view text, int base, std::uint64_t max) {
  ParsedNumber result;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  // Unsigned, so from_chars takes no sign; it stops at the first non-digit.
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || stop != end) return result;  // also a digit after an overflow
  if (error == std::errc::result_out_of_range || value > max) {
    result.fault = NumberFault::kTooLarge;
    return result;
  }
  if (error != std::errc{}) return result;
  result.fault = NumberFault::kNone;
  result.value = value;
  return result;
}

ParsedNumber parseDecimalOrHex(std::string_view text, std::uint64_t max) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return parseNumber(text.substr(2), 16, max);
  }
  return parseNumber(text, 10, max);
}

bool allDigits(std::string_view text, int base) {
  return parseNumber(text, base, std::numeric_limits<std::uint64_t>::max()).fault !=
         NumberFault::kNotNumber;
}

}  // namespace devices
