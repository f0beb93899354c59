// Start and stop order: the tick routine never reaches a derived object before it
// is complete or after its release has begun.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "driver_fixture.h"

namespace drivertest {
namespace {

// A driver whose processing dereferences state that only exists between the end
// of its constructor and the start of its destructor, and which lets ticks pass
// while it builds and releases that state.
class FragileGlove final : public gloveDriver {
 public:
  FragileGlove(InitFile& ini, testpc::ManualPc& pc) : gloveDriver(ini, deferSampling), pc_(pc) {
    pc_.ticks(500);  // the hook must not be running yet
    state_ = new int(0);
    startSampling();
  }
  ~FragileGlove() override {
    stopSampling();
    pc_.ticks(500);  // nor any more
    delete state_;
    state_ = nullptr;
  }
  int updateGloveData() override {
    gloveDriver::updateGloveData();
    if (state_ == nullptr) std::abort();
    ++*state_;
    return 0;
  }
  int processed() const { return *state_; }

 private:
  testpc::ManualPc& pc_;
  int* state_ = nullptr;
};

TEST_F(DriverTest, TicksDuringDerivedConstructionAndDestructionNeverReachTheObject) {
  plugGloveInto(lpt1);
  packets.expireCurrent();
  auto glove = std::make_unique<FragileGlove>(settings(fastTimings(1)), pc);
  EXPECT_EQ(pc.machine().biosTicks(), 500u) << "ticks during construction went to the BIOS";
  EXPECT_EQ(glove->driverReady(), 1);
  pc.ticks(101 + 20);
  EXPECT_GT(glove->processed(), 0) << "sampling runs once the object is complete";
  const std::uint32_t biosBefore = pc.machine().biosTicks();
  glove.reset();
  EXPECT_EQ(pc.machine().biosTicks(), biosBefore + 500) << "the timer was restored first";
}

TEST_F(DriverTest, TheBaseDriverStartsSamplingAtTheEndOfItsOwnConstructor) {
  plugGloveInto(lpt1);
  auto driver = std::make_unique<gloveDriver>(settings(fastTimings(1)));
  EXPECT_EQ(pc.machine().vector(0x08), &segaISR::fastTimer);
  EXPECT_EQ(pc.machine().timer().count(), 840u);
  packets.expireCurrent();
  pc.ticks(101);
  EXPECT_EQ(driver->samplesReady, 1);
}

}  // namespace
}  // namespace drivertest
