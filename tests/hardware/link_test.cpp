// The glove link protocol of gloveDriver against the virtual glove. Every port
// access and every timer wait goes into one trace, in the order they happen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/parallel_port.h"
#include "devices/virtual_glove.h"
#include "machine/bus.h"
#include "machine/pc.h"
#include "src/hardware.h"
#include "support/glove_pc.h"
#include "support/packets.h"
#include "support/scripted_packet_source.h"

namespace {

using devices::Packet;
using devices::VirtualGlove;
using testpc::packetOf;

// The pair of addresses that lpt1 selects. Trace keeps accesses to these two alone, so a fixture
// built on another port choice would record waits but no reads or writes.
constexpr std::uint16_t kData = 0x378;
constexpr std::uint16_t kStatus = 0x379;
// The two bytes differ in bit 4 alone (0x7F ^ 0x6F = 0x10), the bit BITREAD takes, so expected
// reads can be compared as whole status bytes.
constexpr std::uint8_t kSelectHigh = 0x7F;  // status with the data line at 1
constexpr std::uint8_t kSelectLow = 0x6F;

struct Event {
  enum Kind : std::uint8_t { kWrite, kRead, kBitsWait, kBytesWait, kSlowWait };
  Kind kind;
  // Stays 0 for the three waits, so the defaulted equality tells those apart by kind alone.
  std::uint8_t value = 0;  // the byte written or read
  friend bool operator==(const Event&, const Event&) = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  // Indexed by Kind, so the order here has to follow the enumerators.
  static const char* const names[] = {"W", "R", "bits", "bytes", "slow"};
  os << names[e.kind];
  if (e.kind == Event::kWrite || e.kind == Event::kRead) os << std::hex << int{e.value} << std::dec;
  return os;
}

// "W01 R7F bits": each event, written and read bytes in hex.
std::string text(const std::vector<Event>& events) {
  static const char* const names[] = {"W", "R", "bits", "bytes", "slow"};
  std::string s;
  for (const Event& e : events) {
    if (!s.empty()) s += ' ';
    s += names[e.kind];
    if (e.kind == Event::kWrite || e.kind == Event::kRead) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", e.value);
      s += hex;
    }
  }
  return s;
}

class Trace final : public machine::BusObserver {
 public:
  // Room for a long test without regrowth: the header test reads 2,305 bytes at 28 events each (19
  // writes, 8 reads, 1 wait), 64,540 events in all, just under 65,536.
  Trace() { events.reserve(1 << 16); }
  void onAccess(const machine::PortAccess& a) override {
    // Accesses to other ports are dropped, so exact comparisons of the trace depend on the link
    // alone.
    if (a.port != kData && a.port != kStatus) return;
    events.push_back(
        {a.kind == machine::PortAccess::Kind::kWrite ? Event::kWrite : Event::kRead, a.value});
  }
  std::size_t count(Event::Kind kind) const {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const Event& e : events) n += e.kind == kind;
    return n;
  }
  std::vector<Event> events;
};

// The timer callbacks are plain functions without arguments, so they reach the current trace
// through this global. They dereference it unchecked: it must be set before a driver can wait and
// stay set until that driver is gone.
Trace* liveTrace = nullptr;
void bitsWait() {
  liveTrace->events.push_back({Event::kBitsWait});
}
void bytesWait() {
  liveTrace->events.push_back({Event::kBytesWait});
}
void slowWait() {
  liveTrace->events.push_back({Event::kSlowWait});
}

// The driver on its test seam, with timers that report each wait instead of
// looping.
class TestDriver final : public gloveDriver {
 public:
  // The timers go in the order bytes, bits, slow. Each has a callback, so a wait adds one event
  // and runs no loop; the "1" texts give each a valid calibration.
  explicit TestDriver(tPort choice)
      : gloveDriver(choice, new machineTimer(100, &bytesWait, "1", "1"),
                    new machineTimer(15, &bitsWait, "1", "1"),
                    new machineTimer(1000, &slowWait, "1", "1")) {}
};

// A data line held low by something plugged in.
class StuckLow final : public devices::ParallelPeripheral {
 public:
  void connected(std::uint8_t) override {}
  void dataWritten(std::uint8_t) override {}
  std::uint8_t statusRegister() override { return devices::statusRegisterOf({.select = false}); }
};

// The latch level at each clock low-to-high, from the writes to the data register.
std::vector<int> latchAtClockRises(const std::vector<Event>& events, std::uint8_t linesBefore) {
  std::vector<int> bits;
  // The level before the first event matters, because the first write may itself be a rise: from
  // 0x00, a write of 0x01 counts, while from 0x01 it does not.
  std::uint8_t lines = linesBefore;
  for (const Event& e : events) {
    if (e.kind != Event::kWrite) continue;
    // Bit 0 is the clock and bit 1 the latch. The latch is taken from the byte that raises the
    // clock, so 0x02 followed by 0x03 yields 1, and 0x03 followed by 0x01 yields nothing because
    // the clock stays high.
    if (!(lines & 0x01) && (e.value & 0x01)) bits.push_back((e.value >> 1) & 1);
    lines = e.value;
  }
  return bits;
}

// Byte reads ('B', one d2bits wait each outside the command) and d2slow waits ('S').
std::string readsAndSlowWaits(const std::vector<Event>& events) {
  std::string s;
  for (const Event& e : events) {
    if (e.kind == Event::kBitsWait) s += 'B';
    if (e.kind == Event::kSlowWait) s += 'S';
  }
  return s;
}

class Link : public ::testing::Test {
 protected:
  Link() {
    liveTrace = &trace_;
    pc_.bus().setObserver(&trace_);
    driver_ = std::make_unique<TestDriver>(lpt1);
  }
  ~Link() override {
    driver_.reset();
    pc_.bus().setObserver(nullptr);
    liveTrace = nullptr;
  }

  // A fresh glove, in high-resolution mode if asked, holding no packet: the
  // command's lead-in starts like a read, and a packet it finds is kept.
  void powerCycleAndCommand(bool commanded) {
    pc_.replug();
    source_.setReady(false);
    if (commanded) driver_->set_glove_hiResMode();
    source_.setReady(true);
  }

  // The glove in high-resolution mode, trace cleared.
  void command() {
    driver_->set_glove_hiResMode();
    // A failed ASSERT leaves only this helper, not the calling test, which then carries on with an
    // uncommanded glove and an uncleared trace.
    ASSERT_TRUE(glove_.highResolution());
    trace_.events.clear();
  }

  testpc::GlovePc pc_;  // the glove on 0x378
  testpc::ScriptedPacketSource& source_ = pc_.packets();
  VirtualGlove& glove_ = pc_.glove();
  devices::ParallelPort& port_ = pc_.port();
  Trace trace_;
  std::unique_ptr<TestDriver> driver_;
};

// Written out, not computed: the header 0xA0 is 1010 0000 on the data line, the
// status byte 0x7F for a 1 and 0x6F for a 0.
TEST_F(Link, AByteIsNineteenWritesEightReadsAndOneBitsWait) {
  command();
  ASSERT_TRUE(source_.queue(packetOf(0xB4)));
  EXPECT_EQ(driver_->get_glove_byte(), VirtualGlove::kHeader);
  EXPECT_EQ(text(trace_.events),
            "W01 W03 bits W01 "
            "R7F W00 W01 R6F W00 W01 R7F W00 W01 R6F W00 W01 "
            "R6F W00 W01 R6F W00 W01 R6F W00 W01 R6F W00 W01");
  EXPECT_EQ(driver_->get_glove_byte(), 0xB4);
}

TEST_F(Link, EveryByteValueReadsBack) {
  command();
  for (int first = 0; first < 256; first += Packet::kBytes) {
    ASSERT_TRUE(source_.queue(packetOf(static_cast<std::uint8_t>(first))));
  }
  for (int v = 0; v < 256; ++v) {
    // is_glove_ready uses up the header byte, so the reads that follow start at the packet's first
    // data byte. Without this call at each packet boundary the values would be off by one.
    if (v % Packet::kBytes == 0) {
      ASSERT_EQ(driver_->is_glove_ready(), 1) << "before " << v;
    }
    EXPECT_EQ(driver_->get_glove_byte(), v);
  }
}

TEST_F(Link, OnlyA0IsAPacketHeader) {
  command();
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(source_.queue(packetOf(static_cast<std::uint8_t>(v))));
    // Taking the header with a plain byte read makes the next is_glove_ready judge the data byte v
    // instead. It compares the value alone and cannot tell a data byte of 0xA0 from a real header.
    ASSERT_EQ(driver_->get_glove_byte(), VirtualGlove::kHeader);
    EXPECT_EQ(driver_->is_glove_ready(), v == 0xA0 ? 1 : 0);  // reads byte v
    // The rest of the packet is drained so that the next round starts on a header again.
    for (int rest = 1; rest < Packet::kBytes; ++rest) driver_->get_glove_byte();
  }
  EXPECT_EQ(driver_->is_glove_ready(), 0);  // the glove's own "not ready"
}

TEST_F(Link, AStuckDataLineReadsAllOnesOrAllZerosAndIsNeverReady) {
  // Eight high bits make 0xFF and eight low bits 0x00. Neither equals 0xA0, so a missing or stuck
  // device reads as not ready without any separate check.
  port_.unplug();  // Select floats high
  EXPECT_EQ(driver_->get_glove_byte(), 0xFF);
  EXPECT_EQ(driver_->is_glove_ready(), 0);
  StuckLow low;
  port_.plug(low);
  EXPECT_EQ(driver_->get_glove_byte(), 0x00);
  EXPECT_EQ(driver_->is_glove_ready(), 0);
  // The fixture's teardown destroys the driver, which writes to the port, after this local object
  // has gone out of scope.
  port_.unplug();  // before low goes
}

TEST_F(Link, UpdateGloveDataStoresSixBytesAndDropsTwo) {
  command();
  Packet p = testpc::packet(10, 20, 30, 40, 50, 60);
  p.trailing0 = 70, p.trailing1 = 80;
  ASSERT_TRUE(source_.queue(p));
  ASSERT_TRUE(source_.queue(packetOf(0x11)));
  ASSERT_EQ(driver_->is_glove_ready(), 1);
  trace_.events.clear();
  // 1234 is a marker no decoded finger can have, since those run from 0 to 3. It shows whether the
  // two trailing bytes spilled into the bend fields.
  driver_->bend76 = driver_->bend54 = driver_->bend32 = driver_->bend10 = 1234;
  const auto presented = glove_.bytesPresented();

  EXPECT_EQ(driver_->updateGloveData(), 0);

  const unsigned char* record = driver_->getDataArea();
  EXPECT_EQ(std::vector<int>(record, record + 6), (std::vector<int>{10, 20, 30, 40, 50, 60}));
  for (const std::int16_t bend :
       {driver_->bend76, driver_->bend54, driver_->bend32, driver_->bend10}) {
    EXPECT_EQ(bend, 1234);  // nothing written past the six bytes
  }
  // The header is not among these eight, because is_glove_ready took it before the count was read.
  EXPECT_EQ(glove_.bytesPresented() - presented, 8u);
  EXPECT_EQ(trace_.count(Event::kRead), 8u * 8u);
  EXPECT_EQ(trace_.count(Event::kWrite), 8u * 19u);
  EXPECT_EQ(trace_.count(Event::kBitsWait), 8u);
  EXPECT_EQ(trace_.count(Event::kBytesWait), 7u);
  EXPECT_EQ(trace_.count(Event::kSlowWait), 0u);
  // A d2bytes wait after each byte but the last.
  std::string waits;
  for (const Event& e : trace_.events) {
    if (e.kind == Event::kBitsWait) waits += 'b';
    if (e.kind == Event::kBytesWait) waits += 'Y';
  }
  EXPECT_EQ(waits, "bYbYbYbYbYbYbYb");
  EXPECT_EQ(trace_.events.back(), (Event{Event::kWrite, 0x01}));
  // The whole packet was taken: the next poll finds the next header.
  EXPECT_EQ(driver_->is_glove_ready(), 1);
}

TEST_F(Link, ACompleteSampleCostsNineBitsAndEightBytesWaits) {
  command();
  ASSERT_TRUE(source_.queue(packetOf(0x31)));
  ASSERT_EQ(driver_->is_glove_ready(), 1);
  // The wait between header and first data byte is left to the caller, as updateGloveData waits
  // only between its own bytes. That gives 1 + 7 = 8 bytes waits, and one header plus eight data
  // bytes give 9 bits waits.
  driver_->d2bytes->fdelay();
  driver_->updateGloveData();
  EXPECT_EQ(driver_->getX(), 0x31);
  EXPECT_EQ(driver_->getKeys(), 0x36);
  EXPECT_EQ(trace_.count(Event::kBitsWait), 9u);
  EXPECT_EQ(trace_.count(Event::kBytesWait), 8u);
  EXPECT_EQ(trace_.count(Event::kRead), 9u * 8u);
  EXPECT_EQ(trace_.count(Event::kWrite), 9u * 19u);
}

TEST_F(Link, TheModeCommandSendsItsFiftySixBitsOnTheLatchLine) {
  // A known starting level, which latchAtClockRises is given below as its line state before the
  // first event.
  pc::outportb(kData, 0x01);
  trace_.events.clear();
  // Any value but 100 would do; it proves that the command itself sets skipTicks.
  driver_->skipTicks = 37;

  driver_->set_glove_hiResMode();

  // Lead-in: latch pulse, four clock pulses, C1L0 twice, long waits, latch high.
  std::vector<Event> expected = {{Event::kWrite, 0x01}, {Event::kWrite, 0x03}, {Event::kBitsWait}};
  // Each pass ends with the clock low, so its rise comes from the first write of the next pass.
  // The fourth rise comes from the first of the two 0x01 writes after the loop; the second write
  // changes nothing on the lines.
  for (int i = 0; i < 4; ++i) {
    expected.insert(expected.end(),
                    {{Event::kWrite, 0x01}, {Event::kBitsWait}, {Event::kWrite, 0x00}});
  }
  expected.insert(expected.end(), {{Event::kWrite, 0x01}, {Event::kWrite, 0x01}});
  expected.insert(expected.end(), 7, {Event::kSlowWait});
  expected.insert(expected.end(), 2, {Event::kBytesWait});
  expected.push_back({Event::kWrite, 0x03});
  expected.insert(expected.end(), 2, {Event::kSlowWait});
  expected.insert(expected.end(), 3, {Event::kBytesWait});
  // Each bit: latch at its value, one clock low pulse, one d2bits wait; each byte
  // then one d2bytes wait.
  std::vector<int> commandBits;
  for (const std::uint8_t byte : {0x06, 0xC1, 0x08, 0x00, 0x02, 0xFF, 0x00}) {
    for (int bit = 7; bit >= 0; --bit) {
      const int b = (byte >> bit) & 1;
      commandBits.push_back(b);
      // A 1 goes out as 0x03, 0x02, 0x03 and a 0 as 0x01, 0x00, 0x01. The latch holds its level
      // through the whole clock pulse, so the value is stable when the clock rises.
      const std::uint8_t high = b ? 0x03 : 0x01;
      expected.insert(expected.end(), {{Event::kWrite, high},
                                       {Event::kWrite, static_cast<std::uint8_t>(high & ~0x01)},
                                       {Event::kWrite, high},
                                       {Event::kBitsWait}});
    }
    expected.push_back({Event::kBytesWait});
  }
  expected.insert(expected.end(), {{Event::kSlowWait}, {Event::kWrite, 0x01}});
  EXPECT_EQ(trace_.events, expected);

  // The same, as the glove's shift register sees it: four lead-in clocks with the
  // latch low, then the 56 bits in order (0x06 as 0,0,0,0,0,1,1,0; 0xC1 as 1,1,0,...).
  std::vector<int> atRises(4, 0);
  atRises.insert(atRises.end(), commandBits.begin(), commandBits.end());
  EXPECT_EQ(latchAtClockRises(trace_.events, 0x01), atRises);
  ASSERT_EQ(commandBits.size(), 56u);
  EXPECT_EQ(std::vector<int>(commandBits.begin(), commandBits.begin() + 16),
            (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1}));

  // Bits waits: 1 for the latch pulse, 4 in the lead-in and 56 for the command. Bytes waits: 2 + 3
  // + 7 = 12. Slow waits: 7 + 2 + 1 = 10.
  EXPECT_EQ(trace_.count(Event::kBitsWait), 61u);
  EXPECT_EQ(trace_.count(Event::kBytesWait), 12u);
  EXPECT_EQ(trace_.count(Event::kSlowWait), 10u);
  EXPECT_EQ(driver_->skipTicks, 100);
  EXPECT_TRUE(glove_.highResolution());
  EXPECT_EQ(glove_.commandsAccepted(), 1u);
}

TEST_F(Link, TheCommandWorksFromAnyLineStateAndAgainMidPacket) {
  for (const std::uint8_t before : {0x00, 0x01, 0x02, 0x03}) {
    SCOPED_TRACE(int{before});
    // The register is changed while the glove is unplugged, so the glove meets the lines already
    // at this level and sees no edge leading up to it.
    port_.unplug();
    pc::outportb(kData, before);
    port_.plug(glove_);
    driver_->set_glove_hiResMode();
    EXPECT_TRUE(glove_.highResolution());
  }
  ASSERT_TRUE(source_.queue(packetOf(0x41)));
  ASSERT_TRUE(source_.queue(packetOf(0x51)));
  ASSERT_EQ(driver_->is_glove_ready(), 1);
  driver_->get_glove_byte();  // abandon the packet after one byte
  driver_->set_glove_hiResMode();
  // The command gives up the packet it interrupted: the next header belongs to the second packet,
  // whose x is 0x51, and no leftover of the first is read.
  ASSERT_EQ(driver_->is_glove_ready(), 1);
  driver_->updateGloveData();
  EXPECT_EQ(driver_->getX(), 0x51);
}

TEST_F(Link, WaitUntilReadyPollsAtMost101TimesWithThreeSlowWaitsBetween) {
  struct Row {
    const char* name;
    bool commanded;
    unsigned notReadyAsks;  // polls that find no packet before one is ready
    int result;
    int polls;
  };
  // With n asks that find nothing, the header comes on poll n + 1. So 100 is the last count that
  // still succeeds, and 101 would need a poll 102 that is never made.
  const Row rows[] = {
      {"glove never commanded", false, 0, 0, 101}, {"header on the first poll", true, 0, 1, 1},
      {"header on poll 2", true, 1, 1, 2},         {"header on poll 50", true, 49, 1, 50},
      {"header on poll 101", true, 100, 1, 101},   {"header due on poll 102", true, 101, 0, 101},
      {"glove silent", true, 1000, 0, 101},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    powerCycleAndCommand(row.commanded);
    source_.notReadyFor(row.notReadyAsks);
    // A row that ended without a header can leave its packet queued, so one is added only when
    // none is waiting.
    if (source_.queued() == 0) {
      ASSERT_TRUE(source_.queue(packetOf(0x61)));
    }
    trace_.events.clear();
    const auto presented = glove_.bytesPresented();

    EXPECT_EQ(driver_->waitUntilReady(), row.result);

    // Slow waits stand between polls, not after the last one: two polls give "BSSSB", and the full
    // 101 polls give 300 slow waits.
    std::string expected = "B";
    for (int gap = 1; gap < row.polls; ++gap) expected += "SSSB";
    EXPECT_EQ(readsAndSlowWaits(trace_.events), expected);
    EXPECT_EQ(trace_.count(Event::kRead), 8u * row.polls);
    EXPECT_EQ(glove_.bytesPresented() - presented, static_cast<unsigned>(row.polls));
    EXPECT_EQ(trace_.count(Event::kBytesWait), 0u);
    if (row.result == 1) source_.expireCurrent();  // the rest of that packet is not read
  }
}

TEST_F(Link, EveryOperationLeavesTheDataRegisterAtC1L0) {
  struct Row {
    const char* name;
    std::function<void()> setUp;
    std::function<void(TestDriver&)> operation;
  };
  const auto ready = [this] { ASSERT_TRUE(source_.queue(packetOf(1))); };
  const auto notReady = [this] { source_.notReadyFor(1000); };
  const Row rows[] = {
      {"get_glove_byte", notReady, [](TestDriver& d) { d.get_glove_byte(); }},
      {"is_glove_ready, ready", ready, [](TestDriver& d) { d.is_glove_ready(); }},
      {"is_glove_ready, not ready", notReady, [](TestDriver& d) { d.is_glove_ready(); }},
      {"updateGloveData", ready, [](TestDriver& d) { d.updateGloveData(); }},
      {"set_glove_hiResMode", notReady, [](TestDriver& d) { d.set_glove_hiResMode(); }},
      {"waitUntilReady, ready", ready, [](TestDriver& d) { d.waitUntilReady(); }},
      {"waitUntilReady, silent", notReady, [](TestDriver& d) { d.waitUntilReady(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    powerCycleAndCommand(true);
    // Cancels what is left of the 1000 not-ready asks an earlier row may have set, so that a
    // "ready" row really finds its packet.
    source_.notReadyFor(0);
    row.setUp();
    pc::outportb(kData, 0x02);  // any other state first
    trace_.events.clear();
    row.operation(*driver_);
    EXPECT_EQ(port_.data(), 0x01);
    ASSERT_FALSE(trace_.events.empty());
    // Checking the last event as well as the register shows that the operation ends with this
    // write and that no wait follows it.
    EXPECT_EQ(trace_.events.back(), (Event{Event::kWrite, 0x01}));
  }
}

TEST_F(Link, DestroyingTheDriverLowersBothLines) {
  // Both lines start high so that the final 0x00 can only come from the destructor. The fixture's
  // own reset afterwards finds an empty pointer and does nothing.
  pc::outportb(kData, 0x03);
  driver_.reset();
  EXPECT_EQ(port_.data(), 0x00);
}

}  // namespace
