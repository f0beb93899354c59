#include <gtest/gtest.h>

#include "machine/bus.h"
#include "machine/pc.h"
#include "support/manual_pc.h"

namespace {

using machine::PortAccess;

class Latch final : public machine::IoDevice {
 public:
  std::uint8_t read(std::uint16_t port) override { return static_cast<std::uint8_t>(value + port); }
  void write(std::uint16_t, std::uint8_t v) override { value = v; }
  std::uint8_t value = 0;
};

TEST(Bus, EmptyAddressReadsOpenBusAndSwallowsWrites) {
  machine::Bus bus;
  bus.write(0x378, 0x55);
  EXPECT_EQ(bus.read(0x378), 0xFF);
  EXPECT_EQ(bus.read(0x0000), 0xFF);
  EXPECT_EQ(bus.read(0xFFFF), 0xFF);
}

TEST(Bus, DispatchesByAddressRange) {
  machine::Bus bus;
  Latch a, b;
  bus.attach(0x378, 3, a);
  bus.attach(0x278, 3, b);
  bus.write(0x378, 0x10);
  bus.write(0x27A, 0x20);
  EXPECT_EQ(a.value, 0x10);
  EXPECT_EQ(b.value, 0x20);
  EXPECT_EQ(bus.read(0x379), 0x10 + 0x79);  // the device sees the full address
  EXPECT_EQ(bus.read(0x37B), 0xFF);         // one past the range
  EXPECT_EQ(bus.read(0x377), 0xFF);
  bus.detach(a);
  EXPECT_EQ(bus.read(0x378), 0xFF);
  EXPECT_EQ(bus.read(0x278), 0x20 + 0x78);
}

TEST(Bus, OverlappingRangesAreRefused) {
  machine::Bus bus;
  Latch a, b;
  bus.attach(0x378, 3, a);
  EXPECT_DEATH(bus.attach(0x37A, 2, b), "already decoded");
}

TEST(Bus, ProgramPortCallsReachTheCurrentMachineAndAreRecorded) {
  testpc::ManualPc pc;
  Latch dev;
  pc.bus().attach(0x3BC, 3, dev);
  pc::outportb(0x3BC, 0x03);
  EXPECT_EQ(pc::inportb(0x3BD), 0x03 + 0xBD);
  EXPECT_EQ(pc::inportb(0x300), 0xFF);
  const std::vector<PortAccess> expected = {
      {PortAccess::Kind::kWrite, 0x3BC, 0x03},
      {PortAccess::Kind::kRead, 0x3BD, 0xC0},
      {PortAccess::Kind::kRead, 0x300, 0xFF},
  };
  EXPECT_EQ(pc.log().accesses(), expected);
}

}  // namespace
