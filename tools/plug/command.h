// The glove-plug command: its options read and checked, and what it runs: the
// command with the plug library preloaded and the glove's variables set.
#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "boards/setup_values.h"
#include "cli/options.h"

namespace plug {

extern const cli::Program kProgram;

struct Launch {
  std::map<std::string, std::string> set;  // variables for the command
  std::vector<std::string> command;        // what runs, its arguments after it
};

// Reads the arguments after the program's name. A status to exit with (after
// --help, --version or a bad command line) or what to run. getenv gives the
// caller's variables (LD_PRELOAD, and the tests' knobs that have no option);
// library is the plug library, preload what it needs loaded ahead of it;
// workingDir resolves a relative motion path.
std::variant<int, Launch> parseArguments(std::span<char* const> arguments,
                                         const boards::Getenv& getenv,
                                         const std::filesystem::path& library,
                                         const std::vector<std::string>& preload,
                                         const std::filesystem::path& workingDir);

// The plug library beside the running command: in its own directory (the build
// tree) or where the install puts it; empty when there is none.
std::filesystem::path findLibrary(const std::filesystem::path& command);

}  // namespace plug
