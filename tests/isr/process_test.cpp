// The hook at the end of a process, in child processes that run it in real time:
// the exit handler restores the timer, and SIGINT, SIGFPE, SIGABRT and every
// other signal that ends the process restore it and the console and then end the
// process by that signal. A child reports what it left behind as its last words,
// through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "hook_state.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "machine/pc.h"
#include "src/isr.h"
#include "support/child_process.h"
#include "support/realtime_pc.h"

namespace {

using hooktest::HookState;
using hooktest::hookState;
using hooktest::restoredState;
using machine::Machine;
using Clock = std::chrono::steady_clock;

// One message from the child.
struct Report {
  char tag;  // kRunning, kDeleted or kLastWords
  HookState state;
  int routineCalls;
  int timerCommands;  // bytes written to port 0x43: one to start, one per restore
};
constexpr char kRunning = 'R';
constexpr char kDeleted = 'D';
constexpr char kLastWords = 'W';

// The child's side. Plain storage: the routine and the signal path read it.
int reportFd = -1;
volatile int routineCalls = 0;
volatile int timerCommands = 0;

void countingRoutine() {
  routineCalls = routineCalls + 1;
}

void report(char tag) noexcept {
  const Report r{tag, hookState(), routineCalls, timerCommands};
  if (::write(reportFd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) ::_exit(90);
}

void lastWordsAtExit() {
  report(kLastWords);
}

// Counts the timer commands. Runs on the tick and signal paths: no allocation.
class TimerCommandCounter final : public machine::BusObserver {
 public:
  void onAccess(const machine::PortAccess& a) override {
    if (a.kind == machine::PortAccess::Kind::kWrite && a.port == 0x43) {
      timerCommands = timerCommands + 1;
    }
  }
};

// A console whose restore speaks the last words: on a signal the hook restores
// the console after the timer, just before the signal ends the process.
class LastWordsConsole final : public machine::Console {
 public:
  bool keyWaiting() override { return false; }
  int readKey() override { return 0; }
  void restore() noexcept override { report(kLastWords); }
};

// Kept where the leak checker can see them: a child ends without unwinding.
testpc::RealTimePc* childPc = nullptr;
TimerCommandCounter* childCounter = nullptr;
segaISR* childOwner = nullptr;

// Boots a real-time PC in the child, starts the hook and waits for 100 ticks.
void startHookedChild() {
  ::prctl(PR_SET_DUMPABLE, 0);  // SIGFPE and SIGABRT would dump core
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  childPc = new testpc::RealTimePc(std::make_unique<LastWordsConsole>());
  childCounter = new TimerCommandCounter;
  childPc->machine().bus().setObserver(childCounter);
  childOwner = new segaISR(countingRoutine);
  childOwner->run();
  while (routineCalls < 100) pc::waitForInterrupt();
}

struct ChildEnd {
  int status = 0;
  std::vector<Report> reports;
};

// Runs child in a new process, sending what parentAction does once the child
// reported kRunning; returns how it ended and everything it reported.
template <typename Child, typename ParentAction>
ChildEnd runChild(Child child, ParentAction parentAction) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::fflush(nullptr);
  support::Child copy;
  copy.in = copy.out = copy.err = support::kInherit;
  copy.run = [&] {
    ::close(fds[0]);
    reportFd = fds[1];
    child();
    return 91;  // child() must end the process itself
  };
  support::ChildProcess process(copy);
  const pid_t pid = process.pid();
  ::close(fds[1]);
  ChildEnd end;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  Report r{};
  std::size_t got = 0;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || ::poll(&p, 1, left) <= 0) {
      ADD_FAILURE() << "the child did not finish in time";
      process.signal(SIGKILL);
      break;
    }
    const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (n <= 0) break;  // the child is gone
    got += static_cast<std::size_t>(n);
    if (got < sizeof r) continue;
    got = 0;
    end.reports.push_back(r);
    if (r.tag == kRunning) parentAction(pid);
  }
  ::close(fds[0]);
  end.status = process.wait();
  return end;
}

const Report* find(const ChildEnd& end, char tag) {
  for (const Report& r : end.reports) {
    if (r.tag == tag) return &r;
  }
  return nullptr;
}

void spin() {
  for (;;) {
  }
}

void toggleInterrupts() {
  for (;;) {
    pc::disable();
    const auto until = Clock::now() + std::chrono::microseconds(300);
    while (Clock::now() < until) {
    }
    pc::enable();
  }
}

void halt() {
  for (;;) pc::waitForInterrupt();
}

// A signal by which a user or the system asks the program to end, and which the
// program does not handle itself, goes to its SIGINT handler: the timer is put
// back before the console, whichever of them it is. After the owner's delete has
// reset the program's handling to the default, a signal still restores the
// console on its way.
TEST(HookAtProcessEnd, ASignalRestoresTheTimerAndTheConsoleThenEndsTheProcessByThatSignal) {
  struct Row {
    const char* name;
    int sig;
    bool sentByParent;     // else the child causes it after reporting
    void (*foreground)();  // what the child does meanwhile
    bool ownerDeletedFirst = false;
  };
  const Row rows[] = {
      {"SIGINT while halting", SIGINT, true, halt},
      {"SIGINT while busy", SIGINT, true, spin},
      {"SIGINT while switching interrupts off and on", SIGINT, true, toggleInterrupts},
      {"SIGFPE", SIGFPE, false, spin},
      {"SIGABRT from abort()", SIGABRT, false, spin},
      {"SIGTERM while halting", SIGTERM, true, halt},
      {"SIGQUIT while busy", SIGQUIT, true, spin},
      {"SIGHUP while switching interrupts off and on", SIGHUP, true, toggleInterrupts},
      {"SIGPIPE from a write to a pipe nobody reads", SIGPIPE, false, spin},
      {"SIGINT after the owner was deleted", SIGINT, true, halt, true},
      {"SIGTERM after the owner was deleted", SIGTERM, true, halt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ChildEnd end = runChild(
        [&] {
          startHookedChild();
          if (row.ownerDeletedFirst) {
            delete childOwner;
            childOwner = nullptr;
          }
          report(kRunning);
          if (row.sig == SIGABRT) std::abort();
          if (row.sig == SIGPIPE) {
            int fds[2];
            if (::pipe(fds) != 0) ::_exit(92);
            ::close(fds[0]);
            [[maybe_unused]] const ssize_t n = ::write(fds[1], "x", 1);
          } else if (!row.sentByParent) {
            std::raise(row.sig);
          }
          row.foreground();
        },
        [&](pid_t pid) {
          if (row.sentByParent) ::kill(pid, row.sig);
        });
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == row.sig)
        << "status " << end.status;
    const Report* running = find(end, kRunning);
    const Report* last = find(end, kLastWords);
    if (!running || !last) {
      ADD_FAILURE() << (running ? "the console was not restored" : "the child never ran");
      continue;
    }
    EXPECT_EQ(running->state, row.ownerDeletedFirst
                                  ? restoredState(&Machine::biosTimerHandler)
                                  : hooktest::hookedState(&Machine::biosTimerHandler));
    EXPECT_EQ(last->state, restoredState(&Machine::biosTimerHandler));
    EXPECT_EQ(last->timerCommands, 2);  // the start and one restore
    EXPECT_GE(last->routineCalls, 100);
  }
}

TEST(HookAtProcessEnd, TheExitHandlerRestoresTheTimerWhetherOrNotTheOwnerWasDeleted) {
  struct Row {
    const char* name;
    bool deleteOwner;
    int restores;
  };
  const Row rows[] = {
      {"owner left alive", false, 1},
      {"owner deleted first", true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ChildEnd end = runChild(
        [&] {
          std::atexit(lastWordsAtExit);  // registered first, so it runs after resetTimer
          startHookedChild();
          if (row.deleteOwner) {
            delete childOwner;
            childOwner = nullptr;
            report(kDeleted);
          }
          std::exit(0);
        },
        [](pid_t) {});
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << "status " << end.status;
    const Report* last = find(end, kLastWords);
    if (!last) {
      ADD_FAILURE() << "no last words";
      continue;
    }
    EXPECT_EQ(last->state, restoredState(&Machine::biosTimerHandler));
    EXPECT_EQ(last->timerCommands, 1 + row.restores);
    if (row.deleteOwner) {
      const Report* deleted = find(end, kDeleted);
      if (!deleted) {
        ADD_FAILURE() << "no report after the delete";
        continue;
      }
      EXPECT_EQ(deleted->state, last->state);  // the second restore changed nothing
    }
  }
}

}  // namespace
