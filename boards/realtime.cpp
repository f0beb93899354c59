/*
 * Turns the text of GLOVE_REALTIME into a scheduling policy and priority, describes that choice,
 * and asks the kernel for it. Reading and applying are separate steps joined only by the
 * RealtimeConfig: realtimeProblem() checks the text without touching the scheduler, and
 * applyRealtime() makes the request. Both return an empty string for success and otherwise a
 * message for the user.
 */
#include "boards/realtime.h"

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "boards/setup_values.h"
#include "devices/number.h"

namespace boards {

namespace {

const char* policyName(RealtimeConfig::Policy policy) {
  return policy == RealtimeConfig::Policy::kFifo ? "SCHED_FIFO" : "SCHED_RR";
}

std::string asked(const RealtimeConfig& config) {
  return std::string(config.policy == RealtimeConfig::Policy::kFifo ? "fifo:" : "rr:") +
         std::to_string(config.priority);
}

}  // namespace

std::string realtimeProblem(const std::string& value, RealtimeConfig& config) {
  const std::string form = "; give off, or fifo:N or rr:N with a priority N from 1 to " +
                           std::to_string(kMaxRealtimePriority) + " (for example fifo:10)";
  if (value == "off") {
    config = {};
    return {};
  }
  const std::size_t colon = value.find(':');
  // Without a colon this is the whole value, so "fifo" alone is known as a policy and is told that
  // its priority is missing.
  const std::string_view name = std::string_view(value).substr(0, colon);
  RealtimeConfig read;
  if (name == "fifo") {
    read.policy = RealtimeConfig::Policy::kFifo;
  } else if (name == "rr") {
    read.policy = RealtimeConfig::Policy::kRoundRobin;
  } else {
    return problem(kRealtimeVariable, value, "not a policy" + form);
  }
  if (colon == std::string::npos) {
    return problem(kRealtimeVariable, value, "the priority is missing" + form);
  }
  const devices::ParsedNumber priority =
      devices::parseNumber(std::string_view(value).substr(colon + 1), 10, kMaxRealtimePriority);
  // Zero is within the parser's upper limit, so it needs its own test.
  if (!priority.ok() || priority.value == 0) {
    return problem(kRealtimeVariable, value, "not a priority from 1 to 99" + form);
  }
  read.priority = static_cast<int>(priority.value);
  // Assigned only after every check, so a refused value leaves config as it was.
  config = read;
  return {};
}

std::string describeRealtime(const RealtimeConfig& config) {
  if (!config.on()) return {};
  return std::string("; real-time policy ") + policyName(config.policy) + " at priority " +
         std::to_string(config.priority);
}

std::string applyRealtime(const RealtimeConfig& config) {
  if (!config.on()) return {};
  sched_param param{};
  param.sched_priority = config.priority;
  const int policy = config.policy == RealtimeConfig::Policy::kFifo ? SCHED_FIFO : SCHED_RR;
  // The 0 stands for the calling thread.
  if (sched_setscheduler(0, policy, &param) == 0) return {};
  // Saved at once, since building the strings below may change errno.
  const int error = errno;
  const std::string what = std::string(kRealtimeVariable) + "=" + asked(config) + ": " +
                           "the system refused " + policyName(config.policy) + " at priority " +
                           std::to_string(config.priority) + " (" + std::strerror(error) + ")";
  if (error == EPERM) {
    return what +
           "; run as root, give the program CAP_SYS_NICE (setcap cap_sys_nice+ep), or raise "
           "the real-time priority limit to at least " +
           std::to_string(config.priority) + " (ulimit -r, or rtprio in limits.conf), or unset " +
           kRealtimeVariable;
  }
  return what + "; unset " + kRealtimeVariable;
}

}  // namespace boards
