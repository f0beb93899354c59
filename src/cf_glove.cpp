#include "src/cf_glove.h"

#include "machine/pc.h"

cfGlove::cfGlove(InitFile& ini) : gloveDriver(ini, deferSampling) {
  startSampling();
}

cfGlove::cfGlove(InitFile& ini, deferSampling_t defer) : gloveDriver(ini, defer) {}

cfGlove::~cfGlove() {
  stopSampling();
}

int cfGlove::updateGloveData() {
  gloveDriver::updateGloveData();
  updateFingerData(static_cast<unsigned>(getFingers()));
  return 0;
}

void cfGlove::run(void (*action)(gloveDriver&, void*), void* arg) {
  while (!pc::kbhit()) {
    // A key that ends the wait of a silent glove brings no new sample to show.
    if (waitForSample()) action(*this, arg);
  }
  pc::getch();
}
