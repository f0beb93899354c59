/*
 * Splits one packed byte into four inverted 2-bit values.
 */
#include "src/fingers.h"

namespace {

std::int16_t bend(unsigned bits, unsigned mask, unsigned shift) {
  // For bits 0xE4, mask 0x30 and shift 4: field 2, bend 1.
  return static_cast<std::int16_t>(3 - static_cast<int>((bits & mask) >> shift));
}

}  // namespace

void Fingers::updateFingerData(unsigned bits) {
  bend76 = bend(bits, 0xC0, 6);
  bend54 = bend(bits, 0x30, 4);
  bend32 = bend(bits, 0x0C, 2);
  bend10 = bend(bits, 0x03, 0);
}

int max(int a, int b) {
  return a > b ? a : b;
}
