// Which pose of the keymap the hand holds, sample by sample. A pose is taken
// once the fingers have fitted its bends for the hold time, so a hand passing
// through it on the way to another presses nothing; it is kept while every
// finger stays within one bend of it, so a finger resting on a border between
// two bends (the glove's reading flickers there) neither drops it nor takes it
// again. One pose is held at a time: another is taken only once it is left.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "tools/uinput/keymap.h"

namespace uinput {

// Time since the start of a run, as each sample comes.
using Time = std::chrono::microseconds;

// How far a finger may stray from a held pose's bends.
inline constexpr int kPoseSlack = 1;

class PoseTracker {
 public:
  PoseTracker(std::vector<PoseKey> poses, Time hold) : poses_(std::move(poses)), hold_(hold) {}

  // The key of the pose held after the fingers' bends at time at, or nothing.
  std::optional<unsigned> step(const std::array<int, kFingers>& bends, Time at);

 private:
  std::vector<PoseKey> poses_;
  Time hold_;
  std::optional<std::size_t> held_;
  std::optional<std::size_t> coming_;  // fitting since since_, not yet held for long enough
  Time since_{};
};

}  // namespace uinput
