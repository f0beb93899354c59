// One of the build's executables as a child process, its standard input, output
// and error each a pipe of the test's: write to it, wait for what it prints,
// send it a signal, and collect its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace uinput_test {

// Run as root, the child becomes user and group nobody, to which a file can be
// refused.
inline constexpr bool kAsUser = true;

class PipedChild {
 public:
  PipedChild(const std::string& program, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& variables = {}, bool asUser = false);
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  void write(const std::string& bytes);
  void closeInput();
  // Stops reading its standard output: its next write there fails.
  void closeOutput();
  // Reads its output until out holds text; false after the time-out.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  void signal(int number);
  // Reads to the end of both streams and reaps it (killed after the time-out):
  // the wait status, or -1 when it had to be killed.
  int finish(std::chrono::milliseconds timeout);

  std::string out;
  std::string err;

 private:
  // One round of reading whatever is there, waiting up to timeout; false when
  // both streams have ended.
  bool pump(std::chrono::milliseconds timeout);

  support::ChildProcess process_;
};

}  // namespace uinput_test
