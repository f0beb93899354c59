// The glove-sim PC as assembled from a set-up, in manual tick mode, read through
// its bus.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "boards/sim.h"
#include "devices/clock.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "machine/pc.h"
#include "support/glove_pc.h"
#include "support/glove_reader.h"
#include "support/manual_clock.h"
#include "support/packets.h"

namespace {

using boards::SimConfig;
using devices::Packet;
using testpc::GloveReader;
using testpc::packet;

constexpr std::int64_t kMs = devices::kNsPerMillisecond;
constexpr std::int64_t kStart = 1000 * kMs;
constexpr std::uint8_t kEmptyStatus = 0x7F;  // a port with nothing plugged in
constexpr std::uint16_t kStatus = devices::parallel::kStatus;

// The three x values differ, so x alone tells which line a packet is. The second packet holds
// 0x00, 0xFF and bytes with the top bit set, so comparing it whole shows a bit lost or stuck on
// the way through the port.
SimConfig configWith(std::uint16_t port, std::uint32_t rate) {
  SimConfig c;
  c.glovePort = port;
  c.rate = rate;
  c.motion = {packet(1, 2, 3, 4, 5, 6), packet(0x81, 0x7F, 0x00, 0xFF, 0x1B, 0x83),
              packet(9, 8, 7, 6, 5, 4)};
  return c;
}

class SimMachineTest : public ::testing::Test {
 protected:
  // A fresh PC in place of the last one.
  void assemble(const SimConfig& config) {
    pc_.reset();
    pc_.emplace(testpc::GloveSetup{.config = config, .playsMotion = true, .clock = &clock_});
  }
  machine::Bus& bus() { return pc_->bus(); }
  const boards::SimPc& sim() { return pc_->sim(); }
  void at(machine::Moment moment) { pc_->at(moment); }
  std::ostringstream& notes() { return pc_->notes(); }

  testpc::ManualClock clock_{kStart};
  std::optional<testpc::GlovePc> pc_;
};

TEST_F(SimMachineTest, OnDemandTheGloveOnEachPortGivesTheMotionInOrder) {
  for (const std::uint16_t port : {0x378, 0x278, 0x3BC, 0x2BC}) {
    SCOPED_TRACE(::testing::Message() << "glove at 0x" << std::hex << port);
    const SimConfig config = configWith(port, devices::MotionPlayer::kOnDemand);
    assemble(config);
    EXPECT_EQ(&pc_->machine().console(), &pc_->console());

    // The other ports are there, and empty.
    for (const std::uint16_t other : boards::kStandardPorts) {
      if (other != port) {
        EXPECT_EQ(bus().read(other + kStatus), kEmptyStatus) << other;
      }
    }
    GloveReader reader(bus(), port);
    Packet p;
    EXPECT_FALSE(reader.readPacket(p));  // power-on mode until the command
    reader.sendHighResolutionCommand();
    for (std::size_t i = 0; i < 2 * config.motion.size() + 1; ++i) {
      ASSERT_TRUE(reader.readPacket(p)) << "packet " << i;
      EXPECT_EQ(p.data(), config.motion[i % config.motion.size()].data())
          << "packet " << i;
    }
  }
}

TEST_F(SimMachineTest, TheProgramReachesItThroughThePcCalls) {
  assemble(configWith(0x378, devices::MotionPlayer::kOnDemand));
  ASSERT_EQ(machine::Machine::current(), &pc_->machine());
  pc_->console().press('k');
  EXPECT_TRUE(pc::kbhit());
  EXPECT_EQ(pc::getch(), 'k');
  pc::outportb(0x378, GloveReader::kC1L0);
  EXPECT_EQ(pc::inportb(0x378), GloveReader::kC1L0);  // the data register reads back
  EXPECT_EQ(pc::inportb(0x279), kEmptyStatus);
}

TEST_F(SimMachineTest, AtARateTheGloveIsNotReadyBetweenPackets) {
  const SimConfig config = configWith(0x278, 50);
  assemble(config);
  GloveReader reader(bus(), 0x278);
  reader.sendHighResolutionCommand();
  Packet p;
  ASSERT_TRUE(reader.readPacket(p));
  EXPECT_EQ(p.data(), config.motion[0].data());
  EXPECT_EQ(reader.readByte(), devices::VirtualGlove::kNotReady);
  clock_.advance(20 * kMs);
  ASSERT_TRUE(reader.readPacket(p));
  EXPECT_EQ(p.data(), config.motion[1].data());
  clock_.advance(45 * kMs);  // packet 2 missed, packet 3 (line 0) the newest
  ASSERT_TRUE(reader.readPacket(p));
  EXPECT_EQ(p.data(), config.motion[0].data());
  EXPECT_EQ(pc_->player().skipped(), 1u);
}

TEST_F(SimMachineTest, ATimedMotionPlaysFromTheProgramsFirstKeyRead) {
  SimConfig config = configWith(0x378, devices::MotionPlayer::kDefaultRate);
  config.motionTimes = {0, 100 * kMs, 350 * kMs};
  assemble(config);
  machine::Console& console = pc_->machine().console();
  GloveReader reader(bus(), 0x378);
  reader.sendHighResolutionCommand();
  // Probing sees a header and reads no further; then the program samples while
  // its prompt waits, longer than the whole recording, testing for keys.
  EXPECT_EQ(reader.readByte(), devices::VirtualGlove::kHeader);
  Packet p;
  for (int i = 0; i < 10; ++i) {
    clock_.advance(300 * kMs);
    EXPECT_FALSE(console.keyWaiting());
    ASSERT_TRUE(reader.readPacket(p)) << "read " << i;
    EXPECT_EQ(p.data(), config.motion[0].data()) << "read " << i;
  }
  EXPECT_FALSE(pc_->player().started());
  // The start key: the play begins. The program holds packet 0 as its sample.
  pc_->console().press('k');
  EXPECT_EQ(console.readKey(), 'k');
  at(machine::Moment::kKeyRead);
  const std::int64_t key = clock_.now();
  clock_.advance(100 * kMs - 1);
  EXPECT_EQ(reader.readByte(), devices::VirtualGlove::kNotReady);
  clock_.advance(1);
  ASSERT_TRUE(reader.readPacket(p));
  EXPECT_EQ(p.data(), config.motion[1].data());
  // The key that ends the display moves nothing.
  pc_->console().press('q');
  EXPECT_EQ(console.readKey(), 'q');
  at(machine::Moment::kKeyRead);
  clock_.set(key + 350 * kMs);
  ASSERT_TRUE(reader.readPacket(p));
  EXPECT_EQ(p.data(), config.motion[2].data());
  EXPECT_EQ(notes().str(), "") << "said in the foreground only";
  // Played once: the glove has nothing more to say, and the board says so, once.
  at(machine::Moment::kKeyTest);
  clock_.advance(1'000 * kMs);
  EXPECT_EQ(reader.readByte(), devices::VirtualGlove::kNotReady);
  EXPECT_EQ(pc_->player().skipped(), 0u);
  at(machine::Moment::kHalt);
  EXPECT_EQ(notes().str(),
            "glove-sim: the motion ended after its last packet (3 packets, 0.35 s): the glove "
            "has nothing more to report; press a key to end the run, or set GLOVE_SIM_LOOP=1 "
            "to play it in a loop\n");
}

TEST_F(SimMachineTest, ATimedMotionOnDemandGivesItsPacketsInOrderWithoutWaiting) {
  SimConfig config = configWith(0x378, devices::MotionPlayer::kOnDemand);
  config.motionTimes = {0, 100 * kMs, 350 * kMs};
  assemble(config);
  EXPECT_FALSE(pc_->player().timed());
  GloveReader reader(bus(), 0x378);
  reader.sendHighResolutionCommand();
  for (std::size_t i = 0; i < 6; ++i) {
    Packet p;
    ASSERT_TRUE(reader.readPacket(p)) << "packet " << i;
    EXPECT_EQ(p.data(), config.motion[i % 3].data()) << "packet " << i;
  }
}

TEST_F(SimMachineTest, WithoutAGloveEveryPortIsEmpty) {
  assemble(configWith(boards::kNoGlove, devices::MotionPlayer::kDefaultRate));
  EXPECT_EQ(sim().glove, nullptr);
  EXPECT_EQ(sim().glovePort, nullptr);
  EXPECT_EQ(sim().ports.size(), 3u);
  for (const std::uint16_t port : boards::kStandardPorts) {
    SCOPED_TRACE(port);
    GloveReader reader(bus(), port);
    reader.sendHighResolutionCommand();
    EXPECT_EQ(reader.readByte(), 0xFF);
    EXPECT_EQ(bus().read(port + kStatus), kEmptyStatus);
  }
  EXPECT_EQ(bus().read(0x2BD), machine::Bus::kOpenBus);  // no port where none was asked for
}

TEST_F(SimMachineTest, TheUnplugScheduleCountsFromTheAssembly) {
  SimConfig config = configWith(0x378, devices::MotionPlayer::kOnDemand);
  config.unplug = true;
  config.unplugAt = 100 * kMs;
  config.replugAt = 300 * kMs;
  assemble(config);
  GloveReader reader(bus(), 0x378);
  reader.sendHighResolutionCommand();
  Packet p;
  ASSERT_TRUE(reader.readPacket(p));
  EXPECT_EQ(p.x, 1);

  // The limits are inclusive: at exactly 100 ms the glove is already out, and at exactly 300 ms it
  // is back.
  clock_.set(kStart + 100 * kMs);
  EXPECT_EQ(reader.readByte(), 0xFF);
  EXPECT_EQ(bus().read(0x379), kEmptyStatus);

  clock_.set(kStart + 300 * kMs);
  EXPECT_FALSE(reader.readPacket(p));  // back, in its power-on mode
  reader.sendHighResolutionCommand();
  ASSERT_TRUE(reader.readPacket(p));
  EXPECT_EQ(p.x, 0x81);  // the motion goes on where it was
}

// The cable counts where the port is read (the interrupt path); the board says
// what happened at the next key test (the foreground), once for each change.
TEST_F(SimMachineTest, UnplugAndReplugAreNotedAtTheNextKeyTestOnly) {
  const std::string pulled =
      "glove-sim: the virtual glove is pulled out (GLOVE_SIM_UNPLUG): it does not answer until "
      "it is put back, 0.2 s after start\n";
  const std::string back =
      "glove-sim: the virtual glove is plugged back in, in its power-on mode; the program sets "
      "it up again\n";
  struct Step {
    std::int64_t at;    // after start
    bool access;        // the port is read at that time
    bool keyTest;       // then the program tests for a key
    std::string noted;  // at that key test
  };
  const struct Row {
    const char* what;
    std::vector<Step> steps;
  } rows[] = {
      {"each seen",
       {{50 * kMs, true, true, ""},
        {100 * kMs, true, true, pulled},
        {150 * kMs, true, true, ""},
        {200 * kMs, true, true, back},
        {300 * kMs, true, true, ""}}},
      {"both between two key tests",
       {{150 * kMs, true, false, ""}, {250 * kMs, true, true, pulled + back}}},
      {"no access while it was out",
       {{50 * kMs, true, true, ""}, {250 * kMs, true, true, pulled + back}}},
      {"no access at all", {{250 * kMs, false, true, ""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SimConfig config = configWith(0x378, devices::MotionPlayer::kOnDemand);
    config.unplug = true;
    config.unplugAt = 100 * kMs;
    config.replugAt = 200 * kMs;
    clock_.set(kStart);
    assemble(config);  // with no notes yet
    for (const Step& step : row.steps) {
      clock_.set(kStart + step.at);
      if (step.access) bus().read(0x378 + kStatus);
      EXPECT_EQ(notes().str(), "") << "nothing is said on the access path";
      if (!step.keyTest) continue;
      at(machine::Moment::kKeyTest);
      EXPECT_EQ(notes().str(), step.noted) << step.at / kMs << " ms";
      notes().str("");
    }
  }
}

}  // namespace
