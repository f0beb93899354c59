// A chip driven outside what it models stops the program and says where and what
// is missing, in every build.
#include <gtest/gtest.h>

#include <cstdint>

#include "machine/pc.h"
#include "support/manual_pc.h"

namespace {

// One case: a single port access that has to end the process, and the text it must leave on
// standard error.
struct Row {
  const char* name;
  std::uint16_t port;
  // The sentinel lies outside the byte range because 0x00 is itself a write under test, the
  // rotate-clear row.
  int value;  // -1: a read
  // A regular expression searched for anywhere in the output, so a row may give just a fragment;
  // literal parentheses need the double backslash.
  const char* message;
};

// GoogleTest runs suites whose names end in DeathTest before the others, ahead of tests that may
// start threads.
TEST(UnmodelledDeathTest, AbortsWithThePortTheValueAndWhatIsMissing) {
  // Each 8254 control byte isolates one feature: 0x32 is channel 0, both count bytes, mode 1,
  // binary, while 0x35 is mode 2 with the BCD bit set.
  const Row rows[] = {
      {"8259 ICW1", 0x20, 0x11,
       "interrupt controller at port 0x20 was sent 0x11: re-initialisation \\(ICW1\\) is not "
       "modelled"},
      {"8259 rotate on non-specific EOI", 0x20, 0xA0,
       "port 0x20 was sent 0xA0: OCW2 rotate on non-specific EOI is not modelled"},
      {"8259 rotate in AEOI mode, set", 0x20, 0x80,
       "0x80: OCW2 rotate in automatic EOI mode \\(set\\)"},
      {"8259 rotate in AEOI mode, clear", 0x20, 0x00,
       "0x00: OCW2 rotate in automatic EOI mode \\(clear\\)"},
      {"8259 set priority", 0x20, 0xC3, "0xC3: OCW2 set priority"},
      {"8259 rotate on specific EOI", 0x20, 0xE0, "0xE0: OCW2 rotate on specific EOI"},
      {"8259 special mask mode", 0x20, 0x68, "0x68: OCW3 special mask mode"},
      {"8259 poll", 0x20, 0x0C, "0x0C: OCW3 poll command"},
      {"8259 OCW3 bit 7", 0x20, 0x8A, "0x8A: OCW3 with bit 7 set"},
      {"8254 mode 1", 0x43, 0x32,
       "interval timer at port 0x43 was sent 0x32: mode 1 \\(hardware retriggerable one-shot\\) is "
       "not modelled"},
      {"8254 mode 4", 0x43, 0x38, "0x38: mode 4 \\(software triggered strobe\\)"},
      {"8254 mode 5", 0x43, 0x3A, "0x3A: mode 5 \\(hardware triggered strobe\\)"},
      {"8254 BCD", 0x43, 0x35, "0x35: BCD counting"},
      {"8254 read-back", 0x43, 0xC2, "0xC2: the read-back command"},
      {"8254 channel 1", 0x43, 0x74,
       "interval timer at port 0x43 was sent 0x74: channel 1 \\(memory refresh\\) is not "
       "modelled"},
      {"8254 channel 2", 0x43, 0xB6, "0xB6: channel 2 \\(the speaker\\)"},
      {"8254 channel 1 count", 0x41, 0x12, "port 0x41 was sent 0x12: channel 1"},
      {"8254 channel 2 count", 0x42, 0x33, "port 0x42 was sent 0x33: channel 2"},
      {"8254 count read", 0x40, -1,
       "interval timer at port 0x40 was read: reading a count back is not modelled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The block runs in a child process, so each row gets a fresh PC and the abort leaves this
    // loop running. A child that survives the access fails the row.
    EXPECT_DEATH(
        {
          testpc::ManualPc pc;
          if (row.value < 0) {
            pc::inportb(row.port);
          } else {
            pc::outportb(row.port, static_cast<std::uint8_t>(row.value));
          }
        },
        row.message);
  }
}

}  // namespace
