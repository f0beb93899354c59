// The I/O bus: decoding by address range, the empty bus, and overlaps.
#include "machine/bus.h"

#include <gtest/gtest.h>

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
  const machine::BusSlot slot1 = bus.attach(0x378, 3, a);
  const machine::BusSlot slot2 = bus.attach(0x278, 3, b);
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

// Decoding is by a table of pages of 256 ports: a range across a page boundary,
// neighbours on one page, and the last port all decode, and a detach gives back
// exactly its own ports.
TEST(Bus, DecodesEveryPortOfARangeAcrossPagesAndDetachFreesOnlyItsOwn) {
  machine::Bus bus;
  Latch across, neighbour, top;
  const machine::BusSlot slot3 = bus.attach(0x1FE, 4, across);  // 0x1FE..0x201
  const machine::BusSlot slot4 = bus.attach(0x202, 1, neighbour);
  const machine::BusSlot slot5 = bus.attach(0xFFFF, 1, top);
  across.value = 0x10;
  neighbour.value = 0x20;
  top.value = 0x30;
  struct Row {
    std::uint16_t port;
    int expected;  // -1: the empty bus
  };
  const auto reads = [&](const Row(&rows)[7]) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << std::hex << row.port);
      const int value = row.expected < 0 ? 0xFF : (row.expected + row.port) & 0xFF;
      EXPECT_EQ(bus.read(row.port), value);
    }
  };
  reads({{0x1FD, -1},
         {0x1FE, 0x10},
         {0x1FF, 0x10},
         {0x200, 0x10},
         {0x201, 0x10},
         {0x202, 0x20},
         {0xFFFF, 0x30}});
  bus.detach(across);
  reads({{0x1FD, -1},
         {0x1FE, -1},
         {0x1FF, -1},
         {0x200, -1},
         {0x201, -1},
         {0x202, 0x20},
         {0xFFFF, 0x30}});
  const machine::BusSlot slot6 = bus.attach(0x1FF, 2, across);  // the freed ports are free to decode again
  reads({{0x1FD, -1},
         {0x1FE, -1},
         {0x1FF, 0x10},
         {0x200, 0x10},
         {0x201, -1},
         {0x202, 0x20},
         {0xFFFF, 0x30}});

  // A bus moved from is empty; the one moved to decodes as the other did.
  machine::Bus moved = std::move(bus);
  EXPECT_EQ(bus.read(0x202), 0xFF);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(bus.decoderOverlapping({0x0, 0xFFFF, ""}), nullptr);
  EXPECT_EQ(moved.read(0x202), (0x20 + 0x02) & 0xFF);
  moved.write(0x200, 0x44);
  EXPECT_EQ(across.value, 0x44);
}

TEST(Bus, OverlappingRangesAreRefused) {
  machine::Bus bus;
  Latch a, b;
  const machine::BusSlot slot7 = bus.attach(0x378, 3, a);
  EXPECT_DEATH((void)bus.attach(0x37A, 2, b), "already decoded");
}

// A device's place on the bus is the slot it holds: the ports go back to the
// empty bus when the slot goes, a slot moved keeps them, and a bus that goes
// first leaves the slot empty, so the order in which the two go does not matter.
TEST(Bus, ASlotHoldsTheDevicesPortsForItsLife) {
  machine::Bus bus;
  Latch a;
  {
    machine::BusSlot held = bus.attach(0x378, 3, a);
    bus.write(0x378, 0x11);
    machine::BusSlot moved = std::move(held);
    EXPECT_FALSE(held.attached());
    EXPECT_TRUE(moved.attached());
    EXPECT_EQ(bus.read(0x378), 0x11 + 0x78);
  }
  EXPECT_EQ(bus.read(0x378), 0xFF) << "the slot went, the ports are free";
  machine::BusSlot again = bus.attach(0x378, 3, a);  // and free to decode again
  EXPECT_EQ(bus.read(0x379), 0x11 + 0x79);
  again.release();
  EXPECT_EQ(bus.read(0x379), 0xFF);

  machine::BusSlot outlives;
  {
    machine::Bus shortLived;
    outlives = shortLived.attach(0x3BC, 3, a);
    EXPECT_TRUE(outlives.attached());
  }
  EXPECT_FALSE(outlives.attached()) << "the bus went first";
  outlives.release();  // nothing to detach: no use of the bus that went
}

// The one overlap rule, which the set-ups ask too: ranges that only touch do
// not overlap, and the range at the top of the address space does not wrap.
TEST(Bus, TellsWhichDecodedRangeARangeWouldOverlap) {
  machine::Bus bus;
  Latch a, b;
  const machine::BusSlot slot8 = bus.attach(machine::PortRange{0x40, 4, "the timer"}, a);
  const machine::BusSlot slot9 = bus.attach(machine::PortRange{0xFFFD, 3, "the top"}, b);
  struct Row {
    std::uint16_t first;
    std::uint16_t count;
    const char* overlapped;  // null: none
  };
  const Row rows[] = {
      {0x3D, 3, nullptr},    {0x3E, 3, "the timer"}, {0x43, 1, "the timer"}, {0x44, 3, nullptr},
      {0x00, 0x40, nullptr}, {0x41, 1, "the timer"}, {0xFFFC, 1, nullptr},   {0xFFFF, 1, "the top"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.first << "+" << row.count);
    const machine::PortRange* found = bus.decoderOverlapping({row.first, row.count, ""});
    if (!row.overlapped) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found->name, row.overlapped);
    }
  }
}

TEST(Bus, ProgramPortCallsReachTheCurrentMachineAndAreRecorded) {
  testpc::ManualPc pc;
  Latch dev;
  const machine::BusSlot slot10 = pc.bus().attach(0x3BC, 3, dev);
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
