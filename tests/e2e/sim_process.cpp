/*
 * Prepares a scratch directory and a controlled environment for a child process, then either runs
 * it to its end or talks to it through pipes. In the second case both output streams collect in
 * buffers that the line reader, the wait and the final reads share, so text taken in by one call
 * is still there for the next. Reading one stream also empties the other, which keeps the child
 * from stalling on a full pipe.
 */
#include "sim_process.h"

#include "boards/ppdev_setup.h"
#include "boards/sim_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::random_device random;
  for (;;) {
    path_ = fs::temp_directory_path() / ("glove-e2e-" + std::to_string(random()));
    // False means the name is already taken, so another is drawn; other failures throw.
    if (fs::create_directory(path_)) break;
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, as a destructor must not.
  fs::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& text) const {
  std::ofstream(path_ / name, std::ios::binary) << text;
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ScratchDir::exists(const std::string& name) const {
  return fs::exists(path_ / name);
}

std::vector<std::string> setUpVariables() {
  std::vector<std::string> names;
  for (const auto& table : {boards::simVariables(), boards::ppdevVariables()})
    for (const boards::VariableText& variable : table) names.push_back(variable.name);
  return names;
}

namespace {

support::Child childOf(const fs::path& dir, const std::map<std::string, std::string>& env,
                       const char* executable) {
  support::Child child;
  child.program = std::string(GLOVE_BINARY_DIR) + "/" + executable;
  child.dir = dir;
  child.set = env;
  child.unset = setUpVariables();
  child.in = support::kPipe;
  return child;
}

}  // namespace

support::Finished runVirtual(const fs::path& dir, std::map<std::string, std::string> env,
                             const std::string& keys, const fs::path& program) {
  // Replaces any host the caller put in env, which is this function's own copy.
  env["GLOVE_SIM_HOST"] = "virtual:fast";
  if (!keys.empty()) env["GLOVE_SIM_KEYS"] = keys;
  support::Child child = childOf(dir, env, "glove-sim");
  if (!program.empty()) child.program = program;
  // Takes the place of the pipe from childOf, since nothing here would write to it.
  child.in = support::kNull;
  return support::runToEnd(child);
}

std::string messagesOf(const std::string& errors) {
  const std::size_t end = errors.find('\n');
  // "pc\na\n" gives "a\n"; a lone "pc\n" gives an empty string.
  return end == std::string::npos ? errors : errors.substr(end + 1);
}

SimProcess::SimProcess(const fs::path& dir, const std::map<std::string, std::string>& env,
                       const char* executable)
    : process_(childOf(dir, env, executable)) {
  if (!process_.started()) throw std::runtime_error(std::string("cannot start ") + executable);
  ::signal(SIGPIPE, SIG_IGN);  // a child that ended early must not end the test
}

SimProcess::~SimProcess() = default;

void SimProcess::drain(int fd, std::string& into, bool& open, int timeoutMs) {
  // Once a read reports the stream's end, open stays false and the descriptor is not read again.
  if (open) open = support::readSome(fd, into, timeoutMs);
}

std::optional<std::string> SimProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the deadline is checked, so a line already received is
    // returned even with no time left or after the output has closed.
    const auto end = outBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = outBuffer_.substr(0, end);
      outBuffer_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A last piece without a line end stays in outBuffer_, where restOfOutput finds it.
    if (!outOpen_ || left.count() <= 0) return std::nullopt;
    drain(process_.out(), outBuffer_, outOpen_, static_cast<int>(left.count()));
    // A zero timeout takes what standard error has now without delaying the next look for a line.
    drain(process_.err(), errBuffer_, errOpen_, 0);
  }
}

std::optional<std::vector<std::string>> SimProcess::readUntil(const std::string& text,
                                                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<std::string> lines;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The deadline covers the whole search, not each line. Once it has passed, the zero still lets
    // buffered lines through.
    auto line = readLine(std::max(left, std::chrono::milliseconds(0)));
    // The lines gathered so far are dropped here; they are no longer in the buffer either.
    if (!line) return std::nullopt;
    lines.push_back(*line);
    if (*line == text) return lines;
  }
}

void SimProcess::pressKey(char key) {
  if (process_.in() >= 0) {
    // The result is ignored because the child may have ended already; with SIGPIPE ignored, that
    // write merely fails.
    [[maybe_unused]] const ssize_t ignored = ::write(process_.in(), &key, 1);
  }
}

void SimProcess::closeInput() {
  process_.closeInput();
}

void SimProcess::signal(int number) {
  process_.signal(number);
}

std::optional<int> SimProcess::wait(std::chrono::milliseconds timeout) {
  // A status already collected is returned at once, so waiting again is harmless.
  if (process_.status()) return process_.status();
  // Keep the pipes moving so the child never blocks on a full one.
  return process_.waitFor(timeout, [this](int ms) {
    // Only standard output is given the time slice; standard error is then emptied without
    // waiting.
    drain(process_.out(), outBuffer_, outOpen_, ms);
    drain(process_.err(), errBuffer_, errOpen_, 0);
  });
}

std::string SimProcess::restOfOutput() {
  while (outOpen_) drain(process_.out(), outBuffer_, outOpen_, 1000);
  // The text is handed over once: a second call returns an empty string.
  std::string rest = outBuffer_;
  outBuffer_.clear();
  return rest;
}

std::string SimProcess::errors() {
  while (errOpen_) drain(process_.err(), errBuffer_, errOpen_, 1000);
  // The buffer is kept, unlike that of restOfOutput, so a test can ask for the errors repeatedly
  // and get the full text each time.
  return errBuffer_;
}

}  // namespace e2e
