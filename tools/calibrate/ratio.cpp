// Best N/D with both terms bounded: every D is tried with its nearest N, which is
// few enough (32767) to need no continued fractions.
#include "tools/calibrate/ratio.h"

#include <algorithm>
#include <cmath>

namespace calibrate {

Ratio bestRatio(double passesPerUnit) {
  Ratio best;
  if (!(passesPerUnit > 0)) {
    best.error = -1;
    return best;
  }
  double bestDistance = INFINITY;
  for (std::int32_t d = 1; d <= kLargestTerm; ++d) {
    const double nearest = std::round(passesPerUnit * d);
    const auto n = static_cast<std::int32_t>(std::clamp(nearest, 1.0, double{kLargestTerm}));
    // N/D as one division, so equal fractions (2/4, 1/2) compare exactly equal.
    const double distance = std::fabs(static_cast<double>(n) / d - passesPerUnit);
    if (distance < bestDistance) {
      bestDistance = distance;
      best.numerator = n;
      best.denominator = d;
    }
  }
  best.error = static_cast<double>(best.numerator) / best.denominator / passesPerUnit - 1;
  return best;
}

}  // namespace calibrate
