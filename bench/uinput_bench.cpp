// glove-uinput against the kernel, where there is a /dev/uinput (a guest of the
// kernel lab: bench/uinput-lab runs it there):
//   - latency: sample lines written into glove-uinput's standard input at a
//     fixed period, each changing X; for each, the time from just before its
//     write to the kernel's timestamp of its ABS_X event on the device (the
//     time evtest prints, here taken on CLOCK_MONOTONIC), p50, p99 and the
//     largest, against the period;
//   - CPU: glove-sim with a packet at every poll and a sample every tick
//     (GLOVE_SIM_RATE=0, MillisecsPerSample=1 in ./glove.ini) piped into
//     glove-uinput for a few seconds; each one's CPU per second of wall time
//     and glove-uinput's over glove-sim's, in the same run.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/process_cpu.h"
#include "cli/options.h"

namespace {

using bench::cpuSeconds;

constexpr cli::Program kProgram{
    "uinput_bench", "glove-uinput's latency to the kernel and its CPU at a sample every tick",
    "uinput_bench GLOVE_UINPUT GLOVE_SIM [--samples N] [--period-us P] [--seconds S]",
    "Needs /dev/uinput and evdev. Writes N sample lines (default 3000), one every\n"
    "P microseconds (default 704, a sample every tick of the program), and prints\n"
    "the latency of each to its event; then runs GLOVE_SIM | GLOVE_UINPUT with a\n"
    "sample every tick for S seconds (default 5) in the working directory, whose\n"
    "glove.ini must say MillisecsPerSample=1, and prints the CPU of each.\n"};

std::int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void sleepUntil(std::int64_t ns) {
  const timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "uinput_bench: %s\n", what.c_str());
  std::exit(1);
}

// Starts argv with the given descriptors as its standard input, output and error.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err,
            const std::vector<std::string>& env = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Reads fd until a line holds needle; that line.
std::string lineWith(int fd, const std::string& needle) {
  std::string seen;
  char c;
  while (::read(fd, &c, 1) == 1) {
    seen.push_back(c);
    if (c != '\n') continue;
    const std::size_t start = seen.rfind('\n', seen.size() - 2);
    const std::string line = seen.substr(start == std::string::npos ? 0 : start + 1);
    if (line.find(needle) != std::string::npos) return line;
  }
  fail("no line with '" + needle + "' came; it said: " + seen);
}

// The device glove-uinput's line "... is /dev/input/eventN; ..." names, its
// events stamped on CLOCK_MONOTONIC.
int openDevice(const std::string& said) {
  const std::size_t at = said.find("/dev/input/event");
  const std::string node = said.substr(at, said.find(';', at) - at);
  const int device = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (device < 0) fail("cannot open " + node + ": " + std::strerror(errno));
  int clock = CLOCK_MONOTONIC;
  if (::ioctl(device, EVIOCSCLOCKID, &clock) != 0) fail("EVIOCSCLOCKID failed");
  return device;
}

std::string sampleLine(int x) {
  char text[64];
  std::snprintf(text, sizeof text, "%8d%8d%8d%8d%8d%8d\n", -1, 0, x, 0, 0, -1);
  return text;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

void latency(const std::string& uinput, int samples, std::int64_t periodNs) {
  int in[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) fail("no pipes");
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = spawn({uinput}, in[0], devnull, err[1]);
  ::close(in[0]);
  ::close(err[1]);
  const int device = openDevice(lineWith(err[0], " is /dev/input/event"));

  std::vector<std::int64_t> written(static_cast<std::size_t>(samples));
  std::vector<double> latencies;
  std::size_t matched = 0;
  const auto drain = [&](int timeoutMs) {
    pollfd p{device, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0) {
      input_event events[64];
      const ssize_t got = ::read(device, events, sizeof events);
      if (got <= 0) return;
      for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(input_event); ++i) {
        const input_event& e = events[i];
        if (e.type != EV_ABS || e.code != ABS_X || matched >= written.size()) continue;
        const std::int64_t at =
            std::int64_t{e.input_event_sec} * 1'000'000'000 + e.input_event_usec * 1000;
        latencies.push_back(static_cast<double>(at - written[matched]) / 1000.0);
        ++matched;
      }
      if (matched == written.size()) return;
    }
  };
  const std::int64_t start = nowNs() + 100'000'000;
  for (int i = 0; i < samples; ++i) {
    sleepUntil(start + i * periodNs);
    // Every sample moves X, so the k-th ABS_X event is the k-th line's.
    const std::string line = sampleLine(i % 2 == 0 ? 50 : -50);
    written[static_cast<std::size_t>(i)] = nowNs();
    if (::write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      fail("write failed");
    drain(0);
  }
  drain(1000);
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (latencies.size() != static_cast<std::size_t>(samples))
    std::printf("only %zu of %d samples came through as events\n", latencies.size(), samples);
  if (latencies.empty()) fail("no event came");
  const double period = static_cast<double>(periodNs) / 1000.0;
  std::printf("latency, line written to its event's kernel timestamp, %zu samples every %.0f us:\n",
              latencies.size(), period);
  std::printf("  p50 %8.1f us  (%.3f of the period)\n", percentile(latencies, 0.5),
              percentile(latencies, 0.5) / period);
  std::printf("  p99 %8.1f us  (%.3f of the period)\n", percentile(latencies, 0.99),
              percentile(latencies, 0.99) / period);
  std::printf("  max %8.1f us\n", percentile(latencies, 1.0));
}

void cpu(const std::string& uinput, const std::string& sim, double seconds) {
  int keys[2], samples[2], err[2];
  if (::pipe2(keys, O_CLOEXEC) != 0 || ::pipe2(samples, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0)
    fail("no pipes");
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t simPid = spawn({sim}, keys[0], samples[1], devnull, {"GLOVE_SIM_RATE=0"});
  const pid_t uinputPid = spawn({uinput}, samples[0], devnull, err[1]);
  ::close(keys[0]);
  ::close(samples[0]);
  ::close(samples[1]);
  ::close(err[1]);
  const int device = openDevice(lineWith(err[0], " is /dev/input/event"));
  lineWith(err[0], "key to begin");  // glove-uinput passes the prompt on
  if (::write(keys[1], "x", 1) != 1) fail("no key");
  ::usleep(500'000);  // the sampling under way
  const double simBefore = cpuSeconds(simPid), uinputBefore = cpuSeconds(uinputPid);
  const std::int64_t began = nowNs();
  const std::int64_t end = began + static_cast<std::int64_t>(seconds * 1e9);
  // The frames the device sent meanwhile: the samples that changed something.
  long frames = 0;
  for (std::int64_t now = began; now < end; now = nowNs()) {
    pollfd p{device, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>((end - now) / 1'000'000) + 1) <= 0) continue;
    input_event events[64];
    const ssize_t got = ::read(device, events, sizeof events);
    for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof(input_event)); ++i)
      frames += events[i].type == EV_SYN && events[i].code == SYN_REPORT;
  }
  const double wall = static_cast<double>(nowNs() - began) / 1e9;
  const double simCpu = (cpuSeconds(simPid) - simBefore) / wall;
  const double uinputCpu = (cpuSeconds(uinputPid) - uinputBefore) / wall;
  if (::write(keys[1], "q", 1) != 1) fail("no key");
  ::close(keys[1]);
  int status = 0;
  ::waitpid(simPid, &status, 0);
  ::waitpid(uinputPid, &status, 0);
  std::printf("CPU at a sample every tick, over %.1f s (%.0f reports a second on the device):\n",
              wall, static_cast<double>(frames) / wall);
  std::printf("  glove-sim     %6.1f %% of a CPU\n", simCpu * 100);
  std::printf("  glove-uinput  %6.1f %% of a CPU  (%.2f of glove-sim's)\n", uinputCpu * 100,
              simCpu > 0 ? uinputCpu / simCpu : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1)
    if (const auto status = cli::helpOrVersion(kProgram, argv[1])) return *status;
  if (argc < 3) return cli::usageError(kProgram, "give GLOVE_UINPUT and GLOVE_SIM");
  int samples = 3000;
  std::int64_t periodUs = 704;
  double seconds = 5;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--samples")
      samples = std::atoi(argv[i + 1]);
    else if (option == "--period-us")
      periodUs = std::atoll(argv[i + 1]);
    else if (option == "--seconds")
      seconds = std::atof(argv[i + 1]);
    else
      return cli::usageError(kProgram, "unknown option '" + cli::shown(option) + "'");
  }
  if (samples < 1 || periodUs < 1 || seconds <= 0) return cli::usageError(kProgram, "bad value");
  ::signal(SIGPIPE, SIG_IGN);
  latency(argv[1], samples, periodUs * 1000);
  cpu(argv[1], argv[2], seconds);
  return 0;
}
