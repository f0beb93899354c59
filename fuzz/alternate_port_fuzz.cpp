// Fuzz target of the chip check's reading of glove.ini (libFuzzer): for any text,
// what the check reads before the program starts must be what the program's own
// store then looks up, in the program's order, on the program's registries; and
// the check must leave those registries as it found them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "boards/alternate_port.h"
#include "src/ini.h"

namespace {

bool registriesEmpty() {
  return Key::pointers.getLastIndex() == 0 && Section::pointers.getLastIndex() == 0 &&
         InitFile::pointers.getLastIndex() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.rdbuf(nullptr);  // the store's messages are of no use here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const boards::AlternatePortSetting check = boards::readAlternatePortFromText(text);
  if (!registriesEmpty()) std::abort();  // the check left something in the program's store

  std::istringstream in(text);
  auto program = std::make_unique<InitFile>("glove.ini", in);
  program->find("Smoothing", "smoothingEnabled", "True");
  const char* given = program->find("Parallel Port", "HexAlternatePort", nullptr);
  const std::string used = program->find("Parallel Port", "HexAlternatePort", "0x3BC");
  if (check.used != used) std::abort();  // the check read another value
  if (check.given != (given ? std::optional<std::string>(given) : std::nullopt)) std::abort();
  if (check.keptBecause != program->keptBecause()) std::abort();
  program.reset();
  if (!registriesEmpty()) std::abort();
  return 0;
}
