// The view's terminal session and its signals; see terminal.h.
#include "tools/view/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "base/signal_safe.h"
#include "tools/view/layout.h"
#include "tools/view/screen.h"

namespace view {

namespace {

// The one terminal the handlers restore (-1: none), and what they report.
volatile std::sig_atomic_t activeFd = -1;
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t suspendAsked = 0;
volatile std::sig_atomic_t continued = 0;

// Every signal whose default action ends the process (SIGKILL cannot be caught).
constexpr std::array kEndingSignals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGABRT,
                                       SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
                                       SIGXFSZ, SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGSYS};

// What each ending signal did before the view took it: the default action, or a
// handler of the run-time (the sanitizers catch the faults).
struct sigaction previous[NSIG];

void restoreAndDie(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  const int fd = activeFd;
  if (fd >= 0) base::writeAll(fd, kLeaveScreen);
  activeFd = -1;
  ::sigaction(sig, &previous[sig], nullptr);
  // A signal sent by a process is sent again: it takes its former action as soon
  // as this handler returns (it is blocked until then), so the exit status names
  // it. A fault the kernel raised needs nothing: its instruction runs again and
  // faults again.
  const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
  if (!fault || info == nullptr || info->si_code <= 0) ::raise(sig);
  errno = saved;
}

void noteResize(int) { resized = 1; }
void noteSuspend(int) { suspendAsked = 1; }
void noteContinue(int) { continued = 1; }

void install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the signal must wake the loop out of its wait.
  action.sa_flags = 0;
  ::sigaction(sig, &action, nullptr);
}

// An ending signal that was ignored when the view started (nohup, a background
// job of a script) stays ignored.
void installEnding(int sig) {
  struct sigaction action {};
  action.sa_sigaction = restoreAndDie;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  ::sigaction(sig, &action, &previous[sig]);
  if (previous[sig].sa_handler == SIG_IGN) ::sigaction(sig, &previous[sig], nullptr);
}

bool take(volatile std::sig_atomic_t& flag) {
  if (!flag) return false;
  flag = 0;
  return true;
}

}  // namespace

int Terminal::find(std::string& why) {
  if (::isatty(STDOUT_FILENO)) return STDOUT_FILENO;
  const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    why = std::string("standard output is not a terminal and /dev/tty cannot be opened (") +
          std::strerror(errno) + "); run it in a terminal";
  return fd;
}

Terminal::Terminal(int fd) : fd_(fd) {
  activeFd = fd;
  for (const int sig : kEndingSignals) installEnding(sig);
  install(SIGWINCH, noteResize);
  install(SIGTSTP, noteSuspend);
  install(SIGCONT, noteContinue);
  write(kEnterScreen);
}

Terminal::~Terminal() {
  activeFd = -1;
  base::writeAll(fd_, kLeaveScreen);
}

bool Terminal::write(std::string_view text) {
  return base::writeAll(fd_, text);
}

TerminalSize Terminal::size() const {
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
    return {size.ws_col, size.ws_row};
  return {kMinWidth, kMinHeight};
}

bool Terminal::takeResize() { return take(resized); }
bool Terminal::takeSuspend() { return take(suspendAsked); }
bool Terminal::takeContinue() { return take(continued); }

void Terminal::suspend() {
  activeFd = -1;
  base::writeAll(fd_, kLeaveScreen);
  ::signal(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);  // stops here; fg continues from this point
  install(SIGTSTP, noteSuspend);
  activeFd = fd_;
  write(kEnterScreen);
}

}  // namespace view
