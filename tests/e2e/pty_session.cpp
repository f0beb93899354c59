// A pseudo-terminal, a session leader that acts as a job-control shell, and
// glove-sim (and head) as its foreground job.
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "sim_process.h"
#include "support/child_process.h"

namespace exits {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kForeground = 'f';

// The leader's report of one job change.
struct Report {
  pid_t pid;
  int status;
};

void writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// What a shell gives a job it starts: default signal handling and mask, no core
// files (Ctrl+\ would write one).
void asAJob() {
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
}


// The session leader: starts the job in a process group of its own with the
// terminal, reports every change of it, takes the terminal back when it stops and
// gives it back at fg. Ends when the job has ended.
[[noreturn]] void lead(int slave, int events, int commands, const std::filesystem::path& dir,
                       const std::map<std::string, std::string>& env, bool throughHead) {
  ::setsid();
  if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(120);
  ::signal(SIGTTOU, SIG_IGN);  // a shell hands the terminal over from the background
  int pipeline[2] = {-1, -1};
  if (throughHead && ::pipe(pipeline) != 0) ::_exit(121);

  // The leader's own descriptors, which no job keeps.
  const auto closeLeaders = [&] {
    for (const int fd : {events, commands, pipeline[0], pipeline[1]})
      if (fd >= 0) ::close(fd);
  };
  support::Child glove;
  glove.program = std::string(GLOVE_BINARY_DIR) + "/glove-sim";
  glove.dir = dir;
  glove.set = env;
  glove.unset = e2e::setUpVariables();
  glove.in = slave;
  glove.out = throughHead ? pipeline[1] : slave;
  glove.err = slave;
  glove.beforeExec = [&] {
    closeLeaders();
    ::setpgid(0, 0);
    // As a shell's child does: take the terminal before the program can touch it
    // (SIGTTOU is still ignored here), or a program that runs before the leader's
    // own tcsetpgrp is stopped as a background job.
    ::tcsetpgrp(slave, ::getpid());
    asAJob();
  };
  const pid_t program = support::startChild(glove, nullptr, nullptr, nullptr, nullptr);
  if (program < 0) ::_exit(122);
  ::setpgid(program, program);
  int jobs = 1;
  if (throughHead) {
    support::Child head;
    head.program = "head";
    head.arguments = {"-7"};
    head.in = pipeline[0];
    head.out = slave;
    head.err = slave;
    head.beforeExec = [&] {
      closeLeaders();
      ::setpgid(0, program);
      asAJob();
    };
    const pid_t headPid = support::startChild(head, nullptr, nullptr, nullptr, nullptr);
    if (headPid < 0) ::_exit(123);
    ::setpgid(headPid, program);
    ::close(pipeline[0]);
    ::close(pipeline[1]);
    ++jobs;
  }
  ::tcsetpgrp(slave, program);
  const Report started{program, 0};
  writeAll(events, &started, sizeof started);

  while (jobs > 0) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WUNTRACED | WCONTINUED | WNOHANG);
    if (pid > 0) {
      if (WIFSTOPPED(status)) ::tcsetpgrp(slave, ::getpgrp());  // the shell's again
      if (WIFEXITED(status) || WIFSIGNALED(status)) --jobs;
      const Report r{pid, status};
      writeAll(events, &r, sizeof r);
      continue;
    }
    pollfd p{commands, POLLIN, 0};
    if (::poll(&p, 1, 10) == 1) {
      char command = 0;
      if (::read(commands, &command, 1) != 1) break;  // the test has gone
      if (command == kForeground) {
        ::tcsetpgrp(slave, program);
        ::kill(-program, SIGCONT);
      }
    }
  }
  ::_exit(0);
}

}  // namespace

PtySession::PtySession() {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty");
  }
}

PtySession::~PtySession() {
  if (leader_ > 0) {
    if (program_ > 0) ::kill(-program_, SIGKILL);
    ::kill(leader_, SIGKILL);
    ::waitpid(leader_, nullptr, 0);
  }
  for (int fd : {master_, slave_, events_, commands_}) {
    if (fd >= 0) ::close(fd);
  }
}

void PtySession::start(const std::filesystem::path& dir,
                       const std::map<std::string, std::string>& env, bool throughHead) {
  int events[2], commands[2];
  if (::pipe(events) != 0 || ::pipe(commands) != 0) throw std::runtime_error("pipe");
  leader_ = ::fork();
  if (leader_ == 0) {
    ::close(master_);
    ::close(events[0]);
    ::close(commands[1]);
    lead(slave_, events[1], commands[0], dir, env, throughHead);
  }
  ::close(events[1]);
  ::close(commands[0]);
  events_ = events[0];
  commands_ = commands[1];
  ::signal(SIGPIPE, SIG_IGN);  // a leader that ended early must not end the test
  const std::optional<JobEvent> started = nextEvent();
  if (!started) throw std::runtime_error("the session did not start");
  program_ = started->pid;
}

void PtySession::drain(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  char buffer[4096];
  const ssize_t got = ::read(master_, buffer, sizeof buffer);
  if (got > 0) {
    output_.append(buffer, static_cast<std::size_t>(got));
    transcript_.append(buffer, static_cast<std::size_t>(got));
  }
  if (got <= 0 && timeoutMs > 0) ::usleep(1000);  // no one has the terminal open: EIO
}

bool PtySession::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::size_t at = output_.find(text);
    if (at != std::string::npos) {
      output_.erase(0, at + text.size());
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    drain(static_cast<int>(left.count()));
  }
}

void PtySession::type(const std::string& keys) {
  writeAll(master_, keys.data(), keys.size());
}

std::string PtySession::settings() const {
  support::Child stty;
  stty.program = "stty";
  stty.arguments = {"-g"};
  stty.in = slave_;
  stty.err = support::kInherit;
  const support::Finished run = support::runToEnd(stty);
  if (run.exitStatus() != 0) return "stty failed";
  return run.out;
}

termios PtySession::attributes() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

std::optional<JobEvent> PtySession::nextEvent(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Report r{};
  std::size_t got = 0;
  while (got < sizeof r) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Keep the terminal moving, so that the job never blocks on a full one.
    drain(0);
    pollfd p{events_, POLLIN, 0};
    if (::poll(&p, 1, std::min<int>(10, static_cast<int>(left.count()))) <= 0) continue;
    const ssize_t n = ::read(events_, reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return JobEvent{r.pid, r.status};
}

void PtySession::foreground() {
  writeAll(commands_, &kForeground, 1);
}

}  // namespace exits
