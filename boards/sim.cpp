// The glove-sim board: the program on a virtual PC with virtual parallel ports at
// 0x378, 0x278 and 0x3BC and a virtual glove on one of them, set up from the
// GLOVE_SIM_* environment variables (devices/sim_setup.h). The set-up is checked
// before main runs; a bad variable stops the run with status 2.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "devices/sim_setup.h"
#include "machine/machine.h"

namespace {

constexpr int kBadSetUpStatus = 2;

const devices::SimConfig& validatedConfig() {
  static const devices::SimConfig config = [] {
    devices::SimSetup setup =
        devices::readSimSetup([](const char* name) { return std::getenv(name); });
    if (!setup.ok()) {
      for (const std::string& error : setup.errors)
        std::cerr << "glove-sim: " << error << std::endl;
      std::exit(kBadSetUpStatus);
    }
    std::cerr << "glove-sim: " << devices::describeSim(setup.config) << std::endl;
    return std::move(setup.config);
  }();
  return config;
}

// Checks the environment at start-up, before main; whatever boots the machine
// first gets the same checked set-up.
const struct CheckAtStartUp {
  CheckAtStartUp() { validatedConfig(); }
} checkAtStartUp;

// The glove, its packet source and schedule live as long as the process, as the
// machine does. Volatile, so the store is kept and they stay reachable from here
// (no leak is reported at exit).
devices::SimDevices* volatile simDevices = nullptr;

}  // namespace

namespace machine {

std::unique_ptr<Machine> bootMachine() {
  devices::SimPc pc = devices::assembleSim(validatedConfig(), devices::SimOptions{});
  simDevices = pc.devices.release();
  return std::move(pc.machine);
}

}  // namespace machine
