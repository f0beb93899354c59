// The command line of a board's executable, answered first thing in its main,
// before the program starts: the program's own main takes no arguments.
#pragma once

#include <string>
#include <string_view>

#include "cli/options.h"

namespace boards {

// What a board's --help says: its name and summary, what it does, and every
// set-up variable (from the board's one table) with its default and an example.
struct BoardHelp {
  std::string_view name;
  std::string_view summary;
  std::string_view description;  // lines of text, each ended with \n
  std::string (*variablesHelp)();
};

// The whole of --help after the usage line.
std::string boardDetails(const BoardHelp& help);

// Without arguments, returns; with any, ends the process before the program
// starts: 0 after --help or --version, 2 (and the usage) after anything else.
void answerCommandLine(const BoardHelp& help, int argc, char** argv);

}  // namespace boards
