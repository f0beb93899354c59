// HexAlternatePort read ahead by the program's own store (boards/alternate_port.h).
#include "boards/alternate_port.h"

#include <memory>
#include <sstream>

#include "src/ini.h"

namespace boards {

namespace {

// The lookups the program makes before it uses HexAlternatePort, in its order
// (main, then the parallelPort constructor): a lookup that adds a section can
// change which of two equal sections a later search meets.
AlternatePortSetting lookUp(InitFile& ini) {
  AlternatePortSetting setting;
  ini.find("Smoothing", "smoothingEnabled", "True");
  // Without a default the lookup changes nothing, so the next finds the same.
  if (const char* given = ini.find("Parallel Port", "HexAlternatePort", nullptr)) {
    setting.given = given;
  }
  setting.used = ini.find("Parallel Port", "HexAlternatePort", "0x3BC");
  setting.keptBecause = ini.keptBecause();
  return setting;
}

}  // namespace

AlternatePortSetting readAlternatePort(const char* path) {
  const ReadAhead ahead;
  const auto ini = std::make_unique<InitFile>(path);
  return lookUp(*ini);
}

AlternatePortSetting readAlternatePortFromText(const std::string& text) {
  const ReadAhead ahead;
  std::istringstream in(text);
  const auto ini = std::make_unique<InitFile>("glove.ini", in);
  return lookUp(*ini);
}

}  // namespace boards
