#include "machine/virtual_host.h"

#include <time.h>

#include <cerrno>
#include <utility>

namespace machine {

namespace {

std::int64_t realNs(clockid_t clock = CLOCK_MONOTONIC) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

class ScriptedKeys final : public Console {
 public:
  ScriptedKeys(VirtualHost& host, std::vector<std::int64_t> times)
      : host_(host), times_(std::move(times)) {}

  bool keyWaiting() override { return next_ >= times_.size() || host_.now() >= times_[next_]; }

  int readKey() override {
    if (next_ >= times_.size()) return TerminalConsole::kEndOfInput;
    host_.waitUntil(static_cast<std::uint64_t>(times_[next_]));
    ++next_;
    return ' ';
  }

 private:
  VirtualHost& host_;
  const std::vector<std::int64_t> times_;
  std::size_t next_ = 0;
};

}  // namespace

VirtualHost::VirtualHost(Config config)
    : Host(config.output, true, true), pace_(config.pace) {}

VirtualHost::~VirtualHost() {
  end();
}

std::unique_ptr<Console> VirtualHost::scriptedKeys(std::vector<std::int64_t> times) {
  return std::make_unique<ScriptedKeys>(*this, std::move(times));
}

void VirtualHost::startTime() {
  realStart_ = realNs() - static_cast<std::int64_t>(now_);
  using Kind = IntervalTimer::Schedule::Kind;
  const IntervalTimer& timer = pc().timer();
  scheduled({timer.counting() ? Kind::kPeriodic : Kind::kStopped,
             timer.counting() ? timer.count() : 0});
}

void VirtualHost::scheduled(const IntervalTimer::Schedule& schedule) {
  using Kind = IntervalTimer::Schedule::Kind;
  const std::uint64_t ns = IntervalTimer::periodNs(honoured(schedule));
  armed_ = schedule.kind != Kind::kStopped;
  const bool follows = schedule.kind == Kind::kNextPeriod && nextDeadline_ > now_;
  nextDeadline_ = follows ? nextDeadline_ : now_ + ns;
  periodNs_ = schedule.kind == Kind::kPeriodic || schedule.kind == Kind::kNextPeriod ? ns : 0;
}

void VirtualHost::spend() {
  now_ += kAccessNs;
  if (armed_ && now_ >= nextDeadline_) deliverDue();
}

// Each deadline passed is a tick, taken when the CPU can, else latched (one
// request, however many pass). The ticks' own port accesses cost time too; a
// deadline they pass is taken after the routine, back to back.
void VirtualHost::deliverDue() {
  if (delivering_ || !running()) return;
  delivering_ = true;
  // A program busy between waits (fast, or searching) still shows its lines
  // within a slice of real time.
  if (const std::int64_t real = realNs(CLOCK_MONOTONIC_COARSE); real - lastRelease_ >= kReleaseNs) {
    lastRelease_ = real;
    outputDue();
  }
  while (armed_ && now_ >= nextDeadline_) {
    if (periodNs_ != 0) {
      nextDeadline_ += periodNs_;
    } else {
      armed_ = false;
    }
    ++ticks_;
    pc().timerTick();
  }
  delivering_ = false;
}

void VirtualHost::halt() {
  foreground(Moment::kHalt);
  Machine& m = pc();
  if (m.interruptsEnabled() && m.pic().irq0Deliverable()) {
    m.enableInterrupts();
    return;
  }
  // With no tick to come, a halt lasts the longest count, as a real one would
  // end at the next BIOS tick at the latest.
  waitUntil(armed_ ? nextDeadline_ : now_ + IntervalTimer::periodNs(IntervalTimer::kPowerOnCount));
}

void VirtualHost::waitUntil(std::uint64_t t) {
  while (now_ < t) {
    const std::uint64_t next = armed_ && nextDeadline_ < t ? nextDeadline_ : t;
    now_ = next;
    pace();
    if (armed_ && now_ >= nextDeadline_) deliverDue();
  }
}

void VirtualHost::pace() {
  if (pace_ != Pace::kPaced) return;
  const std::int64_t due = realStart_ + static_cast<std::int64_t>(now_);
  if (due - realNs() < static_cast<std::int64_t>(kPaceSlackNs)) return;
  releaseOutput();
  const timespec at{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace machine
