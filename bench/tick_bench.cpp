// What the real-time tick costs and how exactly it keeps time, as ratios against
// references that do the same work, measured in this one run on one CPU:
//   - tick rate of the program's timer hook at count 840, in ppm of 1193182/840 Hz,
//     and the ticks lost against the kernel's schedule;
//   - tick lateness (time of each tick minus its deadline), p50/p99/p99.9, machine
//     against a bare POSIX-timer loop and, round by round, against cyclictest with
//     a timer slack of 1 ns; the ticks that came on time apart from those of
//     expiries the host merged, which the machine took late;
//   - CPU per second of the machine halted between ticks (the hook alone), and of
//     the program itself (glove-sim) sampling the virtual glove and printing,
//     against the bare loop, and against a process that wakes at the same period
//     and writes the same 49-byte line as often to the same kind of output (a
//     pipe, and a pseudo-terminal).
// The bare loop is the floor of a wake-up: a POSIX timer on CLOCK_MONOTONIC
// signalling this thread, taken with sigwaitinfo, one system call per tick.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "machine/catch_up.h"
#include "machine/console.h"
#include "machine/interval_timer.h"
#include "machine/machine.h"
#include "machine/pc.h"
#include "src/isr.h"
#include "support/child_process.h"
#include "support/exit_pc.h"
#include "support/program_glove.h"
#include "support/realtime_pc.h"

namespace {

constexpr cli::Program kProgram{
    "tick_bench", "the real-time tick's rate, lateness and CPU, against a bare POSIX-timer loop",
    "tick_bench [--quick] [--glove-sim=PATH] [--sliced=MS] [--steps]",
    "Runs for about 4 minutes (--quick: about a minute) and prints one table.\n"
    "  --quick           2 s instead of 10 s for the rate, 3 rounds of 1 s instead\n"
    "                    of 5 of 2 s for the lateness against cyclictest, and 3\n"
    "                    rounds of 0.5 s instead of 8 of 0.7 s for the CPU figures\n"
    "  --sliced=MS       the sliced host's slice (default: glove-sim's own)\n"
    "  --glove-sim=PATH  the glove-sim measured (default: the one built beside\n"
    "                    this bench), so that one bench measures two builds\n"
    "  --steps           instead: glove-sim's steps from a tick's wake-up to its\n"
    "                    next wait, in place (wake_to_wait preloaded), at a sample\n"
    "                    every tick and at the default, 5 rounds of 2 s each\n"};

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

// A POSIX timer on CLOCK_MONOTONIC that signals this thread alone, its signal
// blocked so that sigwaitinfo takes each expiry: first a period from now, then
// every period, each deadline the previous one plus the period.
struct PeriodicTimer {
  bool started = false;
  int signo = 0;
  sigset_t set{};
  timer_t timer{};
  std::uint64_t first = 0;  // the first deadline, ns of CLOCK_MONOTONIC
};

PeriodicTimer startPeriodicTimer() {
  PeriodicTimer periodic;
  periodic.signo = SIGRTMIN + 3;
  sigemptyset(&periodic.set);
  sigaddset(&periodic.set, periodic.signo);
  pthread_sigmask(SIG_BLOCK, &periodic.set, nullptr);
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = periodic.signo;
  event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
  if (timer_create(CLOCK_MONOTONIC, &event, &periodic.timer) != 0) return periodic;
  periodic.first = nowNs() + kPeriodNs;
  itimerspec spec{};
  spec.it_interval.tv_nsec = static_cast<long>(kPeriodNs);
  spec.it_value.tv_sec = static_cast<time_t>(periodic.first / 1'000'000'000ull);
  spec.it_value.tv_nsec = static_cast<long>(periodic.first % 1'000'000'000ull);
  periodic.started = timer_settime(periodic.timer, TIMER_ABSTIME, &spec, nullptr) == 0;
  return periodic;
}

Run bareLoop(double seconds) {
  Run run;
  run.latenessNs.reserve(static_cast<std::size_t>(seconds * kIdealHz * 1.1) + 16);
  const std::uint64_t cpu0 = threadCpuNs();
  const PeriodicTimer periodic = startPeriodicTimer();
  if (!periodic.started) return run;
  const int signo = periodic.signo;
  const sigset_t set = periodic.set;
  const timer_t timer = periodic.timer;
  const std::uint64_t first = periodic.first;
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

// A console with no key ever waiting, tested as the program's console is on a
// terminal: the read end of a pipe that nobody writes, watched.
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

// The ticks that came on time, and apart those of expiries the host merged,
// which the machine owes and takes late. Tick i is the one of deadline i, since
// the machine takes every expiry; a tick later than the catch-up bound follows
// ticks dropped (catch_up.h), and the count starts again from its deadline. A
// tick came on time when its expiry was its own signal's and the next one had
// not come yet: it is less than a period late, and its deadline is after the
// tick before it was taken (else its expiry came while that one's signal was
// still pending, and was merged into it). cyclictest, the reference, skips the
// deadlines it slept through instead of taking them late.
struct Split {
  std::vector<std::uint32_t> onTimeNs;
  std::vector<std::uint32_t> lateNs;
};

Split splitByDeadline(const std::uint64_t* times, std::size_t n, std::uint64_t first) {
  Split split;
  std::uint64_t k = 0;
  for (std::size_t i = 0; i < n; ++i, ++k) {
    const std::uint64_t t = times[i];
    std::uint64_t deadline = first + k * kPeriodNs;
    if (t >= deadline + machine::kCatchUpNs) {
      k = (t - first) / kPeriodNs;
      deadline = first + k * kPeriodNs;
    }
    const std::uint64_t late = t > deadline ? t - deadline : 0;
    const bool merged = i > 0 && times[i - 1] >= deadline;
    if (late < kPeriodNs && !merged) {
      split.onTimeNs.push_back(static_cast<std::uint32_t>(late));
    } else {
      split.lateNs.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(late, UINT32_MAX)));
    }
  }
  return split;
}

struct HookRun {
  Run run;
  std::uint64_t ticks = 0;
  std::uint64_t expected = 0;  // deadlines of the kernel's schedule up to the last tick
  double ppm = 0;              // ticks per second against 1193182 / 840 Hz
  std::uint32_t systemTicks = 0;
  std::uint64_t systemExpected = 0;
  Split split;               // each tick against its own deadline
  std::uint64_t merged = 0;  // expiries the host merged, as the machine counted them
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
    h.split = splitByDeadline(times.data(), n, first);
    h.merged = pc.host().tickCounts().merged;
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

// --- children on an output: the program, and the references -----------------

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Where a child's standard output goes: a pipe, or a pseudo-terminal as the
// program writes to in a terminal (its line discipline and all). The read end
// stays here and is drained.
enum class OutputKind { kPipe, kTerminal };

const char* outputName(OutputKind kind) {
  return kind == OutputKind::kPipe ? "pipe" : "terminal";
}

struct Output {
  int read = -1;
  int write = -1;
};

Output openOutput(OutputKind kind) {
  Output o;
  if (kind == OutputKind::kPipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
    return {fds[0], fds[1]};
  }
  o.read = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (o.read < 0 || ::grantpt(o.read) != 0 || ::unlockpt(o.read) != 0) fail("posix_openpt");
  o.write = ::open(::ptsname(o.read), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (o.write < 0) fail("open the terminal's other end");
  return o;
}

// A child whose standard output is drained here, and whose CPU comes from the
// kernel's run-time account of the process, in nanoseconds: the same account
// for the program and for the references.
class MeasuredChild {
 public:
  MeasuredChild(const MeasuredChild&) = delete;
  MeasuredChild& operator=(const MeasuredChild&) = delete;

  // Lets it run, its output drained, and gives its CPU per second and its lines.
  SamplingRun measure(double seconds) {
    drainFor(0.3);  // start-up: caches, and a reference's first expiries
    lines_ = 0;
    const std::uint64_t cpu0 = runTimeNs();
    const std::uint64_t t0 = nowNs();
    drainFor(seconds);
    const double wall = static_cast<double>(nowNs() - t0) / 1e9;
    return {static_cast<double>(runTimeNs() - cpu0) / 1e6 / wall, lines_};
  }

 protected:
  explicit MeasuredChild(OutputKind kind) : output_(openOutput(kind)) {}
  ~MeasuredChild() {
    if (output_.read >= 0) ::close(output_.read);
    if (output_.write >= 0) ::close(output_.write);
  }

  // In the child: standard output to the output, standard error to /dev/null.
  void redirect() {
    ::dup2(output_.write, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(output_.read);
  }
  // In the parent, once the child runs.
  void started(pid_t pid) {
    pid_ = pid;
    ::close(output_.write);
    output_.write = -1;
    ::fcntl(output_.read, F_SETFL, O_NONBLOCK);
  }
  void drainFor(double seconds) {
    const std::uint64_t end = nowNs() + static_cast<std::uint64_t>(seconds * 1e9);
    char buffer[1 << 16];
    while (nowNs() < end) {
      // Often enough that a terminal's 4 KiB never fills at a line a tick.
      const timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
      ssize_t n;
      while ((n = ::read(output_.read, buffer, sizeof buffer)) > 0) {
        lines_ += static_cast<std::uint64_t>(std::count(buffer, buffer + n, '\n'));
      }
    }
  }
  std::uint64_t runTimeNs() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/schedstat");
    std::uint64_t ns = 0;
    stat >> ns;
    return ns;
  }
  int outputRead() const { return output_.read; }
  int outputWrite() const { return output_.write; }

  pid_t pid_ = -1;

 private:
  Output output_;
  std::uint64_t lines_ = 0;
};

// glove-sim run as a child in a directory of its own, standard input a pipe with
// no key (until the one that ends it), standard output drained here, and the
// glove answering every poll (GLOVE_SIM_RATE=0).
class ProgramRun final : public MeasuredChild {
 public:
  // host: GLOVE_SIM_HOST (null: glove-sim's default, or what an older build has).
  ProgramRun(int millisecsPerSample, OutputKind kind, const char* host = "realtime")
      : MeasuredChild(kind) {
    std::string dir = (std::filesystem::temp_directory_path() / "tick_bench.XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) fail("mkdtemp");
    dir_ = dir;
    std::ofstream ini(dir_ + "/glove.ini");
    ini << testpc::fastTimings(millisecsPerSample);
    ini.close();
    support::Child child;
    child.program = program_;
    child.dir = dir_;
    child.set = {{"GLOVE_SIM_RATE", "0"}};
    if (host) child.set["GLOVE_SIM_HOST"] = host;
    for (const auto& [name, value] : extraEnvironment_) child.set[name] = value;
    child.in = support::kPipe;
    child.out = outputWrite();
    child.err = support::kNull;
    process_ = std::make_unique<support::ChildProcess>(child);
    if (!process_->started()) fail("starting glove-sim");
    keys_ = process_->in();
    started(process_->pid());
    // A key before the prompt would end the search for the glove.
    ::fcntl(outputRead(), F_SETFL, 0);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (text.find("key to begin") == std::string::npos &&
           (n = ::read(outputRead(), buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    press();  // past the prompt
    // The display begins once the program has written glove.ini back, flushed to
    // the disk, which a loaded disk may hold up for most of a second or more: the
    // measure starts from the first sample line, not from the key. The prompt's
    // line ends, a blank line, then that sample.
    const std::uint64_t keyAt = nowNs();
    std::string shown = text.substr(text.find("key to begin"));
    while (std::count(shown.begin(), shown.end(), '\n') < 3) {
      const auto waited = std::chrono::nanoseconds(nowNs() - keyAt);
      if (waited > kLongestStart) {
        std::fprintf(stderr,
                     "tick_bench: glove-sim (MillisecsPerSample=%d, to a %s) showed no sample in "
                     "%lld s after its start key; what it wrote after the prompt: %s\n",
                     millisecsPerSample, outputName(kind),
                     static_cast<long long>(kLongestStart.count()), shown.c_str());
        std::exit(1);
      }
      if (!support::readSome(outputRead(), shown, 100)) fail("glove-sim ended before its display");
    }
    longestStartNs_ = std::max(longestStartNs_, nowNs() - keyAt);
    ::fcntl(outputRead(), F_SETFL, O_NONBLOCK);
  }

  // From a start key to the first sample line, the longest of this run.
  static std::uint64_t longestStartNs() { return longestStartNs_; }
  static void useProgram(std::string program) {
    program_ = std::move(program);
    realTimeHost_ = nullptr;  // another build: its own host (an older one knows no other)
  }
  static const std::string& program() { return program_; }
  static const char* realTimeHost() { return realTimeHost_; }
  // Set in every glove-sim run from now on.
  static void setEnvironment(std::map<std::string, std::string> set) {
    extraEnvironment_ = std::move(set);
  }

  ~ProgramRun() {
    press();  // ends the display
    // Its output to the end: a pipe's end, or a read error once the program's exit
    // closed a terminal's other end.
    process_->waitFor(std::chrono::seconds(5), [&](int ms) {
      char buffer[4096];
      while (::read(outputRead(), buffer, sizeof buffer) > 0) {
      }
      const timespec pause{0, static_cast<long>(std::min(ms, 50)) * 1'000'000};
      ::nanosleep(&pause, nullptr);
    });
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);  // glove.ini, as the program wrote it back
  }

 private:
  void press() {
    if (::write(keys_, "x", 1) != 1) fail("glove-sim ended early; write");
  }

  static constexpr std::chrono::seconds kLongestStart{20};

  std::string dir_;
  std::unique_ptr<support::ChildProcess> process_;
  int keys_ = -1;
  static inline std::uint64_t longestStartNs_ = 0;
  static inline std::string program_ = GLOVE_SIM_PATH;
  static inline const char* realTimeHost_ = "realtime";
  static inline std::map<std::string, std::string> extraEnvironment_;
};

// The reference for the program's CPU: a child that wakes at the tick's period,
// as the bare loop does, and writes one 49-byte line, the program's sample line,
// every linePeriod wake-ups (0: never) with one write(2), as the program's
// std::endl does, to the same kind of output.
class ReferenceRun final : public MeasuredChild {
 public:
  ReferenceRun(std::uint32_t linePeriod, OutputKind kind) : MeasuredChild(kind) {
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
      redirect();
      wakeAndWrite(linePeriod);
    }
    started(pid);
  }
  ~ReferenceRun() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  [[noreturn]] static void wakeAndWrite(std::uint32_t linePeriod) {
    static constexpr char kLine[] = "       0     128      -3      17     112     255\n";
    static_assert(sizeof kLine - 1 == 49);
    const PeriodicTimer periodic = startPeriodicTimer();
    if (!periodic.started) ::_exit(1);
    const int signo = periodic.signo;
    const sigset_t set = periodic.set;
    // A line for each expiry, merged ones too, as the program takes each as a tick.
    for (std::uint32_t tick = 0;;) {
      siginfo_t info{};
      if (sigwaitinfo(&set, &info) != signo) continue;
      for (int i = 0; i <= std::max(info.si_overrun, 0); ++i) {
        if (linePeriod != 0 && ++tick % linePeriod == 0) {
          if (::write(1, kLine, sizeof kLine - 1) < 0) ::_exit(1);
        }
      }
    }
  }
};

// --- cyclictest, the lateness reference ---------------------------------------

struct Cyclic {
  bool found = false;
  std::vector<std::uint32_t> latenessNs;
};

// cyclictest on this CPU at the tick's period, one loop a tick for seconds, with
// a timer slack of 1 ns (the kernel's default of 50 us would delay every wake-up
// of clock_nanosleep, while a POSIX timer's expiry has none), the power
// management left alone (--default-system: no write to /dev/cpu_dma_latency,
// which would favour it), and the policy given.
Cyclic cyclictest(double seconds, int cpu, int fifoPriority, bool posixTimer = false) {
  Cyclic c;
  support::Child child;
  child.program = "cyclictest";
  child.arguments = {"-N",
                     "-v",
                     "-i",
                     std::to_string(kPeriodNs / 1000),
                     "-l",
                     std::to_string(static_cast<long>(seconds * kIdealHz)),
                     "-a",
                     std::to_string(cpu),
                     "--default-system"};
  if (posixTimer) child.arguments.push_back("-x");  // a POSIX timer and sigwait, as the machine
  if (fifoPriority > 0) {
    child.arguments.insert(child.arguments.end(),
                           {"--policy=fifo", "-p", std::to_string(fifoPriority)});
  } else {
    child.arguments.push_back("--policy=other");
  }
  child.err = support::kNull;
  // A process's slack goes back to its default whenever its policy is set (as
  // cyclictest does), and the default of a child is its parent's slack when it
  // was forked: so it is this process's for the fork.
  ::prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
  support::ChildProcess process(child);
  ::prctl(PR_SET_TIMERSLACK, 0, 0, 0, 0);  // back to this process's default
  if (!process.started()) return c;
  std::string text;
  while (support::readSome(process.out(), text, 1000)) {
  }
  const int status = process.wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return c;
  c.found = true;
  // Verbose lines: "thread: loop: latency", the latency in ns with -N.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    unsigned thread = 0;
    unsigned long loop = 0, ns = 0;
    char tail = 0;
    const std::string line = text.substr(at, end - at);
    if (std::sscanf(line.c_str(), " %u: %lu: %lu%c", &thread, &loop, &ns, &tail) == 3) {
      c.latenessNs.push_back(static_cast<std::uint32_t>(std::min<unsigned long>(ns, UINT32_MAX)));
    }
    at = end + 1;
  }
  return c;
}

// The hook's lateness run in a fresh process, as cyclictest runs in one: the
// scheduler then places both alike, whatever this process ran before. The
// child sends the on-time and late lateness and the merged count back.
struct ChildHook {
  Split split;
  std::uint64_t merged = 0;
};

ChildHook hookRunInChild(double seconds, int fifoPriority) {
  int fds[2];
  if (::pipe(fds) != 0) fail("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::close(fds[0]);
    if (fifoPriority > 0) {
      sched_param param{};
      param.sched_priority = fifoPriority;
      if (sched_setscheduler(0, SCHED_FIFO, &param) != 0) ::_exit(3);
    }
    const HookRun h = hookRun(seconds);
    const auto send = [&](const void* data, std::size_t size) {
      const char* p = static_cast<const char*>(data);
      while (size > 0) {
        const ssize_t n = ::write(fds[1], p, size);
        if (n <= 0) ::_exit(1);
        p += n;
        size -= static_cast<std::size_t>(n);
      }
    };
    for (const std::vector<std::uint32_t>* v : {&h.split.onTimeNs, &h.split.lateNs}) {
      const std::uint64_t n = v->size();
      send(&n, sizeof n);
      send(v->data(), n * sizeof(std::uint32_t));
    }
    send(&h.merged, sizeof h.merged);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string bytes;
  char buffer[1 << 16];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildHook c;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return c;
  std::size_t at = 0;
  const auto take = [&](void* into, std::size_t size) {
    if (at + size > bytes.size()) return false;
    std::memcpy(into, bytes.data() + at, size);
    at += size;
    return true;
  };
  for (std::vector<std::uint32_t>* v : {&c.split.onTimeNs, &c.split.lateNs}) {
    std::uint64_t count = 0;
    if (!take(&count, sizeof count)) return {};
    v->resize(count);
    if (!take(v->data(), count * sizeof(std::uint32_t))) return {};
  }
  take(&c.merged, sizeof c.merged);
  return c;
}

// The on-time part of a run of lateness: within a period of the deadline.
std::vector<std::uint32_t> onTime(const std::vector<std::uint32_t>& ns) {
  std::vector<std::uint32_t> kept;
  for (const std::uint32_t v : ns)
    if (v < kPeriodNs) kept.push_back(v);
  return kept;
}

// Under SCHED_FIFO at priority for the scope, when the system allows it.
class Fifo {
 public:
  explicit Fifo(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    on_ = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
  }
  ~Fifo() {
    if (!on_) return;
    sched_param param{};
    sched_setscheduler(0, SCHED_OTHER, &param);
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  bool on() const { return on_; }

 private:
  bool on_ = false;
};

void printLateness(const char* name, const Percentiles& p) {
  std::printf("  %-30s %8.1f %8.1f %8.1f %8.1f\n", name, p.p50, p.p99, p.p999, p.max);
}

struct Ratios {
  double median = 0, low = 0, high = 0;
};

Ratios ratios(std::vector<double> r) {
  if (r.empty()) return {};
  std::sort(r.begin(), r.end());
  return {r[r.size() / 2], r.front(), r.back()};
}

void printRatios(const char* name, const std::vector<double>& r, const std::string& note) {
  const Ratios q = ratios(r);
  std::printf("  %-44s %5.2f      (%.2f .. %.2f)%s\n", name, q.median, q.low, q.high, note.c_str());
}

std::vector<std::uint32_t> joined(const std::vector<std::vector<std::uint32_t>>& parts) {
  std::vector<std::uint32_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace

// glove-sim on the virtual host, unpaced, at the default display: keys at 0.5 s
// and at the end of the span scripted, its output to /dev/null; the span over
// the wall time from start to exit, round by round.
struct VirtualSpeed {
  double virtualSeconds = 0;
  double medianWallSeconds = 0;
  std::vector<double> speeds;
  std::uint64_t lines = 0;
};

VirtualSpeed virtualSpeed(double span, int rounds) {
  VirtualSpeed v;
  v.virtualSeconds = span;
  std::string dir = (std::filesystem::temp_directory_path() / "tick_bench.XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) fail("mkdtemp");
  std::vector<double> walls;
  for (int round = 0; round < rounds; ++round) {
    {
      std::ofstream ini(dir + "/glove.ini");
      ini << testpc::fastTimings(100);
    }
    support::Child child;
    child.program = ProgramRun::program();
    child.dir = dir;
    char keys[64];
    std::snprintf(keys, sizeof keys, "0.5,%.1f", span + 0.5);
    child.set = {{"GLOVE_SIM_HOST", "virtual:fast"}, {"GLOVE_SIM_KEYS", keys}};
    child.in = support::kNull;
    child.err = support::kNull;
    const std::uint64_t t0 = nowNs();
    support::ChildProcess process(child);
    if (!process.started()) fail("starting glove-sim");
    std::string text;
    while (support::readSome(process.out(), text, 1000)) {
      v.lines += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
      text.clear();
    }
    const int status = process.wait();
    const double wall = static_cast<double>(nowNs() - t0) / 1e9;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("glove-sim on the virtual host");
    walls.push_back(wall);
    v.speeds.push_back(span / wall);
  }
  std::sort(walls.begin(), walls.end());
  v.medianWallSeconds = walls[walls.size() / 2];
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return v;
}

// glove-sim's steps from a tick's wake-up to its next wait, timed in place by
// wake_to_wait preloaded into it (bench/wake_to_wait.cpp), in runs like those of
// the CPU figures: to a pipe drained here, on this CPU. Each round a run at a
// sample every tick and one at the default; the preload's lines as they come.
int steps(int rounds, double seconds) {
  const std::string report =
      (std::filesystem::temp_directory_path() / ("tick_bench.steps." + std::to_string(::getpid())))
          .string();
  ProgramRun::setEnvironment({{"LD_PRELOAD", WAKE_TO_WAIT_PATH}, {"WAKE_TO_WAIT_OUT", report}});
  std::printf("glove-sim's steps from a tick's wake-up to its next wait, to a pipe, in place\n");
  for (int round = 0; round < rounds; ++round) {
    for (const int millisecsPerSample : {1, 100}) {
      std::filesystem::remove(report);
      { ProgramRun(millisecsPerSample, OutputKind::kPipe).measure(seconds); }
      std::ifstream in(report);
      std::string line;
      while (std::getline(in, line)) {
        std::printf("  MillisecsPerSample=%-3d %s\n", millisecsPerSample, line.c_str());
      }
    }
  }
  std::filesystem::remove(report);
  return 0;
}

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a glove-sim that ended is reported, not a silent death
  // The PC the timer hook's exit handler reaches, once each run's own PC has gone.
  testpc::leaveWithExitPc();
  bool quick = false;
  bool stepsOnly = false;
  std::string sliced = "sliced";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (auto status = cli::helpOrVersion(kProgram, arg)) return *status;
    constexpr std::string_view kGloveSim = "--glove-sim=";
    if (arg == "--quick") {
      quick = true;
    } else if (arg.starts_with("--sliced=") && arg.size() > 9) {
      sliced = "sliced:" + std::string(arg.substr(9));
    } else if (arg == "--steps") {
      stepsOnly = true;
    } else if (arg.starts_with(kGloveSim) && arg.size() > kGloveSim.size()) {
      const std::string path(arg.substr(kGloveSim.size()));
      if (::access(path.c_str(), X_OK) != 0)
        return cli::usageError(kProgram, "no executable at " + cli::shown(path));
      ProgramRun::useProgram(path);
    } else {
      return cli::usageError(kProgram, "unknown argument " + cli::shown(arg));
    }
  }
  const double rateSeconds = quick ? 2 : 10;
  const int latenessRounds = quick ? 3 : 5;
  const double latenessSeconds = quick ? 1 : 2;
  const int rounds = quick ? 3 : 8;
  const double cpuSeconds = quick ? 0.5 : 0.7;
  // At the program's default of MillisecsPerSample=100, a line every 100 ticks:
  // the program counts the setting in ticks.
  constexpr std::uint32_t defaultLinePeriod = 100;

  // One CPU for every run, so that no figure is another CPU's.
  const int cpu = sched_getcpu();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof one, &one);
  if (stepsOnly) return steps(quick ? 2 : 5, 2.0);

  const Run bare = bareLoop(rateSeconds);
  const HookRun hook = hookRun(rateSeconds);

  // Lateness, machine and cyclictest one after the other in each round, each in
  // a fresh process, so that both see the same load; the ratio of each round's
  // p99 of on-time ticks.
  std::vector<std::vector<std::uint32_t>> hookOnTime, hookLate, cyclicAll, cyclicPosix;
  std::vector<double> p99Ratios, posixRatios, fifoRatios;
  std::uint64_t hookMerged = 0;
  bool cyclicFound = true;
  std::vector<std::vector<std::uint32_t>> fifoHook, fifoCyclic;
  bool fifoAllowed = false;
  {
    const Fifo probe(10);
    fifoAllowed = probe.on();
  }
  for (int round = 0; round < latenessRounds && cyclicFound; ++round) {
    const ChildHook h = hookRunInChild(latenessSeconds, 0);
    const Cyclic c = cyclictest(latenessSeconds, cpu, 0);
    cyclicFound = c.found;
    if (!cyclicFound) break;
    const Cyclic x = cyclictest(latenessSeconds, cpu, 0, true);
    hookOnTime.push_back(h.split.onTimeNs);
    hookLate.push_back(h.split.lateNs);
    hookMerged += h.merged;
    cyclicAll.push_back(c.latenessNs);
    cyclicPosix.push_back(x.latenessNs);
    const double hookP99 = percentiles(h.split.onTimeNs).p99;
    const double cyclicP99 = percentiles(onTime(c.latenessNs)).p99;
    const double posixP99 = percentiles(onTime(x.latenessNs)).p99;
    if (hookP99 > 0 && cyclicP99 > 0) p99Ratios.push_back(hookP99 / cyclicP99);
    if (hookP99 > 0 && posixP99 > 0) posixRatios.push_back(hookP99 / posixP99);
    // What a real-time policy buys, where this process may have one.
    if (!fifoAllowed) continue;
    const ChildHook hf = hookRunInChild(latenessSeconds, 10);
    const Cyclic cf = cyclictest(latenessSeconds, cpu, 10);
    fifoHook.push_back(hf.split.onTimeNs);
    fifoCyclic.push_back(cf.latenessNs);
    const double fifoHookP99 = percentiles(hf.split.onTimeNs).p99;
    const double fifoCyclicP99 = percentiles(onTime(cf.latenessNs)).p99;
    if (fifoHookP99 > 0 && fifoCyclicP99 > 0) fifoRatios.push_back(fifoHookP99 / fifoCyclicP99);
  }

  // CPU: each figure against references run in its round, so that the load of
  // the rest of the machine, which changes, cancels out: the in-process bare loop
  // (the mean of one before and one after), and children on the same kind of
  // output that wake at the same period and write what the program writes.
  std::vector<double> floors, idle;
  // Each host's figures on each output, against the references of its round.
  constexpr int kHosts = 2;
  const char* const hosts[kHosts] = {ProgramRun::realTimeHost(), sliced.c_str()};
  struct OnOutput {
    std::vector<double> dense[kHosts], sparse[kHosts], sparseBare[kHosts];
    std::uint64_t denseLines[kHosts] = {}, sparseLines[kHosts] = {}, denseReferenceLines = 0,
                  sparseReferenceLines = 0;
  };
  OnOutput outputs[2];
  const OutputKind kinds[2] = {OutputKind::kPipe, OutputKind::kTerminal};
  for (int round = 0; round < rounds; ++round) {
    const double before = bareLoop(cpuSeconds).cpuMsPerSecond;
    const double i = hookRun(cpuSeconds).run.cpuMsPerSecond;
    const double after = bareLoop(cpuSeconds).cpuMsPerSecond;
    const double floor = (before + after) / 2;
    floors.push_back(floor);
    idle.push_back(i / floor);
    for (int k = 0; k < 2; ++k) {
      const auto measured = [&](auto&& run) { return run.measure(cpuSeconds); };
      // The program runs between two runs of each of its references, set against
      // their mean: a load that rises or falls over the round cancels, whichever
      // run comes first.
      const auto mean = [](const SamplingRun& a, const SamplingRun& b) {
        return (a.cpuMsPerSecond + b.cpuMsPerSecond) / 2;
      };
      OnOutput& o = outputs[k];
      const SamplingRun writeEvery = measured(ReferenceRun(1, kinds[k]));
      SamplingRun every[kHosts];
      for (int h = 0; h < kHosts; ++h) every[h] = measured(ProgramRun(1, kinds[k], hosts[h]));
      const SamplingRun writeEveryAfter = measured(ReferenceRun(1, kinds[k]));
      const SamplingRun wake = measured(ReferenceRun(0, kinds[k]));
      const SamplingRun writeDefault = measured(ReferenceRun(defaultLinePeriod, kinds[k]));
      SamplingRun sparse[kHosts];
      for (int h = 0; h < kHosts; ++h) sparse[h] = measured(ProgramRun(100, kinds[k], hosts[h]));
      const SamplingRun writeDefaultAfter = measured(ReferenceRun(defaultLinePeriod, kinds[k]));
      const SamplingRun wakeAfter = measured(ReferenceRun(0, kinds[k]));
      for (int h = 0; h < kHosts; ++h) {
        o.dense[h].push_back(every[h].cpuMsPerSecond / mean(writeEvery, writeEveryAfter));
        o.sparse[h].push_back(sparse[h].cpuMsPerSecond / mean(writeDefault, writeDefaultAfter));
        o.sparseBare[h].push_back(sparse[h].cpuMsPerSecond / mean(wake, wakeAfter));
        o.denseLines[h] += every[h].samples;
        o.sparseLines[h] += sparse[h].samples;
      }
      o.denseReferenceLines += writeEvery.samples;
      o.sparseReferenceLines += writeDefault.samples;
    }
  }
  // Another build's glove-sim may have no virtual host.
  const VirtualSpeed fast =
      ProgramRun::realTimeHost() ? virtualSpeed(quick ? 60 : 600, quick ? 3 : 5) : VirtualSpeed{};

  std::printf("tick rate over %.0f s at count %u (%.4f Hz), the program's timer hook:\n",
              rateSeconds, kCount, kIdealHz);
  std::printf("  %llu ticks, %llu deadlines in the kernel's schedule: %lld lost\n",
              static_cast<unsigned long long>(hook.ticks),
              static_cast<unsigned long long>(hook.expected),
              static_cast<long long>(hook.expected) - static_cast<long long>(hook.ticks));
  std::printf("  rate %+.1f ppm; system ticks %u, %llu expected from the ticks\n", hook.ppm,
              hook.systemTicks, static_cast<unsigned long long>(hook.systemExpected));
  std::printf("\ntick lateness over %.0f s, microseconds  %8s %8s %8s %8s\n", rateSeconds, "p50",
              "p99", "p99.9", "max");
  const Percentiles pb = percentiles(bare.latenessNs);
  const Percentiles pm = percentiles(hook.run.latenessNs);
  printLateness("bare POSIX timer", pb);
  printLateness("machine", pm);
  std::printf("  %-30s %8.2f %8.2f %8.2f\n", "ratio", pm.p50 / pb.p50, pm.p99 / pb.p99,
              pm.p999 / pb.p999);

  if (!cyclicFound) {
    std::printf("\ncyclictest not found (rt-tests), or it failed: no lateness against it\n");
  } else {
    const auto late = joined(hookLate);
    const auto cyclic = joined(cyclicAll);
    std::printf(
        "\nlateness against cyclictest (timer slack 1 ns), %d rounds of %.0f s each, "
        "microseconds\n  %-30s %8s %8s %8s %8s\n",
        latenessRounds, latenessSeconds, "", "p50", "p99", "p99.9", "max");
    printLateness("machine, on-time ticks", percentiles(joined(hookOnTime)));
    printLateness("cyclictest, on-time loops", percentiles(onTime(cyclic)));
    printLateness("cyclictest, all loops", percentiles(cyclic));
    std::printf("  machine, ticks taken late: %zu (the host merged %llu expiries)\n", late.size(),
                static_cast<unsigned long long>(hookMerged));
    if (!late.empty()) printLateness("  those ticks", percentiles(late));
    std::printf("  cyclictest, loops a period or more late: %zu\n",
                cyclic.size() - onTime(cyclic).size());
    printRatios("p99 of on-time, machine / cyclictest", p99Ratios, "  median of the rounds");
    printLateness("cyclictest -x (POSIX timer)", percentiles(onTime(joined(cyclicPosix))));
    printRatios("p99 of on-time, machine / cyclictest -x", posixRatios, "");
    if (!fifoAllowed) {
      std::printf("  SCHED_FIFO not permitted here: not measured\n");
    } else {
      printLateness("SCHED_FIFO 10, machine", percentiles(joined(fifoHook)));
      printLateness("SCHED_FIFO 10, cyclictest", percentiles(onTime(joined(fifoCyclic))));
      printRatios("SCHED_FIFO p99, machine / cyclictest", fifoRatios, "");
    }
  }

  std::printf("\nCPU, %d rounds of %.1f s: median (lowest .. highest) of the rounds\n", rounds,
              cpuSeconds);
  const Ratios f = ratios(floors);
  std::printf("  %-44s %5.2f ms/s (%.2f .. %.2f)\n", "bare loop at 1420 Hz", f.median, f.low,
              f.high);
  std::printf("  against the bare loop:\n");
  printRatios("machine halted, hook only", idle, "");
  for (int k = 0; k < 2; ++k) {
    const OnOutput& o = outputs[k];
    std::printf("  glove-sim to a %s, against a process that wakes at 1420 Hz and writes:\n",
                outputName(kinds[k]));
    for (int h = 0; h < kHosts; ++h) {
      const std::string host = hosts[h] ? hosts[h] : "its own host";
      printRatios((host + ", a line every tick / a line every tick").c_str(), o.dense[h],
                  "  lines " + std::to_string(o.denseLines[h]) + " / " +
                      std::to_string(o.denseReferenceLines));
      printRatios((host + ", default / a line every " + std::to_string(defaultLinePeriod) +
                   " ticks")
                      .c_str(),
                  o.sparse[h],
                  "  lines " + std::to_string(o.sparseLines[h]) + " / " +
                      std::to_string(o.sparseReferenceLines));
      printRatios((host + ", default / no line (bare wake-up)").c_str(), o.sparseBare[h], "");
    }
  }
  if (!fast.speeds.empty()) {
    std::printf("\nvirtual time, unpaced, default display: %.0f virtual s in %.3f s (median)\n",
                fast.virtualSeconds, fast.medianWallSeconds);
    printRatios("glove time per real second (x real time)", fast.speeds,
                "  " + std::to_string(fast.lines) + " lines");
  }
  std::printf(
      "  glove-sim's display began %.0f ms after its start key at the latest "
      "(glove.ini written back)\n",
      static_cast<double>(ProgramRun::longestStartNs()) / 1e6);
  return 0;
}
