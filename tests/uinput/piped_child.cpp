// The child process with three pipes; see piped_child.h.
#include "piped_child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace uinput_test {

PipedChild::PipedChild(const std::string& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& variables, bool asUser) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("no pipes");
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child starts as a shell's would: no signal ignored or blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
    constexpr uid_t kNobody = 65534;
    if (asUser && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

PipedChild::~PipedChild() {
  if (pid_ > 0) finish(std::chrono::milliseconds(0));
}

void PipedChild::write(const std::string& bytes) {
  // The test's own SIGPIPE would end the test; a child that went away is told
  // by its status.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  ::signal(SIGPIPE, previous);
}

void PipedChild::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void PipedChild::closeOutput() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

bool PipedChild::pump(std::chrono::milliseconds timeout) {
  pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (out_ < 0 && err_ < 0) return false;
  if (::poll(p, 2, static_cast<int>(timeout.count())) <= 0) return true;
  int* fds[2] = {&out_, &err_};
  std::string* texts[2] = {&out, &err};
  for (int i = 0; i < 2; ++i) {
    if (*fds[i] < 0 || p[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(*fds[i], buffer, sizeof buffer);
    if (got > 0) {
      texts[i]->append(buffer, static_cast<std::size_t>(got));
    } else {
      ::close(*fds[i]);
      *fds[i] = -1;
    }
  }
  return true;
}

bool PipedChild::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(std::min(left, std::chrono::milliseconds(50)))) return false;
  }
  return true;
}

void PipedChild::signal(int number) {
  ::kill(pid_, number);
}

int PipedChild::finish(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  while (out_ >= 0 || err_ >= 0) {
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      ::kill(pid_, SIGKILL);
      killed = true;
    }
    pump(std::chrono::milliseconds(50));
  }
  closeInput();
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return killed ? -1 : status;
}

}  // namespace uinput_test
