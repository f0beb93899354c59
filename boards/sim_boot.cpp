// The start of glove-sim: before main runs, its command line is answered
// (--help, --version, or a refusal), the GLOVE_SIM_* set-up is read and checked
// (a bad variable stops the run with status 2), the watchers' files are created,
// one line says what the PC is, and one more when glove.ini does not name the
// glove's own port; the program's first touch of the PC then boots it
// (boards/sim.h) with the watchers on its bus.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "boards/alternate_port.h"
#include "boards/command_line.h"
#include "boards/sim.h"
#include "boards/watch.h"
#include "cli/options.h"
#include "machine/machine.h"

namespace {

constexpr int kBadSetUpStatus = 2;

constexpr boards::BoardHelp kHelp{
    "glove-sim", "read a virtual Power Glove on a virtual PC",
    "Runs the Power Glove reader on a virtual PC of its own, with virtual parallel\n"
    "ports at 0x378, 0x278 and 0x3BC and a virtual glove plugged into one. The\n"
    "program reads glove.ini in the working directory (start from the commented\n"
    "examples/glove.ini), finds the glove, waits for a key, then prints one line\n"
    "of six numbers per sample (fingers, rotation, X, Y, Z, keys) until a key is\n"
    "pressed. It takes no arguments; the variables below set up the virtual PC.\n",
    boards::simVariablesHelp};

const boards::SimConfig& validatedConfig() {
  static const boards::SimConfig config = [] {
    boards::SimSetup setup =
        boards::readSimSetup([](const char* name) { return std::getenv(name); });
    if (!setup.ok()) {
      for (const std::string& error : setup.errors)
        std::cerr << "glove-sim: " << error << std::endl;
      std::exit(kBadSetUpStatus);
    }
    const boards::AlternatePortSetting read = boards::readAlternatePort("glove.ini");
    const std::optional<std::string>& alternate = read.given;
    if (const std::string problem = boards::chipAlternatePortProblem(alternate, read.keptBecause);
        !problem.empty()) {
      std::cerr << "glove-sim: " << problem << std::endl;
      std::exit(kBadSetUpStatus);
    }
    std::cerr << "glove-sim: " << boards::describeSim(setup.config)
              << boards::describeWatch(setup.config.watch) << std::endl;
    const std::string note = boards::alternatePortNote(setup.config, alternate);
    if (!note.empty()) std::cerr << "glove-sim: " << note << std::endl;
    return std::move(setup.config);
  }();
  return config;
}

boards::Watch& openedWatch() {
  static boards::Watch watch = [] {
    const boards::SimConfig& config = validatedConfig();
    boards::Watch opened =
        boards::openWatch(config.watch, "glove-sim: ", "glove-sim " + std::string(cli::version()),
                          boards::simPortBases(config), config.motionFile);
    if (!opened.ok()) {
      for (const std::string& error : opened.errors)
        std::cerr << "glove-sim: " << error << std::endl;
      std::exit(kBadSetUpStatus);
    }
    return opened;
  }();
  return watch;
}

void startUp(int argc, char** argv, char**) {
  boards::answerCommandLine(kHelp, argc, argv);
  openedWatch();
}

// Runs at start-up, before main (see boards/command_line.h).
[[gnu::used, gnu::section(".init_array")]] boards::StartUpFunction startUpEntry = startUp;

}  // namespace

namespace machine {

std::unique_ptr<Machine> bootMachine() {
  const boards::SimConfig& config = validatedConfig();
  std::unique_ptr<Machine> machine = boards::assembleSim(config, boards::SimOptions{}).machine;
  boards::installWatch(*machine, std::move(openedWatch()), boards::simPortBases(config));
  return machine;
}

}  // namespace machine
