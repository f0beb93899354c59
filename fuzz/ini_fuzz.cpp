// Fuzz target of the settings store (libFuzzer): any text is read, given the
// program's lookups and written out. Unless the store says why it keeps the file
// as it is, every line of the text must be in what it writes, and that written
// text must read back as a complete file that writes out to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "src/ini.h"

namespace {

struct Setting {
  const char* section;
  const char* key;
  const char* defaultText;
};

// A sample of the program's lookups: with and without defaults, in three sections.
const Setting kLookups[] = {
    {"Smoothing", "smoothingEnabled", "True"},
    {"Parallel Port", "HexAlternatePort", "0x3BC"},
    {"Timings", "D2BYTES.D", nullptr},
    {"Timings", "D2BYTES", "100"},
    {"Timings", "D2BITS", "15"},
    {"Timings", "MillisecsPerSample", "100"},
    {"Smoothing", "XmaxAccel", "8"},
    {"Smoothing", "RotMaxAccel", "2"},
};

void lookups(InitFile& file) {
  for (const Setting& s : kLookups) file.find(s.section, s.key, s.defaultText);
}

std::string dumped(InitFile& file) {
  std::ostringstream out;
  file.dump(out);
  return out.str();
}

// How often each non-blank line occurs, without the white space around it.
std::map<std::string, int> lineCounts(const std::string& text) {
  const char* white = "\t\n\v\f\r ";
  std::map<std::string, int> counts;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t from = line.find_first_not_of(white);
    if (from == std::string::npos) continue;
    ++counts[line.substr(from, line.find_last_not_of(white) - from + 1)];
  }
  return counts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.rdbuf(nullptr);  // the store's messages are of no use here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  auto file = std::make_unique<InitFile>("fuzz.ini", in);
  lookups(*file);
  const std::string written = dumped(*file);
  if (!file->keptBecause().empty()) return 0;

  const auto before = lineCounts(text);
  const auto after = lineCounts(written);
  for (const auto& [line, count] : before) {
    const auto found = after.find(line);
    if (found == after.end() || found->second < count) std::abort();  // a line was lost
  }

  file.reset();
  std::istringstream again(written);
  InitFile second("fuzz.ini", again);
  if (!second.keptBecause().empty()) std::abort();
  lookups(second);
  if (second.modified != 0) std::abort();  // the first write-back missed a setting
  if (dumped(second) != written) std::abort();
  return 0;
}
