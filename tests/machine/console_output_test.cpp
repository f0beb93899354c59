/*
 * Checks that a stream imbued with machine::decimalLocale() writes integers exactly as the classic
 * locale does. A table of forms is crossed with a table of values, and one helper writes each pair
 * under both locales, so the classic locale supplies the expected text. A second test holds a line
 * of six numbers to a literal string instead.
 */
#include <gtest/gtest.h>

#include <climits>
#include <iomanip>
#include <sstream>
#include <string>

#include "machine/console_output.h"

namespace {

// How a number is asked for: the stream's flags, width and fill.
struct Form {
  const char* name;
  std::ios_base::fmtflags flags;
  int width;
  char fill;
};

std::string shown(const std::locale& locale, const Form& form, long value, bool asInt) {
  std::ostringstream out;
  out.imbue(locale);
  // Replaces the whole flag set, the stream's default dec included, so a form can carry no base at
  // all.
  out.flags(form.flags);
  out.fill(form.fill);
  out << std::setw(form.width);
  // The type matters outside decimal: in hex, -1 as an int gives eight f's, as a 64-bit long
  // sixteen.
  if (asInt) {
    out << static_cast<int>(value);
  } else {
    out << value;
  }
  out << '|' << 7;  // the width is used once: the next number is not padded
  return out.str();
}

// Every form against the classic locale's own output, the sample line's
// (std::setw(8), decimal) among them, and those the direct path hands back.
TEST(DecimalPut, WritesWhatTheClassicLocaleWrites) {
  using F = std::ios_base;
  // Only a base field of exactly hex or oct leaves decimal, so no base bit, or dec and hex
  // together, still prints decimal digits.
  const Form forms[] = {
      {"default", F::dec, 0, ' '},
      {"no base", F::fmtflags{}, 8, ' '},
      {"sample line", F::dec, 8, ' '},
      {"narrower than the number", F::dec, 2, ' '},
      {"wide, fill *", F::dec, 21, '*'},
      {"64 wide", F::dec, 64, ' '},
      {"65 wide, fill -", F::dec, 65, '-'},
      {"300 wide, fill #", F::dec, 300, '#'},
      {"negative width", F::dec, -3, ' '},
      {"right", F::dec | F::right, 8, '.'},
      {"left", F::dec | F::left, 8, '.'},
      {"internal", F::dec | F::internal, 8, '0'},
      {"left and right", F::dec | F::left | F::right, 8, '.'},
      {"showpos", F::dec | F::showpos, 8, ' '},
      {"hex", F::hex, 8, ' '},
      {"hex showbase uppercase", F::hex | F::showbase | F::uppercase, 10, '_'},
      {"oct showbase", F::oct | F::showbase, 8, ' '},
      {"dec and hex", F::dec | F::hex, 8, ' '},
      {"showbase, decimal", F::dec | F::showbase | F::uppercase, 8, ' '},
  };
  const long values[] = {0,      1,       -1,      9,        10,      -10,     99,     100,
                         -128,   255,     12345,   -32768,   32767,   INT_MAX, INT_MIN,
                         LONG_MAX, LONG_MIN, 1000000000000L, -999999999999L};
  const std::locale classic = std::locale::classic();
  const std::locale decimal = machine::decimalLocale();
  for (const Form& form : forms) {
    for (const long value : values) {
      const bool fitsInt = value >= INT_MIN && value <= INT_MAX;
      for (const bool asInt : {false, true}) {
        // The cast to int would change such a value, 1000000000000 for one.
        if (asInt && !fitsInt) continue;
        EXPECT_EQ(shown(decimal, form, value, asInt), shown(classic, form, value, asInt))
            << form.name << ", " << value << (asInt ? " as int" : " as long");
      }
    }
  }
}

TEST(DecimalPut, FormatsTheSampleLine) {
  std::ostringstream out;
  out.imbue(machine::decimalLocale());
  // Each number uses up the width, so it is set again every time; the sign counts towards it,
  // giving -3 six blanks.
  for (const int v : {0, 128, -3, 17, 112, 255}) out << std::setw(8) << v;
  out << '\n';
  EXPECT_EQ(out.str(), "       0     128      -3      17     112     255\n");
}

}  // namespace
