// Where everything goes on the screen: the X/Y box with the hand's marker, the Z
// depth bar beside it, the numbers, the rotation bar, the four finger bars, the
// keys byte, a status line (samples, rate, time since the last sample, the stale
// mark) and, below, the message area with the newest messages.
#pragma once

#include "tools/view/model.h"
#include "tools/view/screen.h"

namespace view {

inline constexpr int kMinWidth = 80;
inline constexpr int kMinHeight = 24;

// Draws the model as it stands at now onto a blank screen of any size; below
// kMinWidth x kMinHeight it shows what size it needs and the bare numbers.
void draw(const Model& model, Millis now, Screen& screen);

}  // namespace view
