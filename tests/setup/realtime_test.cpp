// GLOVE_REALTIME as both boards read it: off, fifo:N or rr:N with N from 1 to
// 99; anything else is one error line naming the variable and the form.
#include "boards/realtime.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "boards/ppdev_setup.h"
#include "boards/sim_setup.h"

namespace {

using Policy = boards::RealtimeConfig::Policy;

// The table puts one value at a time through both set-ups and expects the same answer of both, so
// a change to the accepted form must hold for the two boards alike.
TEST(RealtimeSetup, BothBoardsTakeAPolicyWithAPriorityAndRefuseTheRest) {
  struct Row {
    const char* value;
    Policy policy;
    int priority;
    const char* error;  // empty: accepted
  };
  const Row rows[] = {
      {"off", Policy::kOff, 0, ""},
      {"fifo:1", Policy::kFifo, 1, ""},
      {"fifo:99", Policy::kFifo, 99, ""},
      {"rr:50", Policy::kRoundRobin, 50, ""},
      {"fifo:0", Policy::kOff, 0, "not a priority from 1 to 99"},
      {"fifo:100", Policy::kOff, 0, "not a priority from 1 to 99"},
      {"fifo:-5", Policy::kOff, 0, "not a priority from 1 to 99"},
      {"fifo:", Policy::kOff, 0, "not a priority from 1 to 99"},
      {"fifo:10x", Policy::kOff, 0, "not a priority from 1 to 99"},
      {"fifo", Policy::kOff, 0, "the priority is missing"},
      {"FIFO:10", Policy::kOff, 0, "not a policy"},
      {"other:10", Policy::kOff, 0, "not a policy"},
      {"on", Policy::kOff, 0, "not a policy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    // The map holds this one variable and the lookup below gives null for the rest, so the single
    // error expected further down can come from nothing but this value.
    const std::map<std::string, std::string> env{{boards::kRealtimeVariable, row.value}};
    // The pointer handed back leads into env's own string; env is declared before it and lives to
    // the end of the pass, so it stays valid through both set-ups.
    const boards::Getenv getenv = [&](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
    const boards::SimSetup sim = boards::readSimSetup(getenv);
    const boards::PpdevSetup ppdev = boards::readPpdevSetup(getenv);
    for (const auto& [config, errors] : {std::pair{sim.config.realtime, sim.errors},
                                         std::pair{ppdev.config.realtime, ppdev.errors}}) {
      // A refused value leaves nothing behind: after fifo:100 the policy is kOff and the priority
      // 0, not kFifo with a clipped 99.
      EXPECT_EQ(config.policy, row.policy);
      EXPECT_EQ(config.priority, row.priority);
      if (*row.error == '\0') {
        EXPECT_TRUE(errors.empty()) << errors.front();
        // This goes on to the other board of the same row, not to the next row.
        continue;
      }
      // An ASSERT, because errors[0] is read next.
      ASSERT_EQ(errors.size(), 1u);
      // rfind with position 0 tests the start of the line, such as GLOVE_REALTIME='fifo:0': not a
      // priority from 1 to 99.
      EXPECT_EQ(errors[0].rfind(std::string("GLOVE_REALTIME='") + row.value + "': " + row.error, 0),
                0u)
          << errors[0];
      EXPECT_NE(errors[0].find("give off, or fifo:N or rr:N"), std::string::npos) << errors[0];
    }
  }
}

TEST(RealtimeSetup, TheDescriptionNamesThePolicyOnlyWhenOneIsAsked) {
  // A default RealtimeConfig counts as off.
  EXPECT_EQ(boards::describeRealtime({}), "");
  EXPECT_EQ(boards::describeRealtime({Policy::kFifo, 10}),
            "; real-time policy SCHED_FIFO at priority 10");
  EXPECT_EQ(boards::describeRealtime({Policy::kRoundRobin, 1}),
            "; real-time policy SCHED_RR at priority 1");
  EXPECT_EQ(boards::applyRealtime({}), "");  // off changes nothing, so nothing can fail
}

}  // namespace
