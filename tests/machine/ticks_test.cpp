// Expiries that the tick source reports together: one tick each up to the
// catch-up bound, latched as one while the program holds IRQ 0 off, and the
// system tick chained from them staying exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "machine/catch_up.h"
#include "machine/interval_timer.h"
#include "machine/machine.h"
#include "machine/realtime_host.h"
#include "machine/pc.h"
#include "src/isr.h"
#include "support/manual_pc.h"
#include "support/scripted_console.h"

namespace {

using machine::catchUpBound;

const std::uint32_t kBound840 = catchUpBound(machine::IntervalTimer::periodNs(840));

TEST(CatchUp, TheBoundIs100MillisecondsOfTicksAndAtLeastOne) {
  EXPECT_EQ(kBound840, 142u);                                             // 100 ms / 704 us
  EXPECT_EQ(catchUpBound(machine::IntervalTimer::periodNs(11931)), 10u);  // just under 10 ms
  EXPECT_EQ(catchUpBound(machine::IntervalTimer::periodNs(11932)), 9u);   // just over
  EXPECT_EQ(catchUpBound(machine::IntervalTimer::periodNs(65536)), 1u);   // 18.2 Hz
  EXPECT_EQ(catchUpBound(0), 1u);
}

int calls = 0;
void countAndAcknowledge() {
  ++calls;
  pc::outportb(0x20, 0x20);
}

// A PC on the real-time host with no timer of its own: each expiry is one the
// test reports, as the tick signal would.
struct HostedPc {
  testpc::ManualPc pc;
  machine::RealTimeHost host{{.sliceNs = 0, .output = nullptr, .startsTimer = false}};
  machine::Machine& machine() { return pc.machine(); }
  HostedPc() {
    pc.log().enable(false);
    host.begin(pc.machine());
  }
};

void program840() {
  pc::outportb(0x43, 0x34);
  pc::outportb(0x40, 0x48);
  pc::outportb(0x40, 0x03);
}

TEST(Ticks, ReportedExpiriesAreTakenAsTicksUpToTheBound) {
  struct Row {
    std::uint32_t expiries;
    std::uint32_t ticks;
  };
  const Row rows[] = {{1, 1}, {2, 2}, {14, 14}, {142, 142}, {143, 142}, {60'000, 142}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expiries);
    HostedPc pc;
    calls = 0;
    pc::setvect(8, countAndAcknowledge);
    program840();
    pc.host.expire(row.expiries);
    EXPECT_EQ(calls, static_cast<int>(row.ticks));
    const auto counts = pc.host.tickCounts();
    EXPECT_EQ(counts.expiries, row.expiries);
    EXPECT_EQ(counts.ticks, row.ticks);
    EXPECT_EQ(counts.dropped, row.expiries - row.ticks);
  }
}

TEST(Ticks, AtPowerOnTheBoundIsOneTick) {
  HostedPc pc;
  pc.host.expire(5);
  EXPECT_EQ(pc.machine().biosTicks(), 1u);
}

// Assembling a PC starts nothing: no handler for the tick signal, no tick, and
// the BIOS's count stands still however long it waits, until a host runs it.
TEST(Ticks, AnAssembledPcIsInertUntilAHostRunsIt) {
  struct sigaction before {};
  sigaction(machine::Host::kTickSignal, nullptr, &before);
  machine::Machine assembled(std::make_unique<testpc::ScriptedConsole>());
  assembled.bus().write(0x43, 0x34);  // channel 0 reprogrammed: no host to tell
  assembled.bus().write(0x40, 0x48);
  assembled.bus().write(0x40, 0x03);
  struct sigaction after {};
  sigaction(machine::Host::kTickSignal, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(assembled.biosTicks(), 0u);
  EXPECT_EQ(assembled.host(), nullptr);
  EXPECT_EQ(machine::Machine::current(), nullptr) << "assembly makes no PC current";
}

// Late expiries reported while the program holds IRQ 0 off: one request latches
// and is taken at the enable; the rest, which the host made late and the program
// never held off, come with the next tick.
TEST(Ticks, LateExpiriesWhileDisabledLatchOneAndTheRestComeWhenTheyCan) {
  HostedPc pc;
  calls = 0;
  pc::setvect(8, countAndAcknowledge);
  program840();
  pc::disable();
  pc.host.expire(50);
  EXPECT_EQ(calls, 0);
  pc::enable();
  EXPECT_EQ(calls, 1);
  pc.host.expire(1);
  EXPECT_EQ(calls, 51);
  EXPECT_EQ(pc.host.tickCounts().ticks, 51u);
}

// The program's own hook, with its 16-bit accumulator, fed in batches of every
// size up to the bound: one system tick per 65536 / 840 ticks, exactly.
TEST(Ticks, TheChainedSystemTickStaysExactOverALongRunOfBatches) {
  HostedPc pc;
  segaISR hook(nullptr);
  hook.run();
  const std::uint32_t bios0 = pc.machine().biosTicks();
  std::uint64_t ticks = 0;
  std::uint32_t size = 1;
  while (ticks < 3 * 65536 + 12345) {
    pc.host.expire(size);
    ticks += size;
    size = size % kBound840 + 1;  // 1, 2, ..., 142, 1, 2, ...
  }
  EXPECT_EQ(pc.host.tickCounts().ticks, ticks);
  EXPECT_EQ(pc.machine().biosTicks() - bios0, ticks * 840 / 65536);
  segaISR::resetTimer();
}

}  // namespace
