#include "machine/interval_timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/pc.h"
#include "support/manual_pc.h"

namespace {

using machine::IntervalTimer;

class RecordingOutput final : public IntervalTimer::Output {
 public:
  void reloaded(std::uint32_t count) override { counts.push_back(count); }
  std::vector<std::uint32_t> counts;
};

struct PortWrite {
  std::uint16_t port;
  std::uint8_t value;
};

struct Programming {
  const char* name;
  std::vector<PortWrite> writes;
  std::vector<std::uint32_t> loads;  // counts handed to the output, in order
};

TEST(IntervalTimer, DecodesCommandsAndCountBytes) {
  const Programming rows[] = {
      {"0x34 then 840 low, high", {{0x43, 0x34}, {0x40, 0x48}, {0x40, 0x03}}, {840}},
      {"count 0 is 65536", {{0x43, 0x34}, {0x40, 0x00}, {0x40, 0x00}}, {65536}},
      {"count 65535", {{0x43, 0x34}, {0x40, 0xFF}, {0x40, 0xFF}}, {65535}},
      {"the BIOS's square wave, 0x36", {{0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}}, {65536}},
      {"low byte only", {{0x43, 0x14}, {0x40, 0x10}, {0x40, 0x20}}, {0x10, 0x20}},
      {"high byte only", {{0x43, 0x24}, {0x40, 0x02}}, {0x200}},
      {"bytes without a command: low, high as at power-on", {{0x40, 0x48}, {0x40, 0x03}}, {840}},
      {"reprogrammed",
       {{0x43, 0x34}, {0x40, 0x48}, {0x40, 0x03}, {0x43, 0x34}, {0x40, 0x9C}, {0x40, 0x2E}},
       {840, 11932}},
      {"a command restarts the byte sequence",
       {{0x43, 0x34}, {0x40, 0x48}, {0x43, 0x34}, {0x40, 0x9C}, {0x40, 0x2E}},
       {11932}},
      {"a counter latch command keeps the access mode",
       {{0x43, 0x34}, {0x40, 0x48}, {0x40, 0x03}, {0x43, 0x00}, {0x40, 0x10}, {0x40, 0x00}},
       {840, 16}},
      {"other channels leave channel 0 alone",
       {{0x43, 0x34}, {0x40, 0x48}, {0x43, 0xB6}, {0x42, 0x33}, {0x41, 0x44}, {0x40, 0x03}},
       {840}},
  };
  for (const Programming& row : rows) {
    SCOPED_TRACE(row.name);
    IntervalTimer timer;
    RecordingOutput output;
    timer.connect(&output);
    EXPECT_EQ(timer.count(), 65536u);  // power-on
    for (const PortWrite& w : row.writes) timer.write(w.port, w.value);
    EXPECT_EQ(output.counts, row.loads);
    EXPECT_EQ(timer.count(), row.loads.back());
    EXPECT_EQ(timer.reloads(), row.loads.size());
  }
}

TEST(IntervalTimer, RemembersTheLastCommandWhateverTheChannel) {
  IntervalTimer timer;
  timer.write(0x43, 0x34);
  EXPECT_EQ(timer.lastCommand(), 0x34);
  timer.write(0x43, 0xB6);
  EXPECT_EQ(timer.lastCommand(), 0xB6);
}

TEST(IntervalTimer, PeriodIsCountOverTheInputClock) {
  EXPECT_NEAR(static_cast<double>(IntervalTimer::periodNs(840)), 704000.0, 1.0);
  EXPECT_NEAR(static_cast<double>(IntervalTimer::periodNs(65536)), 54925401.0, 1.0);
  EXPECT_NEAR(static_cast<double>(IntervalTimer::periodNs(1)), 838.0, 1.0);
}

TEST(IntervalTimer, TheBusDecodesPorts0x40To0x43ToIt) {
  testpc::ManualPc pc;
  pc::outportb(0x43, 0x34);
  pc::outportb(0x40, 0x48);
  pc::outportb(0x40, 0x03);
  EXPECT_EQ(pc.machine().timer().count(), 840u);
  EXPECT_EQ(pc.machine().timer().lastCommand(), 0x34);
  EXPECT_EQ(pc::inportb(0x40), 0xFF);  // reading the count back is not modelled
}

}  // namespace
