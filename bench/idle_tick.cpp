// glove-sim's work of one tick at a sample every tick, in this process: the
// timer hook reading a whole packet from the virtual glove (the smoothing
// filters on, the built-in motion played on demand on the process's clock), then
// the sample line the program prints, to /dev/null. Once back to back, so that
// the caches and the branch predictors hold what the last tick left, and once
// after an idle 704 us each (clock_nanosleep), as glove-sim's tick comes after
// the processor has waited for it. Their ratio is what waiting costs the same
// work; tick_bench has the whole process's CPU against its references.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "bench/quick_option.h"
#include "boards/sim_setup.h"
#include "devices/motion.h"
#include "machine/console_output.h"
#include "src/simple.h"
#include "src/smooth.h"
#include "support/exit_pc.h"
#include "support/glove_pc.h"
#include "support/program_glove.h"

namespace {

constexpr cli::Program kProgram{
    "idle_tick", "one tick of glove-sim's work at a sample every tick, warm and after an idle",
    "idle_tick [--quick]",
    "Runs for about 10 s (--quick: about 3 s) and prints one table.\n"
    "  --quick   3,000 ticks of each kind instead of 10,000\n"};

using Clock = std::chrono::steady_clock;

struct Times {
  std::vector<std::uint32_t> sample, line;
};

std::uint32_t at(std::vector<std::uint32_t> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(static_cast<double>(v.size() - 1) * q)];
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  if (const auto status = bench::readQuickOption(kProgram, argc, argv, quick)) return *status;
  const int ticks = quick ? 3000 : 10000;
  machine::prepareConsoleOutput();  // as glove-sim's start does
  testpc::leaveWithExitPc();        // the PC the timer hook's exit handler reaches, at the end

  boards::SimConfig config;  // the glove on 0x378, on the process's clock
  config.motion = devices::demoMotion();
  config.rate = devices::MotionPlayer::kOnDemand;
  testpc::GlovePc pc({.config = config, .playsMotion = true});
  pc.bus().setObserver(nullptr);
  auto driver = testpc::startGlove<smooth>(testpc::fastTimings(1) +
                                           "[Smoothing]\nsmoothingEnabled=True\n");
  pc.ticks(100);  // past the ticks the driver skips after its command
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);  // the sample lines

  Times warm, idle;
  for (Times* times : {&warm, &idle, &warm, &idle}) {
    for (int i = 0; i < ticks / 2; ++i) {
      if (times == &idle) {
        const timespec pause{0, 704'000};
        ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
      }
      const auto t0 = Clock::now();
      pc.ticks(1);
      const auto t1 = Clock::now();
      if (driver->yield()) simpleOutput(*driver, nullptr);
      const auto t2 = Clock::now();
      times->sample.push_back(static_cast<std::uint32_t>((t1 - t0).count()));
      times->line.push_back(static_cast<std::uint32_t>((t2 - t1).count()));
    }
  }
  std::cout.flush();
  ::dup2(saved, 1);
  driver.reset();

  std::printf("one tick of glove-sim's work at a sample every tick, %d ticks of each, ns\n", ticks);
  std::printf("  %-34s %8s %8s %8s\n", "", "p10", "p50", "p90");
  const auto row = [](const char* name, const std::vector<std::uint32_t>& v) {
    std::printf("  %-34s %8u %8u %8u\n", name, at(v, 0.1), at(v, 0.5), at(v, 0.9));
  };
  row("the sample (the timer hook), warm", warm.sample);
  row("the sample, after an idle 704 us", idle.sample);
  row("the sample line, warm", warm.line);
  row("the sample line, after the idle", idle.line);
  std::printf("  after an idle / warm, p50: the sample %.2f, the line %.2f\n",
              static_cast<double>(at(idle.sample, 0.5)) / at(warm.sample, 0.5),
              static_cast<double>(at(idle.line, 0.5)) / at(warm.line, 0.5));
  return 0;
}
