// The console's text output as the program writes it: through iostreams, every
// line ended with std::endl. The program prints one line of six numbers per
// sample, up to one a tick, and the C++ library's general formatting (the locale's
// facets, and standard output shared with C's stdio) is most of a line's work.
// Here the standard streams keep their own buffers, so a line is built in memory
// and goes out with one write at its std::endl as before, and a decimal integer
// is formatted directly; every other form goes to the library's own formatting.
// The bytes written, and where each write ends, are the same.
#pragma once

#include <ios>
#include <iterator>
#include <locale>

namespace machine {

// The classic locale's integer output, with a direct path for the decimal form
// without a sign shown, padded on the left to the width (the default
// adjustment, and the only one the program uses). It must sit in a locale whose
// numpunct is the classic one (no digit grouping): decimalLocale() makes one.
class DecimalPut : public std::num_put<char> {
 public:
  using Iterator = std::ostreambuf_iterator<char>;
  explicit DecimalPut(std::size_t refs = 0) : std::num_put<char>(refs) {}

 protected:
  Iterator do_put(Iterator out, std::ios_base& io, char fill, long value) const override;
};

// The classic locale with DecimalPut for its integer output.
std::locale decimalLocale();

// Before anything is written to the standard streams: they stop sharing C's
// stdio buffers (nothing here writes standard output through stdio) and
// standard output formats integers with DecimalPut.
void prepareConsoleOutput();

}  // namespace machine
