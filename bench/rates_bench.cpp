// How fast and how exactly the real-time machine ticks where the tests only ask
// that it ticks, each figure a ratio against a reference from the same run:
//   - ticks a second at power-on, at 100 a second and at a count below the floor,
//     against the programmed rate and against the expiries the kernel reported;
//   - a 50 ms stop of the whole process in 2 s at count 840: ticks taken and
//     dropped against the programmed rate, and the most taken in one halt;
//   - a routine of 5 ms at a 1 ms period: the ticks taken in the 100 ms after it
//     is quick again, against the periods of that time;
//   - the driver sampling at MillisecsPerSample=10: samples a second against a
//     tenth of the hook's rate, and the CPU of waiting for them against the CPU
//     of the machine halted with the hook alone;
//   - the program's delay loop: a wait sized for 20 ms from glove-calibrate's
//     measure of its rate, against 20 ms.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "devices/virtual_glove.h"
#include "machine/machine.h"
#include "machine/pc.h"
#include "quick_option.h"
#include "src/hardware.h"
#include "src/isr.h"
#include "support/exit_pc.h"
#include "support/glove_pc.h"
#include "support/program_glove.h"
#include "support/realtime_pc.h"
#include "tools/calibrate/measure.h"

namespace {

constexpr cli::Program kProgram{
    "rates_bench", "the real-time machine's tick rates, catch-up and sampling rate, as ratios",
    "rates_bench [--quick]",
    "Runs for about 15 s (--quick: about 5 s) and prints one table.\n"
    "  --quick   a third of the time for each rate\n"};

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr double kInputHz = 1193182.0;

volatile std::uint64_t calls = 0;

void countAndAcknowledge() {
  calls = calls + 1;
  pc::outportb(0x20, 0x20);
}

void program(std::uint16_t count) {
  pc::outportb(0x43, 0x34);
  pc::outportb(0x40, static_cast<std::uint8_t>(count & 0xFF));
  pc::outportb(0x40, static_cast<std::uint8_t>(count >> 8));
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void spinFor(Clock::duration span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
  }
}

// --- ticks a second at a count ---------------------------------------------------

struct RateRun {
  double perIdeal = 0;     // ticks taken against the programmed rate
  double perReported = 0;  // against the expiries the kernel reported
};

// count 0: as at power-on; otherwise the count written, whose rate is idealHz.
RateRun rateRun(std::uint16_t count, double idealHz, double seconds) {
  testpc::RealTimePc pc;
  pc::setvect(8, countAndAcknowledge);
  if (count != 0) program(count);
  pc::waitForInterrupt();  // the schedule started
  const machine::RealTimeHost::TickCounts before = pc.host().tickCounts();
  calls = 0;
  const auto start = Clock::now();
  pc.haltFor(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  const double took = secondsSince(start);
  const auto taken = static_cast<double>(calls);
  const auto reported = static_cast<double>(pc.host().tickCounts().expiries - before.expiries);
  return {taken / (idealHz * took), reported > 0 ? taken / reported : 0};
}

// --- a stop -------------------------------------------------------------------------

struct StopRun {
  double perIdeal = 0;  // ticks taken and dropped against the programmed rate
  std::uint64_t merged = 0;
  std::uint64_t dropped = 0;
  std::uint64_t mostInOneHalt = 0;
  double longestGapMs = 0;
};

StopRun stopRun() {
  testpc::RealTimePc pc;
  pc::setvect(8, countAndAcknowledge);
  program(840);
  pc::waitForInterrupt();
  const machine::RealTimeHost::TickCounts before = pc.host().tickCounts();
  calls = 0;
  const auto start = Clock::now();
  const pid_t self = ::getpid();
  const pid_t helper = ::fork();
  if (helper < 0) {
    std::perror("rates_bench: fork");
    std::exit(1);
  }
  if (helper == 0) {
    const timespec before{0, 500'000'000};
    const timespec stall{0, 50'000'000};
    ::nanosleep(&before, nullptr);
    ::kill(self, SIGSTOP);
    ::nanosleep(&stall, nullptr);
    ::kill(self, SIGCONT);
    ::_exit(0);
  }
  StopRun r;
  auto last = start;
  while (Clock::now() - start < milliseconds(2000)) {
    const std::uint64_t in = calls;
    pc::waitForInterrupt();
    r.mostInOneHalt = std::max<std::uint64_t>(r.mostInOneHalt, calls - in);
    const auto now = Clock::now();
    r.longestGapMs =
        std::max(r.longestGapMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
  const double took = secondsSince(start);
  int status = 0;
  ::waitpid(helper, &status, 0);
  const machine::RealTimeHost::TickCounts after = pc.host().tickCounts();
  r.merged = after.merged - before.merged;
  r.dropped = after.dropped - before.dropped;
  r.perIdeal =
      (static_cast<double>(calls) + static_cast<double>(r.dropped)) / (kInputHz / 840 * took);
  return r;
}

// --- a routine longer than a period ---------------------------------------------------

Clock::time_point spinUntil;
volatile bool spinning = false;

void slowUntilThenQuick() {
  calls = calls + 1;
  if (Clock::now() < spinUntil) {
    spinFor(milliseconds(5));
  } else {
    spinning = false;
  }
  pc::outportb(0x20, 0x20);
}

// The ticks of the 100 ms after the routine is quick again, per period of 1 ms.
double slowRoutineRun(bool halted) {
  testpc::RealTimePc pc;
  pc::setvect(8, slowUntilThenQuick);
  program(1193);
  spinUntil = Clock::now() + milliseconds(200);
  spinning = true;
  while (spinning || Clock::now() < spinUntil) {
    if (halted) {
      pc::waitForInterrupt();
    } else {
      spinFor(milliseconds(1));
    }
  }
  const std::uint64_t slow = calls;
  const auto start = Clock::now();
  if (halted) {
    pc.haltFor(milliseconds(100));
  } else {
    spinFor(milliseconds(100));
  }
  const double periods = secondsSince(start) * (kInputHz / 1193);
  return static_cast<double>(calls - slow) / periods;
}

// --- the driver -------------------------------------------------------------------------

struct SamplingRun {
  double perExpected = 0;  // samples a second against a tenth of the hook's rate
  double cpuPerSecond = 0;
};

SamplingRun samplingRun(double seconds) {
  testpc::RealTimeGlovePc pc;
  pc.packets().setRepeat(true);
  pc.packets().queue(devices::Packet{1, 2, 3, 4, 5, 6});
  auto driver = testpc::startGlove<gloveDriver>(testpc::fastTimings(10));
  SamplingRun r;
  if (driver->driverReady() != 1) {
    std::fprintf(stderr, "rates_bench: the driver found no glove\n");
    std::exit(1);
  }
  while (driver->waitForSample() == 0) {
  }
  int samples = 0;
  const double cpuBefore = cpuSeconds();
  const auto start = Clock::now();
  const auto span = std::chrono::duration<double>(seconds);
  while (Clock::now() - start < span) {
    if (driver->waitForSample()) ++samples;
  }
  const double took = secondsSince(start);
  r.cpuPerSecond = (cpuSeconds() - cpuBefore) / took;
  r.perExpected = samples / (kInputHz / 840 / 10 * took);
  return r;
}

void nothing() {}

// The machine halted with the program's hook and an empty routine: the floor of
// what waiting costs.
double haltedHookCpuPerSecond(double seconds) {
  testpc::RealTimePc pc;
  segaISR hook(nothing);
  hook.run();
  const double cpuBefore = cpuSeconds();
  const auto start = Clock::now();
  pc.haltFor(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  return (cpuSeconds() - cpuBefore) / secondsSince(start);
}

// How long a wait sized for 20 ms from the measured rate lasts, in ms.
double delayLoopWaitMs() {
  const auto m = calibrate::measure(calibrate::programLoop(),
                                    calibrate::MeasureSettings{5, 0.05, 0.05}, nullptr);
  if (!m || m->passesPerUs.median <= 0) {
    std::fprintf(stderr, "rates_bench: the delay loop gave no rate\n");
    std::exit(1);
  }
  const auto passes = static_cast<unsigned long>(m->passesPerUs.median * 20000);
  const auto start = Clock::now();
  machineTimer::fdelay(1, 1, passes);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  if (const auto status = bench::readQuickOption(kProgram, argc, argv, quick)) return *status;
  // The PC the timer hook's exit handler reaches, once each run's own PC has gone.
  testpc::leaveWithExitPc();
  const double seconds = quick ? 1 : 3;

  std::printf(
      "ticks taken, halted, over %.0f s each: against the programmed rate, and against "
      "the expiries the kernel reported\n",
      seconds);
  struct Row {
    const char* name;
    std::uint16_t count;
    double hz;
  };
  const Row rows[] = {
      {"power-on (65536, 18.2 Hz)", 0, kInputHz / 65536},
      {"11932 (100 Hz)", 11932, kInputHz / 11932},
      {"1, at the floor (298, 4004 Hz)", 1, kInputHz / machine::Host::kShortestCount},
  };
  for (const Row& row : rows) {
    // The floor's note goes to standard error; the table stays on standard output.
    const RateRun r = rateRun(row.count, row.hz, seconds);
    std::printf("  %-34s %8.4f %8.4f\n", row.name, r.perIdeal, r.perReported);
  }

  const StopRun stop = stopRun();
  std::printf("\na 50 ms stop in 2 s at count 840 (longest gap %.1f ms):\n", stop.longestGapMs);
  std::printf("  ticks taken and dropped against the programmed rate %.4f\n", stop.perIdeal);
  std::printf("  %llu expiries merged, %llu dropped, at most %llu ticks in one halt\n",
              static_cast<unsigned long long>(stop.merged),
              static_cast<unsigned long long>(stop.dropped),
              static_cast<unsigned long long>(stop.mostInOneHalt));

  std::printf(
      "\nafter 200 ms of a 5 ms routine at a 1 ms period, ticks per period in the next "
      "100 ms:\n");
  std::printf("  %-34s %8.4f\n", "busy foreground", slowRoutineRun(false));
  std::printf("  %-34s %8.4f\n", "halted foreground", slowRoutineRun(true));

  const SamplingRun sampling = samplingRun(seconds);
  const double floor = haltedHookCpuPerSecond(seconds);
  std::printf("\nthe driver at MillisecsPerSample=10 over %.0f s:\n", seconds);
  std::printf("  samples a second against 1420.45 / 10         %8.4f\n", sampling.perExpected);
  std::printf("  CPU of waiting against the hook alone halted  %8.4f  (%.2f against %.2f ms/s)\n",
              floor > 0 ? sampling.cpuPerSecond / floor : 0, sampling.cpuPerSecond * 1000,
              floor * 1000);

  double shortest = 1e9, longest = 0;
  for (int i = 0; i < 5; ++i) {
    const double ms = delayLoopWaitMs();
    shortest = std::min(shortest, ms);
    longest = std::max(longest, ms);
  }
  std::printf(
      "\nthe delay loop, a wait sized for 20 ms from glove-calibrate's measure, 5 times:\n");
  std::printf("  against 20 ms                                 %8.4f .. %.4f\n", shortest / 20,
              longest / 20);
  return 0;
}
