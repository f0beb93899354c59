// The timer hook on a manual-mode PC: what it writes and installs, the work of each
// tick, chaining to the previous handler, and restoring.
#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "hook_state.h"
#include "machine/machine.h"
#include "machine/pc.h"
#include "src/isr.h"
#include "support/manual_pc.h"

namespace {

using hooktest::hookedState;
using hooktest::hookState;
using hooktest::restoredState;
using machine::Machine;
using machine::PortAccess;

constexpr std::uint16_t kProbePort = 0x80;  // decodes to nothing; the log shows the write
constexpr PortAccess kProbe{PortAccess::Kind::kWrite, kProbePort, 0x01};
constexpr PortAccess kEoi{PortAccess::Kind::kWrite, 0x20, 0x20};

PortAccess write(std::uint16_t port, std::uint8_t value) {
  return {PortAccess::Kind::kWrite, port, value};
}

// What the test routines saw. Plain storage: they run as interrupts.
int routineCalls = 0;
bool flagSeenInside = true;
bool inServiceSeenInside = false;
int previousHandlerCalls = 0;

void countingRoutine() {
  ++routineCalls;
  flagSeenInside = Machine::current()->interruptsEnabled();
  inServiceSeenInside = Machine::current()->pic().irq0InService();
  pc::outportb(kProbePort, 0x01);
}

void previousHandler() {
  ++previousHandlerCalls;
  pc::outportb(0x20, 0x20);
}

void sentinelRoutine() {}
void sentinelSignalHandler(int) {}

void forgetWhatWasSeen() {
  routineCalls = 0;
  flagSeenInside = true;
  inServiceSeenInside = false;
  previousHandlerCalls = 0;
}

class Hook : public ::testing::Test {
 protected:
  void SetUp() override { forgetWhatWasSeen(); }

  Machine& board() { return pc.machine(); }

  testpc::ManualPc pc;
};

TEST_F(Hook, ConstructingTouchesNothing) {
  const hooktest::HookState before = hookState();
  segaISR isr(countingRoutine);
  EXPECT_TRUE(pc.log().accesses().empty());
  EXPECT_EQ(hookState(), before);
  pc.ticks(1);
  EXPECT_EQ(routineCalls, 0);
  EXPECT_EQ(board().biosTicks(), 1u);
}

TEST_F(Hook, RunHooksVector8AndProgramsCount840) {
  segaISR isr(countingRoutine);
  isr.run();
  const std::vector<PortAccess> expected = {write(0x43, 0x34), write(0x40, 0x48),
                                            write(0x40, 0x03)};
  EXPECT_EQ(pc.log().accesses(), expected);
  EXPECT_EQ(hookState(), hookedState(&Machine::biosTimerHandler));
  EXPECT_EQ(board().timer().reloads(), 1u);
  EXPECT_TRUE(board().interruptsEnabled());
}

// The previous handler gets tick k exactly when k * 840 passes a multiple of 65536.
bool chainsOnTick(std::uint32_t k) {
  return k * 840 / 65536 != (k - 1) * 840 / 65536;
}

TEST(HookTicks, EachTickRunsTheRoutineChainsEvery78Or79TicksAndAcknowledges) {
  struct Row {
    const char* name;
    void (*routine)();
  };
  for (const Row row : {Row{"counting routine", countingRoutine}, Row{"null routine", nullptr}}) {
    SCOPED_TRACE(row.name);
    forgetWhatWasSeen();
    testpc::ManualPc fresh;  // a new PC for each row
    segaISR isr(row.routine);
    isr.run();
    fresh.log().clear();

    std::vector<std::uint32_t> chainTicks;
    bool everyTickAcknowledgedLast = true;
    bool orderHeld = true;
    std::uint32_t modelMismatches = 0;
    for (std::uint32_t k = 1; k <= 65536; ++k) {
      const std::size_t from = fresh.log().accesses().size();
      const std::uint32_t biosBefore = fresh.machine().biosTicks();
      fresh.ticks(1);
      const bool chained = fresh.machine().biosTicks() != biosBefore;
      if (chained) chainTicks.push_back(k);
      if (chained != chainsOnTick(k)) ++modelMismatches;

      // One tick's accesses: the routine's, the BIOS handler's EOI when chained,
      // then the hook's EOI.
      std::vector<PortAccess> tick(fresh.log().accesses().begin() + from,
                                   fresh.log().accesses().end());
      std::vector<PortAccess> expected;
      if (row.routine) expected.push_back(kProbe);
      if (chained) expected.push_back(kEoi);
      expected.push_back(kEoi);
      if (tick.empty() || !(tick.back() == kEoi)) everyTickAcknowledgedLast = false;
      if (tick != expected) orderHeld = false;
    }
    ASSERT_EQ(fresh.log().dropped(), 0u);
    EXPECT_TRUE(everyTickAcknowledgedLast);
    EXPECT_TRUE(orderHeld);
    EXPECT_EQ(modelMismatches, 0u);
    ASSERT_EQ(chainTicks.size(), 840u);
    EXPECT_EQ(chainTicks.front(), 79u);
    for (std::size_t i = 1; i < chainTicks.size(); ++i) {
      const std::uint32_t gap = chainTicks[i] - chainTicks[i - 1];
      EXPECT_TRUE(gap == 78 || gap == 79) << "gap " << gap << " before tick " << chainTicks[i];
    }
    EXPECT_EQ(fresh.machine().pic().endOfInterrupts(), 65536u + 840u);
    EXPECT_EQ(routineCalls, row.routine ? 65536 : 0);
  }
}

TEST_F(Hook, TheRoutineRunsWithInterruptsDisabledWhileIrq0IsInService) {
  segaISR isr(countingRoutine);
  isr.run();
  pc.ticks(1);
  EXPECT_EQ(routineCalls, 1);
  EXPECT_FALSE(flagSeenInside);
  EXPECT_TRUE(inServiceSeenInside);
  EXPECT_TRUE(board().interruptsEnabled());
  EXPECT_FALSE(board().pic().irq0InService());
}

TEST_F(Hook, TicksWhileInterruptsAreDisabledReachTheRoutineOnce) {
  segaISR isr(countingRoutine);
  isr.run();
  pc::disable();
  pc.ticks(10);
  EXPECT_EQ(routineCalls, 0);
  pc::enable();
  EXPECT_EQ(routineCalls, 1);
  // The accumulator moved once for the ten: the system tick comes 78 ticks later.
  pc.ticks(77);
  EXPECT_EQ(board().biosTicks(), 0u);
  pc.ticks(1);
  EXPECT_EQ(board().biosTicks(), 1u);
}

TEST(HookChaining, ChainsToWhateverVector8HeldAndPutsItBack) {
  struct Row {
    const char* name;
    pc::InterruptRoutine vector8Before;
    pc::InterruptRoutine vectorFABefore;
  };
  const Row rows[] = {
      {"the BIOS handler", &Machine::biosTimerHandler, nullptr},
      {"another handler, and 0xFA in use", previousHandler, sentinelRoutine},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    forgetWhatWasSeen();
    testpc::ManualPc fresh;
    pc::setvect(0x08, row.vector8Before);
    pc::setvect(0xFA, row.vectorFABefore);
    auto isr = std::make_unique<segaISR>(countingRoutine);
    isr->run();
    EXPECT_EQ(hookState(), hookedState(row.vector8Before));
    fresh.ticks(79);
    EXPECT_EQ(fresh.machine().biosTicks() + static_cast<std::uint32_t>(previousHandlerCalls), 1u);
    isr.reset();
    EXPECT_EQ(hookState(), restoredState(row.vector8Before));  // 0xFA is left empty
  }
}

TEST_F(Hook, DeletingTheOwnerRestoresAndTheExitHandlerRestoresTheSameAgain) {
  auto isr = std::make_unique<segaISR>(countingRoutine);
  isr->run();
  pc.ticks(100);
  const std::vector<PortAccess> restore = {write(0x43, 0x34), write(0x40, 0x00), write(0x40, 0x00)};

  pc.log().clear();
  isr.reset();
  EXPECT_EQ(pc.log().accesses(), restore);
  const hooktest::HookState once = hookState();
  EXPECT_EQ(once, restoredState(&Machine::biosTimerHandler));
  EXPECT_TRUE(board().interruptsEnabled());

  pc.log().clear();
  segaISR::resetTimer();  // what the exit handler does at program end
  EXPECT_EQ(pc.log().accesses(), restore);
  EXPECT_EQ(hookState(), once);
  EXPECT_TRUE(board().interruptsEnabled());

  // Ticks go straight to the BIOS handler again.
  const int calls = routineCalls;
  const std::uint32_t bios = board().biosTicks();
  pc.ticks(5);
  EXPECT_EQ(routineCalls, calls);
  EXPECT_EQ(board().biosTicks(), bios + 5);
}

// Needs the hook's statics at their program-start values (oldint null), which an
// earlier case in this process may have changed, and leaves signal dispositions
// behind: so it runs in a fresh process of its own (the death test's threadsafe
// style starts the test program anew for it).
TEST(HookFresh, DeletingAnOwnerWhoseTimerNeverStartedChangesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testpc::ManualPc pc;
        for (const int sig : {SIGINT, SIGABRT, SIGFPE}) pc::signal(sig, sentinelSignalHandler);
        pc::setvect(0xFA, sentinelRoutine);
        const hooktest::HookState before = hookState();
        if (before.sigint != &sentinelSignalHandler) {
          std::fprintf(stderr, "the sentinel handler was not installed\n");
          std::_Exit(1);
        }
        auto isr = std::make_unique<segaISR>(countingRoutine);
        isr.reset();
        int faults = 0;
        if (!(hookState() == before)) {
          std::fprintf(stderr, "the hook state changed\n");
          ++faults;
        }
        if (!pc.log().accesses().empty()) {
          std::fprintf(stderr, "%zu port accesses\n", pc.log().accesses().size());
          ++faults;
        }
        if (pc.machine().timer().reloads() != 0) {
          std::fprintf(stderr, "the timer was reloaded %u times\n",
                       static_cast<unsigned>(pc.machine().timer().reloads()));
          ++faults;
        }
        std::_Exit(faults == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
