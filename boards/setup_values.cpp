// The set-up values both boards read: looking them up, showing them, port addresses.
#include "boards/setup_values.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <istream>

#include "cli/options.h"
#include "devices/number.h"
#include "machine/machine.h"

namespace boards {

using devices::NumberFault;
using devices::ParsedNumber;

// Joins what onto the value as it is, so callers pass a phrase that reads on after a colon.
// cli::shown gets kValueShown to limit how much of a long value is repeated.
std::string problem(const char* variable, const std::string& value, const std::string& what) {
  return std::string(variable) + "='" + cli::shown(value, kValueShown) + "': " + what;
}

namespace {

// text's words in lines of at most 79 characters: the first led by lead, the
// rest by indent.
std::string wrapped(std::string_view lead, std::string_view indent, std::string_view text) {
  constexpr std::size_t kWidth = 79;
  std::string out;
  std::string line(lead);
  bool empty = true;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    // The 1 is the space that would join the word: a line of 70 characters takes a word of 8 (70 +
    // 1 + 8 = 79) but not one of 9. The first word on a line skips this test, so a word too long
    // for any line stands alone, uncut, instead of looping.
    if (!empty && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line = indent;
      empty = true;
    }
    if (!empty) line += ' ';
    line += word;
    empty = false;
    at = end + 1;
  }
  return out + line + "\n";
}

}  // namespace

std::string variableHelp(const char* name, const char* defaultText, const char* meaning,
                         const char* example) {
  constexpr std::string_view kIndent = "      ";
  // The lead ends in its own space because wrapped puts none before a line's first word. The
  // example is not wrapped, so NAME=value stays in one piece.
  return wrapped("  " + std::string(name) + " ", kIndent,
                 "(default: " + std::string(defaultText) + ")") +
         wrapped(kIndent, kIndent, meaning) + std::string(kIndent) + "example: " + name + "=" +
         example + "\n";
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
  // Only text is folded, and only A to Z, so lowerCase must already be in lower case. The size
  // test comes first because std::equal reads as many characters from lowerCase as text has.
  return text.size() == lowerCase.size() &&
         std::equal(text.begin(), text.end(), lowerCase.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

machine::PortRange portRegisters(std::uint16_t base, const char* what) {
  return {base, devices::parallel::kRegisterCount, what};
}

std::string registersText(std::uint16_t base) {
  const machine::PortRange r = portRegisters(base);
  return hex(r.first) + "-" + hex(r.last());
}

std::string overlapText(std::uint16_t base, const machine::PortRange& range) {
  return "its registers " + registersText(base) + " overlap " + range.name + " at " +
         hex(range.first) + "-" + hex(range.last());
}

std::uint16_t alternatePortOf(const std::optional<std::string>& setting) {
  // Base 0 lets the prefix choose: 0x3BC is hex, a leading 0 means octal, and 378 is decimal,
  // which gives 0x17A. Reading stops at the first character that does not fit, and the cast keeps
  // the low 16 bits, so 0x10378 becomes 0x378.
  const std::string text = setting.value_or("0x3BC");
  return static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 0));
}

std::string chipAlternatePortProblem(const std::optional<std::string>& setting,
                                     const std::string& storeReason) {
  const std::uint16_t base = alternatePortOf(setting);
  const machine::PortRange registers = portRegisters(base);
  for (const machine::PortRange& chip : machine::Machine::kChipPorts) {
    // The first chip in the order of kChipPorts that shares a register decides the message; later
    // ones are not named.
    if (!registers.overlaps(chip)) continue;
    return "glove.ini: [Parallel Port] HexAlternatePort=" + cli::shown(setting.value_or("")) +
           " names " + hex(base) + ": " + overlapText(base, chip) +
           ", where no parallel port can be, and the search for the glove would drive that "
           "chip; set HexAlternatePort to a parallel port's data-register address, for "
           "example 0x3BC, in ./glove.ini" +
           (storeReason.empty() ? std::string()
                                : " (the file does not read as it looks: " + storeReason + ")");
  }
  return {};
}

PortAddress parsePortAddress(const std::string& text) {
  PortAddress result;
  // At least one character must follow the prefix, so a bare 0x is not the hex form. Other text
  // takes a default ParsedNumber, which the code counts on to carry kNotNumber, so that 378 ends
  // as kDecimal and 3BC as kNotAddress.
  const bool hexForm = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const ParsedNumber address =
      hexForm ? devices::parseNumber(std::string_view(text).substr(2), 16, kLastPortBase)
              : ParsedNumber{};
  if (address.fault == NumberFault::kNotNumber) {
    result.fault = devices::allDigits(text) ? AddressFault::kDecimal : AddressFault::kNotAddress;
    return result;
  }
  if (address.fault == NumberFault::kTooLarge) {
    result.fault = AddressFault::kTooHigh;
    return result;
  }
  if (address.value == 0) {
    result.fault = AddressFault::kZero;
    return result;
  }
  // The cast loses nothing, since parseNumber was given kLastPortBase as its limit. The base is
  // stored before the chip test because addressFaultText prints it for kOverlapsChip.
  result.base = static_cast<std::uint16_t>(address.value);
  for (const machine::PortRange& chip : machine::Machine::kChipPorts) {
    if (portRegisters(result.base).overlaps(chip)) {
      result.fault = AddressFault::kOverlapsChip;
      result.chip = chip;
      return result;
    }
  }
  return result;
}

std::string addressFaultText(const PortAddress& address) {
  switch (address.fault) {
    case AddressFault::kZero:
      return "0 is no port address";
    case AddressFault::kTooHigh:
      // The limit follows kRegisterCount, but the word three is fixed text and must change with
      // it.
      return "the port's three registers must lie at or below 0xFFFF (highest address " +
             hex(kLastPortBase) + ")";
    case AddressFault::kOverlapsChip:
      return overlapText(address.base, address.chip);
    case AddressFault::kNone:
    case AddressFault::kNotAddress:
    case AddressFault::kDecimal:
      break;
  }
  return {};
}

}  // namespace boards
