// The boards' command line: arguments answered through cli/options.h, before
// the program starts.
#include "boards/command_line.h"

#include <cstdlib>
#include <iostream>
#include <span>

namespace boards {

std::string boardDetails(const BoardHelp& help) {
  // The description already ends its last line, so the leading \n here leaves a blank line before
  // the variables.
  return std::string(help.description) + "\nSet-up variables (unset or empty: the default):\n" +
         help.variablesHelp() +
         "\nFIXTIPS.DOC says what to do when the glove is not found; DRVNOTES.DOC explains\n"
         "every setting of glove.ini. Both are beside the example glove.ini (in\n"
         "share/doc/powerglove once installed; tools/run-sim copies them into run/).\n";
}

void answerCommandLine(const BoardHelp& help, int argc, char** argv) {
  // Also guards the span's length below: with argc 0, argc - 1 would turn into a huge size_t.
  if (argc <= 1 || argv == nullptr) return;
  const std::string usage = std::string(help.name) + " [--help | --version]";
  const std::string details = boardDetails(help);
  // Program only views its text, so usage and details are named locals that outlive the
  // noArguments call.
  const cli::Program program{help.name, help.summary, usage, details};
  const std::span<char* const> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
  if (const auto status = cli::noArguments(program, arguments)) std::exit(*status);
}

}  // namespace boards
