// A guest of the kernel lab (tools/lab) for a test: Debian's kernel in QEMU with
// parallel ports behind virtual gloves, one shell command run in it, and what
// it printed and returned. Tests that boot one belong to an area with the CTest
// label `kernel` (tests/CMakeLists.txt), so `ctest -L kernel` runs them alone.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct Guest {
  std::vector<std::string> ports{"glove"};              // glove, empty or none, from 0x378 on
  std::vector<std::string> plug;                        // glove-plug's options, e.g. "--rate=0"
  std::string motion;                                   // the gloves' motion file, when not empty
  std::vector<std::string> executables;                 // names of this build's executables
  std::vector<std::filesystem::path> otherExecutables;  // any other, by path
  std::map<std::string, std::string> files;  // guest path (relative: under /home/lab) -> content
  std::vector<std::string> fetch;            // guest paths (relative: under /home/lab) copied back
  std::vector<std::string> modules;          // loaded after the default ones
  std::vector<std::string> noModules;        // default ones left out
  std::map<std::string, std::string> environment;  // for QEMU and the plug (GLOVE_PLUG_LOG)
  std::string command;
  std::chrono::seconds timeout{90};
};

struct GuestRun {
  int status = -1;         // the command's exit status; 124 timed out, 125 the lab failed
  bool cannotRun = false;  // the lab cannot run on this machine (status 77); err says why
  std::string out;         // the command's standard output
  std::string err;         // its standard error, then the lab's own notes
  std::map<std::string, std::string> fetched;  // guest path -> content
  std::string timesLine;                       // "lab: tcg: command started ... whole run ..."
};

// Boots the guest and runs its command. Files go through a scratch directory
// on the host that is removed afterwards.
GuestRun runGuest(const Guest& guest);

// The lines of text, without their line ends.
std::vector<std::string> lines(const std::string& text);

}  // namespace support
