// The calibration ratio: the N and D of a wait (loop passes per delay unit = N/D)
// that best give one delay unit a wanted length on a loop of measured speed.
#pragma once

#include <cstdint>

namespace calibrate {

// N and D are stored as settings the program also reads as signed 16-bit numbers,
// so both stay within 1 to 32767. N × units then stays below 2^31 for every unit
// count the program can have (at most 65535), so no wait wraps.
inline constexpr std::int32_t kLargestTerm = 32767;

struct Ratio {
  std::int32_t numerator = 1;
  std::int32_t denominator = 1;
  // (N/D) / wanted - 1: how much longer (positive) or shorter a unit comes out.
  double error = 0;
};

// The N/D closest to passesPerUnit (loop passes one delay unit should take), the
// smallest D among equally close ones. A wanted value above 32767 gets 32767/1,
// one below 1/32767 gets 1/32767; their error says how far off that is.
Ratio bestRatio(double passesPerUnit);

}  // namespace calibrate
