// The unplug schedule between a port and the glove: dead from A to B, back in its
// power-on mode after B.
#include <gtest/gtest.h>

#include <vector>

#include "devices/clock.h"
#include "devices/parallel_port.h"
#include "devices/unplug_schedule.h"
#include "devices/virtual_glove.h"
#include "machine/bus.h"
#include "support/glove_reader.h"
#include "support/manual_clock.h"
#include "support/manual_pc.h"
#include "support/packets.h"
#include "support/scripted_packet_source.h"

namespace {

using devices::Packet;
using devices::VirtualGlove;
using testpc::ManualClock;

constexpr std::int64_t kSecond = devices::kNsPerSecond;
constexpr std::int64_t kUnplugAt = 2 * kSecond;
constexpr std::int64_t kReplugAt = 5 * kSecond;
constexpr std::uint16_t kBase = 0x278;

class UnplugTest : public ::testing::Test {
 protected:
  UnplugTest() {
    source_.setRepeat(true);
    source_.queue(testpc::packet(10, 20, 30, 40, 50, 60));
    port_.attachTo(bus_);
  }

  void plug() { port_.plug(schedule_); }

  // A glove in high-resolution mode answers with a whole packet.
  bool answers() {
    Packet p;
    return reader_.readPacket(p) && p.x == 10 && p.keys == 60;
  }

  std::uint8_t status() { return bus_.read(kBase + devices::parallel::kStatus); }

  testpc::ManualPc pc_;
  machine::Bus& bus_ = pc_.bus();
  ManualClock clock_{0};
  testpc::ScriptedPacketSource source_;
  VirtualGlove glove_{source_};
  devices::UnplugSchedule schedule_{glove_, clock_, kUnplugAt, kReplugAt};
  devices::ParallelPort port_{kBase};
  testpc::GloveReader reader_{bus_, kBase};
};

TEST_F(UnplugTest, DeadFromAUntilBThenBackInItsPowerOnMode) {
  plug();
  reader_.sendHighResolutionCommand();
  ASSERT_TRUE(answers());

  clock_.set(kUnplugAt - 1);
  EXPECT_TRUE(answers());
  EXPECT_TRUE(schedule_.peripheralConnected());

  clock_.set(kUnplugAt);
  const auto presented = glove_.bytesPresented();
  // Nothing plugged in, as far as the port shows: Select floats high, 0x7F.
  EXPECT_EQ(status(), 0x7F);
  EXPECT_EQ(reader_.readByte(), 0xFF);
  EXPECT_FALSE(schedule_.peripheralConnected());
  reader_.sendHighResolutionCommand();  // nobody listens
  clock_.set(kReplugAt - 1);
  EXPECT_EQ(reader_.readByte(), 0xFF);
  EXPECT_EQ(glove_.bytesPresented(), presented);
  EXPECT_EQ(glove_.commandsAccepted(), 1u);

  clock_.set(kReplugAt);
  EXPECT_FALSE(answers());  // in its power-on mode: a game pad with no key down
  EXPECT_EQ(reader_.readByte(), VirtualGlove::kLowResolutionByte);
  EXPECT_FALSE(glove_.highResolution());
  EXPECT_TRUE(schedule_.peripheralConnected());
  EXPECT_EQ(schedule_.powerUps(), 2u);

  reader_.sendHighResolutionCommand();  // what the program's re-initialisation does
  EXPECT_TRUE(answers());
  clock_.set(100 * kSecond);
  EXPECT_TRUE(answers());
  EXPECT_EQ(schedule_.powerUps(), 2u);  // once back, for good
}

TEST_F(UnplugTest, AWindowWithNoAccessInsideStillCostsTheMode) {
  plug();
  reader_.sendHighResolutionCommand();
  ASSERT_TRUE(answers());
  clock_.set(kReplugAt + kSecond);  // the program looked away for the whole window
  EXPECT_FALSE(answers());
  EXPECT_FALSE(glove_.highResolution());
  EXPECT_EQ(schedule_.powerUps(), 2u);
}

TEST_F(UnplugTest, PluggedInDuringTheWindowItPowersUpOnlyAtB) {
  clock_.set(kUnplugAt + kSecond);
  plug();
  EXPECT_EQ(schedule_.powerUps(), 0u);
  EXPECT_EQ(status(), 0x7F);
  reader_.sendHighResolutionCommand();
  EXPECT_EQ(reader_.readByte(), 0xFF);
  EXPECT_EQ(glove_.commandsAccepted(), 0u);

  clock_.set(kReplugAt);
  bus_.write(kBase, reader_.kC1L0);  // the lines as the program leaves them
  EXPECT_EQ(schedule_.powerUps(), 1u);
  reader_.sendHighResolutionCommand();
  EXPECT_TRUE(answers());
}

TEST_F(UnplugTest, PluggedInAfterBItPowersUpOnce) {
  clock_.set(kReplugAt + kSecond);
  plug();
  EXPECT_EQ(schedule_.powerUps(), 1u);
  reader_.sendHighResolutionCommand();
  EXPECT_TRUE(answers());
  EXPECT_EQ(schedule_.powerUps(), 1u);
}

}  // namespace
