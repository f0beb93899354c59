// The ways a signal ends the process, or stops it, on this PC. The machine holds
// the process's handler of every signal whose default action ends the process,
// from its handover to the end; the program's signal() calls (pc::signal) only
// say what the program wants done, and the machine's handler does it:
//
//   1. the program's handler of that signal, if it set one; a signal by which a
//      user or the system asks the program to end (Ctrl+C, Ctrl+\, kill, a hangup,
//      a closed pipe) that the program does not handle itself goes to its SIGINT
//      handler, the one way to end a program that a DOS user had: this is where
//      the timer and the vectors are put back;
//   2. the console put back, and what the devices hold given back (atSignalEnd:
//      a claimed parallel port released and closed);
//   3. the signal's default action, so the exit status says which signal it was.
//
// The program's SIG_DFL therefore never leaves a window in which a signal ends
// the process with the terminal changed. Ctrl+Z gives the terminal back to the
// user while the process is stopped and takes it again at fg.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "machine/machine.h"
#include "machine/pc.h"

namespace machine {

namespace {

// Those a user or the system sends to end a program, then those the program
// itself raises (abort, a division fault), which it may handle on its own.
constexpr std::array kAskingToEnd{SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                  SIGPIPE, SIGUSR1, SIGUSR2, SIGXCPU};
constexpr std::array kFaults{SIGABRT, SIGFPE};
constexpr int kStop = SIGTSTP;

bool asksToEnd(int sig) {
  for (const int s : kAskingToEnd) {
    if (s == sig) return true;
  }
  return false;
}

// Nothing of the ending, the stop or the tick may break into either handler.
sigset_t handlerMask() {
  sigset_t set = Machine::endingSignals();
  sigaddset(&set, kStop);
  sigaddset(&set, Machine::kTickSignal);
  return set;
}

bool handledBy(int sig, void (*handler)(int)) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return !(now.sa_flags & SA_SIGINFO) && now.sa_handler == handler;
}

void install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = handlerMask();
  action.sa_flags = SA_RESTART;  // after a stop the program's reads and writes go on
  sigaction(sig, &action, nullptr);
}

void setDefault(int sig) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(sig, &byDefault, nullptr);
}

// Takes the signal's default action, which ends the process.
[[noreturn]] void endBy(int sig) {
  setDefault(sig);
  ::raise(sig);  // held, as the handler runs with it blocked, until:
  const sigset_t set = signalSet(sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(128 + sig);  // not reached
}

}  // namespace

bool Machine::isEndingSignal(int sig) {
  if (asksToEnd(sig)) return true;
  for (const int s : kFaults) {
    if (s == sig) return true;
  }
  return false;
}

sigset_t Machine::endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kAskingToEnd) sigaddset(&set, s);
  for (const int s : kFaults) sigaddset(&set, s);
  return set;
}

Machine::SignalHandler Machine::programHandler(int sig) const {
  return sig > 0 && sig < NSIG ? programHandlers_[static_cast<unsigned>(sig)] : SIG_DFL;
}

Machine::SignalHandler Machine::setProgramHandler(int sig, SignalHandler handler) {
  if (!isEndingSignal(sig)) return SIG_ERR;
  // As signal() would: a handler the program sets replaces one the process was
  // started with ignored. The machine's handler then does what the program asked.
  if (handler != SIG_IGN && handledBy(sig, SIG_IGN)) install(sig, &Machine::onEndingSignal);
  takeOverEndingSignals();
  const SignalHandler previous = programHandler(sig);
  programHandlers_[static_cast<unsigned>(sig)] = handler;
  return previous;
}

void Machine::takeOverEndingSignals() {
  const auto takeOver = [](int sig, void (*handler)(int)) {
    if (!handledBy(sig, SIG_IGN) && !handledBy(sig, handler)) install(sig, handler);
  };
  for (const int s : kAskingToEnd) takeOver(s, &Machine::onEndingSignal);
  for (const int s : kFaults) takeOver(s, &Machine::onEndingSignal);
  takeOver(kStop, &Machine::onStopSignal);
}

void Machine::onEndingSignal(int sig) {
  if (Machine* m = current_) {
    SignalHandler handler = m->programHandler(sig);
    if (handler == SIG_IGN) return;
    if (handler == SIG_DFL && asksToEnd(sig)) handler = m->programHandler(SIGINT);
    if (handler != SIG_DFL && handler != SIG_IGN) handler(sig);
    m->console().restore();
    for (int i = 0; i < m->signalEndCount_; ++i) {
      const SignalEnd& end = m->signalEndWork_[static_cast<std::size_t>(i)];
      end.work(end.context);
    }
  }
  endBy(sig);
}

// Stops the process as SIGTSTP's default action does, with the terminal the
// user's; fg (SIGCONT) ends the stop and this takes it back. The ticks missed
// meanwhile are the tick path's business (catch_up.h).
void Machine::onStopSignal(int) {
  const int savedErrno = errno;
  Machine* m = current_;
  if (m) m->console().suspend();
  setDefault(kStop);
  ::raise(kStop);
  const sigset_t stop = signalSet(kStop);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until SIGCONT
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  install(kStop, &Machine::onStopSignal);
  if (m) m->console().resume();
  errno = savedErrno;
}

}  // namespace machine

namespace pc {

SignalHandler signal(int sig, SignalHandler handler) {
  using machine::Machine;
  if (!Machine::isEndingSignal(sig)) return ::signal(sig, handler);
  return Machine::handedOver().setProgramHandler(sig, handler);
}

}  // namespace pc
