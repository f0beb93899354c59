// What the glove link costs: the calibrated delay loop (its speed, the figure a
// real port's calibration rests on), the work one tick does on the virtual glove,
// and what the watchers of a run (GLOVE_TRACE, GLOVE_RECORD) add to it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "bench/rig.h"
#include "boards/watch.h"
#include "devices/clock.h"
#include "devices/parallel_port.h"
#include "devices/virtual_glove.h"
#include "machine/pc.h"
#include "src/hardware.h"
#include "src/ini.h"
#include "src/smooth.h"
#include "support/exit_pc.h"
#include "support/manual_pc.h"
#include "support/scripted_packet_source.h"
#include "tools/calibrate/measure.h"

namespace {

// Loop passes per second of this build on this machine: set a timer's N/D from
// it (a unit of one microsecond takes passes-per-second / 1e6 passes).
void DelayLoopPasses(benchmark::State& state) {
  const auto units = static_cast<unsigned long>(state.range(0));
  std::uint32_t passes = 0;
  for (auto _ : state) passes += machineTimer::fdelay(1, 1, units);
  state.SetItemsProcessed(static_cast<std::int64_t>(passes));
  state.SetLabel("items = loop passes");
}
BENCHMARK(DelayLoopPasses)->Arg(1000)->Arg(100000);

// The same loop as passes per microsecond, the unit glove-calibrate sets N/D in:
// 25 runs of about 50 ms each (as glove-calibrate times its runs), reported as
// the median, p10 and p90 over the runs. Timed here on the steady clock, so the
// counter is the rate itself.
void DelayLoopRate(benchmark::State& state) {
  const auto units = static_cast<unsigned long>(state.range(0));
  std::uint64_t passes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) passes += machineTimer::fdelay(1, 1, units);
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  state.counters["passes_per_us"] = static_cast<double>(passes) / took.count();
}
double p10(const std::vector<double>& v) {
  return calibrate::quantile(v, 0.1).value_or(0);
}
double p90(const std::vector<double>& v) {
  return calibrate::quantile(v, 0.9).value_or(0);
}
BENCHMARK(DelayLoopRate)
    ->Arg(100000)
    ->MinTime(0.05)
    ->Repetitions(25)
    ->ComputeStatistics("p10", p10)
    ->ComputeStatistics("p90", p90)
    ->ReportAggregatesOnly(true);

using bench::Rig;

// The unit of the per-access figures: a call of a function that only takes an
// access's arguments, as many of them as the accesses measured, timed in the
// same iteration so that the load of the rest of the machine cancels.
std::uint8_t volatile plainSink = 0;
[[gnu::noinline]] void plainCall(std::uint16_t port, std::uint8_t value) {
  plainSink = static_cast<std::uint8_t>(port + value);
}
using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}
Clock::duration plainCalls(int n) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) plainCall(0x378, static_cast<std::uint8_t>(i));
  return Clock::now() - t0;
}

// Counts the accesses of a tick.
class AccessCount final : public machine::BusObserver {
 public:
  void onAccess(const machine::PortAccess&) override { ++count; }
  int count = 0;
};

// One tick that polls and reads a whole packet (MillisecsPerSample 1): the
// interrupt's work per sample, with one-pass delays. vs_plain_calls: the tick's
// time over that of as many plain calls as it makes port accesses.
template <typename Glove>
void SampleTick(benchmark::State& state) {
  Rig<Glove> rig(1);
  // Not every tick reads a packet: the accesses of an average one.
  constexpr int kCountedTicks = 1000;
  AccessCount counted;
  rig.pc().bus().setObserver(&counted);
  rig.pc().ticks(kCountedTicks);
  rig.pc().bus().setObserver(nullptr);
  const int accesses = (counted.count + kCountedTicks / 2) / kCountedTicks;
  Clock::duration ticking{};
  Clock::duration calling{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    rig.pc().ticks(1);
    const Clock::duration tick = Clock::now() - t0;
    ticking += tick;
    state.SetIterationTime(seconds(tick));
    calling += plainCalls(accesses);
  }
  state.counters["accesses"] = accesses;
  state.counters["vs_plain_calls"] = seconds(ticking) / seconds(calling);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(SampleTick, gloveDriver)->UseManualTime();
BENCHMARK_TEMPLATE(SampleTick, smooth)->UseManualTime();

// One port access of the program to the glove's port, in the mix of a sample
// (two writes that move the clock, one read of the status register), against a
// plain call: vs_plain_call. Time is that of 300 accesses.
void PortAccess(benchmark::State& state) {
  Rig<gloveDriver> rig(30000);  // no sample comes: only these accesses reach the glove
  constexpr int kRounds = 100;
  constexpr int kAccesses = 3 * kRounds;
  Clock::duration accessing{};
  Clock::duration calling{};
  unsigned sum = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      pc::outportb(0x378, devices::VirtualGlove::kClockBit);
      pc::outportb(0x378, 0);
      sum += pc::inportb(0x379);
    }
    const Clock::duration took = Clock::now() - t0;
    accessing += took;
    state.SetIterationTime(seconds(took));
    calling += plainCalls(kAccesses);
  }
  benchmark::DoNotOptimize(sum);
  state.counters["vs_plain_call"] = seconds(accessing) / seconds(calling);
  state.counters["ns_per_access"] =
      seconds(accessing) * 1e9 / (static_cast<double>(state.iterations()) * kAccesses);
}
BENCHMARK(PortAccess)->UseManualTime();

// A tick that only counts down: what most of the 1420 ticks a second cost.
void CountdownTick(benchmark::State& state) {
  Rig<gloveDriver> rig(30000);
  for (auto _ : state) rig.pc().ticks(1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CountdownTick);

// A sample tick with both watchers on the bus; vs_unwatched is the ratio of the
// tick's time to that of a tick without them, measured first in the same run
// (one PC at a time: the program's calls reach the current one). Arg 0: the
// watchers drain to /dev/null after every tick, as at the program's halts, and
// drain_vs_unwatched is what that foreground work costs, in the same unit; arg
// 1: nothing drains, so the buffers are full and every access is dropped.
void WatchedSampleTick(benchmark::State& state) {
  const bool draining = state.range(0) == 0;
  const auto ns = [](Clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count();
  };
  constexpr int kReferenceTicks = 20000;
  double referenceNs = 0;
  {
    Rig<gloveDriver> plain(1);
    const auto t0 = Clock::now();
    for (int i = 0; i < kReferenceTicks; ++i) plain.pc().ticks(1);
    referenceNs = ns(Clock::now() - t0) / kReferenceTicks;
  }
  Rig<gloveDriver> rig(1);
  const std::vector<std::uint16_t> bases{0x378, 0x278, 0x3BC};
  std::vector<machine::Hook> hooks;
  boards::installWatch(rig.pc().machine(),
                       boards::openWatch({"/dev/null", "/dev/null"}, "bench: ", "bench", bases),
                       bases, hooks);
  std::streambuf* saved = std::cerr.rdbuf(nullptr);  // the full buffers' report
  if (!draining) {
    for (std::size_t i = 0; i < boards::kTraceCapacity / 100; ++i) rig.pc().ticks(1);
  }
  Clock::duration ticking{};
  Clock::duration drainingTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    rig.pc().ticks(1);
    const auto t1 = Clock::now();
    ticking += t1 - t0;
    if (draining) {
      for (const machine::Hook& hook : hooks) hook(machine::Moment::kHalt);
      drainingTime += Clock::now() - t1;
    }
  }
  std::cerr.rdbuf(saved);
  const auto n = static_cast<double>(state.iterations());
  state.counters["vs_unwatched"] = ns(ticking) / n / referenceNs;
  if (draining) state.counters["drain_vs_unwatched"] = ns(drainingTime) / n / referenceNs;
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(draining ? "draining after every tick" : "buffers full");
}
BENCHMARK(WatchedSampleTick)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  // The PC the timer hook's exit handler reaches, once each rig's own has gone.
  testpc::leaveWithExitPc();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
