// The glove that decodes the fingers of every sample, and the foreground loop
// that hands each new sample to an action until a key is pressed.
#pragma once

#include "src/hardware.h"

class cfGlove : public gloveDriver {
 public:
  explicit cfGlove(InitFile& ini);
  ~cfGlove() override;

  // In the tick: the packet into the record, then the finger byte decoded.
  int updateGloveData() override;

  // Calls action(*this, arg) after each new sample until a key is pressed, and
  // consumes that key.
  void run(void (*action)(gloveDriver&, void*), void* arg);

 protected:
  // For a derived class, which starts sampling at the end of its constructor.
  cfGlove(InitFile& ini, deferSampling_t);
};
