// Child processes, files and a scratch directory for the install tests.
#include "command.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "support/child_process.h"

namespace install_test {

namespace fs = std::filesystem;

// The first element is the program, the rest its arguments; an empty argv makes at(0) throw.
Outcome run(const std::vector<std::string>& argv) {
  support::Child child;
  child.program = argv.at(0);
  child.arguments.assign(argv.begin() + 1, argv.end());
  child.err = support::kToOutput;
  child.timeout = std::chrono::minutes(10);
  const support::Finished finished = support::runToEnd(child);
  Outcome outcome;
  outcome.started = finished.started;
  outcome.output = finished.out;
  // Without an exit status the result is -1, which no normal exit can give.
  outcome.status = finished.exitStatus().value_or(-1);
  return outcome;
}

// A file that can't be opened yields an empty string, just like an empty one.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TemporaryDir::TemporaryDir() {
  std::string pattern = (fs::temp_directory_path() / "glove-install-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  // mkdtemp has replaced the X's in place, so pattern now holds the real name.
  path_ = pattern;
}

TemporaryDir::~TemporaryDir() {
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

}  // namespace install_test
