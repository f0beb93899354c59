/*
 * Turns a Guest into a command line for the lab tool, runs it as a child process and sorts the
 * outcome into a GuestRun. Contents for the guest are first written to a scratch directory, and
 * fetched files land there too, so they are read into memory before runGuest returns and the
 * directory is removed.
 */
#include "support/lab.h"

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "support/child_process.h"

namespace support {

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Scratch {
 public:
  Scratch() {
    // The random number keeps guests that run at the same time in separate directories.
    std::random_device random;
    path_ = fs::temp_directory_path() / ("glove-guest-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~Scratch() {
    // With an error_code a failed removal does not throw; an exception leaving a destructor would
    // end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

GuestRun runGuest(const Guest& guest) {
  Scratch scratch;
  std::vector<std::string> arguments{"--build", GLOVE_BINARY_DIR, "--times", "--timeout",
                                     std::to_string(guest.timeout.count())};
  for (const std::string& port : guest.ports) arguments.insert(arguments.end(), {"--port", port});
  for (const std::string& option : guest.plug)
    arguments.insert(arguments.end(), {"--plug", option});
  if (!guest.motion.empty()) {
    const fs::path motion = scratch.path() / "motion";
    // The temporary stream closes at the end of the statement, so the content is written out
    // before the child starts.
    std::ofstream(motion, std::ios::binary) << guest.motion;
    arguments.insert(arguments.end(), {"--plug", "--motion=" + motion.string()});
  }
  for (const std::string& name : guest.executables) {
    arguments.insert(arguments.end(), {"--exe", (fs::path(GLOVE_BINARY_DIR) / name).string()});
  }
  for (const fs::path& path : guest.otherExecutables)
    arguments.insert(arguments.end(), {"--exe", path.string()});
  // Numbers the host files of both loops below: after two files, the first fetched one is
  // "fetched2".
  int n = 0;
  for (const auto& [dest, content] : guest.files) {
    const fs::path host = scratch.path() / ("file" + std::to_string(n++));
    std::ofstream(host, std::ios::binary) << content;
    arguments.insert(arguments.end(), {"--file", host.string() + "=" + dest});
  }
  std::map<std::string, fs::path> fetched;
  for (const std::string& path : guest.fetch) {
    const fs::path host = scratch.path() / ("fetched" + std::to_string(n++));
    fetched[path] = host;
    arguments.insert(arguments.end(), {"--fetch", path + "=" + host.string()});
  }
  for (const std::string& m : guest.modules) arguments.insert(arguments.end(), {"--module", m});
  for (const std::string& m : guest.noModules)
    arguments.insert(arguments.end(), {"--no-module", m});
  arguments.push_back("--");
  arguments.push_back(guest.command);

  Child lab;
  lab.program = fs::path(GLOVE_SOURCE_DIR) / "tools" / "lab";
  lab.arguments = arguments;
  lab.dir = scratch.path();
  lab.set = guest.environment;
  lab.timeout = guest.timeout + std::chrono::seconds(30);  // the lab's own time-out comes first
  const Finished finished = runToEnd(lab);
  GuestRun run;
  // A child without an exit status gives -1, which differs from every status the lab returns.
  run.status = finished.exitStatus().value_or(-1);
  run.cannotRun = run.status == 77;
  run.out = finished.out;
  for (const std::string& line : lines(finished.err)) {
    // rfind from position 0 can match only at the start of the line, so this is a prefix test.
    if (line.rfind("lab: tcg: ", 0) == 0 || line.rfind("lab: kvm: ", 0) == 0) {
      run.timesLine = line;
    } else {
      run.err += line + "\n";
    }
  }
  // How long the boot and the command took, for bench/kernel-figures; never checked.
  if (!run.timesLine.empty()) std::cerr << run.timesLine << std::endl;
  for (const auto& [guestPath, host] : fetched) {
    // A file that did not arrive gets no entry, which a test can tell from an empty file.
    if (fs::exists(host)) run.fetched[guestPath] = readAll(host);
  }
  return run;
}

}  // namespace support
