// GLOVE_REALTIME, in both boards' tables: an opt-in real-time scheduling policy
// for the process, whose one thread takes every tick. Under SCHED_FIFO or
// SCHED_RR the wake-up of a tick preempts every ordinary process on its CPU, so
// its lateness no longer grows with what else the host runs; off by default,
// since it needs a privilege and takes the CPU from others while it runs.
#pragma once

#include <string>

namespace boards {

inline constexpr const char* kRealtimeVariable = "GLOVE_REALTIME";

// The policy asked for; off: the process keeps the one it was started with.
struct RealtimeConfig {
  enum class Policy { kOff, kFifo, kRoundRobin };
  Policy policy = Policy::kOff;
  int priority = 0;  // 1 .. kMaxRealtimePriority when on
  bool on() const { return policy != Policy::kOff; }
};

inline constexpr int kMaxRealtimePriority = 99;  // Linux's, for both policies

inline constexpr const char* kRealtimeHelp =
    "off, or fifo:N or rr:N with a priority N from 1 to 99: the process runs under the "
    "real-time policy SCHED_FIFO (or SCHED_RR) at that priority, so that the wake-up of "
    "each tick preempts every ordinary process on its CPU and its lateness no longer grows "
    "with the host's load. It needs root, CAP_SYS_NICE, or an RLIMIT_RTPRIO of at least N "
    "(ulimit -r); without one the program is not started (status 2). The kernel keeps 5% "
    "of each second for ordinary processes (sched_rt_runtime_us).";

// The value read into config: empty, or what is wrong with it.
std::string realtimeProblem(const std::string& value, RealtimeConfig& config);

template <typename Setup>
void readRealtimeVariable(const std::string& value, Setup& setup) {
  const std::string problem = realtimeProblem(value, setup.config.realtime);
  if (!problem.empty()) setup.errors.push_back(problem);
}

// How the set-up descriptions name it: "; real-time policy SCHED_FIFO at
// priority 10", or "" when off.
std::string describeRealtime(const RealtimeConfig& config);

// Puts the calling thread under the policy (nothing when off): empty, or one
// line saying why the system refused and what to do.
std::string applyRealtime(const RealtimeConfig& config);

}  // namespace boards
