// The virtual glove on its own, driven through the bus by the tests' glove reader
// (the program's driver is tested against the glove elsewhere).
#include "devices/virtual_glove.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "devices/parallel_port.h"
#include "support/glove_reader.h"
#include "support/manual_pc.h"
#include "support/packets.h"
#include "support/scripted_packet_source.h"

namespace {

using devices::Packet;
using devices::ParallelPort;
using devices::VirtualGlove;
using testpc::GloveReader;
using testpc::packetOf;
using Command = GloveReader::Command;

constexpr std::uint16_t kBase = 0x378;
constexpr Command kHighRes = VirtualGlove::kHighResolutionCommand;

Command flipped(int bit) {
  Command c = kHighRes;
  c[bit / 8] = static_cast<std::uint8_t>(c[bit / 8] ^ (0x80u >> (bit % 8)));
  return c;
}

std::vector<std::uint8_t> wire(const Packet& p) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < Packet::kBytes; ++i) bytes.push_back(p.byte(i));
  return bytes;
}

bool containsHeader(const std::vector<std::uint8_t>& bytes) {
  for (const auto b : bytes) {
    if (b == VirtualGlove::kHeader) return true;
  }
  return false;
}

class GloveTest : public ::testing::Test {
 protected:
  GloveTest() {
    port_.attachTo(pc_.bus());
    port_.plug(glove_);
  }
  ~GloveTest() override { port_.detach(); }

  // Pulls the plug and plugs it back in: the glove powers up again.
  void powerCycle() {
    port_.unplug();
    port_.plug(glove_);
  }

  testpc::ManualPc pc_;
  testpc::ScriptedPacketSource source_;
  VirtualGlove glove_{source_};
  ParallelPort port_{kBase};
  GloveReader reader_{pc_.bus(), kBase};
};

TEST_F(GloveTest, BeforeTheCommandItNeverAnswersTheHeader) {
  Packet p = packetOf(0);
  p.x = VirtualGlove::kHeader;
  ASSERT_TRUE(source_.queue(p));
  const auto bytes = reader_.readBytes(300);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(300, VirtualGlove::kLowResolutionByte));
  EXPECT_FALSE(glove_.highResolution());
  EXPECT_EQ(source_.asks(), 0u);
  EXPECT_EQ(glove_.bytesPresented(), 300u);
}

TEST_F(GloveTest, TheCommandBringsHeaderAndEightBytesMostSignificantBitFirst) {
  reader_.sendCommand(kHighRes);
  EXPECT_TRUE(glove_.highResolution());
  EXPECT_EQ(glove_.commandsAccepted(), 1u);
  const Packet p = packetOf(0x81);  // bit 7 set and clear among the bytes
  ASSERT_TRUE(source_.queue(p));
  EXPECT_EQ(reader_.readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(reader_.readBytes(8), wire(p));
  EXPECT_EQ(reader_.readByte(), VirtualGlove::kNotReady);  // queue empty: back at a boundary
}

TEST_F(GloveTest, TheCommandIsAcceptedFromEitherIdleLineState) {
  for (const std::uint8_t idle : {GloveReader::kC0L0, GloveReader::kC1L0}) {
    SCOPED_TRACE(int{idle});
    powerCycle();
    reader_.lines(idle);
    reader_.sendCommand(kHighRes);
    EXPECT_TRUE(glove_.highResolution());
  }
}

TEST_F(GloveTest, ACommandWithAnyOneBitFlippedIsRejected) {
  const Packet p = packetOf(0x10);
  source_.setRepeat(true);
  ASSERT_TRUE(source_.queue(p));
  for (int bit = 0; bit < VirtualGlove::kCommandBits; ++bit) {
    SCOPED_TRACE(::testing::Message() << "flipped bit " << bit << " (byte " << bit / 8 << ", bit "
                                      << 7 - bit % 8 << ")");
    // From power-on.
    powerCycle();
    reader_.sendCommand(flipped(bit));
    EXPECT_FALSE(glove_.highResolution());
    EXPECT_FALSE(containsHeader(reader_.readBytes(18)));
    // From high-resolution mode: the mode is lost.
    reader_.sendCommand(kHighRes);
    ASSERT_EQ(reader_.readByte(), VirtualGlove::kHeader);
    reader_.sendCommand(flipped(bit));
    EXPECT_FALSE(glove_.highResolution());
    EXPECT_FALSE(containsHeader(reader_.readBytes(18)));
  }
  EXPECT_EQ(glove_.commandsRejected(), 2u * VirtualGlove::kCommandBits);
  EXPECT_EQ(glove_.commandsAccepted(), 1u * VirtualGlove::kCommandBits);
}

TEST_F(GloveTest, EveryByteValueIsReadBackExactly) {
  reader_.sendCommand(kHighRes);
  for (int first = 0; first < 256; first += Packet::kBytes) {
    ASSERT_TRUE(source_.queue(packetOf(static_cast<std::uint8_t>(first))));
  }
  std::vector<std::uint8_t> got;
  for (int packet = 0; packet < 256 / Packet::kBytes; ++packet) {
    ASSERT_EQ(reader_.readByte(), VirtualGlove::kHeader) << "packet " << packet;
    for (const auto b : reader_.readBytes(Packet::kBytes)) got.push_back(b);
  }
  for (int v = 0; v < 256; ++v) EXPECT_EQ(got[v], v) << "value " << v;
}

// The glove drives Select alone: every other status pin floats high, so a status
// read is 0x7F or 0x6F, and the Select bits over one byte's eight reads are that
// byte, most significant first.
TEST_F(GloveTest, ItDrivesSelectAloneAndLeavesEveryOtherPinFloating) {
  reader_.sendCommand(kHighRes);
  ASSERT_TRUE(source_.queue(packetOf(0x5A)));
  for (const std::uint8_t expected :
       {VirtualGlove::kHeader, std::uint8_t{0x5A}, std::uint8_t{0x5B}}) {
    SCOPED_TRACE(int{expected});
    reader_.lines(GloveReader::kC1L0);
    reader_.lines(GloveReader::kC1L1);
    reader_.lines(GloveReader::kC1L0);
    unsigned byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const std::uint8_t status = pc_.bus().read(kBase + devices::parallel::kStatus);
      EXPECT_TRUE(status == 0x7F || status == 0x6F) << "status " << int{status} << ", bit " << bit;
      byte = byte << 1 | (status == 0x7F ? 1u : 0u);
      reader_.lines(GloveReader::kC0L0);
      reader_.lines(GloveReader::kC1L0);
    }
    EXPECT_EQ(byte, expected);
  }
}

TEST_F(GloveTest, TheHeaderComesOnlyWhenAPacketIsReady) {
  reader_.sendCommand(kHighRes);
  // Nothing queued.
  EXPECT_EQ(reader_.readBytes(3), std::vector<std::uint8_t>(3, VirtualGlove::kNotReady));
  // Queued but silent: the queue keeps its packet.
  ASSERT_TRUE(source_.queue(packetOf(1)));
  source_.setReady(false);
  EXPECT_EQ(reader_.readBytes(4), std::vector<std::uint8_t>(4, VirtualGlove::kNotReady));
  EXPECT_EQ(source_.queued(), 1u);
  source_.setReady(true);
  EXPECT_EQ(reader_.readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(reader_.readBytes(8), wire(packetOf(1)));
  // Ready on the third ask.
  ASSERT_TRUE(source_.queue(packetOf(2)));
  source_.notReadyFor(2);
  EXPECT_EQ(reader_.readBytes(3),
            (std::vector<std::uint8_t>{VirtualGlove::kNotReady, VirtualGlove::kNotReady,
                                       VirtualGlove::kHeader}));
  EXPECT_EQ(reader_.readBytes(8), wire(packetOf(2)));
  EXPECT_EQ(source_.asks(), 3u + 4u + 1u + 3u);
  EXPECT_EQ(glove_.headersPresented(), 2u);
}

TEST_F(GloveTest, AnAbandonedPacketDoesNotWedgeIt) {
  reader_.sendCommand(kHighRes);
  for (std::uint8_t first : {0x10, 0x20, 0x30, 0x40}) ASSERT_TRUE(source_.queue(packetOf(first)));

  // Header only, then the packet goes stale: the next read is a header again.
  ASSERT_EQ(reader_.readByte(), VirtualGlove::kHeader);
  source_.expireCurrent();
  EXPECT_EQ(reader_.readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(reader_.readBytes(8), wire(packetOf(0x20)));
  EXPECT_EQ(glove_.packetsGivenUp(), 1u);

  // Header and three bytes, then the command again: the glove restarts at a boundary.
  ASSERT_EQ(reader_.readByte(), VirtualGlove::kHeader);
  ASSERT_EQ(reader_.readBytes(3), (std::vector<std::uint8_t>{0x30, 0x31, 0x32}));
  reader_.sendCommand(kHighRes);
  EXPECT_EQ(reader_.readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(reader_.readBytes(8), wire(packetOf(0x40)));
  EXPECT_EQ(glove_.packetsGivenUp(), 1u) << "a restart is not a packet given up";

  // With no help at all the rest of the packet is simply served.
  ASSERT_TRUE(source_.queue(packetOf(0x50)));
  ASSERT_TRUE(source_.queue(packetOf(0x60)));
  ASSERT_EQ(reader_.readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(reader_.readBytes(8), wire(packetOf(0x50)));
  EXPECT_EQ(reader_.readByte(), VirtualGlove::kHeader);
}

TEST_F(GloveTest, TheCommandLeadInDoesNotConsumeAPacket) {
  reader_.sendCommand(kHighRes);
  ASSERT_TRUE(source_.queue(packetOf(0x70)));
  reader_.sendCommand(kHighRes);  // its lead-in presents (and takes) the packet's header
  EXPECT_EQ(source_.packetsTaken(), 1u);
  EXPECT_EQ(reader_.readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(reader_.readBytes(8), wire(packetOf(0x70)));
  EXPECT_EQ(glove_.headersPresented(), 1u);
  EXPECT_EQ(glove_.bytesPresented(), 9u);
}

TEST_F(GloveTest, ReadsAreNeverTakenForACommand) {
  // Power-on mode: reads alone never change it.
  reader_.readBytes(500);
  EXPECT_FALSE(glove_.highResolution());
  // High-resolution mode, with packets whose bytes are the command's own.
  reader_.sendCommand(kHighRes);
  Packet p =
      testpc::packet(kHighRes[0], kHighRes[1], kHighRes[2], kHighRes[3], kHighRes[4], kHighRes[5]);
  p.trailing0 = kHighRes[6];
  source_.setRepeat(true);
  ASSERT_TRUE(source_.queue(p));
  for (int packet = 0; packet < 200; ++packet) {
    ASSERT_EQ(reader_.readByte(), VirtualGlove::kHeader) << "packet " << packet;
    ASSERT_EQ(reader_.readBytes(8), wire(p)) << "packet " << packet;
  }
  EXPECT_TRUE(glove_.highResolution());
  EXPECT_EQ(glove_.commandsAccepted(), 1u);
  EXPECT_EQ(glove_.commandsRejected(), 0u);
  EXPECT_EQ(glove_.commandsAborted(), 0u);
}

TEST_F(GloveTest, AReadDuringACommandEndsItAndGetsItsByte) {
  struct Row {
    const char* name;
    bool highResolutionBefore;
    int bitsSent;
  };
  const Row rows[] = {
      {"power-on, lead-in only", false, 0},       {"power-on, 20 bits", false, 20},
      {"high resolution, lead-in only", true, 0}, {"high resolution, 21 bits", true, 21},
      {"high resolution, 55 bits", true, 55},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    powerCycle();
    if (row.highResolutionBefore) reader_.sendCommand(kHighRes);
    ASSERT_TRUE(source_.queue(packetOf(0x90)));
    const auto aborted = glove_.commandsAborted();
    reader_.sendLeadIn();
    reader_.sendBits(kHighRes, row.bitsSent);
    EXPECT_TRUE(glove_.receivingCommand());
    const std::uint8_t expected =
        row.highResolutionBefore ? VirtualGlove::kHeader : VirtualGlove::kLowResolutionByte;
    EXPECT_EQ(reader_.readByte(), expected);
    EXPECT_FALSE(glove_.receivingCommand());
    EXPECT_EQ(glove_.commandsAborted(), aborted + 1);
    EXPECT_EQ(glove_.highResolution(), row.highResolutionBefore);
    if (row.highResolutionBefore) {
      EXPECT_EQ(reader_.readBytes(8), wire(packetOf(0x90)));
    } else {
      Packet dropped;
      ASSERT_TRUE(source_.nextPacket(dropped));  // empty the queue for the next row
    }
  }
}

TEST_F(GloveTest, UnpluggedTheLineIsStuckAndPluggedInItNeedsTheCommandAgain) {
  reader_.sendCommand(kHighRes);
  source_.setRepeat(true);
  ASSERT_TRUE(source_.queue(packetOf(0x20)));
  ASSERT_EQ(reader_.readByte(), VirtualGlove::kHeader);
  reader_.readBytes(8);

  port_.unplug();
  const auto presented = glove_.bytesPresented();
  EXPECT_EQ(reader_.readBytes(20), std::vector<std::uint8_t>(20, 0xFF));  // Select floats high
  reader_.sendCommand(kHighRes);                                          // nobody listens
  EXPECT_EQ(glove_.bytesPresented(), presented);

  port_.plug(glove_);
  EXPECT_FALSE(glove_.highResolution());
  EXPECT_FALSE(containsHeader(reader_.readBytes(20)));
  reader_.sendCommand(kHighRes);
  EXPECT_EQ(reader_.readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(reader_.readBytes(8), wire(packetOf(0x20)));
}

TEST_F(GloveTest, LineChangesAreRecordedWhenAskedIntoReservedStorage) {
  reader_.readByte();
  EXPECT_TRUE(glove_.lineChanges().empty());  // off by default

  reader_.sendCommand(kHighRes);
  glove_.record(32);
  Packet p;
  p.x = 0xB4;  // 1011 0100
  ASSERT_TRUE(source_.queue(p));
  reader_.readByte();  // the header: 1010 0000
  const auto& changes = glove_.lineChanges();
  // The reader's first C1L0 changes nothing; then C1L1, C1L0 and eight C0L0 / C1L0 pairs.
  ASSERT_EQ(changes.size(), 2u + 16u);
  EXPECT_EQ(changes[0], (VirtualGlove::LineChange{true, true, true}));  // bit 7 shows
  EXPECT_EQ(changes[1], (VirtualGlove::LineChange{true, false, true}));
  int bits = 0x80;  // bit 7 was on the line before the first pulse
  for (int i = 0; i < 8; ++i) {
    const auto& low = changes[2 + 2 * i];
    const auto& high = changes[3 + 2 * i];
    EXPECT_FALSE(low.clock);
    EXPECT_TRUE(high.clock);
    EXPECT_FALSE(high.latch);
    if (i < 7) bits |= (high.data ? 1 : 0) << (6 - i);
  }
  EXPECT_EQ(bits, VirtualGlove::kHeader);

  reader_.readByte();  // 18 changes more, for the 14 places left: the rest are counted only
  EXPECT_EQ(changes.size(), 32u);
  EXPECT_EQ(glove_.changesDropped(), 4u);
}

}  // namespace
