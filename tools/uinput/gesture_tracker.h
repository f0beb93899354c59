// Which gesture of the keymap the hand has just made, sample by sample. A
// gesture is made at the sample that ends a movement of at least kGestureTravel
// counts the gesture's way, along its axis, within kGestureWithin, the hand
// holding the gesture's pose at every sample of it; a movement any shorter is
// the band that makes nothing, and the other two axes may each move at most
// half as far, so a diagonal or a circle makes nothing. After a gesture none is
// made for kGestureRest, nor counts a movement begun before that rest ended:
// the hand going back within it, a flick the other way, makes nothing.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "tools/uinput/keymap.h"
#include "tools/uinput/pose_tracker.h"

namespace uinput {

inline constexpr int kGestureTravel = 24;  // glove counts; the range is 256
// Three sample periods at the program's default rate of one every 70.4 ms,
// with room for a late sample; not four.
inline constexpr Time kGestureWithin{250000};
inline constexpr Time kGestureRest{400000};
// Samples are not kept during the rest, and those before it have left the
// window when it ends: no movement before a gesture counts toward the next.
static_assert(kGestureRest >= kGestureWithin);

// X, Y and Z, as the sample line has them.
using Position = std::array<int, 3>;

class GestureTracker {
 public:
  explicit GestureTracker(std::vector<GestureKey> gestures) : gestures_(std::move(gestures)) {}

  // The key of the gesture the sample at time at ends, or nothing. The first
  // line's gesture wins where one movement makes two.
  std::optional<unsigned> step(const std::array<int, kFingers>& bends, const Position& position,
                               Time at);

 private:
  struct Seen {
    Time at;
    Position position;
    std::array<int, kFingers> bends;
  };

  std::vector<GestureKey> gestures_;
  std::deque<Seen> recent_;  // within kGestureWithin, none of a rest
  std::optional<Time> made_;  // when the last gesture was made
};

}  // namespace uinput
