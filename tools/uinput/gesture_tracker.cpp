// The gestures the hand makes; see gesture_tracker.h.
#include "tools/uinput/gesture_tracker.h"

#include <cstdlib>

namespace uinput {

// Keeps a sliding window of samples and, at a new one, looks back through it for a movement that
// ends there and makes a gesture. Trimming cannot empty the window, since the new sample is
// already in it.
std::optional<unsigned> GestureTracker::step(const std::array<int, kFingers>& bends,
                                             const Position& position, Time at) {
  if (gestures_.empty() || (made_ && at - *made_ < kGestureRest)) return std::nullopt;
  recent_.push_back({at, position, bends});
  while (at - recent_.front().at > kGestureWithin) recent_.pop_front();
  for (const GestureKey& gesture : gestures_) {
    const Movement& movement = kMovements[gesture.movement];
    // From this sample back for as long as the hand held the pose.
    for (auto from = recent_.rbegin(); from != recent_.rend() && gesture.pose.fits(from->bends);
         ++from) {
      // Positive when the hand went the gesture's way: with sign -1, going from 10 to -20 gives
      // 30, and another axis may then differ by 15.
      const int along = (position[movement.axis] - from->position[movement.axis]) * movement.sign;
      if (along < kGestureTravel) continue;
      bool straight = true;
      for (int axis = 0; axis < 3; ++axis)
        if (axis != movement.axis && 2 * std::abs(position[axis] - from->position[axis]) > along)
          straight = false;
      if (!straight) continue;
      made_ = at;
      return gesture.key;
    }
  }
  return std::nullopt;
}

}  // namespace uinput
