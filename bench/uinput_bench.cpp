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
//     and glove-uinput's over glove-sim's, in the same run;
//   - the mouse's glide (--glide), on any machine: glove-uinput --mouse
//     --dry-run fed a known motion at the program's default rate and at a
//     sample every tick, each line's events stamped as they reach the bench;
//     the largest pointer step of a report, the reports a second and the real
//     gaps between two of them, against --no-glide fed the same lines at the
//     same times.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/process_cpu.h"
#include "cli/options.h"

namespace {

using bench::cpuSeconds;

constexpr cli::Program kProgram{
    "uinput_bench", "glove-uinput's latency to the kernel and its CPU at a sample every tick",
    "uinput_bench GLOVE_UINPUT GLOVE_SIM [--samples N] [--period-us P] [--seconds S]\n"
    "       uinput_bench --glide GLOVE_UINPUT [--seconds S]",
    "Needs /dev/uinput and evdev. Writes N sample lines (default 3000), one every\n"
    "P microseconds (default 704, a sample every tick of the program), and prints\n"
    "the latency of each to its event; then runs GLOVE_SIM | GLOVE_UINPUT with a\n"
    "sample every tick for S seconds (default 5) in the working directory, whose\n"
    "glove.ini must say MillisecsPerSample=1, and prints the CPU of each.\n"
    "\n"
    "--glide needs no device: it feeds GLOVE_UINPUT --mouse --dry-run and the same\n"
    "with --no-glide one motion of the hand for S seconds (default 10) at a sample\n"
    "every 70.4 ms and again at one every 704 us, and prints the pointer's steps and\n"
    "the time between its reports.\n"};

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

// The hand's known motion for --glide: X and Y each sweep -100 to 100 and
// back, X at 6 counts and Y at 4 counts per 70.4 ms, so that a sample at the
// program's default rate moves the pointer 24 and 16 units at gain 4 without
// the glide. Y starts a quarter of the way round, so the two never turn back
// together and the pointer never rests.
constexpr double kDefaultPeriodS = 0.0704;
constexpr double kCountsX = 6 / kDefaultPeriodS, kCountsY = 4 / kDefaultPeriodS;  // a second

int sweep(double counts) {
  const double u = std::fmod(counts, 400.0);
  return static_cast<int>(std::lround(u < 200 ? u - 100 : 300 - u));
}

std::string handAt(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%8d%8d%8d%8d%8d%8d\n", -1, 0, sweep(seconds * kCountsX),
                sweep(100 + seconds * kCountsY), 0, -1);
  return text;
}

// One glove-uinput of the glide's run: its pipes, and the reports it sent
// that moved the pointer, each stamped as it came.
struct Pointer {
  struct Report {
    std::int64_t at;
    int dx, dy;
  };
  const char* name;
  std::vector<std::string> argv;
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string partial{};
  int dx = 0, dy = 0;  // of the report under way
  std::vector<Report> reports{};

  void start() {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) fail("no pipes");
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid = spawn(argv, input[0], output[1], devnull);
    ::close(input[0]);
    ::close(output[1]);
    ::close(devnull);
    in = input[1];
    out = output[0];
  }

  // Takes what glove-uinput printed; false at its end. The dry run prints
  // "EV_REL REL_X 3" and ends a report with "EV_SYN SYN_REPORT 0" (its
  // description's lines have no value).
  bool take(std::int64_t now) {
    char buffer[4096];
    const ssize_t got = ::read(out, buffer, sizeof buffer);
    if (got <= 0) return got < 0 && errno == EINTR;
    partial.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
      const std::string line = partial.substr(0, end);
      char type[32], code[32];
      int value = 0;
      if (std::sscanf(line.c_str(), "%31s %31s %d", type, code, &value) != 3) continue;
      const std::string c = code;
      if (c == "REL_X") dx += value;
      if (c == "REL_Y") dy += value;
      if (c == "SYN_REPORT" && (dx != 0 || dy != 0)) {
        reports.push_back({now, dx, dy});
        dx = dy = 0;
      }
    }
    return true;
  }

  void finish() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    std::fflush(stdout);
    fail(argv[0] + " (" + name + ") " +
         (WIFEXITED(status) ? "ended with status " + std::to_string(WEXITSTATUS(status)) +
                                  (WEXITSTATUS(status) == 127 ? " (it could not be run)" : "")
                            : "was ended by signal " + std::to_string(WTERMSIG(status))));
  }
};

struct Figures {
  double reportsPerSecond;
  int stepP50, stepMax;  // the larger of |dx| and |dy| of a report, units
  double gapP50, gapP99, gapMax;  // ms between two reports
  long travelX, travelY;          // all of a run's |dx| and |dy|
};

Figures figuresOf(const Pointer& pointer, double seconds) {
  if (pointer.reports.size() < 2) fail(std::string(pointer.name) + ": the pointer hardly moved");
  std::vector<double> steps, gaps;
  Figures f{};
  for (std::size_t i = 0; i < pointer.reports.size(); ++i) {
    const Pointer::Report& r = pointer.reports[i];
    steps.push_back(std::max(std::abs(r.dx), std::abs(r.dy)));
    f.travelX += std::abs(r.dx);
    f.travelY += std::abs(r.dy);
    if (i > 0) gaps.push_back(static_cast<double>(r.at - pointer.reports[i - 1].at) / 1e6);
  }
  f.reportsPerSecond = static_cast<double>(pointer.reports.size()) / seconds;
  f.stepP50 = static_cast<int>(percentile(steps, 0.5));
  f.stepMax = static_cast<int>(percentile(steps, 1.0));
  f.gapP50 = percentile(gaps, 0.5);
  f.gapP99 = percentile(gaps, 0.99);
  f.gapMax = percentile(gaps, 1.0);
  return f;
}

// Feeds the motion at one sample every periodNs for seconds to glove-uinput
// with the glide and without it, the same line to both at the same time.
void glideAt(const std::string& uinput, std::int64_t periodNs, double seconds, const char* rate) {
  Pointer pointers[] = {
      {"glide", {uinput, "--mouse", "--dry-run"}},
      {"--no-glide", {uinput, "--mouse", "--dry-run", "--no-glide"}},
  };
  for (Pointer& p : pointers) p.start();
  const long samples = std::lround(seconds * 1e9 / static_cast<double>(periodNs));
  const std::int64_t start = nowNs() + 100'000'000;
  long sent = 0;
  int open = 2;
  while (open > 0) {
    const std::int64_t now = nowNs();
    if (sent < samples && now >= start + sent * periodNs) {
      const std::string line = handAt(static_cast<double>(sent * periodNs) / 1e9);
      for (Pointer& p : pointers)
        if (::write(p.in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
          fail(std::string(p.name) + ": write failed");
      if (++sent == samples)
        for (Pointer& p : pointers) ::close(p.in);
      continue;
    }
    pollfd fds[2] = {{pointers[0].out, POLLIN, 0}, {pointers[1].out, POLLIN, 0}};
    timespec wait{1, 0};
    if (sent < samples) {
      const std::int64_t left = std::max<std::int64_t>(0, start + sent * periodNs - now);
      wait = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    }
    if (::ppoll(fds, 2, &wait, nullptr) <= 0) continue;
    const std::int64_t came = nowNs();
    for (int i = 0; i < 2; ++i)
      if (fds[i].revents != 0 && fds[i].fd >= 0 && !pointers[i].take(came)) {
        pointers[i].finish();
        pointers[i].out = -1;
        --open;
      }
  }
  const double run = static_cast<double>(samples * periodNs) / 1e9;
  const Figures glided = figuresOf(pointers[0], run), jumped = figuresOf(pointers[1], run);
  std::printf("a sample every %s, %ld samples over %.1f s:\n", rate, samples, run);
  std::printf("              reports/s  step p50  step max  gap p50 ms  gap p99 ms  gap max ms  "
              "travel x, y\n");
  for (const auto& [name, f] : {std::pair{"glide", glided}, std::pair{"--no-glide", jumped}})
    std::printf("  %-10s  %9.1f  %8d  %8d  %10.2f  %10.2f  %10.2f  %6ld, %ld\n", name,
                f.reportsPerSecond, f.stepP50, f.stepMax, f.gapP50, f.gapP99, f.gapMax,
                f.travelX, f.travelY);
  std::printf("  glide over --no-glide: largest step %.2f, reports a second %.2f, largest gap "
              "%.2f\n",
              static_cast<double>(glided.stepMax) / jumped.stepMax,
              glided.reportsPerSecond / jumped.reportsPerSecond, glided.gapMax / jumped.gapMax);
}

void glide(const std::string& uinput, double seconds) {
  std::printf("the mouse's glide: glove-uinput --mouse --dry-run (gain 4, dead zone 2), the hand\n"
              "sweeping X at %.0f and Y at %.0f counts a second; a step is the larger of |dx| and\n"
              "|dy| of a report, in pointer units; a gap the time between two reports as they\n"
              "reached the bench\n",
              kCountsX, kCountsY);
  glideAt(uinput, 70'400'000, seconds, "70.4 ms (the program's default)");
  glideAt(uinput, 704'000, seconds, "704 us (every tick)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1)
    if (const auto status = cli::helpOrVersion(kProgram, argv[1])) return *status;
  if (argc > 1 && std::string_view(argv[1]) == "--glide") {
    double seconds = 10;
    if (argc < 3) return cli::usageError(kProgram, "--glide needs GLOVE_UINPUT");
    if (argc == 5 && std::string_view(argv[3]) == "--seconds")
      seconds = std::atof(argv[4]);
    else if (argc != 3)
      return cli::usageError(kProgram, "--glide takes GLOVE_UINPUT and --seconds S only");
    if (!(seconds > 0)) return cli::usageError(kProgram, "bad value");
    ::signal(SIGPIPE, SIG_IGN);
    glide(argv[2], seconds);
    return 0;
  }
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
