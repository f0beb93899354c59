#include "machine/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace machine {

TerminalConsole::TerminalConsole(int fd) : fd_(fd) {
  if (::isatty(fd_) && ::tcgetattr(fd_, &saved_) == 0) {
    terminal_ = true;
    termios raw = saved_;
    // Keys arrive one at a time and are not echoed; Ctrl+C still raises SIGINT.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &raw) == 0) raw_ = true;
  }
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

bool TerminalConsole::keyWaiting() {
  if (ended_) return true;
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
