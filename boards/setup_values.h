// What the set-ups of both boards share in reading their environment variables:
// the look-up, a value shown in a message, and a port's data-register address
// written in hex, with the overlaps it must avoid. Each board words its own hints
// and keeps its own extra rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/parallel_registers.h"
#include "machine/bus.h"

namespace boards {

// Looks a variable up: its value, or null when it is not set (std::getenv does).
using Getenv = std::function<const char*(const char*)>;

// One set-up variable of a board: its name, how its value is read into the
// board's set-up, and what --help says of it. Each board lists its variables in
// one table, so the help cannot drift from what is read.
template <typename Setup>
struct SetUpVariable {
  const char* name;
  void (*read)(const std::string& value, Setup& setup);
  const char* defaultText;  // "0x378", "the built-in demo"
  const char* meaning;      // what it sets and the values it takes, one paragraph
  const char* example;      // a value, as in NAME=value
};

// One variable's entry in --help: its name and default, its meaning wrapped to
// the terminal's usual width, and an example.
std::string variableHelp(const char* name, const char* defaultText, const char* meaning,
                         const char* example);

// What a table says of one variable, without how it is read: for the man pages
// made from the table (boards/man_page.h).
struct VariableText {
  const char* name;
  const char* defaultText;
  const char* meaning;
  const char* example;
};

template <typename Setup, std::size_t N>
std::vector<VariableText> variableTexts(const std::array<SetUpVariable<Setup>, N>& table) {
  std::vector<VariableText> texts;
  for (const SetUpVariable<Setup>& v : table)
    texts.push_back({v.name, v.defaultText, v.meaning, v.example});
  return texts;
}

// The help of every variable of the table, in its order.
template <typename Setup, std::size_t N>
std::string variablesHelp(const std::array<SetUpVariable<Setup>, N>& table) {
  std::string text;
  for (const SetUpVariable<Setup>& variable : table)
    text += variableHelp(variable.name, variable.defaultText, variable.meaning, variable.example);
  return text;
}

// Reads every variable of the table that is set; one unset or empty keeps its
// default.
template <typename Setup, std::size_t N>
void readVariables(const std::array<SetUpVariable<Setup>, N>& table, const Getenv& getenv,
                   Setup& setup) {
  for (const SetUpVariable<Setup>& variable : table) {
    const char* value = getenv(variable.name);
    if (value && *value) variable.read(value, setup);
  }
}

// How much of a value a message repeats (cli::shown): room for a few long paths.
inline constexpr std::size_t kValueShown = 256;

// One line of a set-up's errors: VARIABLE='value': what.
std::string problem(const char* variable, const std::string& value, const std::string& what);

// "0x378"
std::string hex(unsigned value);

// Whether text is lowerCase, letters compared without regard to case.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase);

// --- Port addresses ----------------------------------------------------------

// The highest base whose three registers still lie at or below 0xFFFF.
inline constexpr unsigned kLastPortBase = 0xFFFF - (devices::parallel::kRegisterCount - 1u);

// The registers of the port at base, named what.
machine::PortRange portRegisters(std::uint16_t base, const char* what = "the parallel port");

// "0x378-0x37A": the registers of the port at base.
std::string registersText(std::uint16_t base);

// "its registers 0x1E-0x20 overlap the interrupt controller at 0x20-0x21"
std::string overlapText(std::uint16_t base, const machine::PortRange& range);

// --- glove.ini's HexAlternatePort ------------------------------------------------

// The address the program makes of that value: a C number of any base, its low
// 16 bits; 0x3BC (the program's default) when glove.ini does not set it.
std::uint16_t alternatePortOf(const std::optional<std::string>& setting);

// When the port HexAlternatePort names would lie on one of the PC's own chips,
// where the program's probe would drive the chip as if it were a parallel port:
// one line naming the setting, the chip and what to set, and why the store reads
// the file otherwise than it looks when it does (storeReason, the store's own
// words: boards/alternate_port.h). Empty otherwise.
std::string chipAlternatePortProblem(const std::optional<std::string>& setting,
                                     const std::string& storeReason = "");

enum class AddressFault {
  kNone,
  kNotAddress,    // not 0x followed by hex digits
  kDecimal,       // decimal digits alone: hex without its 0x, or a decimal address
  kZero,          // 0x0, 0x0000
  kTooHigh,       // above kLastPortBase (saturated, however many digits)
  kOverlapsChip,  // over one of the machine's own chips, named in chip
};

struct PortAddress {
  AddressFault fault = AddressFault::kNone;
  std::uint16_t base = 0;   // with kNone and kOverlapsChip
  machine::PortRange chip;  // with kOverlapsChip
  bool ok() const { return fault == AddressFault::kNone; }
};

// Reads a data-register address written in hex with 0x ("0x378", "0x3bc"), and
// refuses one whose registers would fall on one of the machine's own chips.
PortAddress parsePortAddress(const std::string& text);

// What is wrong with the address, in the words both boards use, for kZero,
// kTooHigh and kOverlapsChip. Empty for kNotAddress and kDecimal, which each
// board words itself, and for kNone.
std::string addressFaultText(const PortAddress& address);

}  // namespace boards
