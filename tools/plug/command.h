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
  // Why the command will run without the plug (--allow-unplugged let it); empty
  // when it is plugged in.
  std::string unplugged;
};

// The status when the command cannot be plugged in and is not run.
inline constexpr int kUnpluggedStatus = 126;

// Reads the arguments after the program's name. A status to exit with (after
// --help, --version, a bad command line or a command that cannot be plugged in)
// or what to run. getenv gives the caller's variables (PATH, LD_PRELOAD, and the
// tests' knobs that have no option); library is the plug library, preload what
// it needs loaded ahead of it; workingDir resolves a relative motion path.
std::variant<int, Launch> parseArguments(std::span<char* const> arguments,
                                         const boards::Getenv& getenv,
                                         const std::filesystem::path& library,
                                         const std::vector<std::string>& preload,
                                         const std::filesystem::path& workingDir);

// The plug library beside the running command: in its own directory (the build
// tree) or where the install puts it; empty when there is none.
std::filesystem::path findLibrary(const std::filesystem::path& command);

// The library as LD_PRELOAD can name it. The loader splits the list at every
// space and colon and knows no escape, so a path with either is named through a
// symbolic link of a safe name in a directory of this user's alone (under
// XDG_RUNTIME_DIR, else /tmp), made once and left for the next run; empty, with
// problem saying why, when none can be made.
std::string preloadable(const std::filesystem::path& library, const boards::Getenv& getenv,
                        std::string& problem);

// The file execvp runs for name: a name with a slash as it is, one without
// looked up in path (a PATH); empty when there is none.
std::filesystem::path findCommand(const std::string& name, const char* path);

// Why the dynamic loader would preload nothing into program, or nothing that
// library is: it runs set-user-ID or set-group-ID as another user, or with file
// capabilities (the loader then ignores LD_PRELOAD), it is statically linked, or
// it is built for another ELF class or machine (the loader refuses the library).
// A script is judged by its interpreter. Empty when it would, and when it cannot
// tell (a program that is no ELF file and no script).
std::string whyUnplugged(const std::filesystem::path& program,
                         const std::filesystem::path& library);

}  // namespace plug
