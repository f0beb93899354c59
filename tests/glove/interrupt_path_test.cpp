// What each kind of glove object leaves in itself after the tick has read a
// packet: the raw record, the decoded fingers, the filtered axes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver_fixture.h"
#include "support/packets.h"
#include "src/cf_glove.h"
#include "src/smooth.h"

namespace drivertest {
namespace {

struct Bends {
  int b76;
  int b54;
  int b32;
  int b10;
  friend bool operator==(const Bends&, const Bends&) = default;
};

Bends bendsOf(const Fingers& f) {
  return Bends{f.bend76, f.bend54, f.bend32, f.bend10};
}

class InterruptPathTest : public DriverTest {
 protected:
  // A running glove object of type T on 0x378, polling on every tick once the
  // skipped ticks after the probe are over; from then on its glove sends exactly
  // the packets the test queues.
  template <typename T>
  std::unique_ptr<T> start(const std::string& extraSettings = "") {
    plugGloveInto(lpt1);
    auto object = std::make_unique<T>(settings(fastTimings(1) + extraSettings));
    EXPECT_EQ(object->driverReady(), 1);
    packets.setRepeat(false);
    packets.expireCurrent();  // the probe left a packet after its header
    pc.ticks(100);            // skipped after the probe
    return object;
  }

  // One tick, which must take exactly one sample.
  void sampleOnce(gloveDriver& driver) {
    const int before = driver.samplesReady;
    pc.ticks(1);
    ASSERT_EQ(driver.samplesReady, before + 1) << "the tick took no sample";
  }
};

TEST_F(InterruptPathTest, ACfGloveKeepsTheRawPacketAndDecodesTheFingers) {
  struct Row {
    devices::Packet packet;
    Bends bends;
  };
  const Row rows[] = {
      {{100, 100, 100, 100, 0x1B, 0x83}, {3, 2, 1, 0}},
      {{0xFF, 0x80, 0x7F, 0x00, 0x00, 0x00}, {3, 3, 3, 3}},
      {{0, 255, 1, 127, 0xFF, 0xFF}, {0, 0, 0, 0}},
      {{130, 100, 100, 100, 0xC0, 0x01}, {0, 3, 3, 3}},
      {{100, 100, 100, 100, 0xE4, 0x83}, {0, 1, 2, 3}},
  };
  auto object = start<cfGlove>();
  for (const Row& row : rows) packets.queue(row.packet);
  int sample = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("sample " + std::to_string(++sample));
    sampleOnce(*object);
    EXPECT_EQ(testpc::heldPacket(*object), row.packet) << "nothing filtered";
    EXPECT_EQ(bendsOf(*object), row.bends);
  }
}

TEST_F(InterruptPathTest, APlainDriverNeverSetsTheFingerValues) {
  auto driver = start<gloveDriver>();
  for (const std::uint8_t fingers : {0x1B, 0x00, 0xC0}) {
    packets.queue(devices::Packet{1, 2, 3, 4, fingers, 6});
  }
  for (const std::uint8_t fingers : {0x1B, 0x00, 0xC0}) {
    SCOPED_TRACE(fingers);
    sampleOnce(*driver);
    EXPECT_EQ(driver->fingers, fingers);
    EXPECT_EQ(bendsOf(*driver), (Bends{0, 0, 0, 0}));
  }
}

// A steady hand with the defaults: X and Y through both stages, Z and rotation
// through the de-glitch stage; a keys byte of 0 shows 0 and the hand comes back
// on the first sample after.
TEST_F(InterruptPathTest, ASmoothLeavesTheFilteredAxesInTheRecord) {
  struct Row {
    std::uint8_t keys;
    devices::Packet record;  // what the program holds
  };
  const Row rows[] = {
      {0x83, {254, 254, 0, 0, 0x1B, 0x83}},   {0x83, {98, 98, 100, 100, 0x1B, 0x83}},
      {0x83, {98, 98, 100, 100, 0x1B, 0x83}}, {0x83, {98, 98, 100, 100, 0x1B, 0x83}},
      {0x00, {0, 0, 0, 0, 0x1B, 0x00}},       {0x00, {0, 0, 0, 0, 0x1B, 0x00}},
      {0x83, {98, 98, 100, 100, 0x1B, 0x83}}, {0x83, {98, 98, 100, 100, 0x1B, 0x83}},
  };
  auto object = start<smooth>();
  for (const Row& row : rows) packets.queue(devices::Packet{100, 100, 100, 100, 0x1B, row.keys});
  int sample = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("sample " + std::to_string(++sample));
    sampleOnce(*object);
    EXPECT_EQ(testpc::heldPacket(*object), row.record);
    EXPECT_EQ(bendsOf(*object), (Bends{3, 2, 1, 0})) << "fingers are decoded too";
  }
}

// The de-glitch worked example on X (hysteresis off), one packet per tick: the
// chain runs exactly once per packet.
TEST_F(InterruptPathTest, ASmoothFiltersEachPacketOnce) {
  const int inputs[] = {100, 100, 100, 100, 100, 100, 130, 100, 100, 100, 100, 100};
  const int outputs[] = {0, 100, 100, 100, 100, 100, 100, 130, 100, 100, 100, 100};
  auto object = start<smooth>("[Smoothing]\nXhystQuanta=0\n");
  for (const int x : inputs) {
    packets.queue(devices::Packet{static_cast<std::uint8_t>(x), 7, 7, 7, 0, 0x83});
  }
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("sample " + std::to_string(i + 1));
    sampleOnce(*object);
    EXPECT_EQ(object->getChannel(xDim), outputs[i]);
  }
  pc.ticks(5);
  EXPECT_EQ(object->getChannel(xDim), 100) << "no packet, no filtering";
}

}  // namespace
}  // namespace drivertest
