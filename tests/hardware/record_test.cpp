// GloveData's accessors and the finger decoding.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "src/fingers.h"
#include "src/hardware.h"

namespace {

// The bytes are stored one after another through the data pointer, so the parameter order must
// match the order of the fields in the record.
GloveData recordOf(std::uint8_t x, std::uint8_t y, std::uint8_t z, std::uint8_t rotation,
                   std::uint8_t fingers, std::uint8_t keys) {
  GloveData g;
  unsigned char* p = g.getDataArea();
  for (const std::uint8_t b : {x, y, z, rotation, fingers, keys}) *p++ = b;
  return g;
}

// The data area is the six bytes in packet order: each reads back through its
// own accessor, signed by name and unsigned by channel.
TEST(GloveRecord, TheDataAreaInPacketOrderReadsSignedByNameAndUnsignedByChannel) {
  // The values sit at the edges of the signed range: 0xFF is -1 or 255, 0x80 is -128 or 128, and
  // 0x7F is 127 either way. 0x83 is 131 - 256 = -125.
  GloveData g = recordOf(0xFF, 0x80, 0x7F, 0x00, 0x1B, 0x83);
  EXPECT_EQ(g.getX(), -1);
  EXPECT_EQ(g.getY(), -128);
  EXPECT_EQ(g.getZ(), 127);
  EXPECT_EQ(g.getRotation(), 0);
  EXPECT_EQ(g.getFingers(), 27);
  EXPECT_EQ(g.getKeys(), -125);
  struct Row {
    dimensions d;
    int value;
  };
  for (const Row row : {Row{xDim, 255}, Row{yDim, 128}, Row{zDim, 127}, Row{rotationDim, 0}}) {
    SCOPED_TRACE(int{row.d});
    EXPECT_EQ(g.getChannel(row.d), row.value);
  }
}

TEST(GloveRecord, SetChannelStoresTheLow8BitsOfItsAxisOnly) {
  struct Row {
    dimensions d;
    int value;
    int channel;  // read back unsigned
    int named;    // read back signed
  };
  // Values outside a byte wrap modulo 256: 300 becomes 44, 256 becomes 0, and -129 becomes 127.
  // 0x1FF keeps 0xFF, read as 255 or -1.
  const Row rows[] = {
      {yDim, 300, 44, 44},           {xDim, -1, 255, -1},    {zDim, 256, 0, 0},
      {rotationDim, 0x1FF, 255, -1}, {xDim, 128, 128, -128}, {yDim, -129, 127, 127},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "axis " << int{row.d} << " set to " << row.value);
    // Axis i starts at 10 * (i + 1), so the loop below can tell whether a store reached a
    // neighbour.
    GloveData g = recordOf(10, 20, 30, 40, 50, 60);
    g.setChannel(row.d, row.value);
    EXPECT_EQ(g.getChannel(row.d), row.channel);
    // Indexing by row.d needs the enumerators to number x, y, z and rotation from 0 to 3 in this
    // order.
    const int named[] = {g.getX(), g.getY(), g.getZ(), g.getRotation()};
    EXPECT_EQ(named[row.d], row.named);
    for (int other = 0; other < 4; ++other) {
      if (other != row.d) {
        EXPECT_EQ(g.getChannel(static_cast<dimensions>(other)), 10 * (other + 1)) << other;
      }
    }
    EXPECT_EQ(g.fingers, 50);
    EXPECT_EQ(g.keys, 60);
  }
}

TEST(FingerDecoding, EachFingerIsThreeMinusItsTwoBitField) {
  struct Row {
    unsigned bits;
    std::int16_t bend76, bend54, bend32, bend10;
  };
  // 0x1B is 00 01 10 11 in binary, so its fields 0, 1, 2, 3 decode to 3, 2, 1, 0; 0xE4 is the
  // mirror image.
  const Row rows[] = {
      {0x00, 3, 3, 3, 3},  {0xFF, 0, 0, 0, 0},  {0x1B, 3, 2, 1, 0},
      {0xE4, 0, 1, 2, 3},  {0x1FF, 0, 0, 0, 0},  // bits above the low 8 play no part
      {0x100, 3, 3, 3, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "bits 0x" << std::hex << row.bits);
    Fingers f;
    // 99 cannot come out of the decoding, which gives 0 to 3, so a finger left unset shows up.
    f.bend76 = f.bend54 = f.bend32 = f.bend10 = 99;
    f.updateFingerData(row.bits);
    EXPECT_EQ(f.bend76, row.bend76);
    EXPECT_EQ(f.bend54, row.bend54);
    EXPECT_EQ(f.bend32, row.bend32);
    EXPECT_EQ(f.bend10, row.bend10);
  }
}

// Converting -64 to unsigned sets all the bits above the byte, but the low eight are still 0xC0,
// so both calls must agree.
TEST(FingerDecoding, TheSignedFingerByteDecodesAsTheByteItself) {
  GloveData g = recordOf(0, 0, 0, 0, 0xC0, 0);
  ASSERT_EQ(g.getFingers(), -64);
  Fingers fromSigned, fromByte;
  fromSigned.updateFingerData(static_cast<unsigned>(g.getFingers()));
  fromByte.updateFingerData(0xC0);
  EXPECT_EQ(fromSigned.bend76, fromByte.bend76);
  EXPECT_EQ(fromSigned.bend54, fromByte.bend54);
  EXPECT_EQ(fromSigned.bend32, fromByte.bend32);
  EXPECT_EQ(fromSigned.bend10, fromByte.bend10);
}

TEST(FingersModule, MaxReturnsTheLargerInt) {
  struct Row {
    int a, b, larger;
  };
  // Both argument orders, equal values and the extremes are covered; comparing by subtraction
  // would overflow on INT_MIN and INT_MAX.
  for (const Row row : {Row{1, 2, 2}, Row{2, 1, 2}, Row{-3, -7, -3}, Row{5, 5, 5},
                        Row{INT_MIN, INT_MAX, INT_MAX}, Row{0, INT_MIN, 0}}) {
    SCOPED_TRACE(::testing::Message() << row.a << ", " << row.b);
    EXPECT_EQ(max(row.a, row.b), row.larger);
  }
}

}  // namespace
