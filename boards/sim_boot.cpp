// The start of glove-sim: before main runs, the GLOVE_SIM_* set-up is read and
// checked (a bad variable stops the run with status 2) and one line says what the
// PC is; the program's first touch of the PC then boots it (boards/sim.h).
#include <cstdlib>
#include <iostream>
#include <memory>

#include "boards/sim.h"
#include "machine/machine.h"

namespace {

constexpr int kBadSetUpStatus = 2;

const boards::SimConfig& validatedConfig() {
  static const boards::SimConfig config = [] {
    boards::SimSetup setup =
        boards::readSimSetup([](const char* name) { return std::getenv(name); });
    if (!setup.ok()) {
      for (const std::string& error : setup.errors)
        std::cerr << "glove-sim: " << error << std::endl;
      std::exit(kBadSetUpStatus);
    }
    std::cerr << "glove-sim: " << boards::describeSim(setup.config) << std::endl;
    return std::move(setup.config);
  }();
  return config;
}

const struct CheckAtStartUp {
  CheckAtStartUp() { validatedConfig(); }
} checkAtStartUp;

}  // namespace

namespace machine {

std::unique_ptr<Machine> bootMachine() {
  return boards::assembleSim(validatedConfig(), boards::SimOptions{}).machine;
}

}  // namespace machine
