// parallelPort: the port choice, the four line states and BITREAD, seen on the bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <vector>

#include "machine/bus.h"
#include "machine/pc.h"
#include "src/hardware.h"
#include "support/manual_pc.h"

namespace {

using machine::PortAccess;
using Kind = machine::PortAccess::Kind;

// A status register that shows a chosen byte.
class StatusStub final : public machine::IoDevice {
 public:
  // The address is ignored, so the stub answers alike wherever it is attached, and a test changes
  // the next reading just by assigning status.
  std::uint8_t read(std::uint16_t) override { return status; }
  void write(std::uint16_t, std::uint8_t) override {}
  std::uint8_t status = 0;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own machine and
// access log.
class PortLines : public ::testing::Test {
 protected:
  testpc::ManualPc pc_;
};

// Comparing the whole log, not just the last entry, also rules out a read before the write or a
// second write.
TEST_F(PortLines, EachLineStateWritesExactlyOneByteToTheDataRegister) {
  struct Row {
    const char* name;
    void (parallelPort::*operation)();
    std::uint8_t byte;
  };
  // The digit after C is bit 0 of the byte and the digit after L is bit 1, so C1L1 gives 0x01 +
  // 0x02 = 0x03 and the upper six bits stay 0.
  const Row rows[] = {
      {"C0L0", &parallelPort::C0L0, 0x00},
      {"C1L0", &parallelPort::C1L0, 0x01},
      {"C1L1", &parallelPort::C1L1, 0x03},
      {"C0L1", &parallelPort::C0L1, 0x02},
  };
  for (const tPort choice : {lpt1, lpt2}) {
    parallelPort port(choice);
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << row.name << " on choice " << char(choice));
      // Without this the accesses of the earlier rows would still be in the log and the one-entry
      // comparison would fail.
      pc_.log().clear();
      (port.*row.operation)();
      const std::vector<PortAccess> expected = {{Kind::kWrite, port.outPort, row.byte}};
      EXPECT_EQ(pc_.log().accesses(), expected);
    }
  }
}

TEST_F(PortLines, BitreadTakesStatusBit4AsItIs) {
  StatusStub stub;
  const machine::BusSlot slot1 = pc_.bus().attach(0x379, 1, stub);
  parallelPort port(lpt1);
  struct Row {
    std::uint8_t status;
    int bit;
  };
  // 0x7F and 0xEF differ from 0xFF in one bit each: clearing bit 7 leaves the result at 1,
  // clearing bit 4 turns it to 0. 0x80 shows that bit 7 alone does not count.
  const Row rows[] = {{0x10, 1}, {0x7F, 1}, {0xFF, 1}, {0x00, 0}, {0xEF, 0}, {0x80, 0}};
  for (const Row row : rows) {
    SCOPED_TRACE(::testing::Message() << "status 0x" << std::hex << int{row.status});
    stub.status = row.status;
    pc_.log().clear();
    EXPECT_EQ(port.BITREAD(), row.bit);
    const std::vector<PortAccess> expected = {{Kind::kRead, 0x379, row.status}};
    EXPECT_EQ(pc_.log().accesses(), expected);
  }
  // pc_ outlives the local stub, so the stub leaves the bus before it goes out of scope.
  pc_.bus().detach(stub);
}

TEST_F(PortLines, SetPortChoosesTheAddressesOfTheTable) {
  struct Row {
    tPort choice;
    const char* alternateText;  // "HexAlternatePort"
    std::uint16_t data;
    std::uint16_t status;
  };
  // The status address is the data address plus 1. The alternate text matters only for
  // lptAlternate: 700 is decimal for 0x2BC, 01674 is octal for 0x3BC, "3BC" stops at the B and
  // gives 3, and 0x103BC loses its bit 16.
  const Row rows[] = {
      {lpt1, "0x3BC", 0x378, 0x379},           {lpt2, "0x3BC", 0x278, 0x279},
      {lptAlternate, "0x3BC", 0x3BC, 0x3BD},   {lptAlternate, "700", 0x2BC, 0x2BD},
      {lptAlternate, "01674", 0x3BC, 0x3BD},   {lptAlternate, "3BC", 0x003, 0x004},
      {lptAlternate, "0x103BC", 0x3BC, 0x3BD},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << char(row.choice) << " with " << row.alternateText);
    parallelPort port(lpt2);
    // This must come before setPort, which takes the alternate address from this field at the
    // moment of the choice.
    port.alternatePort = parallelPort::alternatePortFromText(row.alternateText);
    pc_.log().clear();
    EXPECT_EQ(port.setPort(row.choice), 0);
    EXPECT_TRUE(pc_.log().accesses().empty());  // choosing touches no line
    EXPECT_EQ(port.outPort, row.data);
    EXPECT_EQ(port.inPort, row.status);
    // One write and one read show that the operations really use the chosen addresses. No stub is
    // attached here, and the status read is expected to give 0xFF.
    port.C1L0();
    port.BITREAD();
    const std::vector<PortAccess> expected = {{Kind::kWrite, row.data, 0x01},
                                              {Kind::kRead, row.status, 0xFF}};
    EXPECT_EQ(pc_.log().accesses(), expected);
  }
}

TEST(AlternatePortText, ConvertsAsStrtoulBase0AndKeepsTheLow16Bits) {
  struct Row {
    const char* text;
    std::uint16_t address;
  };
  // Base 0 lets the prefix pick the radix. "089" is read as octal and stops at the 8, giving 0;
  // 65536 is 0x10000, whose low 16 bits are 0. Leading blanks are skipped and trailing ones
  // ignored. A null pointer gives kNoPort.
  const Row rows[] = {
      {"0x3BC", 0x3BC},
      {"0X3bc", 0x3BC},
      {"700", 0x2BC},
      {"01674", 0x3BC},
      {"3BC", 3},
      {"  0x278", 0x278},
      {"0x278 ", 0x278},
      {"089", 0},
      {"65535", 0xFFFF},
      {"65536", 0x0000},
      {"0x123BC", 0x23BC},
      {"abc", 0},
      {"", 0},
      {nullptr, parallelPort::kNoPort},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(no text)");
    EXPECT_EQ(parallelPort::alternatePortFromText(row.text), row.address);
  }
}

TEST_F(PortLines, TheChoiceConstructorChoosesWithoutTouchingALine) {
  parallelPort port(lpt2);
  EXPECT_EQ(port.outPort, 0x278);
  EXPECT_EQ(port.inPort, 0x279);
  EXPECT_EQ(port.alternatePort, parallelPort::kNoPort);
  EXPECT_TRUE(pc_.log().accesses().empty());
}

TEST_F(PortLines, WithNoPortChosenTheLinesTouchNoAddress) {
  // Choice '3' with no alternate address (none from this constructor, or a
  // configured 0) leaves no port chosen.
  parallelPort fromChoice(lptAlternate);
  // This port starts with a valid choice, so the test also shows that a failed alternate choice
  // drops the old addresses.
  parallelPort configuredZero(lpt1);
  configuredZero.alternatePort = parallelPort::alternatePortFromText("0");
  configuredZero.setPort(lptAlternate);
  for (parallelPort* port : {&fromChoice, &configuredZero}) {
    EXPECT_EQ(port->outPort, parallelPort::kNoPort);
    EXPECT_EQ(port->inPort, parallelPort::kNoPort);
    pc_.log().clear();
    port->C0L0();
    port->C1L0();
    port->C1L1();
    port->C0L1();
    // With no port there is no status bit to return, so BITREAD answers with a fixed level and
    // makes no bus access.
    EXPECT_EQ(port->BITREAD(), parallelPort::kNoPortLevel);
    EXPECT_TRUE(pc_.log().accesses().empty());
  }
}

// The invalid-choice exit, in a child process. What the child shows on standard
// error: every port write as it happens, standard output (sent there), and each
// wait for a key.
class ShowWrites final : public machine::BusObserver {
 public:
  void onAccess(const PortAccess& a) override {
    if (a.kind == Kind::kWrite) std::fprintf(stderr, "[write %X=%02X]", a.port, a.value);
  }
};

// Runs only inside the child process of EXPECT_EXIT, so the observer and the redirected stream do
// not affect the parent test.
void chooseInvalid(testpc::ManualPc& pc, parallelPort& port, tPort choice) {
  // Static, because the bus keeps a pointer to it beyond this call.
  static ShowWrites show;
  pc.bus().setObserver(&show);
  // EXPECT_EXIT matches standard error only; sharing the buffer puts the message in sequence with
  // the writes and key waits.
  std::cout.rdbuf(std::cerr.rdbuf());
  // Pressing a key from the handler lets the wait end, so the child can go on to its exit.
  pc.console().onEmptyRead([&pc] {
    std::fprintf(stderr, "[key wait]\n");
    pc.console().press('q');
  });
  port.setPort(choice);
  // Appears only if setPort comes back, which the anchored patterns below do not allow.
  std::fprintf(stderr, "[returned]\n");
}

// '4' and '0' lie just outside the digits '1' to '3'. 0x0131 has the low byte of '1', so a check
// of that byte alone would accept it.
TEST_F(PortLines, AnInvalidChoiceLowersTheLinesReportsWaitsForAKeyAndExits2) {
  for (const std::uint16_t choice :
       {std::uint16_t{'4'}, std::uint16_t{'0'}, std::uint16_t{0x0131}}) {
    SCOPED_TRACE(choice);
    parallelPort port(lpt1);
    // The write goes to 0x378, the port chosen before the bad choice, and comes ahead of the
    // message and the key wait.
    EXPECT_EXIT(chooseInvalid(pc_, port, static_cast<tPort>(choice)), ::testing::ExitedWithCode(2),
                "^\\[write 378=00\\]Invalid port number\\.\n\\[key wait\\]\n$");
  }
}

TEST_F(PortLines, AnInvalidChoiceWithNoPortChosenWritesNothing) {
  parallelPort port(lptAlternate);
  EXPECT_EXIT(chooseInvalid(pc_, port, static_cast<tPort>('4')), ::testing::ExitedWithCode(2),
              "^Invalid port number\\.\n\\[key wait\\]\n$");
}

}  // namespace
