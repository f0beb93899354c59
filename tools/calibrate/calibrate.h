// glove-calibrate: measures the delay loop, picks N/D so that one delay unit
// lasts the wanted microseconds, writes it into glove.ini and reports the waits.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <variant>

#include "cli/options.h"
#include "tools/calibrate/measure.h"

namespace calibrate {

extern const cli::Program kProgram;

struct Options {
  double unitUs = 1.0;  // the length of one delay unit, in microseconds
  bool dryRun = false;
};

// The options, or the status to exit with (after --help, --version or a usage error).
std::variant<Options, int> parseArguments(std::span<char* const> arguments);

// Where and how one run talks: the result on out, the progress and the problems
// on err (progress as one redrawn line when err is a terminal).
struct Console {
  std::ostream& out;
  std::ostream& err;
  bool terminal = false;
};

// Measures loop, writes the calibration into the file at iniPath and reports;
// returns the exit status (0, or 1 when nothing could be measured or written).
int run(const Options& options, const LoopUnderTest& loop, const MeasureSettings& settings,
        const std::string& iniPath, const Console& console);

}  // namespace calibrate
