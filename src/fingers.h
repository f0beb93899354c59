// The four finger bends, decoded from the packed finger byte of a sample.
#pragma once

#include <cstdint>

class Fingers {
 public:
  // Sets the four values from the low 8 bits of bits: each is 3 minus its 2-bit
  // field (bits 7-6, 5-4, 3-2, 1-0), so a straight finger (field 3) gives 0.
  void updateFingerData(unsigned bits);

  // Zero until the first sample is decoded, so nothing indeterminate is ever read.
  std::int16_t bend76 = 0;
  std::int16_t bend54 = 0;
  std::int16_t bend32 = 0;
  std::int16_t bend10 = 0;
};

int max(int a, int b);
