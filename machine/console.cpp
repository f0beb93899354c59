#include "machine/console.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace machine {

namespace {

std::int64_t monotonicNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A wake-up for the watcher: a key was read, or the console is going.
void wakeUp(int eventFd) noexcept {
  const std::uint64_t one = 1;
  while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace

// The watcher and the console share two counts. The console counts the keys it
// has read; the watcher, each time it finds input waiting, notes the count it
// saw before it looked. A key is waiting while the two are equal: input found
// before a read was counted can never stand for input after it. Having found
// input, the watcher waits until the console has read (the wake-up), and looks
// again.
struct TerminalConsole::Watcher {
  int wake = -1;  // an eventfd: a key was read, or the console is going
  pthread_t thread{};
  std::atomic<std::uint64_t> keysRead{0};
  std::atomic<std::uint64_t> inputSeenAt{~std::uint64_t{0}};
  std::atomic<bool> stopping{false};
};

TerminalConsole::TerminalConsole(int fd, Keys keys) : fd_(fd), keys_(keys) {
  terminal_ = ::isatty(fd_) != 0;
}

void TerminalConsole::begin() {
  if (terminal_ && !raw_ && ::tcgetattr(fd_, &saved_) == 0) enterRaw();
  if (keys_ == Keys::kWatched && !watcher_) startWatcher();
}

// The watcher stopped and joined, the terminal the user's again.
void TerminalConsole::end() noexcept {
  stopWatcher();
  restore();
}

// With every signal blocked in the watcher, ticks, Ctrl+C and the rest all
// reach the program's thread, as before. A watcher that cannot be had leaves
// the console polled.
void TerminalConsole::startWatcher() {
  auto w = std::make_unique<Watcher>();
  w->wake = ::eventfd(0, EFD_CLOEXEC);
  if (w->wake < 0) return;
  watcher_ = std::move(w);  // the thread finds it there
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN + 16384);  // it only polls
  const int error = pthread_create(&watcher_->thread, &attributes, &TerminalConsole::watch, this);
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) {
    ::close(watcher_->wake);
    watcher_.reset();
  }
}

void TerminalConsole::stopWatcher() noexcept {
  if (!watcher_) return;
  watcher_->stopping.store(true);
  wakeUp(watcher_->wake);
  pthread_join(watcher_->thread, nullptr);
  ::close(watcher_->wake);
  watcher_.reset();
}

void* TerminalConsole::watch(void* console) {
  const auto& c = *static_cast<TerminalConsole*>(console);
  Watcher& w = *c.watcher_;
  const auto takeWakeUps = [&] {
    std::uint64_t count;
    while (::read(w.wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
  };
  while (!w.stopping.load()) {
    const std::uint64_t read = w.keysRead.load();
    pollfd p[2] = {{c.fd_, POLLIN, 0}, {w.wake, POLLIN, 0}};
    const int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (w.stopping.load()) break;
    if (n > 0 && p[1].revents != 0) {  // a read: look again
      takeWakeUps();
      continue;
    }
    // Input, its end, or an error: each counts as a waiting key (the read then
    // returns at once), as a poll of its own would say.
    w.inputSeenAt.store(read);
    takeWakeUps();  // until the console has read
  }
  return nullptr;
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
  end();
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

bool TerminalConsole::keyWaiting() {
  if (ended_) return true;
  if (watcher_) {
    return moreAfterRead_ || watcher_->inputSeenAt.load(std::memory_order_acquire) ==
                                 watcher_->keysRead.load(std::memory_order_relaxed);
  }
  // The program asks on every tick (about 1420 times a second); a "no key" stays
  // true for a few milliseconds, far below what a typist can notice, so most asks
  // cost a look at the time (no system call) instead of a poll.
  const std::int64_t now = monotonicNs();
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
  if (terminal_ && !hinted_ && !::isatty(STDOUT_FILENO) && ::isatty(STDERR_FILENO) && !pollKey()) {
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
  int key;
  for (;;) {
    const ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) {
      key = c;
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    ended_ = true;
    key = kEndOfInput;
    break;
  }
  if (watcher_) {
    // The watcher saw input before this read at the latest; more of it may be
    // waiting still (two keys typed at once), which the next test must see.
    watcher_->keysRead.fetch_add(1, std::memory_order_release);
    moreAfterRead_ = !ended_ && pollKey();
    wakeUp(watcher_->wake);
  }
  return key;
}

}  // namespace machine
