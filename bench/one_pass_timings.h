// glove.ini's timings for the benchmarks: one pass of the delay loop for every
// unit of every wait (the virtual glove follows the lines at once), and the
// sampling interval in ticks.
#pragma once

#include <string>

namespace bench {

inline std::string onePassTimings(int millisecsPerSample) {
  return "[Timings]\nD2BITS=1\nD2BITS.D=1\nD2BITS.N=1\nD2BYTES=1\nD2BYTES.D=1\nD2BYTES.N=1\n"
         "D2SLOW=1\nD2SLOW.D=1\nD2SLOW.N=1\nMillisecsPerSample=" +
         std::to_string(millisecsPerSample) + "\n";
}

}  // namespace bench
