// What both boards' set-ups share: a port address read from hex, told apart by
// what is wrong with it (each board words that itself), and a value shown in a
// message.
#include "boards/setup_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using boards::AddressFault;
using boards::PortAddress;

TEST(PortAddress, EachFaultIsToldApartAndAGoodAddressGivesItsBase) {
  struct Row {
    std::string text;
    AddressFault fault;
    unsigned base;  // with kNone and kOverlapsChip
  };
  const Row rows[] = {
      {"0x378", AddressFault::kNone, 0x378},
      {"0X3bc", AddressFault::kNone, 0x3BC},
      {"0x0000000378", AddressFault::kNone, 0x378},  // leading zeros do not saturate
      {"0x1", AddressFault::kNone, 0x1},
      {"0x1D", AddressFault::kNone, 0x1D},  // just below the interrupt controller
      {"0x44", AddressFault::kNone, 0x44},  // just above the interval timer
      {"0xFFFD", AddressFault::kNone, 0xFFFD},
      {"888", AddressFault::kDecimal, 0},
      {"0", AddressFault::kDecimal, 0},
      {"", AddressFault::kNotAddress, 0},
      {"0x", AddressFault::kNotAddress, 0},
      {"x378", AddressFault::kNotAddress, 0},
      {"0x37G", AddressFault::kNotAddress, 0},
      {"0x378 ", AddressFault::kNotAddress, 0},
      {"-888", AddressFault::kNotAddress, 0},
      {"0x0", AddressFault::kZero, 0},
      {"0x000", AddressFault::kZero, 0},
      {"0xFFFE", AddressFault::kTooHigh, 0},
      {"0xFFFFFFFFFFFFFFFFFFFF0378", AddressFault::kTooHigh, 0},  // no wrap to 0x378
      {"0x1E", AddressFault::kOverlapsChip, 0x1E},
      {"0x21", AddressFault::kOverlapsChip, 0x21},
      {"0x3E", AddressFault::kOverlapsChip, 0x3E},
      {"0x43", AddressFault::kOverlapsChip, 0x43},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("'" + row.text + "'");
    const PortAddress a = boards::parsePortAddress(row.text);
    EXPECT_EQ(a.fault, row.fault);
    EXPECT_EQ(a.ok(), row.fault == AddressFault::kNone);
    if (row.fault == AddressFault::kNone || row.fault == AddressFault::kOverlapsChip) {
      EXPECT_EQ(a.base, row.base);
    }
  }
}

TEST(PortAddress, TheSharedWordingNamesTheChipAndTheHighestAddress) {
  EXPECT_EQ(boards::addressFaultText(boards::parsePortAddress("0x1F")),
            "its registers 0x1F-0x21 overlap the interrupt controller at 0x20-0x21");
  EXPECT_EQ(boards::addressFaultText(boards::parsePortAddress("0x42")),
            "its registers 0x42-0x44 overlap the interval timer at 0x40-0x43");
  EXPECT_EQ(boards::addressFaultText(boards::parsePortAddress("0x10000")),
            "the port's three registers must lie at or below 0xFFFF (highest address 0xFFFD)");
  EXPECT_EQ(boards::addressFaultText(boards::parsePortAddress("0x0")), "0 is no port address");
  // Those each board words itself.
  for (const char* text : {"0x378", "378", "lpt1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(boards::addressFaultText(boards::parsePortAddress(text)), "");
  }
}

// A variable's value in a message: escaped, so that no byte of it reaches the
// terminal raw, and cut so that one line stays readable.
TEST(Problem, TheValueIsEscapedAndCut) {
  EXPECT_EQ(boards::problem("GLOVE_PPDEV", "/dev/parport0", "busy"),
            "GLOVE_PPDEV='/dev/parport0': busy");
  EXPECT_EQ(boards::problem("GLOVE_SIM_RATE",
                            std::string("a\tb\nc\x7F") + "\xC3\xA9" + '\0' + "\x1B[2J", "bad"),
            "GLOVE_SIM_RATE='a\\x09b\\x0Ac\\x7F\\xC3\\xA9\\x00\\x1B[2J': bad");
  const std::string full(boards::kValueShown, 'x');
  EXPECT_EQ(boards::problem("V", full, "w"), "V='" + full + "': w");
  EXPECT_EQ(boards::problem("V", full + "yz", "w"), "V='" + full + "...': w");
}

}  // namespace

namespace {

// HexAlternatePort as the program reads it (any base, low 16 bits), and whether
// that port's registers would lie on the PC's own chips.
TEST(AlternatePort, OnlyAPortOverTheChipsIsAProblem) {
  struct Row {
    std::optional<std::string> setting;
    std::uint16_t address;
    const char* chip;  // named in the problem; null: no problem
  };
  const Row rows[] = {
      {std::nullopt, 0x3BC, nullptr},
      {"0x3BC", 0x3BC, nullptr},
      {"0x300", 0x300, nullptr},
      {"3BC", 3, nullptr},  // decimal 3 and the rest ignored, as the program does
      {"0x40", 0x40, "the interval timer"},
      {"0x10043", 0x43, "the interval timer"},
      {"0x1E", 0x1E, "the interrupt controller"},
      {"0x22", 0x22, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting.value_or("(none)"));
    EXPECT_EQ(boards::alternatePortOf(row.setting), row.address);
    const std::string problem = boards::chipAlternatePortProblem(row.setting);
    if (row.chip) {
      EXPECT_NE(problem.find(row.chip), std::string::npos) << problem;
      EXPECT_NE(problem.find("HexAlternatePort=" + *row.setting), std::string::npos) << problem;
    } else {
      EXPECT_EQ(problem, "");
    }
  }
}

}  // namespace
