// The pose held, with its hysteresis and hold time; see pose_tracker.h.
#include "tools/uinput/pose_tracker.h"

namespace uinput {

std::optional<unsigned> PoseTracker::step(const std::array<int, kFingers>& bends, Time at) {
  if (held_ && poses_[*held_].pose.fits(bends, kPoseSlack)) return poses_[*held_].key;
  held_.reset();
  // The first line's pose wins where the bends fit two.
  std::optional<std::size_t> fitting;
  for (std::size_t i = 0; i < poses_.size() && !fitting; ++i)
    if (poses_[i].pose.fits(bends)) fitting = i;
  if (fitting != coming_) since_ = at;
  coming_ = fitting;
  if (!coming_ || at - since_ < hold_) return std::nullopt;
  held_ = coming_;
  coming_.reset();
  return poses_[*held_].key;
}

}  // namespace uinput
