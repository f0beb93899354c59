// The start of glove-sim: before main runs, the GLOVE_SIM_* set-up is read and
// checked (a bad variable stops the run with status 2), the watchers' files are
// created, and one line says what the PC is; the program's first touch of the PC
// then boots it (boards/sim.h) with the watchers on its bus.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "boards/sim.h"
#include "boards/watch.h"
#include "cli/options.h"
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
    std::cerr << "glove-sim: " << boards::describeSim(setup.config)
              << boards::describeWatch(setup.config.watch) << std::endl;
    return std::move(setup.config);
  }();
  return config;
}

boards::Watch& openedWatch() {
  static boards::Watch watch = [] {
    const boards::SimConfig& config = validatedConfig();
    boards::Watch opened =
        boards::openWatch(config.watch, "glove-sim: ", "glove-sim " + std::string(cli::version()),
                          boards::simPortBases(config));
    if (!opened.ok()) {
      for (const std::string& error : opened.errors) std::cerr << "glove-sim: " << error << std::endl;
      std::exit(kBadSetUpStatus);
    }
    return opened;
  }();
  return watch;
}

const struct CheckAtStartUp {
  CheckAtStartUp() { openedWatch(); }
} checkAtStartUp;

}  // namespace

namespace machine {

std::unique_ptr<Machine> bootMachine() {
  const boards::SimConfig& config = validatedConfig();
  std::unique_ptr<Machine> machine = boards::assembleSim(config, boards::SimOptions{}).machine;
  boards::installWatch(*machine, std::move(openedWatch()), boards::simPortBases(config));
  return machine;
}

}  // namespace machine
