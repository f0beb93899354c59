// The command line of every executable beside the program: --help, --version and
// a clear refusal of what an executable does not take. The program itself takes
// no arguments; its boards answer these before it starts.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cli {

inline constexpr int kUsageStatus = 2;

struct Program {
  std::string_view name;     // "glove-view"
  std::string_view summary;  // one line: what it is
  std::string_view usage;    // the synopsis lines, without the name's "usage: " lead
  std::string_view details;  // the rest of --help: options, set-up variables, examples
};

// Text from outside (an argument, a variable's value, a file's line) as a message
// may show it: printable ASCII as it is, everything else as \xNN, so a stray
// escape sequence never reaches the user's terminal. Text longer than limit
// bytes is cut there, with "..." after it.
std::string shown(std::string_view text,
                  std::size_t limit = std::numeric_limits<std::size_t>::max());

// A message of one of this project's programs, shown by another (glove-view):
// escaped as shown() escapes, except that a backslash stays one, so what the
// first program already escaped ("\x1B") is not escaped a second time.
std::string shownAgain(std::string_view message);

// The version of every executable of this project.
std::string_view version();

// --help prints the full help on standard output, --version the name and version;
// both return 0, the status to exit with. Any other argument returns nothing.
std::optional<int> helpOrVersion(const Program& program, std::string_view argument);

// "NAME: PROBLEM" and the usage on standard error; returns kUsageStatus.
int usageError(const Program& program, std::string_view problem);

// An argument "--name=value" as its name and value; any other argument is its
// own name, with no value (the value may then be the next argument).
struct Option {
  std::string_view name;
  std::optional<std::string_view> value;
};
Option splitOption(std::string_view argument);

// An argument no option of the tool took: an unknown option is refused, else it
// is the one FILE the tool reads. Nothing when taken, else the status to exit
// with after the usage error.
std::optional<int> takeFile(const Program& program, std::string_view argument,
                            std::optional<std::string>& file);

// For an executable that takes no arguments: nothing when there are none, else
// the status to exit with (0 after --help or --version, 2 after anything else).
std::optional<int> noArguments(const Program& program, std::span<char* const> arguments);

}  // namespace cli
