// The host that runs the program's PC, and its hold on the signals that end
// the process: the program's signal() calls (pc::signal) are honoured, the
// console is put back on every way out, and what the process was started with
// ignored stays ignored. Each case ends a process of its own (a death test); the
// console says on standard error when it is put back, and the program's handler
// when it runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>

#include "machine/console.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/realtime_host.h"
#include "machine/pc.h"

namespace {

using machine::Machine;

void say(const char* text) {
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

class SayingConsole final : public machine::Console {
 public:
  bool keyWaiting() override { return false; }
  int readKey() override { return 0; }
  void restore() noexcept override { say("[console restored]"); }
};

// Says when the host takes it for a run.
class TakenConsole final : public machine::Console {
 public:
  bool keyWaiting() override { return false; }
  int readKey() override { return 0; }
  void begin() override { say("[console taken]"); }
};

void programHandler(int) {
  say("[program handler]");
}

// A PC of its own on a host, taken over as an executable's run does; the rest of
// the case is the program. The host's timer stays off: nothing here needs ticks.
machine::Host& handOverMachine() {
  machine::Host& host = machine::Host::adopt(
      std::make_unique<machine::RealTimeHost>(
          machine::RealTimeHost::Config{.sliceNs = 0, .output = nullptr, .startsTimer = false}),
      std::make_unique<Machine>(std::make_unique<SayingConsole>()));
  return host;
}

class EndingSignals : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(EndingSignals, TheProgramsHandlerRunsThenTheConsoleIsRestoredThenTheSignalEnds) {
  EXPECT_EXIT(
      {
        handOverMachine();
        EXPECT_EQ(pc::signal(SIGINT, programHandler), SIG_DFL);
        std::raise(SIGINT);
        say("[went on]");
      },
      ::testing::KilledBySignal(SIGINT), "^\\[program handler\\]\\[console restored\\]$");
}

const char* const kDevices[] = {"[first device]", "[second device]"};

void giveBack(void* text) noexcept {
  say(*static_cast<const char* const*>(text));
}

// A device's work at the end (a claimed port given back) runs after the console
// is put back, in the order the board set it up, and only then the signal ends it.
TEST_F(EndingSignals, TheDevicesGiveBackWhatTheyHoldAfterTheConsoleIsRestored) {
  EXPECT_EXIT(
      {
        machine::Host& machine = handOverMachine();
        for (const char* const& device : kDevices)
          machine.atSignalEnd(giveBack, const_cast<const char**>(&device));
        std::raise(SIGTERM);
        say("[went on]");
      },
      ::testing::KilledBySignal(SIGTERM),
      "^\\[console restored\\]\\[first device\\]\\[second device\\]$");
}

TEST_F(EndingSignals, ARequestToEndThatTheProgramDoesNotHandleGoesToItsSigintHandler) {
  for (const int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_EXIT(
        {
          handOverMachine();
          pc::signal(SIGINT, programHandler);
          std::raise(sig);
        },
        ::testing::KilledBySignal(sig), "^\\[program handler\\]\\[console restored\\]$");
  }
}

// ResetTimer sets SIGINT back to the default: the process's handler stays the
// machine's, so the console still comes back.
TEST_F(EndingSignals, TheProgramsDefaultStillRestoresTheConsole) {
  EXPECT_EXIT(
      {
        handOverMachine();
        pc::signal(SIGINT, programHandler);
        EXPECT_EQ(pc::signal(SIGINT, SIG_DFL), &programHandler);
        std::raise(SIGINT);
      },
      ::testing::KilledBySignal(SIGINT), "^\\[console restored\\]$");
}

TEST_F(EndingSignals, WhatTheProgramIgnoresIsIgnoredButOtherSignalsStillEndIt) {
  EXPECT_EXIT(
      {
        handOverMachine();
        pc::signal(SIGINT, SIG_IGN);
        std::raise(SIGINT);
        say("[went on]");
        std::raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "^\\[went on\\]\\[console restored\\]$");
}

// nohup, or a background job of a shell without job control: the signal stays
// ignored, until the program asks for a handler of its own.
TEST_F(EndingSignals, ASignalTheProcessWasStartedWithIgnoredStaysIgnored) {
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        handOverMachine();
        std::raise(SIGHUP);
        say("[went on]");
        pc::signal(SIGHUP, programHandler);
        std::raise(SIGHUP);
      },
      ::testing::KilledBySignal(SIGHUP),
      "^\\[went on\\]\\[program handler\\]\\[console restored\\]$");
}

// Nothing boots a machine behind the program's back.
TEST_F(EndingSignals, APcCallBeforeAnyHandoverEndsTheProcessSayingSo) {
  EXPECT_DEATH(pc::inportb(0x379), "before a host ran one");
}

TEST_F(EndingSignals, AtExitTheHandedOverMachineRunsItsExitWorkThenRestoresTheConsole) {
  EXPECT_EXIT(
      {
        handOverMachine().addHook([](machine::Moment moment) {
          if (moment == machine::Moment::kExit) say("[exit work]");
        });
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "^\\[exit work\\]\\[console restored\\]$");
}

// Assembling a PC takes nothing of the process: a signal that comes meanwhile
// takes its default action at once, with a console the host has not taken yet.
TEST_F(EndingSignals, ASignalWhileThePcIsAssembledFindsTheConsoleNotYetTaken) {
  EXPECT_EXIT(
      {
        const auto pc = std::make_unique<Machine>(std::make_unique<TakenConsole>());
        std::raise(SIGTERM);
        say("[went on]");
      },
      ::testing::KilledBySignal(SIGTERM), "^$");
}

}  // namespace
