// The real-time tick source: a POSIX timer signalling the one thread. These tests
// use the wall clock, so every rate is checked with a wide margin; what must hold
// exactly (nothing taken while disabled, nothing past an unacknowledged tick) is
// checked exactly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "machine/machine.h"
#include "machine/pc.h"
#include "support/realtime_pc.h"

namespace {

using machine::Machine;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint8_t kEoi = 0x20;

volatile int calls = 0;
volatile int phase = 0;
volatile int callsInPhase1 = 0;

void countAndAcknowledge() {
  calls = calls + 1;
  if (phase == 1) callsInPhase1 = callsInPhase1 + 1;
  pc::outportb(kPicCommand, kEoi);
}

void countOnly() {
  calls = calls + 1;
}

void clobberErrno() {
  calls = calls + 1;
  errno = EDOM;
  pc::outportb(kPicCommand, kEoi);
}

void program(std::uint16_t count) {
  pc::outportb(0x43, 0x34);
  pc::outportb(0x40, static_cast<std::uint8_t>(count & 0xFF));
  pc::outportb(0x40, static_cast<std::uint8_t>(count >> 8));
}

// Busy for a while without halting, so the foreground neither sleeps nor
// touches errno.
void spinFor(Clock::duration span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
  }
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool tickSignalPending() {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, Machine::kTickSignal) == 1;
}

bool tickSignalBlocked() {
  sigset_t set;
  pthread_sigmask(SIG_SETMASK, nullptr, &set);
  return sigismember(&set, Machine::kTickSignal) == 1;
}

// A routine that runs for 5 ms, many periods, until a point in time.
volatile bool spinning = false;
Clock::time_point spinUntil;
void slowUntilThenQuick() {
  calls = calls + 1;
  if (Clock::now() < spinUntil) {
    spinFor(milliseconds(5));
  } else {
    spinning = false;
  }
  pc::outportb(kPicCommand, kEoi);
}

class RealTime : public ::testing::Test {
 protected:
  void SetUp() override {
    calls = 0;
    phase = 0;
    callsInPhase1 = 0;
  }
  testpc::RealTimePc pc;
};

TEST_F(RealTime, TicksComeAtThePeriodOfTheProgrammedCount) {
  pc::setvect(8, countAndAcknowledge);
  // At power-on, 65536: about 18.2 a second.
  auto start = Clock::now();
  pc.haltFor(milliseconds(300));
  const double slowSeconds = secondsSince(start);
  const int slow = calls;
  EXPECT_LE(slow, 18.2065 * slowSeconds + 2);

  program(11932);  // 100.0 a second
  calls = 0;
  start = Clock::now();
  pc.haltFor(milliseconds(500));
  const double seconds = secondsSince(start);
  const double expected = 1193182.0 / 11932 * seconds;
  EXPECT_GE(calls, 0.3 * expected) << "in " << seconds << " s";
  EXPECT_LE(calls, 1.05 * expected + 2) << "in " << seconds << " s";
}

TEST_F(RealTime, Mode0GivesOneTickAndACommandStopsTheChannel) {
  pc::setvect(8, countAndAcknowledge);
  pc::outportb(0x43, 0x30);  // mode 0, low then high byte
  spinFor(milliseconds(120));
  EXPECT_EQ(calls, 0);  // stopped until the count comes (power-on ticks every 55 ms)
  const auto halted = Clock::now();
  pc::waitForInterrupt();  // with no tick to come, a halt still ends
  EXPECT_LT(secondsSince(halted), 0.5);
  EXPECT_EQ(calls, 0);
  pc::outportb(0x40, 0xA9);
  pc::outportb(0x40, 0x04);  // 1193: 1 ms
  spinFor(milliseconds(60));
  EXPECT_EQ(calls, 1);
  program(1193);  // mode 2 again: periodic
  pc.haltFor(milliseconds(60));
  EXPECT_GE(calls, 10);
}

TEST_F(RealTime, TicksWhileDisabledAreHeldAsOneAndTakenAtTheEnable) {
  pc::setvect(8, countAndAcknowledge);
  program(23864);  // 20 ms
  pc::disable();
  const int before = calls;
  spinFor(milliseconds(250));  // about 12 periods
  EXPECT_EQ(calls, before);
  EXPECT_TRUE(pc.machine().pic().irq0Requested());  // latched in the 8259
  phase = 1;
  pc::enable();
  phase = 2;
  EXPECT_GE(callsInPhase1, 1);
  EXPECT_LE(callsInPhase1, 2);  // one held; a second only if this thread was preempted
  EXPECT_FALSE(tickSignalBlocked());
}

// The host stops the whole process for 50 ms (as a stall, or Ctrl+Z and fg): the
// ticks it missed are taken when it runs again, one per halt.
TEST_F(RealTime, OverTwoSecondsWithAStallTheTickCountStaysWithinOnePercent) {
  pc::setvect(8, countAndAcknowledge);
  program(840);
  const pid_t self = ::getpid();
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    const timespec before{0, 500'000'000};
    const timespec stall{0, 50'000'000};
    ::nanosleep(&before, nullptr);
    ::kill(self, SIGSTOP);
    ::nanosleep(&stall, nullptr);
    ::kill(self, SIGCONT);
    ::_exit(0);
  }
  calls = 0;
  const auto start = Clock::now();
  auto last = start;
  Clock::duration longestGap{};
  int mostInOneHalt = 0;
  while (Clock::now() - start < milliseconds(2000)) {
    const int before = calls;
    pc::waitForInterrupt();
    mostInOneHalt = std::max(mostInOneHalt, calls - before);
    const auto now = Clock::now();
    longestGap = std::max(longestGap, now - last);
    last = now;
  }
  const int counted = calls;
  const double seconds = secondsSince(start);
  int status = 0;
  ::waitpid(helper, &status, 0);
  ASSERT_GE(longestGap, milliseconds(40)) << "the process was not stopped";
  const double ideal = seconds * 1193182.0 / 840;
  // A loaded host may stretch the 50 ms stop past the catch-up bound (100 ms);
  // the ticks beyond it are dropped by design, and counted.
  const std::uint64_t dropped = pc.machine().tickCounts().dropped;
  if (longestGap < milliseconds(90)) {
    EXPECT_EQ(dropped, 0u);
  }
  EXPECT_NEAR(counted + static_cast<double>(dropped), ideal, 0.01 * ideal)
      << "in " << seconds << " s, longest gap "
      << std::chrono::duration_cast<milliseconds>(longestGap).count() << " ms";
  // The late ticks come one per halt, the foreground running between them: a
  // few more when a loaded host delays this process inside a halt too, never the
  // stop's 70 in one burst.
  EXPECT_LE(mostInOneHalt, 8);
}

// A routine that runs longer than a period, as a slow packet read does: the ticks
// that come meanwhile latch as one, whether the routine broke into a busy
// foreground or into a halt. Once it is quick again, the ticks come at their rate
// and nothing held back is replayed.
TEST_F(RealTime, TicksDuringARoutineLongerThanAPeriodLatchAsOne) {
  struct Row {
    const char* name;
    bool halted;
  };
  for (const Row row : {Row{"busy foreground", false}, Row{"halted foreground", true}}) {
    SCOPED_TRACE(row.name);
    pc::setvect(8, slowUntilThenQuick);
    program(1193);  // 1 ms
    const auto start = Clock::now();
    spinUntil = start + milliseconds(200);
    spinning = true;
    calls = 0;
    const std::uint64_t mergedBefore = pc.machine().tickCounts().merged;
    while (spinning || Clock::now() < spinUntil) {
      if (row.halted) {
        pc::waitForInterrupt();
      } else {
        spinFor(milliseconds(1));
      }
    }
    const int slowCalls = calls;
    const auto quickStart = Clock::now();
    if (row.halted) {
      pc.haltFor(milliseconds(100));
    } else {
      spinFor(milliseconds(100));
    }
    const double quickPeriods = secondsSince(quickStart) * 1000;
    const int quickCalls = calls - slowCalls;
    // Expiries a loaded host merged (it did not run this process) are owed as
    // ticks and may come in the quick part; the ticks the routine held off may not.
    const auto merged = static_cast<double>(pc.machine().tickCounts().merged - mergedBefore);
    EXPECT_LE(slowCalls, 60);  // 200 ms of 5 ms routines: 40
    EXPECT_LE(quickCalls, 1.2 * quickPeriods + 5 + merged);
    EXPECT_GE(quickCalls, 0.3 * quickPeriods);
  }
}

TEST_F(RealTime, AnUnacknowledgedTickBlocksTheRestUntilTheEoi) {
  pc::setvect(8, countOnly);
  program(1193);  // 1 ms
  pc.haltFor(milliseconds(60));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(pc.machine().pic().irq0InService());
  EXPECT_TRUE(pc.machine().pic().irq0Requested());
  pc::outportb(kPicCommand, kEoi);
  EXPECT_EQ(calls, 2);  // the latched tick, taken at once
  pc.haltFor(milliseconds(30));
  EXPECT_EQ(calls, 2);
}

TEST_F(RealTime, HaltWaitsForTheNextTick) {
  pc::setvect(8, countAndAcknowledge);
  program(2386);  // 2 ms
  pc::waitForInterrupt();
  const auto start = Clock::now();
  for (int i = 0; i < 20; ++i) {
    const int before = calls;
    pc::waitForInterrupt();
    EXPECT_GT(calls, before) << "halt " << i;
  }
  // Wide margin: ticks owed after a host delay come one per halt without a wait.
  EXPECT_GE(secondsSince(start), 0.5 * 20 * 0.002);
}

TEST_F(RealTime, ASigalrmFromElsewhereIsNotATick) {
  pc::setvect(8, countAndAcknowledge);  // at 18.2 a second
  const int before = calls;
  for (int i = 0; i < 20; ++i) ::kill(::getpid(), Machine::kTickSignal);
  EXPECT_LE(calls - before, 1);  // at most a real tick came meanwhile
}

TEST_F(RealTime, TheTickLeavesTheForegroundsErrnoAlone) {
  pc::setvect(8, clobberErrno);
  program(1193);  // 1 ms
  errno = 4242;
  spinFor(milliseconds(50));
  const int seen = errno;
  EXPECT_GT(calls, 0);
  EXPECT_EQ(seen, 4242);
}

TEST_F(RealTime, HaltLeavesErrnoAlone) {
  errno = 4242;
  pc::waitForInterrupt();
  EXPECT_EQ(errno, 4242);
}

TEST(RealTimeMachine, GoingAwayWithATickPendingLeavesNothingBehind) {
  struct sigaction before {};
  sigaction(Machine::kTickSignal, nullptr, &before);
  {
    testpc::RealTimePc pc;
    program(1193);  // 1 ms
    // Held off by something other than the program, which only clears its flag.
    sigset_t tick;
    sigemptyset(&tick);
    sigaddset(&tick, Machine::kTickSignal);
    pthread_sigmask(SIG_BLOCK, &tick, nullptr);
    spinFor(milliseconds(20));
    EXPECT_TRUE(tickSignalPending());
  }  // the process must outlive the machine
  EXPECT_FALSE(tickSignalPending());
  EXPECT_FALSE(tickSignalBlocked());
  struct sigaction after {};
  sigaction(Machine::kTickSignal, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A count too short to honour (stray bytes written to port 0x40) ticks at the
// shortest period the tick source gives, said once, so the program keeps time to
// run: without the floor a count of 1 asks for a tick every 838 ns.
TEST_F(RealTime, ATooShortCountTicksAtTheFloorAndIsSaidOnce) {
  pc::setvect(8, countAndAcknowledge);
  ::testing::internal::CaptureStderr();
  program(2);
  program(1);
  calls = 0;
  const auto start = Clock::now();
  pc.haltFor(milliseconds(300));
  const double seconds = secondsSince(start);
  const std::string said = ::testing::internal::GetCapturedStderr();
  const double atFloor = 1193182.0 / Machine::kShortestCount * seconds;
  EXPECT_GE(calls, 0.3 * atFloor) << "in " << seconds << " s";
  EXPECT_LE(calls, 1.05 * atFloor + 2) << "in " << seconds << " s";
  EXPECT_EQ(said,
            "machine: interval timer channel 0 was given a count of 2, a period too short for "
            "this PC to honour; it ticks every 298 counts (about 0.25 ms) instead\n");
}

}  // namespace
