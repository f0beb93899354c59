// Runs one of the build's executables as a child process to its end: with
// arguments, with variables set or removed, in a directory, with standard input
// from /dev/null; its status and what it printed on each stream.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace support {

// The build's executables, "name=path|name=path..." as CMake lists them for a
// test: name -> the file the build made.
std::map<std::string, std::filesystem::path> programList(const std::string& list);

struct Finished {
  int status = -1;    // the wait status
  bool ended = true;  // false: killed after the time-out
  std::chrono::steady_clock::duration took{};
  std::string out;
  std::string err;
  // The exit status, or nothing when a signal ended it.
  std::optional<int> exitStatus() const;
};

struct Child {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path dir;               // the working directory
  std::map<std::string, std::string> set;  // variables set
  std::vector<std::string> unset;          // variables removed
  std::chrono::milliseconds timeout{30000};
};

Finished runToEnd(const Child& child);

}  // namespace support
