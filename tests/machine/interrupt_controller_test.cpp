// The 8259's registers after a sequence of requests, acknowledges and command
// words: the request, in-service and mask registers, what port 0x20 reads and
// whether IRQ 0 can be delivered.
#include "machine/interrupt_controller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/pc.h"
#include "support/manual_pc.h"

namespace {

using machine::InterruptController;

// The CPU end of the controller's connection, reduced to a counter. It never acknowledges by
// itself, so a request leaves IRR only through a row's own 'A' step.
class CountingCpu final : public InterruptController::Cpu {
 public:
  void requestMayBeDeliverable() override { ++told; }
  int told = 0;
};

// 'R' timer output raises IRQ 0, 'A' the CPU acknowledges it, 'W' a port write.
struct Step {
  // The step loop acts on 'R', 'A' and 'W' alone. The port and value below matter only for 'W' and
  // stay 0 for the other two.
  char what;
  std::uint16_t port = 0;
  std::uint8_t value = 0;
};
constexpr Step kRequest{'R'};
constexpr Step kAcknowledge{'A'};
constexpr Step command(std::uint8_t value) {
  return {'W', InterruptController::kCommand, value};
}
constexpr Step mask(std::uint8_t value) {
  return {'W', InterruptController::kMask, value};
}

// Rows fill this by position, so the order of the fields is part of the table. {1, 0, 0xFE, 1,
// true, 0, 2} reads as requested, not in service, mask 0xFE, port 0x20 giving 1, deliverable, no
// EOI and two calls to the CPU.
struct Expected {
  std::uint8_t irr;
  std::uint8_t isr;
  std::uint8_t imr;
  std::uint8_t port20;  // what a read of port 0x20 gives
  bool deliverable;
  std::uint32_t eois;
  // A request alone does not count here. An EOI command counts once even with nothing in service,
  // and so does a mask write even when it masks: mask, request, unmask ends at 2.
  int cpuTold;  // times the CPU was told a request may now be deliverable
};

struct Row {
  const char* name;
  std::vector<Step> steps;
  Expected expected;
};

// The registers are read only after a row's last step, so each row is one complete history from
// power-on. Rows that share a prefix differ in one command, which isolates its effect: after
// request and acknowledge, 0x60 leaves ISR at 0 while 0x63 names another level and leaves it at 1.
TEST(InterruptController, RegistersAfterCommands) {
  const Row rows[] = {
      {"power-on: nothing requested", {}, {0, 0, 0, 0, false, 0, 0}},
      {"a request is in IRR, port 0x20 reads IRR", {kRequest}, {1, 0, 0, 1, true, 0, 0}},
      {"requests latch as one", {kRequest, kRequest, kAcknowledge}, {0, 1, 0, 0, false, 0, 0}},
      {"acknowledged: in ISR, still reading IRR",
       {kRequest, kAcknowledge},
       {0, 1, 0, 0, false, 0, 0}},
      {"a request while in service is latched",
       {kRequest, kAcknowledge, kRequest},
       {1, 1, 0, 1, false, 0, 0}},
      {"OCW3 0x0B: port 0x20 reads ISR",
       {kRequest, kAcknowledge, command(0x0B)},
       {0, 1, 0, 1, false, 0, 0}},
      {"OCW3 0x0A: back to IRR",
       {kRequest, kAcknowledge, command(0x0B), command(0x0A)},
       {0, 1, 0, 0, false, 0, 0}},
      {"OCW3 without RR keeps the selection",
       {kRequest, kAcknowledge, command(0x0B), command(0x08)},
       {0, 1, 0, 1, false, 0, 0}},
      {"non-specific EOI 0x20 clears ISR",
       {kRequest, kAcknowledge, command(0x20)},
       {0, 0, 0, 0, false, 1, 1}},
      {"specific EOI 0x60 (level 0) clears ISR",
       {kRequest, kAcknowledge, command(0x60)},
       {0, 0, 0, 0, false, 1, 1}},
      {"specific EOI for level 3 leaves IRQ 0 in service",
       {kRequest, kAcknowledge, command(0x63)},
       {0, 1, 0, 0, false, 1, 1}},
      {"EOI with a latched request makes it deliverable",
       {kRequest, kAcknowledge, kRequest, command(0x60)},
       {1, 0, 0, 1, true, 1, 1}},
      {"EOI with nothing in service changes nothing", {command(0x20)}, {0, 0, 0, 0, false, 1, 1}},
      {"OCW2 no operation 0x40",
       {kRequest, kAcknowledge, command(0x40)},
       {0, 1, 0, 0, false, 0, 0}},
      {"OCW1 masks IRQ 0; the request stays latched",
       {mask(0x01), kRequest},
       {1, 0, 1, 1, false, 0, 1}},
      {"unmasked again: deliverable",
       {mask(0x01), kRequest, mask(0xFE)},
       {1, 0, 0xFE, 1, true, 0, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new controller for each row, because the IRR/ISR selection, the mask and the EOI count
    // would otherwise carry over into the next one.
    InterruptController pic;
    CountingCpu cpu;
    pic.connect(&cpu);
    for (const Step& step : row.steps) {
      if (step.what == 'R') pic.requestIrq0();
      if (step.what == 'A') pic.acknowledgeIrq0();
      if (step.what == 'W') pic.write(step.port, step.value);
    }
    const Expected& e = row.expected;
    EXPECT_EQ(pic.requestRegister(), e.irr);
    EXPECT_EQ(pic.inServiceRegister(), e.isr);
    EXPECT_EQ(pic.maskRegister(), e.imr);
    EXPECT_EQ(pic.read(InterruptController::kMask), e.imr);
    EXPECT_EQ(pic.read(InterruptController::kCommand), e.port20);
    EXPECT_EQ(pic.irq0Deliverable(), e.deliverable);
    // Counts EOI commands, not bits cleared: 0x63 changes nothing for IRQ 0 and still gives 1.
    EXPECT_EQ(pic.endOfInterrupts(), e.eois);
    EXPECT_EQ(cpu.told, e.cpuTold);
  }
}

// A routine that acknowledges with the given EOI command.
std::uint8_t eoiCommand = 0;
// Global because an interrupt routine is a plain function without arguments. The test sets both
// variables before it installs the routine.
int routineCalls = 0;
void acknowledgeWithTheCommand() {
  ++routineCalls;
  pc::outportb(InterruptController::kCommand, eoiCommand);
}

// Runs both EOI forms through the whole machine. If a form failed to end the service, the first
// tick would leave IRQ 0 in service, later ticks would only be latched, and the routine would have
// run once instead of five times.
TEST(InterruptController, EitherEndOfInterruptKeepsTheClockGoing) {
  for (const std::uint8_t eoi : {std::uint8_t{0x20}, std::uint8_t{0x60}}) {
    SCOPED_TRACE(static_cast<int>(eoi));
    testpc::ManualPc pc;
    eoiCommand = eoi;
    // Reset for the second pass, which would otherwise end at 10.
    routineCalls = 0;
    pc::setvect(InterruptController::kTimerVector, acknowledgeWithTheCommand);
    pc.ticks(5);
    EXPECT_EQ(routineCalls, 5);
    // The count alone would not show whether the fifth EOI worked, since no later tick depends on
    // it.
    EXPECT_FALSE(pc.machine().pic().irq0InService());
  }
}

}  // namespace
