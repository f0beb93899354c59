// The console's text output as the program writes it: through iostreams, every
// line ended with std::endl. The program prints one line of six numbers per
// sample, up to one a tick, and the C++ library's general formatting (the locale's
// facets, and standard output shared with C's stdio) is most of a line's work.
// Here the standard streams keep their own buffers, so a line is built in memory
// and goes out with one write at its std::endl as before, and a decimal integer
// is formatted directly; every other form goes to the library's own formatting.
// The bytes written, and where each write ends, are the same; a host may hold
// them and send a slice's worth at once (ConsoleOutput).
#pragma once

#include <array>
#include <cstddef>
#include <ios>
#include <iterator>
#include <locale>
#include <memory>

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

// Standard output and standard error as the console writes them, in the order
// written. Immediate, each flush of a stream (std::endl, standard error's unit
// buffering) is one write, as C++'s own streams do it. Held, the bytes of both
// wait in that order until release(), which writes each run of one stream's
// bytes at once: a host that runs ticks in slices sends a slice's lines in one
// write, and a message to standard error still comes after the lines before it.
class ConsoleOutput {
 public:
  static constexpr std::size_t kHeldBytes = 64 * 1024;  // more is released at once

  // The one on std::cout and std::cerr, once prepareConsoleOutput has run.
  static ConsoleOutput* standard();

  void hold(bool on);
  bool holding() const { return holding_; }
  void release() noexcept;
  // From a signal handler: what is held goes out, unless the signal broke into
  // the foreground's own change of it (then that much is lost).
  void releaseFromSignal() noexcept;

  class Stream;

 private:
  friend class Stream;
  friend void prepareConsoleOutput();
  ConsoleOutput();
  void add(int fd, const char* bytes, std::size_t n);
  void writeOut() noexcept;

  std::unique_ptr<char[]> held_;
  std::size_t used_ = 0;
  // Where each run of one descriptor's bytes ends.
  struct Run {
    int fd;
    std::size_t end;
  };
  static constexpr std::size_t kMaxRuns = 256;
  std::array<Run, kMaxRuns> runs_{};
  std::size_t runCount_ = 0;
  bool holding_ = false;
  volatile bool busy_ = false;  // the foreground is changing what is held
};

// Before anything is written to the standard streams: they stop sharing C's
// stdio buffers (nothing here writes standard output through stdio), write
// through ConsoleOutput::standard(), and standard output formats integers with
// DecimalPut.
void prepareConsoleOutput();

}  // namespace machine
