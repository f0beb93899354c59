// The virtual host: time is the PC's own. A halt runs to the next deadline, a
// port access or key test costs kAccessNs, each deadline passed is one tick
// (latched while the CPU cannot take it), a program spinning on a port still
// sees its ticks, and scripted keys come at their virtual times.
#include "machine/virtual_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/interval_timer.h"
#include "machine/machine.h"
#include "machine/pc.h"
#include "support/scripted_console.h"

namespace {

using machine::VirtualHost;

const std::uint64_t kPeriod840 = machine::IntervalTimer::periodNs(840);
const std::uint64_t kPowerOn = machine::IntervalTimer::periodNs(65536);

volatile int calls = 0;
std::vector<std::int64_t> tickTimes;
VirtualHost* running = nullptr;

void countAndAcknowledge() {
  calls = calls + 1;
  tickTimes.push_back(running->now());
  pc::outportb(0x20, 0x20);
}

void program840() {
  pc::outportb(0x43, 0x34);
  pc::outportb(0x40, 0x48);
  pc::outportb(0x40, 0x03);
}

class VirtualHostTest : public ::testing::Test {
 protected:
  explicit VirtualHostTest(std::unique_ptr<machine::Console> console =
                               std::make_unique<testpc::ScriptedConsole>())
      : pc_(std::move(console)) {
    calls = 0;
    tickTimes.clear();
    running = &host_;
  }
  void begin() { host_.begin(pc_); }
  ~VirtualHostTest() override {
    host_.end();
    running = nullptr;
  }

  machine::Machine pc_;
  VirtualHost host_{{VirtualHost::Pace::kFast, nullptr}};
};

// At power-on a halt lasts the BIOS's period; once the program's count is in,
// each halt ends at the next deadline, a period after the last, with its tick.
TEST_F(VirtualHostTest, AHaltRunsToTheNextDeadlineAndTakesItsTick) {
  begin();
  pc::setvect(8, countAndAcknowledge);
  pc::waitForInterrupt();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(static_cast<std::uint64_t>(host_.now()), kPowerOn + VirtualHost::kAccessNs)
      << "the BIOS's first deadline, and the routine's one access (its EOI)";
  program840();
  // The count takes effect at its last byte, whose own access is charged after.
  const std::int64_t programmed = host_.now() - static_cast<std::int64_t>(VirtualHost::kAccessNs);
  for (int i = 0; i < 5; ++i) pc::waitForInterrupt();
  ASSERT_EQ(calls, 6);
  for (std::size_t i = 1; i < tickTimes.size(); ++i)
    EXPECT_EQ(static_cast<std::uint64_t>(tickTimes[i]),
              static_cast<std::uint64_t>(programmed) + i * kPeriod840)
        << "tick " << i;
  EXPECT_EQ(host_.ticks(), 6u);
}

// A program that never halts, polling a port, still passes time: every access
// costs kAccessNs, and the ticks come as their deadlines pass between accesses.
TEST_F(VirtualHostTest, SpinningOnAPortPassesTimeAndTheTicksCome) {
  begin();
  pc::setvect(8, countAndAcknowledge);
  program840();
  const std::int64_t start = host_.now();
  const int polls = static_cast<int>(10 * kPeriod840 / VirtualHost::kAccessNs);
  for (int i = 0; i < polls; ++i) pc::inportb(0x379);
  EXPECT_GE(host_.now() - start, static_cast<std::int64_t>(polls * VirtualHost::kAccessNs));
  EXPECT_GE(calls, 10);
  EXPECT_LE(calls, 11);
}

// While interrupts are off, the deadlines passed latch one request, taken at the
// enable, as the 8259 holds one; the rest are gone, as on a PC.
TEST_F(VirtualHostTest, DeadlinesPassedWhileDisabledLatchOneRequest) {
  begin();
  pc::setvect(8, countAndAcknowledge);
  program840();
  pc::disable();
  for (int i = 0; i < static_cast<int>(5 * kPeriod840 / VirtualHost::kAccessNs); ++i)
    pc::inportb(0x379);
  EXPECT_EQ(calls, 0);
  pc::enable();
  EXPECT_EQ(calls, 1);
}

// The same program, the same ticks: two hosts give the same times to the ns.
TEST_F(VirtualHostTest, TheSameProgramGivesTheSameTimes) {
  std::vector<std::int64_t> runs[2];
  for (auto& run : runs) {
    machine::Machine pc(std::make_unique<testpc::ScriptedConsole>());
    VirtualHost host({VirtualHost::Pace::kFast, nullptr});
    running = &host;
    tickTimes.clear();
    host.begin(pc);
    pc::setvect(8, countAndAcknowledge);
    program840();
    for (int i = 0; i < 50; ++i) {
      if (i % 3 == 0) pc::inportb(0x379);
      pc::waitForInterrupt();
    }
    host.end();
    run = tickTimes;
  }
  running = &host_;
  EXPECT_EQ(runs[0].size(), 50u);
  EXPECT_EQ(runs[0], runs[1]);
}

// Scripted keys: a key waits from its time on, a read before it lets time run
// to it, ticks included, and after the last a key always waits and a read
// returns at once.
TEST(VirtualHostKeys, AKeyComesAtItsTimeAndAReadWaitsForIt) {
  VirtualHost host({VirtualHost::Pace::kFast, nullptr});
  running = &host;
  calls = 0;
  tickTimes.clear();
  constexpr std::int64_t kSecond = 1'000'000'000;
  machine::Machine pc(host.scriptedKeys({kSecond / 2, 2 * kSecond}));
  host.begin(pc);
  pc::setvect(8, countAndAcknowledge);
  program840();
  EXPECT_FALSE(pc::kbhit());
  EXPECT_EQ(pc::getch(), ' ');
  EXPECT_GE(host.now(), kSecond / 2);
  EXPECT_LT(host.now(), kSecond / 2 + static_cast<std::int64_t>(kPeriod840));
  EXPECT_EQ(calls, static_cast<int>((kSecond / 2) / kPeriod840)) << "the ticks on the way";
  EXPECT_FALSE(pc::kbhit());
  while (!pc::kbhit()) pc::waitForInterrupt();
  EXPECT_GE(host.now(), 2 * kSecond);
  EXPECT_LT(host.now(), 2 * kSecond + static_cast<std::int64_t>(kPeriod840) + 10'000);
  EXPECT_EQ(pc::getch(), ' ');
  EXPECT_TRUE(pc::kbhit()) << "after the last key, as at the end of piped input";
  const std::int64_t before = host.now();
  EXPECT_EQ(pc::getch(), machine::TerminalConsole::kEndOfInput);
  EXPECT_LE(host.now() - before, static_cast<std::int64_t>(VirtualHost::kAccessNs));
  host.end();
  running = nullptr;
}

}  // namespace
