// What the real-time tick costs and how exactly it keeps time, as ratios against a
// bare POSIX-timer loop at the same period, measured in this one run:
//   - tick rate of the program's timer hook at count 840, in ppm of 1193182/840 Hz,
//     and the ticks lost against the kernel's schedule;
//   - tick lateness (time of each tick minus the latest deadline before it),
//     p50/p99/p99.9, machine against the bare loop;
//   - CPU per second of the machine halted between ticks (the hook alone), and of
//     the program itself (glove-sim) sampling the virtual glove and printing,
//     against the bare loop.
// The bare loop is the floor: a POSIX timer on CLOCK_MONOTONIC signalling this
// thread, taken with sigwaitinfo, one system call per tick.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "machine/console.h"
#include "machine/interval_timer.h"
#include "machine/machine.h"
#include "machine/pc.h"
#include "src/isr.h"
#include "support/child_process.h"
#include "support/exit_pc.h"
#include "support/realtime_pc.h"

namespace {

constexpr cli::Program kProgram{
    "tick_bench", "the real-time tick's rate, lateness and CPU, against a bare POSIX-timer loop",
    "tick_bench [--quick]",
    "Runs for about 50 s (--quick: about 12 s) and prints one table.\n"
    "  --quick   2 s instead of 10 s for the rate and lateness, and 3 rounds of\n"
    "            0.5 s instead of 8 rounds of 0.7 s for the CPU figures\n"};

constexpr std::uint32_t kCount = 840;
constexpr double kIdealHz = 1193182.0 / kCount;
const std::uint64_t kPeriodNs = machine::IntervalTimer::periodNs(kCount);

std::uint64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(t.tv_nsec);
}

std::uint64_t threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(t.tv_nsec);
}

// Time of each tick minus the latest deadline at or before it.
std::uint32_t lateness(std::uint64_t at, std::uint64_t firstDeadline) {
  if (at < firstDeadline) return 0;
  return static_cast<std::uint32_t>((at - firstDeadline) % kPeriodNs);
}

struct Percentiles {
  double p50 = 0, p99 = 0, p999 = 0, max = 0;  // microseconds
};

Percentiles percentiles(std::vector<std::uint32_t> ns) {
  Percentiles p;
  if (ns.empty()) return p;
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) {
    const auto i = static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1));
    return ns[i] / 1000.0;
  };
  p.p50 = at(0.5);
  p.p99 = at(0.99);
  p.p999 = at(0.999);
  p.max = ns.back() / 1000.0;
  return p;
}

struct Run {
  double seconds = 0;
  double cpuMsPerSecond = 0;
  std::vector<std::uint32_t> latenessNs;
};

// --- the floor ----------------------------------------------------------------

Run bareLoop(double seconds) {
  const int signo = SIGRTMIN + 3;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = signo;
  event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
  timer_t timer{};
  timer_create(CLOCK_MONOTONIC, &event, &timer);

  Run run;
  run.latenessNs.reserve(static_cast<std::size_t>(seconds * kIdealHz * 1.1) + 16);
  const std::uint64_t first = nowNs() + kPeriodNs;
  itimerspec spec{};
  spec.it_interval.tv_nsec = static_cast<long>(kPeriodNs);
  spec.it_value.tv_sec = static_cast<time_t>(first / 1'000'000'000ull);
  spec.it_value.tv_nsec = static_cast<long>(first % 1'000'000'000ull);
  const std::uint64_t cpu0 = threadCpuNs();
  timer_settime(timer, TIMER_ABSTIME, &spec, nullptr);
  const std::uint64_t end = first + static_cast<std::uint64_t>(seconds * 1e9);
  for (;;) {
    siginfo_t info{};
    if (sigwaitinfo(&set, &info) != signo) continue;
    const std::uint64_t t = nowNs();
    if (t >= end) break;
    run.latenessNs.push_back(lateness(t, first));
  }
  run.cpuMsPerSecond = static_cast<double>(threadCpuNs() - cpu0) / 1e6 / seconds;
  run.seconds = seconds;
  timer_delete(timer);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return run;
}

// --- the program's timer hook on the real-time machine ------------------------

// A console with no key ever waiting, whose key test is a real poll(2), as on a
// terminal: the read end of a pipe that nobody writes.
std::unique_ptr<machine::Console> silentConsole() {
  int fds[2];
  if (::pipe(fds) != 0) {
    std::perror("tick_bench: pipe");
    std::exit(1);
  }
  return std::make_unique<machine::TerminalConsole>(fds[0]);
}

// Programs channel 0 as the hook does and returns the schedule's first deadline:
// the count starts with its high byte.
std::uint64_t programCount(std::uint16_t count) {
  pc::outportb(0x43, 0x34);
  pc::outportb(0x40, static_cast<std::uint8_t>(count & 0xFF));
  const std::uint64_t first = nowNs() + kPeriodNs;
  pc::outportb(0x40, static_cast<std::uint8_t>(count >> 8));
  return first;
}

// Filled by the hook's routine, read after the run.
std::uint64_t* tickTimes = nullptr;
std::size_t tickCapacity = 0;
volatile std::size_t tickCount = 0;

void timestampTick() {
  const std::size_t n = tickCount;
  if (n < tickCapacity) tickTimes[n] = nowNs();
  tickCount = n + 1;
}

struct HookRun {
  Run run;
  std::uint64_t ticks = 0;
  std::uint64_t expected = 0;  // deadlines of the kernel's schedule up to the last tick
  double ppm = 0;              // ticks per second against 1193182 / 840 Hz
  std::uint32_t systemTicks = 0;
  std::uint64_t systemExpected = 0;
};

HookRun hookRun(double seconds) {
  std::vector<std::uint64_t> times(static_cast<std::size_t>(seconds * kIdealHz * 1.1) + 64);
  tickTimes = times.data();
  tickCapacity = times.size();
  tickCount = 0;

  HookRun h;
  {
    testpc::RealTimePc pc(silentConsole());
    segaISR hook(timestampTick);
    hook.run();
    // Programmed again, to know when the schedule starts.
    pc::disable();
    const std::uint64_t first = programCount(kCount);
    tickCount = 0;
    const std::uint32_t bios0 = pc.machine().biosTicks();
    pc::enable();
    const std::uint64_t cpu0 = threadCpuNs();
    const std::uint64_t end = first + static_cast<std::uint64_t>(seconds * 1e9);
    while (nowNs() < end) {  // waitForSample's loop, with no sample ever coming
      if (pc::kbhit()) break;
      pc::waitForInterrupt();
    }
    pc::disable();
    h.run.cpuMsPerSecond = static_cast<double>(threadCpuNs() - cpu0) / 1e6 / seconds;
    const std::size_t counted = tickCount;
    const std::size_t n = std::min(counted, tickCapacity);
    h.systemTicks = pc.machine().biosTicks() - bios0;
    pc::enable();
    h.ticks = n;
    h.systemExpected = n * 840ull / 65536ull;
    if (n > 1) {
      const std::uint64_t last = times[n - 1];
      h.expected = (last - first) / kPeriodNs + 1;
      // Ticks per second between the first and the last, whose lateness cancels.
      const double hz = static_cast<double>(n - 1) / (static_cast<double>(last - times[0]) / 1e9);
      h.ppm = (hz / kIdealHz - 1) * 1e6;
    }
    h.run.latenessNs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) h.run.latenessNs.push_back(lateness(times[i], first));
    h.run.seconds = seconds;
  }
  tickTimes = nullptr;
  tickCapacity = 0;
  return h;
}

struct SamplingRun {
  double cpuMsPerSecond = 0;
  std::uint64_t samples = 0;
};

// --- the program itself, sampling the virtual glove -------------------------

// glove-sim run as a child in a directory of its own, standard input a pipe with
// no key (until the one that ends it), standard output a pipe drained here, and
// the glove answering every poll (GLOVE_SIM_RATE=0). Its CPU comes from the
// kernel's run-time account of the process, in nanoseconds.
class ProgramRun {
 public:
  explicit ProgramRun(int millisecsPerSample) {
    std::string dir = (std::filesystem::temp_directory_path() / "tick_bench.XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) fail("mkdtemp");
    dir_ = dir;
    std::ofstream ini(dir_ + "/glove.ini");
    ini << "[Timings]\nD2BITS=1\nD2BITS.D=1\nD2BITS.N=1\nD2BYTES=1\nD2BYTES.D=1\nD2BYTES.N=1\n"
        << "D2SLOW=1\nD2SLOW.D=1\nD2SLOW.N=1\nMillisecsPerSample=" << millisecsPerSample << "\n";
    ini.close();
    support::Child child;
    child.program = GLOVE_SIM_PATH;
    child.dir = dir_;
    child.set = {{"GLOVE_SIM_RATE", "0"}};
    child.in = support::kPipe;
    child.err = support::kNull;
    process_ = std::make_unique<support::ChildProcess>(child);
    if (!process_->started()) fail("starting glove-sim");
    keys_ = process_->in();
    output_ = process_->out();
    // A key before the prompt would end the search for the glove.
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (text.find("key to begin") == std::string::npos &&
           (n = ::read(output_, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::fcntl(output_, F_SETFL, O_NONBLOCK);
    press();  // past the prompt: the samples begin
  }

  ~ProgramRun() {
    press();  // ends the display
    ::fcntl(output_, F_SETFL, 0);
    char buffer[4096];
    while (::read(output_, buffer, sizeof buffer) > 0) {
    }
    process_->closeInput();
    process_->wait();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);  // glove.ini, as the program wrote it back
  }

  // Lets it run, its output drained, and gives its CPU per second and its lines.
  SamplingRun measure(double seconds) {
    drainFor(0.3);  // start-up and the skipped ticks
    lines_ = 0;
    const std::uint64_t cpu0 = runTimeNs();
    const std::uint64_t t0 = nowNs();
    drainFor(seconds);
    const double wall = static_cast<double>(nowNs() - t0) / 1e9;
    return {static_cast<double>(runTimeNs() - cpu0) / 1e6 / wall, lines_};
  }

 private:
  [[noreturn]] static void fail(const char* what) {
    std::perror(what);
    std::exit(1);
  }

  void press() {
    if (::write(keys_, "x", 1) != 1) fail("glove-sim ended early; write");
  }

  void drainFor(double seconds) {
    const std::uint64_t end = nowNs() + static_cast<std::uint64_t>(seconds * 1e9);
    char buffer[1 << 16];
    while (nowNs() < end) {
      const timespec pause{0, 50'000'000};
      ::nanosleep(&pause, nullptr);
      ssize_t n;
      while ((n = ::read(output_, buffer, sizeof buffer)) > 0) {
        lines_ += static_cast<std::uint64_t>(std::count(buffer, buffer + n, '\n'));
      }
    }
  }

  std::uint64_t runTimeNs() const {
    std::ifstream stat("/proc/" + std::to_string(process_->pid()) + "/schedstat");
    std::uint64_t ns = 0;
    stat >> ns;
    return ns;
  }

  std::string dir_;
  std::unique_ptr<support::ChildProcess> process_;
  int keys_ = -1;
  int output_ = -1;
  std::uint64_t lines_ = 0;
};

SamplingRun programRun(int millisecsPerSample, double seconds) {
  ProgramRun run(millisecsPerSample);
  return run.measure(seconds);
}

void printLateness(const char* name, const Percentiles& p) {
  std::printf("  %-22s %8.1f %8.1f %8.1f %8.1f\n", name, p.p50, p.p99, p.p999, p.max);
}

struct Ratios {
  double median = 0, low = 0, high = 0;
};

Ratios ratios(std::vector<double> r) {
  std::sort(r.begin(), r.end());
  return {r[r.size() / 2], r.front(), r.back()};
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a glove-sim that ended is reported, not a silent death
  // The PC the timer hook's exit handler reaches, once each run's own PC has gone.
  testpc::leaveWithExitPc();
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (auto status = cli::helpOrVersion(kProgram, arg)) return *status;
    if (arg == "--quick") {
      quick = true;
      continue;
    }
    return cli::usageError(kProgram, "unknown argument " + cli::shown(arg));
  }
  const double rateSeconds = quick ? 2 : 10;
  const int rounds = quick ? 3 : 8;
  const double cpuSeconds = quick ? 0.5 : 0.7;

  // One CPU for every run, so that no figure is another CPU's.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);

  const Run bare = bareLoop(rateSeconds);
  const HookRun hook = hookRun(rateSeconds);

  // CPU: each figure against the mean of two bare runs around it in its round, so
  // that the load of the rest of the machine, which changes, cancels out.
  std::vector<double> floors, idle, sparse, dense;
  std::uint64_t sparseSamples = 0, denseSamples = 0;
  for (int round = 0; round < rounds; ++round) {
    const double before = bareLoop(cpuSeconds).cpuMsPerSecond;
    const double i = hookRun(cpuSeconds).run.cpuMsPerSecond;
    const SamplingRun s = programRun(100, cpuSeconds);
    const SamplingRun d = programRun(1, cpuSeconds);
    const double after = bareLoop(cpuSeconds).cpuMsPerSecond;
    const double floor = (before + after) / 2;
    floors.push_back(floor);
    idle.push_back(i / floor);
    sparse.push_back(s.cpuMsPerSecond / floor);
    dense.push_back(d.cpuMsPerSecond / floor);
    sparseSamples += s.samples;
    denseSamples += d.samples;
  }

  std::printf("tick rate over %.0f s at count %u (%.4f Hz), the program's timer hook:\n",
              rateSeconds, kCount, kIdealHz);
  std::printf("  %llu ticks, %llu deadlines in the kernel's schedule: %lld lost\n",
              static_cast<unsigned long long>(hook.ticks),
              static_cast<unsigned long long>(hook.expected),
              static_cast<long long>(hook.expected) - static_cast<long long>(hook.ticks));
  std::printf("  rate %+.1f ppm; system ticks %u, %llu expected from the ticks\n", hook.ppm,
              hook.systemTicks, static_cast<unsigned long long>(hook.systemExpected));
  std::printf("\ntick lateness, microseconds  %8s %8s %8s %8s\n", "p50", "p99", "p99.9", "max");
  const Percentiles pb = percentiles(bare.latenessNs);
  const Percentiles pm = percentiles(hook.run.latenessNs);
  printLateness("bare POSIX timer", pb);
  printLateness("machine", pm);
  std::printf("  %-22s %8.2f %8.2f %8.2f\n", "ratio", pm.p50 / pb.p50, pm.p99 / pb.p99,
              pm.p999 / pb.p999);
  std::printf("\nCPU against the bare loop, %d rounds of %.1f s: median (lowest .. highest)\n",
              rounds, cpuSeconds);
  const Ratios f = ratios(floors);
  std::printf("  %-34s %5.2f ms/s (%.2f .. %.2f)\n", "bare loop at 1420 Hz", f.median, f.low,
              f.high);
  auto line = [](const char* name, const std::vector<double>& r, const char* note) {
    const Ratios q = ratios(r);
    std::printf("  %-34s %5.2f      (%.2f .. %.2f)%s\n", name, q.median, q.low, q.high, note);
  };
  line("machine halted, hook only", idle, "");
  const std::string sparseNote = "  " + std::to_string(sparseSamples) + " samples";
  const std::string denseNote = "  " + std::to_string(denseSamples) + " samples";
  line("sampling, MillisecsPerSample=100", sparse, sparseNote.c_str());
  line("sampling, MillisecsPerSample=1", dense, denseNote.c_str());
  return 0;
}
