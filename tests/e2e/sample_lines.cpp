/*
 * Compares displayed lines with a looped motion by finding each line's place in the loop. One
 * check follows those places from sample to sample and stops at the first failure; the other
 * ignores order and looks for lines missing from either side.
 */
#include "sample_lines.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace e2e {

void expectForwardInLoop(const std::vector<std::string>& shown,
                         const std::vector<std::string>& loop) {
  std::size_t before = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto at = std::find(loop.begin(), loop.end(), shown[i]);
    if (at == loop.end()) {
      ADD_FAILURE() << "sample " << i << " is none of the motion's: " << shown[i];
      return;
    }
    const auto k = static_cast<std::size_t>(at - loop.begin());
    // Adding the loop's size first keeps the unsigned subtraction from wrapping. In a loop of 12,
    // going from 10 to 1 gives (1 + 12 - 10) % 12 = 3, a step forward; from 10 to 9 gives 11,
    // taken as a step back. A loop needs at least four lines for a step of one to pass.
    const std::size_t on = (k + loop.size() - before) % loop.size();
    if (i > 0 && (on == 0 || on >= loop.size() / 2)) {
      ADD_FAILURE() << "sample " << i << " is packet " << k << " of the loop, after packet "
                    << before << ": not further on";
      return;
    }
    before = k;
  }
}

void expectLoopShown(const std::vector<std::string>& shown, const std::vector<std::string>& loop) {
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_NE(std::find(loop.begin(), loop.end(), shown[i]), loop.end())
        << "sample " << i << " is none of the motion's: " << shown[i];
  }
  for (const std::string& line : loop) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end()) << "never shown: " << line;
  }
}

}  // namespace e2e
