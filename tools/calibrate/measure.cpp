// The delay loop timed: a sizing pass, then equal runs, each giving one rate.
#include "tools/calibrate/measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "src/hardware.h"

namespace calibrate {

namespace {

constexpr double kSizingRunUs = 5000;  // a sizing run this long gives a usable estimate
constexpr std::uint32_t kFirstSizingPasses = 1024;
// The delay loop counts in a signed 32-bit remainder.
constexpr std::uint32_t kMostPasses = 0x7FFFFFFF;

struct Run {
  double elapsedUs;
  std::optional<double> passesPerUs;  // nothing when the clock did not move
};

Run timedRun(const LoopUnderTest& loop, std::uint32_t passes) {
  const double start = loop.nowUs();
  const std::uint32_t ran = loop.run(passes);
  const double elapsed = loop.nowUs() - start;
  if (!(elapsed > 0)) return Run{0, std::nullopt};
  return Run{elapsed, ran / elapsed};
}

}  // namespace

std::optional<double> quantile(std::span<const double> values, double q) {
  if (values.empty()) return std::nullopt;
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  const double position = std::clamp(q, 0.0, 1.0) * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(position));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double fraction = position - static_cast<double>(below);
  return sorted[below] + (sorted[above] - sorted[below]) * fraction;
}

std::optional<Spread> spreadOf(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  Spread s;
  s.median = *quantile(values, 0.5);
  s.p10 = *quantile(values, 0.1);
  s.p90 = *quantile(values, 0.9);
  s.min = *std::min_element(values.begin(), values.end());
  s.max = *std::max_element(values.begin(), values.end());
  s.runs = values.size();
  return s;
}

LoopUnderTest programLoop() {
  return LoopUnderTest{
      [](std::uint32_t passes) { return machineTimer::fdelay(1, 1, passes); },
      [] {
        using namespace std::chrono;
        return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
      }};
}

std::optional<Measurement> measure(const LoopUnderTest& loop, const MeasureSettings& settings,
                                   const Progress& progress) {
  // Sizing: double the passes until a run lasts long enough to be timed well.
  std::uint32_t passes = kFirstSizingPasses;
  double estimate = 0;
  double spentUs = 0;
  for (;;) {
    const Run run = timedRun(loop, passes);
    spentUs += run.elapsedUs;
    if (run.passesPerUs) estimate = *run.passesPerUs;
    if (run.elapsedUs >= kSizingRunUs || passes > kMostPasses / 2) break;
    passes *= 2;
  }
  if (!(estimate > 0)) return std::nullopt;
  // Warm-up: runs of that size until the time is spent; the last one's speed counts.
  while (spentUs < settings.warmUpSeconds * 1e6) {
    const Run run = timedRun(loop, passes);
    if (!run.passesPerUs) break;
    spentUs += run.elapsedUs;
    estimate = *run.passesPerUs;
  }

  const int runs = std::max(settings.runs, 1);
  const double perRunUs = settings.totalSeconds * 1e6 / runs;
  const double wanted = std::clamp(estimate * perRunUs, 1.0, static_cast<double>(kMostPasses));
  Measurement m;
  m.passesPerRun = static_cast<std::uint32_t>(std::round(wanted));

  std::vector<double> rates;
  rates.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const std::optional<double> rate = timedRun(loop, m.passesPerRun).passesPerUs;
    if (rate) rates.push_back(*rate);
    if (progress) progress(i + 1, runs, rate.value_or(0));
  }
  const std::optional<Spread> spread = spreadOf(rates);
  if (!spread) return std::nullopt;
  m.passesPerUs = *spread;
  return m;
}

}  // namespace calibrate
