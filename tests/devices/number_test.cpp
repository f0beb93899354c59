// Whole numbers read from text: the digits, the range, and text of any length.
#include "devices/number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using devices::NumberFault;

// Checks the parsing of whole numbers by base and largest allowed value, then the helpers that
// choose the base by prefix and test for digits. A wrong character outranks size: forty nines are
// too large, but the same nines followed by x are not a number. Signs, spaces and empty text are
// refused as well.
TEST(Number, DigitsOfTheBaseWithinTheRange) {
  struct Row {
    std::string text;
    int base;
    std::uint64_t max;
    NumberFault fault;
    // Only a filler in the failing rows, since the value is compared only when no fault is
    // expected.
    std::uint64_t value;
  };
  const Row rows[] = {
      {"255", 10, 255, NumberFault::kNone, 255},
      {"256", 10, 255, NumberFault::kTooLarge, 0},
      {"0", 10, 0, NumberFault::kNone, 0},
      {"FfFd", 16, 0xFFFD, NumberFault::kNone, 0xFFFD},
      {"FFFE", 16, 0xFFFD, NumberFault::kTooLarge, 0},
      {"1F", 10, 1000, NumberFault::kNotNumber, 0},  // a hex digit in decimal
      {std::string(40, '0') + "12", 10, 12, NumberFault::kNone, 12},
      {std::string(40, '9'), 10, 12, NumberFault::kTooLarge, 0},  // beyond 64 bits too
      {std::string(40, '9') + "x", 10, 12, NumberFault::kNotNumber, 0},
      {"", 10, 5, NumberFault::kNotNumber, 0},
      {"-1", 10, 5, NumberFault::kNotNumber, 0},
      {"+1", 10, 5, NumberFault::kNotNumber, 0},
      {" 1", 10, 5, NumberFault::kNotNumber, 0},
      {"1 ", 10, 5, NumberFault::kNotNumber, 0},
  };
  for (const Row& row : rows) {
    // Long texts are cut to twelve characters, so the two rows of forty nines show the same label.
    SCOPED_TRACE(::testing::Message() << '\'' << row.text.substr(0, 12) << "' base " << row.base);
    const devices::ParsedNumber n = devices::parseNumber(row.text, row.base, row.max);
    EXPECT_EQ(n.fault, row.fault);
    if (row.fault == NumberFault::kNone) {
      EXPECT_EQ(n.value, row.value);
    }
  }
}

TEST(Number, DecimalOrHexAfter0x) {
  EXPECT_EQ(devices::parseDecimalOrHex("0x1f", 255).value, 0x1Fu);
  EXPECT_EQ(devices::parseDecimalOrHex("0X1F", 255).value, 0x1Fu);
  EXPECT_EQ(devices::parseDecimalOrHex("010", 255).value, 10u);  // leading zero: decimal
  EXPECT_EQ(devices::parseDecimalOrHex("0x", 255).fault, NumberFault::kNotNumber);
  // 0x100 is 256, one past the limit.
  EXPECT_EQ(devices::parseDecimalOrHex("0x100", 255).fault, NumberFault::kTooLarge);
  EXPECT_EQ(devices::parseDecimalOrHex("00x1", 255).fault, NumberFault::kNotNumber);
  EXPECT_TRUE(devices::allDigits(std::string(100, '7')));
  // Empty text holds no wrong character, yet it does not count as digits.
  EXPECT_FALSE(devices::allDigits(""));
  EXPECT_FALSE(devices::allDigits("12a"));
}

}  // namespace
