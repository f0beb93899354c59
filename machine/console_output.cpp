#include "machine/console_output.h"

#include <iostream>

namespace machine {

// As the classic num_put does: a base other than oct or hex is decimal, the sign
// shows only when negative (unless showpos), and an adjustment other than left
// or internal pads on the left; the width is used once.
DecimalPut::Iterator DecimalPut::do_put(Iterator out, std::ios_base& io, char fill,
                                        long value) const {
  const std::ios_base::fmtflags flags = io.flags();
  const std::ios_base::fmtflags base = flags & std::ios_base::basefield;
  const std::ios_base::fmtflags adjust = flags & std::ios_base::adjustfield;
  if (base == std::ios_base::oct || base == std::ios_base::hex ||
      (flags & std::ios_base::showpos) || adjust == std::ios_base::left ||
      adjust == std::ios_base::internal) {
    return std::num_put<char>::do_put(out, io, fill, value);
  }
  char text[24];  // 19 digits of a 64-bit long and its sign
  char* const end = text + sizeof text;
  char* first = end;
  // In unsigned arithmetic, so that the most negative value has a magnitude.
  unsigned long magnitude =
      value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = '-';
  const std::streamsize length = end - first;
  for (std::streamsize pad = io.width() - length; pad > 0; --pad) *out++ = fill;
  io.width(0);
  for (const char* c = first; c != end; ++c) *out++ = *c;
  return out;
}

std::locale decimalLocale() {
  return std::locale(std::locale::classic(), new DecimalPut);
}

void prepareConsoleOutput() {
  std::ios_base::sync_with_stdio(false);
  std::cout.imbue(decimalLocale());
}

}  // namespace machine
