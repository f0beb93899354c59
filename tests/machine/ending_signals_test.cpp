// The machine handed over to the program, and its hold on the signals that end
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
#include "machine/machine.h"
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

void programHandler(int) {
  say("[program handler]");
}

// A machine of its own, handed over as an executable's start does.
Machine& handOverMachine() {
  return Machine::handOver(
      std::make_unique<Machine>(machine::TickMode::kManual, std::make_unique<SayingConsole>()));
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
        Machine& machine = handOverMachine();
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
  EXPECT_DEATH(pc::inportb(0x379), "before a machine was handed over");
}

TEST_F(EndingSignals, AtExitTheHandedOverMachineRunsItsExitWorkThenRestoresTheConsole) {
  EXPECT_EXIT(
      {
        handOverMachine().onExit([] { say("[exit work]"); });
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "^\\[exit work\\]\\[console restored\\]$");
}

// A signal while the PC is assembled (its console may be raw already) waits for
// the handover, after which the console is put back as on any way out.
TEST_F(EndingSignals, ASignalWhileThePcIsAssembledWaitsForTheHandover) {
  EXPECT_EXIT(
      {
        {
          const machine::EndingSignalsHeld held;
          std::raise(SIGTERM);
          say("[assembled]");
          handOverMachine();
        }
        say("[went on]");
      },
      ::testing::KilledBySignal(SIGTERM), "^\\[assembled\\]\\[console restored\\]$");
}

}  // namespace
