#include "sample_lines.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace e2e {

void expectInOrderWithin(const std::vector<std::string>& shown,
                         const std::vector<std::string>& lines) {
  auto from = lines.begin();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto at = std::find(from, lines.end(), shown[i]);
    if (at == lines.end()) {
      ADD_FAILURE() << "sample " << i << " is no line after the one before it: " << shown[i];
      return;
    }
    from = at + 1;
  }
}

void expectLoopShown(const std::vector<std::string>& shown, const std::vector<std::string>& loop) {
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_NE(std::find(loop.begin(), loop.end(), shown[i]), loop.end())
        << "sample " << i << " is none of the motion's: " << shown[i];
    if (i > 0) {
      EXPECT_NE(shown[i], shown[i - 1]) << "sample " << i << " shown twice";
    }
  }
  for (const std::string& line : loop) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end()) << "never shown: " << line;
  }
}

}  // namespace e2e
