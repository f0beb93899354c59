// glove-plot FILE -o OUT.svg: a recording or motion file as an SVG image.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "devices/number.h"
#include "files/replace.h"
#include "tools/plot/plot.h"

namespace {

// Turns one motion file into an SVG image on the command line. The arguments are parsed into one
// record, which settles the exit status early when they are wrong or ask for help. The motion is
// then loaded, its packets get times, and the whole drawing is built as a string before the output
// file is touched. A motion that cannot be loaded therefore leaves an existing image alone. File
// trouble ends with status 1, misuse with the usage status.
constexpr int kFileStatus = 1;

const cli::Program kProgram{
    "glove-plot",
    "plot a Power Glove recording or motion file as an SVG image",
    "glove-plot FILE -o OUT.svg [--rate N]",
    "Reads FILE, a recording made with GLOVE_RECORD or any motion file glove-sim\n"
    "plays, and writes OUT.svg: X, Y, Z and the wrist rotation over time as lines,\n"
    "the four finger bends (0 straight to 3 bent) as steps, and the moments the\n"
    "keypad byte changed, on one time axis. It opens in any web browser.\n"
    "\n"
    "  -o OUT.svg   the image to write (replaced whole, or left as it was)\n"
    "  --rate N     packets per second of a motion file without times, 1 to 10000\n"
    "               (default 50, the rate glove-sim plays it at); a recording\n"
    "               keeps its own times\n"
    "\n"
    "Example:\n"
    "  GLOVE_RECORD=run.motion glove-sim\n"
    "  glove-plot run.motion -o run.svg\n"};

// An empty string means the argument was not given. The rate stays optional instead of starting at
// the default, because main must tell an explicit --rate from none.
struct Arguments {
  std::string input;
  std::string output;
  std::optional<std::uint32_t> rate;
};

// Returns an exit status when the program should stop now, and nothing when main may go on. The
// first argument that settles the matter wins, and a repeated -o or --rate overrides the earlier
// one.
std::optional<int> parse(int argc, char** argv, Arguments& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (const auto status = cli::helpOrVersion(kProgram, arg)) return status;
    if (arg == "-o" || arg == "--rate") {
      if (i + 1 == argc) return cli::usageError(kProgram, std::string(arg) + " needs a value");
      // Taking the value here moves past it, so a name such as "--help" after -o is a file name,
      // not an option.
      const std::string value = argv[++i];
      if (arg == "-o") {
        if (value.empty()) return cli::usageError(kProgram, "-o needs a file name");
        a.output = value;
        continue;
      }
      // Zero is refused apart from the parse result because packetTimes divides by the rate.
      const devices::ParsedNumber n = devices::parseNumber(value, 10, plot::kMaxRate);
      if (!n.ok() || n.value == 0) {
        return cli::usageError(kProgram, "--rate '" + cli::shown(value) +
                                             "': give packets per second, 1 to " +
                                             std::to_string(plot::kMaxRate));
      }
      a.rate = static_cast<std::uint32_t>(n.value);
      continue;
    }
    // A lone "-" is too short to count as an option and is taken as FILE.
    if (arg.size() > 1 && arg[0] == '-') {
      return cli::usageError(kProgram, "unknown option '" + cli::shown(arg) + "'");
    }
    if (!a.input.empty()) {
      return cli::usageError(kProgram, "one FILE only ('" + cli::shown(arg) + "' is a second)");
    }
    a.input = arg;
  }
  if (a.input.empty()) return cli::usageError(kProgram, "no FILE to plot");
  if (a.output.empty()) return cli::usageError(kProgram, "no -o OUT.svg to write");
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments a;
  if (const auto status = parse(argc, argv, a)) return *status;
  const devices::MotionParse motion = devices::loadMotion(a.input);
  if (!motion.ok()) {
    std::cerr << "glove-plot: '" << cli::shown(a.input) << "': " << motion.error << std::endl;
    return kFileStatus;
  }
  // This can be checked only after loading, since the file's content decides whether it has times.
  if (motion.timed() && a.rate) {
    std::cerr << "glove-plot: '" << cli::shown(a.input)
              << "' is timed and is drawn at its own times; leave out --rate" << std::endl;
    return cli::kUsageStatus;
  }
  const std::string title = std::filesystem::path(a.input).filename().string() + ": " +
                            std::to_string(motion.packets.size()) + " packets" +
                            (motion.timed() ? ", recorded times"
                                            : ", " + std::to_string(a.rate.value_or(plot::kDefaultRate)) +
                                                  " packets/s");
  const std::string svg = plot::renderSvg(
      motion.packets, plot::packetTimes(motion, a.rate.value_or(plot::kDefaultRate)), title);
  // Replaced whole, never over the file it was drawn from.
  files::Replacement how;
  how.inputs = {a.input};
  std::string problem;
  if (!files::replaceWhole(a.output, svg, problem, how)) {
    std::cerr << "glove-plot: cannot write '" << cli::shown(a.output) << "': " << problem
              << std::endl;
    return kFileStatus;
  }
  return 0;
}
