// The virtual parallel port on the bus: three registers, and a peripheral that
// sees only data writes and drives the status pins.
#include "devices/parallel_port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/pc.h"
#include "support/manual_pc.h"

namespace {

constexpr std::uint16_t kBase = 0x278;
constexpr std::uint16_t kStatus = kBase + 1;
constexpr std::uint16_t kControl = kBase + 2;

// Records what the port hands over, keeping the plug-in value apart from later writes. The status
// byte is worked out from pins at each call, so a test can change a pin and read the port straight
// away.
class Probe final : public devices::ParallelPeripheral {
 public:
  void connected(std::uint8_t data) override { connectedWith.push_back(data); }
  void dataWritten(std::uint8_t data) override { written.push_back(data); }
  std::uint8_t statusRegister() override { return devices::statusRegisterOf(pins); }

  devices::StatusPins pins;
  std::vector<std::uint8_t> connectedWith;
  std::vector<std::uint8_t> written;
};

class ParallelPortTest : public ::testing::Test {
 protected:
  ParallelPortTest() { port_.attachTo(pc_.bus()); }
  // Runs before any member is destroyed, so the port leaves the bus while pc_, and a probe_ a test
  // left plugged in, still exist.
  ~ParallelPortTest() override { port_.detach(); }

  testpc::ManualPc pc_;
  devices::ParallelPort port_{kBase};
  Probe probe_;
};

TEST_F(ParallelPortTest, DataRegisterLatchesAndReadsBack) {
  EXPECT_EQ(pc::inportb(kBase), 0x00);
  // Ending on 0x00 after 0xFF shows that a write replaces the whole latch and does not just add
  // bits.
  for (const std::uint8_t v : {0x01, 0x03, 0xA5, 0xFF, 0x00}) {
    pc::outportb(kBase, v);
    EXPECT_EQ(pc::inportb(kBase), v);
    EXPECT_EQ(port_.data(), v);
  }
}

TEST_F(ParallelPortTest, ControlRegisterLatches) {
  EXPECT_EQ(pc::inportb(kControl), devices::ParallelPort::kControlAtPowerOn);
  pc::outportb(kControl, 0x05);
  EXPECT_EQ(pc::inportb(kControl), 0x05);
  EXPECT_EQ(pc::inportb(kBase), 0x00);  // the data register is its own latch
}

TEST_F(ParallelPortTest, StatusShowsEachPinOnItsBitWithBusyInverted) {
  // Nothing plugged in: every input floats high.
  EXPECT_EQ(pc::inportb(kStatus), 0x7F);
  port_.plug(probe_);
  using Pins = devices::StatusPins;
  struct Row {
    const char* name;
    bool Pins::*pin;  // null: every pin left alone
    std::uint8_t status;
  };
  // Pulling Select low clears 0x10, so 0x7F becomes 0x6F; pulling Busy low sets 0x80 instead,
  // giving 0xFF. The low three bits stay 1 throughout.
  const Row rows[] = {
      {"floating", nullptr, 0x7F},         {"nError low", &Pins::error, 0x77},
      {"Select low", &Pins::select, 0x6F}, {"PaperOut low", &Pins::paperOut, 0x5F},
      {"nAck low", &Pins::ack, 0x3F},      {"Busy low", &Pins::busy, 0xFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every pin goes back to its default first, so each row has at most one pin low.
    probe_.pins = Pins{};
    if (row.pin) probe_.pins.*row.pin = false;
    EXPECT_EQ(pc::inportb(kStatus), row.status);
  }
  port_.unplug();
  // Were the unplugged probe still asked, this low pin would make the read 0x6F.
  probe_.pins.select = false;
  EXPECT_EQ(pc::inportb(kStatus), 0x7F);
}

TEST_F(ParallelPortTest, PeripheralPowersUpWithTheLinesAndSeesEveryDataWrite) {
  pc::outportb(kBase, 0x03);
  port_.plug(probe_);
  EXPECT_EQ(probe_.connectedWith, std::vector<std::uint8_t>{0x03});
  EXPECT_TRUE(probe_.written.empty());

  pc::outportb(kBase, 0x01);
  // The same value again must be reported too: the peripheral is told of writes, not of changes.
  pc::outportb(kBase, 0x01);
  pc::outportb(kStatus, 0x55);   // read-only: swallowed
  pc::outportb(kControl, 0x02);  // not the glove's lines
  pc::outportb(kBase, 0x00);
  EXPECT_EQ(probe_.written, (std::vector<std::uint8_t>{0x01, 0x01, 0x00}));
  EXPECT_EQ(pc::inportb(kStatus), 0x7F);

  port_.unplug();
  pc::outportb(kBase, 0x02);
  EXPECT_EQ(probe_.written.size(), 3u);
  EXPECT_EQ(pc::inportb(kBase), 0x02);  // the latch still works with nothing plugged in
}

TEST_F(ParallelPortTest, DecodesExactlyItsThreeRegisters) {
  port_.plug(probe_);
  // With Select low the status register reads 0x6F, so a neighbouring address that wrongly reached
  // it could not pass for the 0xFF expected there.
  probe_.pins.select = false;
  EXPECT_EQ(pc::inportb(kBase - 1), 0xFF);
  EXPECT_EQ(pc::inportb(kBase + 3), 0xFF);
  pc::outportb(kBase + 3, 0x01);
  EXPECT_TRUE(probe_.written.empty());
  EXPECT_EQ(pc::inportb(kStatus), 0x6F);
}

}  // namespace
