// Runs a command as a child process (no shell) and collects what it printed, so
// the install tests can drive cmake and the man page linters; and the files
// they look at.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace install_test {

struct Outcome {
  bool started = false;  // false when the command could not be run at all
  int status = -1;       // the exit status, or -1 when a signal ended it
  std::string output;    // standard output and standard error, interleaved
};

// Runs argv[0] (looked up in PATH) with standard input from /dev/null.
Outcome run(const std::vector<std::string>& argv);

// The whole file, byte for byte; empty when it cannot be read.
std::string contents(const std::filesystem::path& file);

// A fresh directory under the system's temporary directory, removed afterwards.
class TemporaryDir {
 public:
  TemporaryDir();
  ~TemporaryDir();
  TemporaryDir(const TemporaryDir&) = delete;
  TemporaryDir& operator=(const TemporaryDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace install_test
