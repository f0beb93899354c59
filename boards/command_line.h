// The command line of a board's executable, answered before the program starts.
// The program's main takes no arguments, so the board reads them where glibc
// hands them to start-up code: every function in an executable's .init_array is
// called with argc, argv and envp. That is the real argv, with no file to read
// (/proc may be missing) and no parsing of a NUL-separated copy; the cost is
// that it holds on glibc only, which is the C library the boards are built for.
#pragma once

#include <string>
#include <string_view>

#include "cli/options.h"

namespace boards {

// A function placed in .init_array: glibc calls it with these arguments.
using StartUpFunction = void (*)(int argc, char** argv, char** envp);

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
