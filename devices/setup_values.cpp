/*
 * Checks a port address given as text and words what is wrong with it for one-line messages.
 * parsePortAddress turns the text into a base or a fault, testing syntax, then size, then zero,
 * then overlap with the machine's own chips; addressFaultText later turns that result into words.
 * Address ranges here include both ends.
 */
#include "devices/setup_values.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "devices/number.h"
#include "machine/interrupt_controller.h"
#include "machine/interval_timer.h"

namespace devices {

namespace {

// What every port's registers must stay clear of, whichever board it is on.
constexpr std::array<AddressRange, 2> kMachineChips{{
    {machine::InterruptController::kCommand, machine::InterruptController::kMask,
     "the interrupt controller"},
    {machine::IntervalTimer::kData0, machine::IntervalTimer::kCommand, "the interval timer"},
}};

}  // namespace

std::string shown(const std::string& value) {
  std::string s;
  for (const char c : value.substr(0, kValueShown)) {
    s.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  if (value.size() > kValueShown) s += "...";
  return s;
}

std::string problem(const char* variable, const std::string& value, const std::string& what) {
  return std::string(variable) + "='" + shown(value) + "': " + what;
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Only text is folded, and only A-Z, so lowerCase must already be lower case. The size test comes
// first because std::equal takes no end for the second range.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
  return text.size() == lowerCase.size() &&
         std::equal(text.begin(), text.end(), lowerCase.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

AddressRange portRegisters(unsigned base, const char* what) {
  return {base, base + kPortRegisterCount - 1u, what};
}

std::string registersText(unsigned base) {
  const AddressRange r = portRegisters(base, "");
  return hex(r.first) + "-" + hex(r.last);
}

// Both ends count: with three registers, base 0x3E reaches 0x40 and overlaps a range 0x40-0x43,
// while 0x3D ends at 0x3F and is clear.
bool overlaps(unsigned base, const AddressRange& range) {
  return base <= range.last && range.first <= base + kPortRegisterCount - 1u;
}

std::string overlapText(unsigned base, const AddressRange& range) {
  return "its registers " + registersText(base) + " overlap " + range.what + " at " +
         hex(range.first) + "-" + hex(range.last);
}

PortAddress parsePortAddress(const std::string& text) {
  PortAddress result;
  // The size test wants at least one character after the prefix, so a bare "0x" never reaches
  // parseNumber.
  const bool hexForm = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const ParsedNumber address =
      hexForm ? parseNumber(std::string_view(text).substr(2), 16, kLastPortBase) : ParsedNumber{};
  if (address.fault == NumberFault::kNotNumber) {
    result.fault = allDigits(text) ? AddressFault::kDecimal : AddressFault::kNotAddress;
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
  // Set before the chip test because addressFaultText needs both base and chip to describe an
  // overlap.
  result.base = static_cast<std::uint16_t>(address.value);
  for (const AddressRange& chip : kMachineChips) {
    if (overlaps(result.base, chip)) {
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
      return "the port's three registers must lie at or below 0xFFFF (highest address " +
             hex(kLastPortBase) + ")";
    case AddressFault::kOverlapsChip:
      return overlapText(address.base, address.chip);
    // These give an empty string, so the caller has to word the two syntax faults itself.
    case AddressFault::kNone:
    case AddressFault::kNotAddress:
    case AddressFault::kDecimal:
      break;
  }
  return {};
}

}  // namespace devices
