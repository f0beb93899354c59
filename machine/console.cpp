#include "machine/console.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace machine {

namespace {

std::int64_t monotonicNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

TerminalConsole::TerminalConsole(int fd) : fd_(fd) {
  if (::isatty(fd_) && ::tcgetattr(fd_, &saved_) == 0) {
    terminal_ = true;
    enterRaw();
  }
}

void TerminalConsole::enterRaw() noexcept {
  termios raw = saved_;
  // Keys arrive one at a time and are not echoed; Ctrl+C still raises SIGINT.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &raw) == 0) raw_ = true;
}

TerminalConsole::~TerminalConsole() {
  restore();
}

void TerminalConsole::restore() noexcept {
  if (raw_) {
    raw_ = false;
    ::tcsetattr(fd_, TCSANOW, &saved_);
  }
}

void TerminalConsole::suspend() noexcept {
  if (!raw_) return;
  restore();
  suspended_ = true;
}

void TerminalConsole::resume() noexcept {
  if (!suspended_) return;
  suspended_ = false;
  // What the user set while the program was stopped is what the end restores.
  termios now{};
  if (::tcgetattr(fd_, &now) == 0) saved_ = now;
  enterRaw();
}

// While the machine ticks at least as often as a "no key" is trusted, the last
// tick's deadline is the time to within a period, and costs no clock read; the
// program asks right after each tick. Otherwise (a slower tick, or none) the
// clock's time.
std::int64_t TerminalConsole::nowNs() const {
  if (tickTime_) {
    const std::int64_t period = tickTime_->periodNs;
    if (period > 0 && period <= kNoKeyTrustedNs) return tickTime_->lastTickNs;
  }
  return monotonicNs();
}

bool TerminalConsole::keyWaiting() {
  if (ended_) return true;
  // The program asks on every tick (about 1420 times a second); a "no key" stays
  // true for a few milliseconds, far below what a typist can notice, so most asks
  // cost a look at the time (no system call) instead of a poll.
  const std::int64_t now = nowNs();
  if (now - lastNoKey_ < kNoKeyTrustedNs) return false;
  if (pollKey()) return true;
  lastNoKey_ = now;
  return false;
}

bool TerminalConsole::pollKey() const {
  pollfd p{fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  // End of input and errors count as a waiting key: the read then returns at once.
  return n > 0;
}

int TerminalConsole::readKey() {
  if (ended_) return kEndOfInput;
  if (terminal_ && !hinted_ && !::isatty(STDOUT_FILENO) && ::isatty(STDERR_FILENO) &&
      !pollKey()) {
    // The prompt went into a pipe or a file; say on the terminal what the wait is.
    // Not when standard error goes elsewhere too (2>&1 into glove-view, which
    // shows the prompt): there the hint would not reach the terminal as such.
    hinted_ = true;
    std::fprintf(stderr,
                 "%s: waiting for a key on the terminal (standard output is not a terminal, "
                 "so the program's prompt is not shown here)\n",
                 program_invocation_short_name);
  }
  unsigned char c;
  for (;;) {
    const ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    ended_ = true;
    return kEndOfInput;
  }
}

}  // namespace machine
