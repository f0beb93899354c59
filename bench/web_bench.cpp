// glove-web's CPU at a sample every tick: glove-sim with a packet at every poll
// and a sample line every tick (GLOVE_SIM_RATE=0, MillisecsPerSample=1) piped
// straight into glove-web, with 1 and then 10 stream clients that read every
// frame; glove-web's CPU per second of wall time over glove-sim's, in the same
// run, and what the clients got. The latency from a line's read to the frame
// that shows it in a browser is bench/web-latency's.
//   web_bench [--quick]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/process_cpu.h"
#include "bench/quick_option.h"
#include "cli/options.h"
#include "e2e/sim_process.h"
#include "support/child_process.h"
#include "support/program_glove.h"
#include "web/web_server.h"

namespace {

constexpr cli::Program kProgram{
    "web_bench", "glove-web's CPU at a sample every tick, against glove-sim's",
    "web_bench [--quick]",
    "Runs glove-sim at a sample every tick into glove-web with 1 and with 10\n"
    "stream clients, several rounds of a few seconds each (fewer and shorter with\n"
    "--quick), and prints each one's CPU, glove-web's over glove-sim's (the median\n"
    "of the rounds, with the lowest and highest), and the samples each client got.\n"};

// Ends the whole process with status 1 from wherever it is called, so measure needs no error
// result and a Round that comes back is always a completed one.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "web_bench: %s\n", what.c_str());
  std::exit(1);
}

// The two CPU figures are fractions of one processor, so 0.05 is 5 %; main multiplies by 100 only
// when it prints.
struct Round {
  double simCpu = 0;  // of a CPU
  double webCpu = 0;
  double clientRate = 0;  // samples a second the slowest client got
};

// One pipeline, measured for seconds after its samples have begun.
Round measure(const std::filesystem::path& dir, int clientCount, double seconds) {
  support::Child sim;
  sim.program = std::filesystem::path(GLOVE_BINARY_DIR) / "glove-sim";
  sim.dir = dir;
  sim.set = {{"GLOVE_SIM_RATE", "0"}};
  // Both ends are pipes because the input carries the two key presses, x to begin and q to stop,
  // and the output becomes glove-web's input.
  sim.in = support::kPipe;
  sim.out = support::kPipe;
  sim.err = support::kNull;
  support::ChildProcess program(sim);
  if (!program.started()) fail("cannot start glove-sim");
  web_test::WebServer web({}, dir, {}, program.out());
  program.closeOutput();  // glove-web has it now
  if (!web.serving()) fail("glove-web did not come up: " + web.errors());
  web_test::StreamClients clients(web.port());
  for (int i = 0; i < clientCount; ++i) clients.connect(web_test::StreamClients::Mode::kCount);
  // The clients are connected before the key is sent, so they are there when the samples begin.
  // The prompt is looked for in glove-web's error text, since glove-sim's own output goes to
  // glove-web and its error output is discarded.
  if (!web.waitForError("key to begin", std::chrono::seconds(20)))
    fail("glove-sim gave no prompt: " + web.errors());
  if (::write(program.in(), "x", 1) != 1) fail("no key");
  // True only when every client has at least n samples, so the slowest one decides.
  const auto allGot = [&](std::uint64_t n) {
    for (std::size_t i = 0; i < clients.size(); ++i)
      if (clients.client(i).samples < n) return false;
    return true;
  };
  // Waiting for 100 samples at each client keeps the start-up, the prompt and the connecting out
  // of the measured span.
  if (!clients.runUntil([&] { return allGot(100); }, std::chrono::seconds(20)))
    fail("the clients got no samples");
  // The counts so far are kept by client index and subtracted at the end: a client at 120 now and
  // 5120 after 5 seconds got 1000 samples a second.
  std::vector<std::uint64_t> before;
  for (std::size_t i = 0; i < clients.size(); ++i) before.push_back(clients.client(i).samples);
  const double simBefore = bench::cpuSeconds(program.pid());
  const double webBefore = bench::cpuSeconds(web.process().pid());
  const auto began = std::chrono::steady_clock::now();
  const auto until = began + std::chrono::duration<double>(seconds);
  // The condition is time alone. The limit lies 5 seconds beyond it (7 for a 2 second round), so
  // it does not cut a normal round short.
  clients.runUntil([&] { return std::chrono::steady_clock::now() >= until; },
                   std::chrono::seconds(static_cast<int>(seconds) + 5));
  // The elapsed time is measured, not taken from seconds, so a round that ends late is still
  // divided by its true length.
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  Round round;
  // CPU seconds used over wall seconds: 0.25 over 5 gives 0.05.
  round.simCpu = (bench::cpuSeconds(program.pid()) - simBefore) / wall;
  round.webCpu = (bench::cpuSeconds(web.process().pid()) - webBefore) / wall;
  // Starts at the largest value so that the first client replaces it; this needs at least one
  // client, and main asks for 1 or 10.
  std::uint64_t slowest = ~std::uint64_t{0};
  for (std::size_t i = 0; i < clients.size(); ++i)
    slowest = std::min(slowest, clients.client(i).samples - before[i]);
  round.clientRate = static_cast<double>(slowest) / wall;
  if (::write(program.in(), "q", 1) != 1) fail("no key");
  program.closeInput();
  // Waits up to 10 seconds for glove-sim to end before the next round starts another.
  program.waitFor(std::chrono::seconds(10));
  return round;
}

// Takes a copy, so sorting leaves the caller's rounds in order. The list must not be empty; with 3
// or 5 rounds the index is 1 or 2, the true middle.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  if (const auto status = bench::readQuickOption(kProgram, argc, argv, quick)) return *status;
  ::signal(SIGPIPE, SIG_IGN);
  const int rounds = quick ? 3 : 5;
  const double seconds = quick ? 2 : 5;
  const e2e::ScratchDir scratch;
  const std::filesystem::path& dir = scratch.path();
  scratch.write("glove.ini", testpc::fastTimings(1));

  std::printf(
      "glove-web at a sample every tick, %d rounds of %.0f s; CPU per second of wall "
      "time\n",
      rounds, seconds);
  for (const int clientCount : {1, 10}) {
    std::vector<double> ratios, sims, webs, rates;
    for (int r = 0; r < rounds; ++r) {
      const Round round = measure(dir, clientCount, seconds);
      // The ratio is taken within a round, where both programs ran side by side, so the printed
      // median need not equal the ratio of the two median CPUs. A round with no measured glove-sim
      // CPU counts as 0 instead of dividing by zero.
      ratios.push_back(round.simCpu > 0 ? round.webCpu / round.simCpu : 0);
      sims.push_back(round.simCpu);
      webs.push_back(round.webCpu);
      rates.push_back(round.clientRate);
    }
    std::printf(
        "  %2d client%s: glove-sim %5.1f %%, glove-web %5.1f %%, glove-web / glove-sim "
        "%.2f (%.2f .. %.2f); the slowest client got %.0f samples/s\n",
        clientCount, clientCount == 1 ? " " : "s", median(sims) * 100, median(webs) * 100,
        median(ratios), *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), median(rates));
  }
  return 0;
}
