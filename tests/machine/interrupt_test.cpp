// The CPU's side of interrupts on a manual-mode PC: vectors, the interrupt flag,
// software interrupts, the interrupt controller's latch, in-service state, EOI and
// mask, the BIOS timer handler and halt.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/pc.h"
#include "support/manual_pc.h"

namespace {

using machine::Machine;

// The command port's number and the EOI command written to it are both 0x20. They have separate
// names so that a port is not mistaken for a value.
constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint16_t kPicMask = 0x21;
constexpr std::uint8_t kEoi = 0x20;

// Lets a routine, which gets no arguments, reach the machine it runs on. It dereferences the
// current machine, so a test PC must exist when it is called.
Machine& board() {
  return *Machine::current();
}

// What the test routines saw. Plain storage: the routines run as interrupts.
struct Seen {
  int calls = 0;
  // This and the next field start at the opposite of what a timer routine should see, so a routine
  // that never ran cannot pass for one that saw the right state.
  bool flagInside = true;
  bool inServiceInside = false;
  std::array<char, 64> events{};
  int length = 0;
  const char* steps = "";  // what nestingRoutine does on its first entry

  // Writes into fixed storage and drops events beyond 64, so noting an event allocates nothing
  // inside an interrupt.
  void note(char c) {
    if (length < static_cast<int>(events.size())) events[length++] = c;
  }
  // The length is passed along because the events carry no terminating zero.
  std::string trace() const { return std::string(events.data(), length); }
};
Seen seen;

// Takes both readings before the EOI, which would clear the in-service state it wants to record.
void countAndAcknowledge() {
  ++seen.calls;
  seen.flagInside = board().interruptsEnabled();
  seen.inServiceInside = board().pic().irq0InService();
  pc::outportb(kPicCommand, kEoi);
}

// Sends no EOI. As a timer routine it therefore leaves IRQ 0 in service and blocks later ticks; as
// a software interrupt's routine it has nothing to acknowledge.
void countOnly() {
  ++seen.calls;
  seen.flagInside = board().interruptsEnabled();
}

// First entry: a tick comes while it runs, then it does its steps ('e' EOI, 'i'
// enable). A nested or later entry acknowledges and leaves.
void nestingRoutine() {
  // The count is raised before anything else, so an entry nested inside the first one already
  // takes this short branch and cannot nest further.
  if (++seen.calls > 1) {
    seen.note('(');
    pc::outportb(kPicCommand, kEoi);
    seen.note(')');
    return;
  }
  seen.note('[');
  // IRQ 0 is in service and the flag is clear at this point, so the tick is only latched. The
  // steps that follow decide when it is taken.
  board().timerTick();
  for (const char* s = seen.steps; *s; ++s) {
    if (*s == 'e') pc::outportb(kPicCommand, kEoi);
    if (*s == 'i') pc::enable();
  }
  seen.note(']');
}

// A software interrupt's routine during which a timer tick comes.
void tickDuringSoftwareInterrupt() {
  seen.note('<');
  // The flag is clear during a software interrupt, so this tick waits until the routine has
  // returned.
  board().timerTick();
  seen.note('>');
}

void noteTimerTick() {
  seen.note('T');
  pc::outportb(kPicCommand, kEoi);
}

// The member pc and the namespace pc share a name. Before "::" the compiler looks only for
// namespaces and types, so pc::setvect still finds the namespace while pc.ticks uses the member.
class Interrupts : public ::testing::Test {
 protected:
  // The routines' record is global and outlives a test, whereas the PC is built anew for each one.
  void SetUp() override { seen = Seen{}; }

  machine::InterruptController& pic() { return pc.machine().pic(); }

  testpc::ManualPc pc;
};

TEST_F(Interrupts, AtPowerOnVector8HoldsTheBiosHandlerAndNothingElseIsSet) {
  for (int n = 0; n < 256; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(pc::getvect(static_cast<std::uint8_t>(n)),
              n == 8 ? &Machine::biosTimerHandler : nullptr);
  }
  EXPECT_TRUE(pc.machine().interruptsEnabled());
  EXPECT_EQ(pc.machine().timer().count(), 65536u);
  EXPECT_FALSE(pic().irq0Requested());
  EXPECT_FALSE(pic().irq0InService());
}

// Compares the whole table after each change, with entries at both ends and between them, so a
// write that lands on a neighbouring entry or wraps round shows up.
TEST_F(Interrupts, SetVectorChangesThatEntryOnly) {
  for (const int n : {0x00, 0x08, 0x1C, 0xFA, 0xFF}) {
    SCOPED_TRACE(n);
    std::array<pc::InterruptRoutine, 256> before{};
    for (int m = 0; m < 256; ++m) before[m] = pc::getvect(static_cast<std::uint8_t>(m));
    pc::setvect(static_cast<std::uint8_t>(n), countOnly);
    for (int m = 0; m < 256; ++m) {
      EXPECT_EQ(pc::getvect(static_cast<std::uint8_t>(m)), m == n ? countOnly : before[m]);
    }
    // Puts the old entry back, so the next pass again changes a single entry of the power-on
    // table.
    pc::setvect(static_cast<std::uint8_t>(n), before[n]);
  }
}

// Each tick's EOI is checked twice, as a write on the bus and as a command the controller counted.
TEST_F(Interrupts, BiosHandlerCountsSystemTicksAndAcknowledgesEach) {
  pc.ticks(3);
  EXPECT_EQ(pc.machine().biosTicks(), 3u);
  EXPECT_EQ(pc.log().writesTo(kPicCommand), (std::vector<std::uint8_t>{kEoi, kEoi, kEoi}));
  EXPECT_EQ(pic().endOfInterrupts(), 3u);
  EXPECT_FALSE(pic().irq0InService());
}

TEST_F(Interrupts, RoutineRunsWithTheFlagClearedAndIrq0InServiceAndIretRestoresTheFlag) {
  pc::setvect(8, countAndAcknowledge);
  pc.ticks(1);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_FALSE(seen.flagInside);
  EXPECT_TRUE(seen.inServiceInside);
  // The routine never calls enable, so the flag can only have come back through the return from
  // the interrupt.
  EXPECT_TRUE(pc.machine().interruptsEnabled());
  EXPECT_FALSE(pic().irq0InService());
  EXPECT_EQ(pc.machine().biosTicks(), 0u);  // the vector, not the BIOS, took it
}

// The request is a single bit: five ticks while disabled leave one request, so enabling brings the
// calls to 1, not 5. The next tick makes it 2, which shows that nothing stayed behind.
TEST_F(Interrupts, TicksWhileDisabledAreHeldAsOneAndTakenOnEnable) {
  pc::setvect(8, countAndAcknowledge);
  pc::disable();
  EXPECT_FALSE(pc.machine().interruptsEnabled());
  pc.ticks(5);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_TRUE(pic().irq0Requested());
  pc::enable();
  EXPECT_EQ(seen.calls, 1);
  EXPECT_FALSE(pic().irq0Requested());
  pc.ticks(1);
  EXPECT_EQ(seen.calls, 2);
}

TEST_F(Interrupts, ARoutineThatNeverAcknowledgesBlocksFurtherTicks) {
  pc::setvect(8, countOnly);
  pc.ticks(1);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(pic().irq0InService());
  pc.ticks(10);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(pic().irq0Requested());
  EXPECT_EQ(pc::inportb(kPicCommand) & 0x01, 0x01);  // the in-service register shows it

  pc::outportb(kPicCommand, kEoi);  // acknowledged late, by the foreground
  EXPECT_EQ(seen.calls, 2);         // the latched tick is taken at once
  // Ends the service of the second call, since countOnly sends no EOI itself. Without this write
  // the next tick would be held as well.
  pc::outportb(kPicCommand, kEoi);
  EXPECT_EQ(seen.calls, 2);  // nothing was latched meanwhile
  pc.ticks(1);
  EXPECT_EQ(seen.calls, 3);
}

TEST_F(Interrupts, AMaskedTickIsHeldUntilUnmasked) {
  pc::setvect(8, countAndAcknowledge);
  pc::outportb(kPicMask, 0x01);
  EXPECT_EQ(pc::inportb(kPicMask), 0x01);
  pc.ticks(3);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_TRUE(pic().irq0Requested());
  // Unmasking delivers the held request during the port write itself, before another tick comes.
  // The three masked ticks count as one.
  pc::outportb(kPicMask, 0x00);
  EXPECT_EQ(seen.calls, 1);
  pc.ticks(1);
  EXPECT_EQ(seen.calls, 2);
}

TEST_F(Interrupts, SoftwareInterruptRunsTheVectorWithTheFlagClearedAndRestoresIt) {
  struct Row {
    const char* name;
    bool enabledBefore;
  };
  for (const Row row : {Row{"interrupts enabled", true}, Row{"interrupts disabled", false}}) {
    SCOPED_TRACE(row.name);
    seen = Seen{};
    // Cleared for each row, so the check for an empty log below covers this row's interrupts only.
    pc.log().clear();
    pc::setvect(0x60, countOnly);
    if (row.enabledBefore) {
      pc::enable();
    } else {
      pc::disable();
    }
    pc::raiseInterrupt(0x60);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_FALSE(seen.flagInside);
    EXPECT_EQ(pc.machine().interruptsEnabled(), row.enabledBefore);
    EXPECT_FALSE(pic().irq0InService());  // no interrupt controller involved
    EXPECT_TRUE(pc.log().accesses().empty());

    pc::raiseInterrupt(0x61);  // an empty vector does nothing
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(pc.machine().interruptsEnabled(), row.enabledBefore);
    // Leaves the flag set whichever row ran.
    pc::enable();
  }
}

// The handler does its full work without a timer request, its EOI write included. Nothing is in
// service then, so that EOI has nothing to clear.
TEST_F(Interrupts, SoftwareInterrupt8RunsTheBiosHandlerAsASubroutine) {
  pc::raiseInterrupt(8);
  EXPECT_EQ(pc.machine().biosTicks(), 1u);
  EXPECT_EQ(pc.log().writesTo(kPicCommand), std::vector<std::uint8_t>{kEoi});
  EXPECT_TRUE(pc.machine().interruptsEnabled());
}

// The trace gives the order: '<' and '>' are adjacent because the tick between them was held, and
// 'T' follows once the return has restored the flag.
TEST_F(Interrupts, ATickDuringASoftwareInterruptIsTakenWhenItReturns) {
  pc::setvect(8, noteTimerTick);
  pc::setvect(0x60, tickDuringSoftwareInterrupt);
  pc::raiseInterrupt(0x60);
  EXPECT_EQ(seen.trace(), "<>T");
}

// '[' ']' the routine's first entry and exit, '(' ')' a second, nested or later.
TEST_F(Interrupts, ATickDuringTheRoutineNestsOnlyOnceAcknowledgedAndEnabled) {
  struct Row {
    const char* name;
    const char* steps;
    const char* afterTick;
    const char* afterLateEoi;  // after the foreground then writes an EOI
  };
  const Row rows[] = {
      {"EOI then enable: taken nested, at the enable", "ei", "[()]", "[()]"},
      {"enable then EOI: taken nested, at the EOI", "ie", "[()]", "[()]"},
      {"EOI only: taken after the return", "e", "[]()", "[]()"},
      {"enable only: held while in service", "i", "[]", "[]()"},
      {"neither: held while in service", "", "[]", "[]()"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    seen = Seen{};
    seen.steps = row.steps;
    pc::setvect(8, nestingRoutine);
    pc.ticks(1);
    EXPECT_EQ(seen.trace(), row.afterTick);
    EXPECT_TRUE(pc.machine().interruptsEnabled());
    // Where the routine already sent its EOI this one finds nothing in service, so the trace must
    // not change.
    pc::outportb(kPicCommand, kEoi);
    EXPECT_EQ(seen.trace(), row.afterLateEoi);
    EXPECT_FALSE(pic().irq0Requested());
    EXPECT_FALSE(pic().irq0InService());
  }
}

TEST_F(Interrupts, HaltInManualModeLetsOneTickPass) {
  pc::waitForInterrupt();
  EXPECT_EQ(pc.machine().biosTicks(), 1u);
  pc::waitForInterrupt();
  EXPECT_EQ(pc.machine().biosTicks(), 2u);
}

// The handler replaces the single tick of a manual halt: its three ticks give a BIOS count of 3,
// not 4.
TEST_F(Interrupts, HaltInManualModeRunsTheTestsHandler) {
  int halts = 0;
  pc.machine().onHalt([&] {
    ++halts;
    pc.ticks(3);
  });
  pc::waitForInterrupt();
  EXPECT_EQ(halts, 1);
  EXPECT_EQ(pc.machine().biosTicks(), 3u);
}

}  // namespace
