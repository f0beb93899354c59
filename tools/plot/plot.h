// glove-plot's core: a motion (a recording, or a plain motion file) drawn as one
// SVG image. X, Y, Z and the wrist rotation are lines (the bytes read signed, as
// the sample line prints them), the four finger bends steps (decoded as the
// program's Fingers decodes the finger byte, 0 straight to 3 bent), and every
// change of the keypad byte a marker, all on one time axis from 0 (the start of
// the recording) to the last packet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/motion.h"

namespace plot {

// Packets per second an untimed motion is drawn at unless told otherwise: the
// rate glove-sim plays it at by default.
inline constexpr std::uint32_t kDefaultRate = devices::MotionPlayer::kDefaultRate;
inline constexpr std::uint32_t kMaxRate = 10000;

// The time of each packet in nanoseconds: a timed motion's own, else k / rate.
std::vector<std::int64_t> packetTimes(const devices::MotionParse& motion, std::uint32_t rate);

// The image's geometry, which the tests read back.
struct Layout {
  static constexpr int kWidth = 1060;
  static constexpr int kLeft = 90;    // the plots' left edge: time 0
  static constexpr int kRight = 850;  // their right edge: the last packet
  static constexpr int kHeight = 660;
  // The fingers' lanes, one under the other from bits 7-6 down: bend 0 at a
  // lane's bottom, 3 at its top.
  static constexpr int kFingersTop = 330;
  static constexpr int kLaneHeight = 36;
  static constexpr int kLaneGap = 12;
  static constexpr double fingerY(int lane, double bend) {
    return kFingersTop + lane * (kLaneHeight + kLaneGap) + kLaneHeight - bend / 3.0 * kLaneHeight;
  }
};

// The SVG image. times: one per packet, non-decreasing (packetTimes). title: shown
// at the top (escaped here). Every series is one <path> with an id: axis-x,
// axis-y, axis-z, axis-rotation, finger-76, finger-54, finger-32, finger-10; the
// keypad changes are lines with class key-change.
std::string renderSvg(const devices::Motion& packets, const std::vector<std::int64_t>& timesNs,
                      std::string_view title);

}  // namespace plot
