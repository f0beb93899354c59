// Channel 0 of the interval timer: commands and count bytes decoded into counts,
// and each mode into the schedule of its output's edges.
#include "machine/interval_timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/pc.h"
#include "support/manual_pc.h"

namespace {

using machine::IntervalTimer;
using Schedule = IntervalTimer::Schedule;
using Kind = IntervalTimer::Schedule::Kind;
using Mode = IntervalTimer::Mode;

// Keeps what the timer hands its output, in the order it came. A test connects one before its
// first write, then compares whole lists, so a missing, extra or misplaced schedule fails.
class RecordingOutput final : public IntervalTimer::Output {
 public:
  void scheduled(const Schedule& schedule) override {
    schedules.push_back(schedule);
    // A stop loads no count, so it goes into schedules alone. After 0x34, 0x48, 0x03 there are two
    // schedules, the stop and the periodic 840, but counts holds just 840.
    if (schedule.kind != Kind::kStopped) counts.push_back(schedule.count);
  }
  std::vector<Schedule> schedules;
  std::vector<std::uint32_t> counts;  // the counts loaded, in order
};

struct PortWrite {
  std::uint16_t port;
  std::uint8_t value;
};

// A row must expect at least one load, since the test takes loads.back() as the count the timer
// ends with.
struct Programming {
  const char* name;
  std::vector<PortWrite> writes;
  std::vector<std::uint32_t> loads;  // counts handed to the output, in order
};

// With both bytes selected the low one comes first: 0x48 + 0x03 * 256 = 72 + 768 = 840, and 0x9C +
// 0x2E * 256 = 156 + 11776 = 11932. With the high byte alone the low one is zero, so 0x02 gives
// 0x200.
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
  };
  for (const Programming& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh timer for each row, so that reloads() starts from zero and no half-written count or
    // mode carries over.
    IntervalTimer timer;
    RecordingOutput output;
    timer.connect(&output);
    EXPECT_EQ(timer.count(), 65536u);  // power-on
    for (const PortWrite& w : row.writes) timer.write(w.port, w.value);
    EXPECT_EQ(output.counts, row.loads);
    EXPECT_EQ(timer.count(), row.loads.back());
    // Reloads are completed counts, not bytes: the reprogrammed row writes four count bytes and
    // reloads twice, the low-byte-only row writes two and also reloads twice.
    EXPECT_EQ(timer.reloads(), row.loads.size());
  }
}

// The schedules are the full sequence, stops included; mode and counting are the state after the
// last write.
struct ModeRow {
  const char* name;
  std::vector<PortWrite> writes;
  std::vector<Schedule> schedules;
  Mode mode;
  bool counting;
};

// In modes 2 and 3 the first count after a command starts a period at once (kPeriodic), while a
// further one waits for the running period to end (kNextPeriod). In mode 0 a completed count
// starts a single edge afresh. The mode sits in bits 1 to 3 of the command, and the top one is
// ignored for modes 2 and 3: 0x3C carries 110 and acts as 010, mode 2.
TEST(IntervalTimer, EachModeSchedulesItsEdges) {
  const Schedule stopped{Kind::kStopped, 0};
  const ModeRow rows[] = {
      {"the program's 0x34: mode 2 from now",
       {{0x43, 0x34}, {0x40, 0x48}, {0x40, 0x03}},
       {stopped, {Kind::kPeriodic, 840}},
       Mode::kRateGenerator,
       true},
      {"0x36: mode 3",
       {{0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}},
       {stopped, {Kind::kPeriodic, 65536}},
       Mode::kSquareWave,
       true},
      {"0x3C and 0x3E are modes 2 and 3",
       {{0x43, 0x3E}, {0x43, 0x3C}, {0x40, 0x48}, {0x40, 0x03}},
       {stopped, stopped, {Kind::kPeriodic, 840}},
       Mode::kRateGenerator,
       true},
      {"0x30: mode 0 is one edge",
       {{0x43, 0x30}, {0x40, 0xE8}, {0x40, 0x03}},
       {stopped, {Kind::kOnce, 1000}},
       Mode::kTerminalCount,
       true},
      {"mode 0: the low byte stops the count, the high byte starts it",
       {{0x43, 0x30}, {0x40, 0xE8}, {0x40, 0x03}, {0x40, 0xD0}, {0x40, 0x07}},
       {stopped, {Kind::kOnce, 1000}, stopped, {Kind::kOnce, 2000}},
       Mode::kTerminalCount,
       true},
      {"mode 0, low byte only: every byte starts again",
       {{0x43, 0x10}, {0x40, 0x10}, {0x40, 0x20}},
       {stopped, {Kind::kOnce, 0x10}, {Kind::kOnce, 0x20}},
       Mode::kTerminalCount,
       true},
      {"mode 2: a new count takes over at the end of the period",
       {{0x43, 0x34}, {0x40, 0x48}, {0x40, 0x03}, {0x40, 0x9C}, {0x40, 0x2E}},
       {stopped, {Kind::kPeriodic, 840}, {Kind::kNextPeriod, 11932}},
       Mode::kRateGenerator,
       true},
      {"power-on mode 3: a count alone follows the running period",
       {{0x40, 0x48}, {0x40, 0x03}},
       {{Kind::kNextPeriod, 840}},
       Mode::kSquareWave,
       true},
      {"a command stops the channel until its count comes",
       {{0x43, 0x34}},
       {stopped},
       Mode::kRateGenerator,
       false},
      {"a latch command leaves it counting",
       {{0x43, 0x34}, {0x40, 0x48}, {0x40, 0x03}, {0x43, 0x00}},
       {stopped, {Kind::kPeriodic, 840}},
       Mode::kRateGenerator,
       true},
  };
  for (const ModeRow& row : rows) {
    SCOPED_TRACE(row.name);
    IntervalTimer timer;
    RecordingOutput output;
    timer.connect(&output);
    EXPECT_EQ(timer.mode(), Mode::kSquareWave);  // as the BIOS left it
    // The channel runs before any command, which is why the power-on row expects kNextPeriod and
    // no stop before it.
    EXPECT_TRUE(timer.counting());
    for (const PortWrite& w : row.writes) timer.write(w.port, w.value);
    EXPECT_EQ(output.schedules, row.schedules);
    EXPECT_EQ(timer.mode(), row.mode);
    EXPECT_EQ(timer.counting(), row.counting);
  }
}

// A latch command replaces the remembered byte too, though it changes neither mode nor access. No
// output is connected here, and commands are still taken.
TEST(IntervalTimer, RemembersTheLastCommand) {
  IntervalTimer timer;
  timer.write(0x43, 0x34);
  EXPECT_EQ(timer.lastCommand(), 0x34);
  timer.write(0x43, 0x00);  // a latch of channel 0's count
  EXPECT_EQ(timer.lastCommand(), 0x00);
}

// The input clock is about 1.193182 MHz, so 840 counts last 840 / 1.193182 = 704.0 microseconds.
// The margin of 1 ns leaves room for rounding to whole nanoseconds.
TEST(IntervalTimer, PeriodIsCountOverTheInputClock) {
  EXPECT_NEAR(static_cast<double>(IntervalTimer::periodNs(840)), 704000.0, 1.0);
  EXPECT_NEAR(static_cast<double>(IntervalTimer::periodNs(65536)), 54925401.0, 1.0);
  EXPECT_NEAR(static_cast<double>(IntervalTimer::periodNs(1)), 838.0, 1.0);
}

TEST(IntervalTimer, TheBusDecodesPorts0x40To0x43ToIt) {
  // The PC must exist before the first pc:: call, which needs a machine to reach. The writes then
  // go through its bus, not straight to the timer as in the tests above.
  testpc::ManualPc pc;
  pc::outportb(0x43, 0x34);
  pc::outportb(0x40, 0x48);
  pc::outportb(0x40, 0x03);
  EXPECT_EQ(pc.machine().timer().count(), 840u);
  EXPECT_EQ(pc.machine().timer().lastCommand(), 0x34);
  EXPECT_EQ(pc::inportb(0x43), 0xFF);  // reading the command port is a no-operation
}

}  // namespace
