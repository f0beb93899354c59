// The speed of the delay loop: how many loop passes this build runs per
// microsecond, from many timed runs, with the median and the spread of the runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace calibrate {

// The q-quantile (0 to 1) of the values, interpolated linearly between the two
// nearest order statistics; the values need not be sorted. Nothing for no values.
std::optional<double> quantile(std::span<const double> values, double q);

struct Spread {
  double median = 0;
  double p10 = 0;
  double p90 = 0;
  double min = 0;
  double max = 0;
  std::size_t runs = 0;

  // (p90 - p10) / median: the width of the middle 80 % of the runs.
  double relativeWidth() const { return median > 0 ? (p90 - p10) / median : 0; }
};

// Nothing for no values.
std::optional<Spread> spreadOf(std::span<const double> values);

// What a measurement runs and reads: the loop (runs that many passes and returns
// how many it ran) and a monotonic clock in microseconds.
struct LoopUnderTest {
  std::function<std::uint32_t(std::uint32_t passes)> run;
  std::function<double()> nowUs;
};

// The program's own delay loop, machineTimer's, on the steady clock.
LoopUnderTest programLoop();

struct MeasureSettings {
  int runs = 60;              // timed runs, the samples of the median and the spread
  double totalSeconds = 3.0;  // about how long all runs take together
  // Untimed running first: a processor that idled takes a while to reach its
  // full clock, and the runs are sized from the speed it has then.
  double warmUpSeconds = 0.3;
};

// After each timed run: how many are done, of how many, and the rate of the last.
using Progress = std::function<void(int done, int total, double passesPerUs)>;

struct Measurement {
  Spread passesPerUs;
  std::uint32_t passesPerRun = 0;
};

// Sizes a run from a first estimate (doubling the passes until one run lasts a
// few milliseconds), runs such runs for the warm-up, sizes again from the last
// of them, then times settings.runs runs of the same length. Nothing
// when the clock never advanced over a run, so no rate can be given.
std::optional<Measurement> measure(const LoopUnderTest& loop, const MeasureSettings& settings,
                                   const Progress& progress);

}  // namespace calibrate
