// What the glove link costs: the calibrated delay loop (its speed, the figure a
// real port's calibration rests on), the work one tick does on the virtual glove,
// and what the watchers of a run (GLOVE_TRACE, GLOVE_RECORD) add to it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "boards/watch.h"
#include "devices/clock.h"
#include "devices/parallel_port.h"
#include "devices/virtual_glove.h"
#include "src/hardware.h"
#include "src/ini.h"
#include "src/smooth.h"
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

// A PC with the virtual glove on 0x378 and a running glove object.
template <typename Glove>
class Rig {
 public:
  explicit Rig(int millisecsPerSample) {
    port_.attachTo(pc_.bus());
    pc_.bus().setObserver(nullptr);
    packets_.setRepeat(true);
    packets_.queue(devices::Packet{10, 20, 30, 40, 0x1B, 0xFF});
    port_.plug(glove_);
    std::istringstream text(
        "[Timings]\nD2BITS=1\nD2BITS.D=1\nD2BITS.N=1\nD2BYTES=1\nD2BYTES.D=1\nD2BYTES.N=1\n"
        "D2SLOW=1\nD2SLOW.D=1\nD2SLOW.N=1\nMillisecsPerSample=" +
        std::to_string(millisecsPerSample) + "\n[Smoothing]\nsmoothingEnabled=True\n");
    ini_ = std::make_unique<InitFile>("bench.ini", text);
    std::streambuf* saved = std::cout.rdbuf(nullptr);
    driver_ = std::make_unique<Glove>(*ini_);
    std::cout.rdbuf(saved);
    pc_.ticks(100);  // past the skipped ticks
  }
  ~Rig() {
    driver_.reset();
    port_.unplug();
  }
  testpc::ManualPc& pc() { return pc_; }

 private:
  testpc::ManualPc pc_;
  devices::ParallelPort port_{0x378};
  testpc::ScriptedPacketSource packets_;
  devices::VirtualGlove glove_{packets_};
  std::unique_ptr<InitFile> ini_;
  std::unique_ptr<Glove> driver_;
};

// One tick that polls and reads a whole packet (MillisecsPerSample 1): the
// interrupt's work per sample, with one-pass delays.
template <typename Glove>
void SampleTick(benchmark::State& state) {
  Rig<Glove> rig(1);
  for (auto _ : state) rig.pc().ticks(1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(SampleTick, gloveDriver);
BENCHMARK_TEMPLATE(SampleTick, smooth);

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
  using Clock = std::chrono::steady_clock;
  const auto ns = [](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); };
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
  boards::installWatch(rig.pc().machine(),
                       boards::openWatch({"/dev/null", "/dev/null"}, "bench: ", "bench", bases),
                       bases);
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
      rig.pc().machine().idle();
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

BENCHMARK_MAIN();
