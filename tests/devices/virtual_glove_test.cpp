// The virtual glove on its own, driven through the bus by a small reader written
// here (the program's driver is tested against the glove elsewhere).
#include "devices/virtual_glove.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "devices/parallel_port.h"
#include "machine/pc.h"
#include "support/manual_pc.h"

namespace {

using devices::Packet;
using devices::ParallelPort;
using devices::VirtualGlove;
using Command = std::array<std::uint8_t, VirtualGlove::kCommandBytes>;

constexpr std::uint16_t kBase = 0x378;
constexpr std::uint8_t kClock = ParallelPort::kClockBit;
constexpr std::uint8_t kLatch = ParallelPort::kLatchBit;
constexpr std::uint8_t kC0L0 = 0;
constexpr std::uint8_t kC1L0 = kClock;
constexpr std::uint8_t kC1L1 = kClock | kLatch;
constexpr std::uint8_t kC0L1 = kLatch;
constexpr Command kHighRes = VirtualGlove::kHighResolutionCommand;

// A reader that follows the protocol, with no waits (the glove needs none).
void lines(std::uint8_t state) {
  pc::outportb(kBase, state);
}
int dataLine() {
  return (pc::inportb(kBase + 1) & ParallelPort::kSelectBit) ? 1 : 0;
}

std::uint8_t readByte() {
  lines(kC1L0);
  lines(kC1L1);
  lines(kC1L0);
  std::uint8_t value = 0;
  for (int i = 0; i < 8; ++i) {
    value = static_cast<std::uint8_t>((value << 1) | dataLine());
    lines(kC0L0);
    lines(kC1L0);
  }
  return value;
}

std::vector<std::uint8_t> readBytes(int n) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < n; ++i) bytes.push_back(readByte());
  return bytes;
}

void sendLeadIn() {
  lines(kC1L0);
  lines(kC1L1);
  for (int i = 0; i < 4; ++i) {
    lines(kC1L0);
    lines(kC0L0);
  }
  lines(kC1L0);
  lines(kC1L0);
  lines(kC1L1);
}

void sendBits(const Command& command, int count) {
  for (int i = 0; i < count; ++i) {
    const bool bit = (command[i / 8] >> (7 - i % 8)) & 1;
    lines(bit ? kC1L1 : kC1L0);
    lines(bit ? kC0L1 : kC0L0);
    lines(bit ? kC1L1 : kC1L0);
  }
}

// The command exactly as the program sends it: lead-in, 56 bits, lines at C1L0.
void sendCommand(const Command& command) {
  sendLeadIn();
  sendBits(command, VirtualGlove::kCommandBits);
  lines(kC1L0);
}

Command flipped(int bit) {
  Command c = kHighRes;
  c[bit / 8] = static_cast<std::uint8_t>(c[bit / 8] ^ (0x80u >> (bit % 8)));
  return c;
}

Packet packetOf(std::uint8_t first) {
  Packet p;
  p.x = first;
  p.y = static_cast<std::uint8_t>(first + 1);
  p.z = static_cast<std::uint8_t>(first + 2);
  p.rotation = static_cast<std::uint8_t>(first + 3);
  p.fingers = static_cast<std::uint8_t>(first + 4);
  p.keys = static_cast<std::uint8_t>(first + 5);
  p.trailing0 = static_cast<std::uint8_t>(first + 6);
  p.trailing1 = static_cast<std::uint8_t>(first + 7);
  return p;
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
  ~GloveTest() override { port_.detachFrom(pc_.bus()); }

  // Pulls the plug and plugs it back in: the glove powers up again.
  void powerCycle() {
    port_.unplug();
    port_.plug(glove_);
  }

  testpc::ManualPc pc_;
  devices::ScriptedPacketSource source_;
  VirtualGlove glove_{source_};
  ParallelPort port_{kBase};
};

TEST_F(GloveTest, BeforeTheCommandItNeverAnswersTheHeader) {
  Packet p = packetOf(0);
  p.x = VirtualGlove::kHeader;
  ASSERT_TRUE(source_.queue(p));
  const auto bytes = readBytes(300);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(300, VirtualGlove::kLowResolutionByte));
  EXPECT_FALSE(glove_.highResolution());
  EXPECT_EQ(source_.asks(), 0u);
  EXPECT_EQ(glove_.bytesPresented(), 300u);
}

TEST_F(GloveTest, TheCommandBringsHeaderAndEightBytesMostSignificantBitFirst) {
  sendCommand(kHighRes);
  EXPECT_TRUE(glove_.highResolution());
  EXPECT_EQ(glove_.commandsAccepted(), 1u);
  const Packet p = packetOf(0x81);  // bit 7 set and clear among the bytes
  ASSERT_TRUE(source_.queue(p));
  EXPECT_EQ(readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(readBytes(8), wire(p));
  EXPECT_EQ(readByte(), VirtualGlove::kNotReady);  // queue empty: back at a boundary
}

TEST_F(GloveTest, TheCommandIsAcceptedFromEitherIdleLineState) {
  for (const std::uint8_t idle : {kC0L0, kC1L0}) {
    SCOPED_TRACE(int{idle});
    powerCycle();
    lines(idle);
    sendCommand(kHighRes);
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
    sendCommand(flipped(bit));
    EXPECT_FALSE(glove_.highResolution());
    EXPECT_FALSE(containsHeader(readBytes(18)));
    // From high-resolution mode: the mode is lost.
    sendCommand(kHighRes);
    ASSERT_EQ(readByte(), VirtualGlove::kHeader);
    sendCommand(flipped(bit));
    EXPECT_FALSE(glove_.highResolution());
    EXPECT_FALSE(containsHeader(readBytes(18)));
  }
  EXPECT_EQ(glove_.commandsRejected(), 2u * VirtualGlove::kCommandBits);
  EXPECT_EQ(glove_.commandsAccepted(), 1u * VirtualGlove::kCommandBits);
}

TEST_F(GloveTest, EveryByteValueIsReadBackExactly) {
  sendCommand(kHighRes);
  for (int first = 0; first < 256; first += Packet::kBytes) {
    ASSERT_TRUE(source_.queue(packetOf(static_cast<std::uint8_t>(first))));
  }
  std::vector<std::uint8_t> got;
  for (int packet = 0; packet < 256 / Packet::kBytes; ++packet) {
    ASSERT_EQ(readByte(), VirtualGlove::kHeader) << "packet " << packet;
    for (const auto b : readBytes(Packet::kBytes)) got.push_back(b);
  }
  for (int v = 0; v < 256; ++v) EXPECT_EQ(got[v], v) << "value " << v;
}

TEST_F(GloveTest, TheHeaderComesOnlyWhenAPacketIsReady) {
  sendCommand(kHighRes);
  // Nothing queued.
  EXPECT_EQ(readBytes(3), std::vector<std::uint8_t>(3, VirtualGlove::kNotReady));
  // Queued but silent: the queue keeps its packet.
  ASSERT_TRUE(source_.queue(packetOf(1)));
  source_.setReady(false);
  EXPECT_EQ(readBytes(4), std::vector<std::uint8_t>(4, VirtualGlove::kNotReady));
  EXPECT_EQ(source_.queued(), 1u);
  source_.setReady(true);
  EXPECT_EQ(readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(readBytes(8), wire(packetOf(1)));
  // Ready on the third ask.
  ASSERT_TRUE(source_.queue(packetOf(2)));
  source_.notReadyFor(2);
  EXPECT_EQ(readBytes(3),
            (std::vector<std::uint8_t>{VirtualGlove::kNotReady, VirtualGlove::kNotReady,
                                       VirtualGlove::kHeader}));
  EXPECT_EQ(readBytes(8), wire(packetOf(2)));
  EXPECT_EQ(source_.asks(), 3u + 4u + 1u + 3u);
  EXPECT_EQ(glove_.headersPresented(), 2u);
}

TEST_F(GloveTest, AnAbandonedPacketDoesNotWedgeIt) {
  sendCommand(kHighRes);
  for (std::uint8_t first : {0x10, 0x20, 0x30, 0x40}) ASSERT_TRUE(source_.queue(packetOf(first)));

  // Header only, then the packet goes stale: the next read is a header again.
  ASSERT_EQ(readByte(), VirtualGlove::kHeader);
  source_.expireCurrent();
  EXPECT_EQ(readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(readBytes(8), wire(packetOf(0x20)));

  // Header and three bytes, then the command again: the glove restarts at a boundary.
  ASSERT_EQ(readByte(), VirtualGlove::kHeader);
  ASSERT_EQ(readBytes(3), (std::vector<std::uint8_t>{0x30, 0x31, 0x32}));
  sendCommand(kHighRes);
  EXPECT_EQ(readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(readBytes(8), wire(packetOf(0x40)));

  // With no help at all the rest of the packet is simply served.
  ASSERT_TRUE(source_.queue(packetOf(0x50)));
  ASSERT_TRUE(source_.queue(packetOf(0x60)));
  ASSERT_EQ(readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(readBytes(8), wire(packetOf(0x50)));
  EXPECT_EQ(readByte(), VirtualGlove::kHeader);
}

TEST_F(GloveTest, TheCommandLeadInDoesNotConsumeAPacket) {
  sendCommand(kHighRes);
  ASSERT_TRUE(source_.queue(packetOf(0x70)));
  sendCommand(kHighRes);  // its lead-in presents (and takes) the packet's header
  EXPECT_EQ(source_.packetsTaken(), 1u);
  EXPECT_EQ(readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(readBytes(8), wire(packetOf(0x70)));
  EXPECT_EQ(glove_.headersPresented(), 1u);
  EXPECT_EQ(glove_.bytesPresented(), 9u);
}

TEST_F(GloveTest, ReadsAreNeverTakenForACommand) {
  // Power-on mode: reads alone never change it.
  readBytes(500);
  EXPECT_FALSE(glove_.highResolution());
  // High-resolution mode, with packets whose bytes are the command's own.
  sendCommand(kHighRes);
  Packet p;
  p.x = kHighRes[0];
  p.y = kHighRes[1];
  p.z = kHighRes[2];
  p.rotation = kHighRes[3];
  p.fingers = kHighRes[4];
  p.keys = kHighRes[5];
  p.trailing0 = kHighRes[6];
  source_.setRepeat(true);
  ASSERT_TRUE(source_.queue(p));
  for (int packet = 0; packet < 200; ++packet) {
    ASSERT_EQ(readByte(), VirtualGlove::kHeader) << "packet " << packet;
    ASSERT_EQ(readBytes(8), wire(p)) << "packet " << packet;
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
    if (row.highResolutionBefore) sendCommand(kHighRes);
    ASSERT_TRUE(source_.queue(packetOf(0x90)));
    const auto aborted = glove_.commandsAborted();
    sendLeadIn();
    sendBits(kHighRes, row.bitsSent);
    EXPECT_TRUE(glove_.receivingCommand());
    const std::uint8_t expected =
        row.highResolutionBefore ? VirtualGlove::kHeader : VirtualGlove::kLowResolutionByte;
    EXPECT_EQ(readByte(), expected);
    EXPECT_FALSE(glove_.receivingCommand());
    EXPECT_EQ(glove_.commandsAborted(), aborted + 1);
    EXPECT_EQ(glove_.highResolution(), row.highResolutionBefore);
    if (row.highResolutionBefore) {
      EXPECT_EQ(readBytes(8), wire(packetOf(0x90)));
    } else {
      Packet dropped;
      ASSERT_TRUE(source_.nextPacket(dropped));  // empty the queue for the next row
    }
  }
}

TEST_F(GloveTest, UnpluggedTheLineIsStuckAndPluggedInItNeedsTheCommandAgain) {
  sendCommand(kHighRes);
  source_.setRepeat(true);
  ASSERT_TRUE(source_.queue(packetOf(0x20)));
  ASSERT_EQ(readByte(), VirtualGlove::kHeader);
  readBytes(8);

  port_.unplug();
  const auto presented = glove_.bytesPresented();
  EXPECT_EQ(readBytes(20), std::vector<std::uint8_t>(20, 0xFF));  // Select floats high
  sendCommand(kHighRes);                                          // nobody listens
  EXPECT_EQ(glove_.bytesPresented(), presented);

  port_.plug(glove_);
  EXPECT_FALSE(glove_.highResolution());
  EXPECT_FALSE(containsHeader(readBytes(20)));
  sendCommand(kHighRes);
  EXPECT_EQ(readByte(), VirtualGlove::kHeader);
  EXPECT_EQ(readBytes(8), wire(packetOf(0x20)));
}

TEST_F(GloveTest, LineChangesAreRecordedWhenAskedIntoReservedStorage) {
  readByte();
  EXPECT_TRUE(glove_.lineChanges().empty());  // off by default

  sendCommand(kHighRes);
  glove_.record(32);
  Packet p;
  p.x = 0xB4;  // 1011 0100
  ASSERT_TRUE(source_.queue(p));
  readByte();  // the header: 1010 0000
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

  readByte();  // 18 changes more, for the 14 places left: the rest are counted only
  EXPECT_EQ(changes.size(), 32u);
  EXPECT_EQ(glove_.changesDropped(), 4u);
}

}  // namespace
