/*
 * Checks the lines a run showed against the lines it could have shown, and rebuilds such lines
 * from a recording's packets. The result of recordedSampleLines can serve as either list of
 * expectInOrderWithin. Mismatches are reported as non-fatal gtest failures, so the calling test
 * goes on after one.
 */
#include "sample_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "support/packets.h"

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
    // Stepping past the match makes a line shown twice need two places in lines: {a, a} fails
    // against {a, b}.
    from = at + 1;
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

std::vector<std::string> recordedSampleLines(const std::string& recording) {
  std::vector<std::string> lines;
  std::istringstream in(recording);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    long ms = 0;
    int x = 0, y = 0, z = 0, rotation = 0, fingers = 0, keys = 0;
    std::istringstream fields(line);
    // The fields are read as decimal: of 0x1B only the 0 would be taken, and the next field would
    // then fail on the x.
    fields >> ms >> x >> y >> z >> rotation >> fingers >> keys;
    EXPECT_TRUE(fields) << "not a recorded packet: " << line;
    auto byte = [](int v) { return static_cast<std::uint8_t>(v); };
    lines.push_back(testpc::sampleLineOf(
        testpc::packet(byte(x), byte(y), byte(z), byte(rotation), byte(fingers), byte(keys))));
  }
  return lines;
}

}  // namespace e2e
