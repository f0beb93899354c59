// The program's glove object for a test or benchmark: glove.ini's timings made
// fast for the virtual glove, and an object (gloveDriver, smooth, ...) made from
// a settings text as the program makes one, with what it prints kept aside.
#pragma once

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "src/ini.h"

namespace testpc {

// One pass of the delay loop for every unit of every wait (the virtual glove
// follows the lines at once), and a sample every millisecsPerSample ticks.
inline std::string fastTimings(int millisecsPerSample = 100) {
  return "[Timings]\n"
         "D2BITS=1\nD2BITS.D=1\nD2BITS.N=1\n"
         "D2BYTES=1\nD2BYTES.D=1\nD2BYTES.N=1\n"
         "D2SLOW=1\nD2SLOW.D=1\nD2SLOW.N=1\n"
         "MillisecsPerSample=" +
         std::to_string(millisecsPerSample) + "\n";
}

// Made on the current PC; what it prints to standard output goes to printed, or
// nowhere. No glove object keeps its settings, so they go when it is made.
template <typename Glove>
std::unique_ptr<Glove> startGlove(const std::string& settings, std::string* printed = nullptr) {
  std::istringstream text(settings);
  InitFile ini("glove.ini", text);
  std::ostringstream out;
  struct Restore {
    std::streambuf* saved;
    ~Restore() { std::cout.rdbuf(saved); }
  } restore{std::cout.rdbuf(out.rdbuf())};
  auto glove = std::make_unique<Glove>(ini);
  if (printed) *printed = out.str();
  return glove;
}

}  // namespace testpc
