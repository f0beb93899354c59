// The host's part common to every kind of time: the PC it runs, the foreground
// hooks, the exit work and the ways a signal ends the process, or stops it.
//
// The host holds the process's handler of every signal whose default action
// ends the process, from the run to the end; the program's signal() calls
// (pc::signal) only say what the program wants done, and the handler does it:
//
//   1. the program's handler of that signal, if it set one; a signal by which a
//      user or the system asks the program to end (Ctrl+C, Ctrl+\, kill, a hangup,
//      a closed pipe) that the program does not handle itself goes to its SIGINT
//      handler, the one way to end a program that a DOS user had: this is where
//      the timer and the vectors are put back;
//   2. the output the host holds written, the console put back, and what the
//      devices hold given back (atSignalEnd: a claimed parallel port released);
//   3. the signal's default action, so the exit status says which signal it was.
//
// Ctrl+Z gives the terminal back to the user while the process is stopped and
// takes it again at fg.
#include "machine/host.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "base/signal_safe.h"
#include "machine/pc.h"
#include "machine/signals.h"

namespace machine {

Host* Host::current_ = nullptr;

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
  sigset_t set = endingSignals();
  sigaddset(&set, kStop);
  sigaddset(&set, Host::kTickSignal);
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

void restoreConsoleAtExit() {
  pc::restoreConsole();
}

void finishAtExit() {
  if (Host* host = Host::current()) host->foreground(Moment::kExit);
}

}  // namespace

bool isEndingSignal(int sig) noexcept {
  if (asksToEnd(sig)) return true;
  for (const int s : kFaults) {
    if (s == sig) return true;
  }
  return false;
}

sigset_t endingSignals() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kAskingToEnd) sigaddset(&set, s);
  for (const int s : kFaults) sigaddset(&set, s);
  return set;
}

Host::Host(ConsoleOutput* output, bool holdOutput, bool chargesAccesses)
    : output_(output), holdOutput_(holdOutput), chargesAccesses_(chargesAccesses) {}

Host::~Host() {
  end();
}

void Host::atSignalEnd(SignalEndWork work, void* context) {
  if (signalEndCount_ >= kMaxSignalEndWork) std::abort();  // a board with more devices than this
  signalEndWork_[static_cast<std::size_t>(signalEndCount_)] = {work, context};
  signalEndCount_ = signalEndCount_ + 1;
}

void Host::begin(Machine& pc) {
  end();
  pc_ = &pc;
  current_ = this;
  Machine::makeCurrent(&pc);
  pc.attachHost(this, chargesAccesses_);
  pc.console().begin();
  if (output_ && holdOutput_) output_->hold(true);
  startTime();
}

void Host::end() {
  if (!pc_) return;
  stopTime();
  if (output_ && holdOutput_) output_->hold(false);
  pc_->console().end();
  pc_->attachHost(nullptr, false);
  if (Machine::current() == pc_) Machine::makeCurrent(nullptr);
  if (current_ == this) current_ = nullptr;
  pc_ = nullptr;
}

int Host::run(std::unique_ptr<Host> host, std::unique_ptr<Machine> pc, int (*program)()) {
  adopt(std::move(host), std::move(pc));
  return program();
}

Host& Host::adopt(std::unique_ptr<Host> host, std::unique_ptr<Machine> pc) {
  Host& h = *host.release();  // both live until the process ends
  Machine& m = *pc.release();
  current_ = &h;  // the handlers find the host before the console is taken
  Machine::makeCurrent(&m);
  takeOverEndingSignals();
  std::atexit(restoreConsoleAtExit);
  std::atexit(finishAtExit);  // runs first: watchers write out what they hold
  h.begin(m);
  return h;
}

// --- the PC's requests ------------------------------------------------------

void Host::foreground(Moment moment) {
  if (!pc_ || pc_->inInterruptRoutine()) return;  // the interrupt path never writes files
  for (const Hook& hook : hooks_) hook(moment);
  if (moment == Moment::kExit) exiting();
}

bool Host::keyWaiting() {
  if (outputDue_) [[unlikely]] {
    outputDue_ = false;
    releaseOutput();
  }
  foreground(Moment::kKeyTest);
  pc_->spent();
  return pc_->console().keyWaiting();
}

int Host::readKey() {
  foreground(Moment::kKeyTest);
  releaseOutput();  // the read may wait: what the program wrote is seen first
  const int key = pc_->console().readKey();
  foreground(Moment::kKeyRead);
  return key;
}

// The exit's own work, after the hooks': the streams written, the console's
// input given back (its watcher stopped), time stopped. The PC stays current,
// since exit handlers registered before the run may still reach it.
void Host::exiting() {
  hooks_.clear();
  std::cout.flush();
  std::cerr.flush();
  if (output_ && holdOutput_) output_->hold(false);
  pc_->console().end();
}

void Host::programHandlerSet(int sig, pc::SignalHandler handler) {
  // As signal() would: a handler the program sets replaces one the process was
  // started with ignored. The host's handler then does what the program asked.
  if (handler != SIG_IGN && handledBy(sig, SIG_IGN)) install(sig, &Host::onEndingSignal);
  takeOverEndingSignals();
}

std::uint32_t Host::honoured(const IntervalTimer::Schedule& schedule) {
  if (schedule.kind == IntervalTimer::Schedule::Kind::kStopped || schedule.count >= kShortestCount)
    return schedule.count;
  reportShortCount(schedule.count);
  return kShortestCount;
}

// Once per host, and never from inside an interrupt routine. No stdio: the
// timer is also reprogrammed from a signal handler (ResetTimer on a signal).
void Host::reportShortCount(std::uint32_t count) {
  if (shortCountReported_ || (pc_ && pc_->inInterruptRoutine())) return;
  shortCountReported_ = true;
  base::SafeLine<256>()
      .text("machine: interval timer channel 0 was given a count of ")
      .decimal(count)
      .text(", a period too short for this PC to honour; it ticks every ")
      .decimal(kShortestCount)
      .text(" counts (about 0.25 ms) instead")
      .end()
      .writeTo(STDERR_FILENO);
}

// --- ending signals and Ctrl+Z --------------------------------------------------

void Host::takeOverEndingSignals() {
  const auto takeOver = [](int sig, void (*handler)(int)) {
    if (!handledBy(sig, SIG_IGN) && !handledBy(sig, handler)) install(sig, handler);
  };
  for (const int s : kAskingToEnd) takeOver(s, &Host::onEndingSignal);
  for (const int s : kFaults) takeOver(s, &Host::onEndingSignal);
  takeOver(kStop, &Host::onStopSignal);
}

void Host::onEndingSignal(int sig) {
  Host* host = current_;
  if (Machine* m = Machine::current()) {
    pc::SignalHandler handler = m->programHandler(sig);
    if (handler == SIG_IGN) return;
    if (handler == SIG_DFL && asksToEnd(sig)) handler = m->programHandler(SIGINT);
    if (handler != SIG_DFL && handler != SIG_IGN) handler(sig);
    if (host) host->releaseOutputFromSignal();
    m->console().restore();
  }
  if (host) {
    for (int i = 0; i < host->signalEndCount_; ++i) {
      const SignalEnd& end = host->signalEndWork_[static_cast<std::size_t>(i)];
      end.work(end.context);
    }
  }
  endBy(sig);
}

// Stops the process as SIGTSTP's default action does, with the terminal the
// user's; fg (SIGCONT) ends the stop and this takes it back. The ticks missed
// meanwhile are the tick source's business.
void Host::onStopSignal(int) {
  const int savedErrno = errno;
  Machine* m = Machine::current();
  if (Host* host = current_) host->releaseOutputFromSignal();
  if (m) m->console().suspend();
  setDefault(kStop);
  ::raise(kStop);
  const sigset_t stop = signalSet(kStop);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until SIGCONT
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  install(kStop, &Host::onStopSignal);
  if (m) m->console().resume();
  errno = savedErrno;
}

}  // namespace machine

namespace pc {

SignalHandler signal(int sig, SignalHandler handler) {
  using machine::Machine;
  if (!machine::isEndingSignal(sig)) return ::signal(sig, handler);
  Machine& m = Machine::running();
  const SignalHandler previous = m.setProgramHandler(sig, handler);
  if (machine::Host* host = m.host()) host->programHandlerSet(sig, handler);
  return previous;
}

}  // namespace pc
