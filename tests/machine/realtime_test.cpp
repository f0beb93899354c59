// The real-time tick source: a POSIX timer signalling the one thread. A loaded
// host decides when ticks come, so these tests check only what it cannot change:
// that a tick comes, what is taken while disabled or unacknowledged, how late
// ticks are taken, and that every tick is one the tick source reported. Rates and
// lateness are bench/rates_bench's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "machine/interval_timer.h"
#include "machine/machine.h"
#include "machine/realtime_host.h"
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

// Busy until the routine has run n times in all.
void spinUntilCalls(int n) {
  const auto giveUp = Clock::now() + std::chrono::seconds(20);
  while (calls < n) ASSERT_LT(Clock::now(), giveUp) << "only " << calls << " ticks came";
}

void stopChannel0() {
  pc::outportb(0x43, 0x30);  // mode 0, waiting for its count: nothing more comes
}

std::uint64_t reported() {
  return static_cast<machine::RealTimeHost*>(machine::Host::current())->tickCounts().expiries;
}

bool tickSignalPending() {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, machine::Host::kTickSignal) == 1;
}

bool tickSignalBlocked() {
  sigset_t set;
  pthread_sigmask(SIG_SETMASK, nullptr, &set);
  return sigismember(&set, machine::Host::kTickSignal) == 1;
}

// A routine that runs for 5 ms, many periods, until a point in time.
volatile bool spinning = false;
volatile int spunCalls = 0;
Clock::time_point spinUntil;
Clock::time_point spinEnded;
void slowUntilThenQuick() {
  calls = calls + 1;
  if (Clock::now() < spinUntil) {
    spunCalls = spunCalls + 1;
    spinFor(milliseconds(5));
    spinEnded = Clock::now();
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

// Each halt ends with a tick taken, at power-on (18.2 a second) and at a
// programmed count, and never with one the tick source did not report.
TEST_F(RealTime, AHaltEndsWithATickTakenAndEveryTickWasReported) {
  pc::setvect(8, countAndAcknowledge);
  struct Row {
    const char* name;
    std::uint16_t count;  // 0: as at power-on
    int halts;
  };
  for (const Row row : {Row{"power-on", 0, 3}, Row{"2 ms", 2386, 30}, Row{"10 ms", 11932, 10}}) {
    SCOPED_TRACE(row.name);
    if (row.count != 0) program(row.count);
    const machine::RealTimeHost::TickCounts before = pc.host().tickCounts();
    const std::uint64_t owedBefore = before.expiries - before.ticks - before.dropped;
    const int callsBefore = calls;
    for (int i = 0; i < row.halts; ++i) {
      const int before = calls;
      pc::waitForInterrupt();
      EXPECT_GT(calls, before) << "halt " << i;
    }
    // Besides those reported meanwhile, the ticks still owed (a loaded host
    // merged them before) and one latched just before may be taken.
    EXPECT_LE(static_cast<std::uint64_t>(calls - callsBefore),
              reported() - before.expiries + owedBefore + 1);
  }
}

TEST_F(RealTime, Mode0GivesOneTickAndACommandStopsTheChannel) {
  pc::setvect(8, countAndAcknowledge);
  pc::outportb(0x43, 0x30);  // mode 0, low then high byte
  spinFor(milliseconds(120));
  EXPECT_EQ(calls, 0);  // stopped until the count comes (power-on ticks every 55 ms)
  pc::waitForInterrupt();  // with no tick to come, a halt still ends
  EXPECT_EQ(calls, 0);
  pc::outportb(0x40, 0xA9);
  pc::outportb(0x40, 0x04);  // 1193: 1 ms
  spinUntilCalls(1);
  spinFor(milliseconds(30));  // 30 periods of 1 ms: the count ran out once
  EXPECT_EQ(calls, 1);
  program(1193);  // mode 2 again: periodic
  for (int i = 0; i < 10; ++i) pc::waitForInterrupt();
  EXPECT_GE(calls, 11);
}

TEST_F(RealTime, TicksWhileDisabledAreHeldAsOneAndTakenAtTheEnable) {
  pc::setvect(8, countAndAcknowledge);
  program(2386);  // 2 ms
  pc::disable();
  const int before = calls;
  const std::uint64_t reportedBefore = reported();
  const auto giveUp = Clock::now() + std::chrono::seconds(20);
  while (reported() - reportedBefore < 12) ASSERT_LT(Clock::now(), giveUp);
  EXPECT_EQ(calls, before);
  EXPECT_TRUE(pc.machine().pic().irq0Requested());  // latched in the 8259
  // Stopped, so that no new tick can come during the enable: what it takes is
  // what was held.
  stopChannel0();
  phase = 1;
  pc::enable();
  phase = 2;
  EXPECT_EQ(callsInPhase1, 1);
  EXPECT_FALSE(tickSignalBlocked());
}

// The host stops the whole process for 50 ms (as a stall, or Ctrl+Z and fg): the
// kernel merges the expiries it missed into one signal, and each becomes a tick
// or, past the catch-up bound, is counted as dropped; none is lost.
TEST_F(RealTime, AfterAStopTheMergedExpiriesAreTakenOrCountedAsDropped) {
  pc::setvect(8, countAndAcknowledge);
  program(840);
  const machine::RealTimeHost::TickCounts before = pc.host().tickCounts();
  // The stop falls between two of these readings, whenever it comes.
  auto last = Clock::now();
  const pid_t self = ::getpid();
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    const timespec stall{0, 50'000'000};
    ::kill(self, SIGSTOP);
    ::nanosleep(&stall, nullptr);
    ::kill(self, SIGCONT);
    ::_exit(0);
  }
  Clock::duration longestGap{};
  int status = 0;
  pid_t reaped = 0;
  // Until the helper is gone and nothing is owed any more.
  machine::RealTimeHost::TickCounts now = pc.host().tickCounts();
  while (reaped == 0 || now.ticks + now.dropped != now.expiries) {
    pc::waitForInterrupt();
    const auto at = Clock::now();
    longestGap = std::max(longestGap, at - last);
    last = at;
    if (reaped == 0) reaped = ::waitpid(helper, &status, WNOHANG);
    now = pc.host().tickCounts();
  }
  ASSERT_EQ(reaped, helper);
  EXPECT_GE(longestGap, milliseconds(50)) << "the process was not stopped";
  EXPECT_GE(now.merged - before.merged, 1u) << "no expiries merged while stopped";
  // The merged expiries ran the routine, or were dropped past the bound.
  EXPECT_GE(calls + (now.dropped - before.dropped), now.merged - before.merged);
}

// Expiries the host merged while the CPU could not take them (here the tick
// signal is held off, as a stopped process's is) come one per halt, so that the
// foreground runs between them as it would have between the late ticks; a busy
// CPU takes all it owes back to back.
TEST_F(RealTime, MergedExpiriesComeOnePerHaltAndBackToBackWhenBusy) {
  pc::setvect(8, countAndAcknowledge);
  program(1193);  // 1 ms
  sigset_t tick;
  sigemptyset(&tick);
  sigaddset(&tick, machine::Host::kTickSignal);
  for (const bool halted : {true, false}) {
    SCOPED_TRACE(halted ? "halted" : "busy");
    pthread_sigmask(SIG_BLOCK, &tick, nullptr);
    spinFor(milliseconds(30));  // 30 expiries merged into the one pending signal
    const machine::RealTimeHost::TickCounts before = pc.host().tickCounts();
    const int callsBefore = calls;
    if (halted) {
      // The signal stays blocked: a halt fetches it itself, and takes one tick
      // of what it owes at each halt after.
      for (int i = 0; i < 10; ++i) {
        const int in = calls;
        pc::waitForInterrupt();
        EXPECT_EQ(calls - in, 1) << "halt " << i;
      }
      EXPECT_GE(pc.host().tickCounts().merged - before.merged, 10u);
      pthread_sigmask(SIG_UNBLOCK, &tick, nullptr);
      // What is still owed comes at the next halts.
      machine::RealTimeHost::TickCounts now = pc.host().tickCounts();
      while (now.ticks + now.dropped != now.expiries) {
        pc::waitForInterrupt();
        now = pc.host().tickCounts();
      }
    } else {
      pthread_sigmask(SIG_UNBLOCK, &tick, nullptr);  // taken here, by the handler
      const machine::RealTimeHost::TickCounts now = pc.host().tickCounts();
      const std::uint64_t merged = now.merged - before.merged;
      EXPECT_GE(merged, 10u);
      EXPECT_GE(calls - callsBefore + (now.dropped - before.dropped), merged + 1);
    }
  }
  EXPECT_FALSE(tickSignalBlocked());
}

// A routine that runs longer than a period, as a slow packet read does: the ticks
// that come meanwhile latch as one, whether the routine broke into a busy
// foreground or into a halt. Once it is quick again, ticks still come and nothing
// held back is replayed: no more are taken than the tick source reports.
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
    spunCalls = 0;
    calls = 0;
    const std::uint64_t mergedBefore = pc.host().tickCounts().merged;
    int spun = 0;
    while (spinning || Clock::now() < spinUntil) {
      if (row.halted) {
        pc::waitForInterrupt();
      } else {
        spinFor(milliseconds(1));
      }
    }
    const int slowCalls = calls;
    spun = spunCalls;
    const std::uint64_t reportedBefore = reported();
    const auto merged = pc.host().tickCounts().merged - mergedBefore;
    if (row.halted) {
      for (int i = 0; i < 50; ++i) pc::waitForInterrupt();
    } else {
      spinFor(milliseconds(50));
    }
    const int quickCalls = calls - slowCalls;
    // Each routine that spun lasted 5 ms: had the ticks it held off queued, each
    // would have run after it, and spun too.
    const double slowSeconds = std::chrono::duration<double>(spinEnded - start).count();
    EXPECT_LE(spun, slowSeconds / 0.005 + 1);
    // The quick part takes the ticks reported during it, the one latched at its
    // start, and those a loaded host merged (owed, they may come late); never
    // one the routine held off.
    EXPECT_GT(quickCalls, 0);
    EXPECT_LE(static_cast<std::uint64_t>(quickCalls), reported() - reportedBefore + 1 + merged);
  }
}

TEST_F(RealTime, AnUnacknowledgedTickBlocksTheRestUntilTheEoi) {
  pc::setvect(8, countOnly);
  program(1193);  // 1 ms
  pc::waitForInterrupt();  // takes one
  pc::waitForInterrupt();  // ends with the next latched behind it
  pc.haltFor(milliseconds(30));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(pc.machine().pic().irq0InService());
  EXPECT_TRUE(pc.machine().pic().irq0Requested());
  pc::outportb(kPicCommand, kEoi);
  EXPECT_EQ(calls, 2);  // the latched tick, taken at once
  pc.haltFor(milliseconds(30));
  EXPECT_EQ(calls, 2);
}

TEST_F(RealTime, ASigalrmFromElsewhereIsNotATick) {
  pc::setvect(8, countAndAcknowledge);
  stopChannel0();  // no real tick can come meanwhile
  for (int i = 0; i < 20; ++i) ::kill(::getpid(), machine::Host::kTickSignal);
  pc::waitForInterrupt();  // nor does a halt take one for a tick
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(pc.machine().pic().irq0Requested());
}

TEST_F(RealTime, TheTickLeavesTheForegroundsErrnoAlone) {
  pc::setvect(8, clobberErrno);
  program(1193);  // 1 ms
  errno = 4242;
  spinUntilCalls(20);
  const int seen = errno;
  EXPECT_EQ(seen, 4242);
}

TEST_F(RealTime, HaltLeavesErrnoAlone) {
  errno = 4242;
  pc::waitForInterrupt();
  EXPECT_EQ(errno, 4242);
}

TEST(RealTimeMachine, GoingAwayWithATickPendingLeavesNothingBehind) {
  struct sigaction before {};
  sigaction(machine::Host::kTickSignal, nullptr, &before);
  {
    testpc::RealTimePc pc;
    program(1193);  // 1 ms
    // Held off by something other than the program, which only clears its flag.
    sigset_t tick;
    sigemptyset(&tick);
    sigaddset(&tick, machine::Host::kTickSignal);
    pthread_sigmask(SIG_BLOCK, &tick, nullptr);
    spinFor(milliseconds(20));
    EXPECT_TRUE(tickSignalPending());
  }  // the process must outlive the machine
  EXPECT_FALSE(tickSignalPending());
  EXPECT_FALSE(tickSignalBlocked());
  struct sigaction after {};
  sigaction(machine::Host::kTickSignal, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// Sliced, one wake-up stands for the slice's periods, taken back to back by a
// halting program: the ticks come, each wake-up stands for a whole slice, and
// none is taken before the tick source reported it.
TEST(SlicedHost, AWakeUpTakesTheSlicesTicksOnePerHalt) {
  constexpr std::uint64_t kSliceNs = 20'000'000;
  testpc::RealTimePc pc(nullptr, kSliceNs);
  pc::setvect(8, countAndAcknowledge);
  calls = 0;
  program(840);
  const std::uint32_t perWake = kSliceNs / machine::IntervalTimer::periodNs(840);  // 28
  const machine::RealTimeHost::TickCounts before = pc.host().tickCounts();
  for (const auto giveUp = Clock::now() + std::chrono::seconds(20);
       calls < 10 * static_cast<int>(perWake) && Clock::now() < giveUp;) {
    pc::waitForInterrupt();
  }
  const machine::RealTimeHost::TickCounts after = pc.host().tickCounts();
  ASSERT_GE(calls, 10 * static_cast<int>(perWake)) << "the ticks did not come";
  EXPECT_LE(after.ticks - before.ticks, after.expiries - before.expiries);
  EXPECT_EQ((after.expiries - before.expiries) % perWake, 0u) << "whole slices only";
  EXPECT_LE((after.wakes - before.wakes) * perWake, after.expiries - before.expiries)
      << "each wake-up stands for a whole slice";
  stopChannel0();
}

// A count too short to honour (stray bytes written to port 0x40) ticks at the
// shortest period the tick source gives, said once, so the program keeps time to
// run: without the floor a count of 1 asks for a tick every 838 ns. (How fast it
// then ticks is bench/rates_bench's.)
TEST_F(RealTime, ATooShortCountStillTicksAndIsSaidOnce) {
  pc::setvect(8, countAndAcknowledge);
  ::testing::internal::CaptureStderr();
  program(2);
  program(1);
  for (int i = 0; i < 20; ++i) {
    const int before = calls;
    pc::waitForInterrupt();
    EXPECT_GT(calls, before) << "halt " << i;
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "machine: interval timer channel 0 was given a count of 2, a period too short for "
            "this PC to honour; it ticks every 298 counts (about 0.25 ms) instead\n");
}

}  // namespace
