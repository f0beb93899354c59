#include "sim_process.h"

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
    if (fs::create_directory(path_)) break;
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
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

SimProcess::SimProcess(const fs::path& dir, const std::map<std::string, std::string>& env,
                       const char* executable) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  const std::string program = std::string(GLOVE_BINARY_DIR) + "/" + executable;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    for (const char* name :
         {"GLOVE_SIM_PORT", "GLOVE_SIM_MOTION", "GLOVE_SIM_RATE", "GLOVE_SIM_UNPLUG",
          "GLOVE_SIM_LOOP", "GLOVE_SIM_TIMING", "GLOVE_PPDEV", "GLOVE_TRACE", "GLOVE_RECORD"}) {
      ::unsetenv(name);
    }
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  ::signal(SIGPIPE, SIG_IGN);  // a child that ended early must not end the test
}

SimProcess::~SimProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

void SimProcess::drain(int fd, std::string& into, bool& open, int timeoutMs) {
  if (!open) return;
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, timeoutMs);
  if (n <= 0) return;
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    open = false;
  }
}

std::optional<std::string> SimProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto end = outBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = outBuffer_.substr(0, end);
      outBuffer_.erase(0, end + 1);
      lastLineTime_ = Clock::now();
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!outOpen_ || left.count() <= 0) return std::nullopt;
    drain(out_, outBuffer_, outOpen_, static_cast<int>(left.count()));
    drain(err_, errBuffer_, errOpen_, 0);
  }
}

std::optional<std::vector<std::string>> SimProcess::readUntil(const std::string& text,
                                                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<std::string> lines;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto line = readLine(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    lines.push_back(*line);
    if (*line == text) return lines;
  }
}

void SimProcess::pressKey(char key) {
  if (in_ >= 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(in_, &key, 1);
  }
}

void SimProcess::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void SimProcess::signal(int number) {
  if (!status_ && pid_ > 0) ::kill(pid_, number);
}

std::optional<int> SimProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      return status_;
    }
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      status_ = status;
      return std::nullopt;
    }
    // Keep the pipes moving so the child never blocks on a full one.
    drain(out_, outBuffer_, outOpen_, 10);
    drain(err_, errBuffer_, errOpen_, 0);
  }
}

std::string SimProcess::restOfOutput() {
  while (outOpen_) drain(out_, outBuffer_, outOpen_, 1000);
  std::string rest = outBuffer_;
  outBuffer_.clear();
  return rest;
}

std::string SimProcess::errors() {
  while (errOpen_) drain(err_, errBuffer_, errOpen_, 1000);
  return errBuffer_;
}

}  // namespace e2e
