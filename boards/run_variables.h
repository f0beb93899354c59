// The rows both boards' tables end with: the variables that watch a run
// (GLOVE_TRACE, GLOVE_RECORD) and schedule it (GLOVE_REALTIME), written once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "boards/realtime.h"
#include "boards/setup_values.h"
#include "boards/watch.h"

namespace boards {

template <typename Setup>
inline constexpr std::array<SetUpVariable<Setup>, 3> kRunVariables{{
    {kTraceVariable, readTraceVariable<Setup>, "off", kTraceHelp, "run.vcd"},
    {kRecordVariable, readRecordVariable<Setup>, "off", kRecordHelp, "run.motion"},
    {kRealtimeVariable, readRealtimeVariable<Setup>, "off", kRealtimeHelp, "fifo:10"},
}};

// A board's own rows, then the run's.
template <typename Setup, std::size_t N>
constexpr std::array<SetUpVariable<Setup>, N + kRunVariables<Setup>.size()> withRunVariables(
    const std::array<SetUpVariable<Setup>, N>& own) {
  std::array<SetUpVariable<Setup>, N + kRunVariables<Setup>.size()> all{};
  std::copy(own.begin(), own.end(), all.begin());
  std::copy(kRunVariables<Setup>.begin(), kRunVariables<Setup>.end(), all.begin() + N);
  return all;
}

}  // namespace boards
