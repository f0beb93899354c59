// glove-calibrate's command line, its progress line and its report.
#include "tools/calibrate/calibrate.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string_view>

#include "tools/calibrate/ratio.h"
#include "tools/calibrate/update.h"

namespace calibrate {

// Turns the measured speed of the delay loop into a ratio N/D for glove.ini and reports what that
// means for the waits. parseArguments yields either the options or an exit status. run() then goes
// through fixed stages: it checks the ini path, measures, multiplies the median speed by the
// wanted unit length, finds the nearest ratio and hands it to updateIni. A failure at any stage
// prints one message on err and returns 1 before the next begins, so a ratio that is too far off
// never reaches the file. Results go to out.
const cli::Program kProgram{
    "glove-calibrate", "measure the delay loop and write the [Timings] calibration into glove.ini",
    "glove-calibrate [--unit-us N] [--dry-run]",
    "Measures how many passes of the program's delay loop this machine runs per\n"
    "microsecond (the median of many timed runs, with their spread), then sets\n"
    "D2BITS.N/.D, D2BYTES.N/.D and D2SLOW.N/.D in ./glove.ini so that one delay unit\n"
    "lasts one microsecond, and prints what it wrote and how long the waits D2BITS,\n"
    "D2BYTES and D2SLOW then are. Every other line of glove.ini is left to the\n"
    "program's settings store, which keeps it; where the store could not keep the\n"
    "file whole, nothing is written. A missing glove.ini is created with the\n"
    "calibration alone; the program adds the other settings on its first run.\n"
    "Run it on the machine, and with the build, that will run glove.\n"
    "\n"
    "options:\n"
    "  --unit-us N  one delay unit lasts N microseconds (default 1; fractions allowed)\n"
    "  --dry-run    measure and print, but change no file\n"
    "  --help       this help\n"
    "  --version    the version\n"
    "\n"
    "exit status: 0 when glove.ini holds the calibration (or --dry-run printed it),\n"
    "1 when nothing could be measured or glove.ini was left as it was (the message\n"
    "says why), 2 for a bad command line.\n"};

namespace {

constexpr double kLargestRatioError = 0.01;  // a unit more than 1 % off is refused
constexpr double kWideSpread = 0.10;         // runs this far apart: a busy machine
constexpr int kPlainProgressLines = 6;       // progress lines when err is no terminal

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// "+0.0013 %", "-0.0200 %"; what rounds to zero shows as "+0.0000 %".
std::string signedPercent(double fraction) {
  std::string text = fixed(fraction * 100, 4);
  // Rounding keeps the sign of a tiny negative value: a fraction of -0.0000001 is formatted as
  // "-0.0000".
  if (text == "-0.0000") text = "0.0000";
  return (text.front() == '-' ? "" : "+") + text + " %";
}

std::string significant(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// A value with decimals places, or, when that would show no digit of it (a unit
// of 1e-9 µs is not "0.000 µs"), three significant digits.
std::string precise(double value, int decimals) {
  // With 3 decimals the limit is 0.001: 0.0004 is shown as "0.0004" instead of "0.000". Zero
  // itself stays fixed, as "0.000".
  return value != 0 && std::fabs(value) < std::pow(10.0, -decimals) ? significant(value)
                                                                    : fixed(value, decimals);
}

std::string padded(const std::string& text, std::size_t width) {
  // Besides leaving long text whole, the test keeps the unsigned subtraction from wrapping round
  // to a huge count.
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::optional<double> unitFromText(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Conversion must use up the whole text, so "2.5us" is refused, as is empty text.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also accepts "inf" and "nan", which no unit length can be.
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

Progress progressLine(const Console& console) {
  // The function returned holds a reference to console, so console must outlive the measurement.
  return [&console](int done, int total, double rate) {
    const std::string line = "measuring the delay loop: run " + std::to_string(done) + " of " +
                             std::to_string(total) + ", " + fixed(rate, 2) + " passes/µs";
    // On a terminal the carriage return redraws the same line, the escape sequence clears what a
    // longer one left, and only the last run ends it. Elsewhere a line appears every total / 6
    // runs and at the end: 20 runs give a step of 3, so runs 3, 6 and so on to 18, then 20. The
    // max keeps the step at 1 for fewer than 6 runs, where the remainder would otherwise divide by
    // zero.
    if (console.terminal) {
      console.err << '\r' << line << "\x1b[K" << (done == total ? "\n" : "") << std::flush;
    } else if (done == total || done % std::max(1, total / kPlainProgressLines) == 0) {
      console.err << line << std::endl;
    }
  };
}

// Loop passes of one wait, as the program counts them: ceil(N × units / D). The
// terms' bounds keep the product below 2^31, where the loop takes it as it is.
std::uint64_t passesOf(const Ratio& ratio, std::uint16_t units) {
  const auto product = static_cast<std::uint64_t>(ratio.numerator) * units;
  const auto d = static_cast<std::uint64_t>(ratio.denominator);
  // Adding d - 1 before the whole-number division rounds up: 7/2 with 5 units gives (35 + 1) / 2 =
  // 18 passes for 17.5. The denominator must not be zero.
  return (product + d - 1) / d;
}

void reportSettings(const Update& update, const std::string& path, std::ostream& out) {
  const std::string name = cli::shown(path);
  switch (update.outcome) {
    case Outcome::kWritten:
      out << name << ": wrote the calibration into [Timings]:" << std::endl;
      break;
    case Outcome::kCreated:
      out << name << ": there was none, so it was created with the calibration alone; "
          << "the program adds every other setting with its default on its first run "
          << "(a commented one is share/doc/powerglove/glove.ini where the project is "
          << "installed, examples/glove.ini in its source tree):" << std::endl;
      break;
    case Outcome::kUnchanged:
      out << name << ": already holds this calibration; nothing was written:" << std::endl;
      break;
    case Outcome::kDryRun:
      out << name << ": not changed (--dry-run); the calibration "
          << (update.existed ? "" : "(in a new file) ") << "would be, in [Timings]:" << std::endl;
      break;
    case Outcome::kRefused:
      return;
  }
  for (const Setting& s : update.settings) {
    out << "  " << s.key << '=' << s.value;
    if (!s.was) {
      out << " (new)";
    } else if (s.changes()) {
      out << " (was " << cli::shown(*s.was) << ')';
    }
    out << std::endl;
  }
}

void reportWaits(const Update& update, const Ratio& ratio, double passesPerUs, std::ostream& out) {
  out << "wait lengths with this calibration:" << std::endl;
  for (const UnitCount& u : update.units) {
    // The time shown comes from whole passes at the measured speed, so it includes the rounding up
    // and the ratio's error. At 3.5 passes/µs and 7/2, 5 units take 18 passes, shown as 5.1 µs,
    // not 5.0.
    const std::uint64_t passes = passesOf(ratio, u.units);
    // The name and the count share 13 columns, so the counts line up on the right whatever the
    // name's length.
    out << "  " << u.wait << padded(std::to_string(u.units), 13 - std::string_view(u.wait).size())
        << " units = " << padded(fixed(static_cast<double>(passes) / passesPerUs, 1), 9) << " µs ("
        << passes << " loop passes)";
    if (!u.fromFile) out << ", the default count: glove.ini has no " << u.wait;
    out << std::endl;
  }
}

}  // namespace

std::variant<Options, int> parseArguments(std::span<char* const> arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Arguments are answered from left to right: --help ends the parsing before a later mistake is
    // seen, but not before an earlier one.
    if (const auto status = cli::helpOrVersion(kProgram, argument)) return *status;
    if (argument == "--dry-run") {
      options.dryRun = true;
      continue;
    }
    // Stays empty unless this argument is the unit option, in either spelling; both then share the
    // check below.
    std::optional<std::string_view> unit;
    if (argument == "--unit-us") {
      if (i + 1 == arguments.size()) return cli::usageError(kProgram, "--unit-us needs a number");
      // The next argument is taken as the value whatever it looks like, so "--unit-us --dry-run"
      // is refused as a bad number.
      unit = arguments[++i];
    } else if (argument.starts_with("--unit-us=")) {
      unit = argument.substr(std::string_view("--unit-us=").size());
    }
    if (unit) {
      const std::optional<double> value = unitFromText(*unit);
      if (!value) {
        return cli::usageError(kProgram,
                               "--unit-us takes a number of microseconds above 0, "
                               "such as 1 or 2.5, not '" +
                                   cli::shown(*unit) + "'");
      }
      // If the option is repeated, the last value counts.
      options.unitUs = *value;
      continue;
    }
    if (argument.starts_with("-"))
      return cli::usageError(kProgram, "unknown option '" + cli::shown(argument) + "'");
    return cli::usageError(kProgram, "takes no file names, but was given '" + cli::shown(argument) +
                                         "'; it works on ./glove.ini");
  }
  return options;
}

int run(const Options& options, const LoopUnderTest& loop, const MeasureSettings& settings,
        const std::string& iniPath, const Console& console) {
  // Asked before measuring, so that a problem with the path is reported without waiting for the
  // timed runs.
  if (const auto problem = problemWith(iniPath)) {
    console.err << kProgram.name << ": " << *problem << std::endl;
    return 1;
  }
  // The result is empty when sizing finds no positive speed, or when none of the timed runs sees
  // the clock move.
  const std::optional<Measurement> measured = measure(loop, settings, progressLine(console));
  if (!measured) {
    console.err << kProgram.name << ": the clock did not advance over a run of the delay loop, "
                << "so no speed can be given; nothing was written" << std::endl;
    return 1;
  }
  const Spread& rate = measured->passesPerUs;
  console.out << "delay loop: " << fixed(rate.median, 2) << " passes/µs, the median of "
              << rate.runs << " runs of " << measured->passesPerRun << " passes (p10 "
              << fixed(rate.p10, 2) << ", p90 " << fixed(rate.p90, 2) << ", min "
              << fixed(rate.min, 2) << ", max " << fixed(rate.max, 2) << ")" << std::endl;
  // A wide spread is only a warning; the calibration goes on with the median.
  if (rate.relativeWidth() > kWideSpread) {
    console.err << kProgram.name << ": the runs spread by " << fixed(rate.relativeWidth() * 100, 0)
                << " % (p10 to p90): the machine was busy, or its clock speed changes; the "
                << "median is used, but an idle machine gives a surer figure" << std::endl;
  }

  // The passes one delay unit must take: 400 passes/µs with a unit of 2.5 µs gives 1000.
  const double wanted = rate.median * options.unitUs;
  const Ratio ratio = bestRatio(wanted);
  console.out << "one delay unit = " << precise(options.unitUs, 3) << " µs = " << precise(wanted, 4)
              << " passes: N/D = " << ratio.numerator << '/' << ratio.denominator << " ("
              << signedPercent(ratio.error) << ")" << std::endl;
  // The error is a signed fraction of the wanted value, so its size is compared: 0.02 and -0.02
  // are both refused.
  if (std::fabs(ratio.error) > kLargestRatioError) {
    // With D at its largest and N at least 100, rounding N to a whole number is off by at most 0.5
    // in 100, within the 1 % limit. Dividing by the speed turns this smallest ratio into
    // microseconds.
    const double shortest = 100.0 / kLargestTerm / rate.median;
    // The largest ratio is the largest N over a D of 1.
    const double longest = kLargestTerm / rate.median;
    console.err << kProgram.name << ": a unit of " << precise(options.unitUs, 3)
                << " µs cannot be given as N/D with both at most " << kLargestTerm
                << " on this loop; give a --unit-us between " << significant(shortest) << " and "
                << significant(longest) << "; nothing was written" << std::endl;
    return 1;
  }

  // A dry run takes the same path, so its report is built from the same kind of result as a real
  // one.
  const Update update = updateIni(iniPath, ratio, options.dryRun);
  if (update.outcome == Outcome::kRefused) {
    console.err << kProgram.name << ": " << update.problem << std::endl;
    return 1;
  }
  reportSettings(update, iniPath, console.out);
  // The waits are worked out from the measured median, not from the unit length asked for.
  reportWaits(update, ratio, rate.median, console.out);
  return 0;
}

}  // namespace calibrate
