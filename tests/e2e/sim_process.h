// Runs the built glove-sim as a child process in a directory of its own: on a
// host of real time, with keys written to its standard input and its output read
// line by line; or on the virtual host to its end, with its keys scripted.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace e2e {

// Every set-up variable of the boards, by name: a child started for a test has
// none of them but those the test sets.
std::vector<std::string> setUpVariables();

// A fresh directory under the system's temporary directory, removed afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// glove-sim run to its end in dir on the virtual host, as fast as it goes, with
// these variables and keys pressed at these virtual times ("0.1,0.53", as
// GLOVE_SIM_KEYS takes them; empty: none scripted, and standard input is empty,
// so a key always waits): what it prints follows from the inputs alone.
// program: another glove-sim than the build's.
support::Finished runVirtual(const std::filesystem::path& dir,
                             std::map<std::string, std::string> env, const std::string& keys,
                             const std::filesystem::path& program = {});

// Standard error after its first line, the one that says what the PC is: the
// messages of a run (all of it, when it has no whole line).
std::string messagesOf(const std::string& errors);

class SimProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts glove-sim (or another executable of the build) in dir with these
  // variables set (and every other set-up variable of the boards removed).
  SimProcess(const std::filesystem::path& dir, const std::map<std::string, std::string>& env,
             const char* executable = "glove-sim");
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The next line of standard output, without its line end; nothing when the
  // output ends or the time runs out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads lines until one equals text; the lines before it are returned too.
  std::optional<std::vector<std::string>> readUntil(
      const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  void pressKey(char key = ' ');
  // Closes standard input: from then on a key always counts as waiting.
  void closeInput();

  // Sends a signal to the process.
  void signal(int number);
  // Waits for the process to end; its wait status, or nothing on a time-out
  // (the process is then killed).
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything still unread on standard output, and all of standard error.
  std::string restOfOutput();
  std::string errors();

 private:
  void drain(int fd, std::string& into, bool& open, int timeoutMs);

  support::ChildProcess process_;
  bool outOpen_ = true;
  bool errOpen_ = true;
  std::string outBuffer_;
  std::string errBuffer_;
};

}  // namespace e2e
