// The start of glove: before main runs, its command line is answered (--help,
// --version, or a refusal), the set-up is read and checked (a bad value stops
// the run with status 2), the watchers' files are created, the devices are
// opened and claimed, every device left out is reported with what to do, and one
// line says what the PC is. With no port attached no glove could answer, so the
// run stops there with status 1. The program's first touch of the PC then boots
// it (boards/ppdev.h) with the watchers on its bus.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "boards/alternate_port.h"
#include "boards/command_line.h"
#include "boards/ppdev.h"
#include "boards/ppdev_setup.h"
#include "boards/watch.h"
#include "cli/options.h"
#include "machine/machine.h"

namespace {

constexpr int kBadSetUpStatus = 2;
constexpr int kNoPortStatus = 1;

using Ports = std::vector<std::unique_ptr<devices::PpdevPort>>;

constexpr boards::BoardHelp kHelp{
    "glove", "read a Power Glove on a real parallel port",
    "Runs the Power Glove reader on this machine's real parallel ports, each a\n"
    "ppdev device (/dev/parportN) placed at a PC port address. The glove is wired\n"
    "to D0 (pin 2, clock), D1 (pin 3, latch) and Select (pin 13, data). The\n"
    "program reads glove.ini in the working directory, whose [Timings] must be\n"
    "calibrated for this machine, finds the glove, waits for a key, then prints\n"
    "one line of six numbers per sample (fingers, rotation, X, Y, Z, keys) until\n"
    "a key is pressed. It takes no arguments. With no port attached, glove stops\n"
    "before the program starts, with status 1.\n",
    boards::ppdevVariablesHelp};

struct Board {
  Ports ports;
  boards::Watch watch;
  std::vector<std::uint16_t> watched;  // the standard three, then any other address mapped
};

Board& board() {
  static Board board = [] {
    const boards::PpdevSetup setup =
        boards::readPpdevSetup([](const char* name) { return std::getenv(name); });
    if (!setup.ok()) {
      for (const std::string& error : setup.errors)
        std::cerr << devices::kPpdevMessagePrefix << error << std::endl;
      std::exit(kBadSetUpStatus);
    }
    const boards::AlternatePortSetting read = boards::readAlternatePort("glove.ini");
    const std::string chip = boards::chipAlternatePortProblem(read.given, read.keptBecause);
    if (!chip.empty()) {
      std::cerr << devices::kPpdevMessagePrefix << chip << std::endl;
      std::exit(kBadSetUpStatus);
    }
    Board b;
    b.watched.assign(boards::kPpdevAddresses.begin(), boards::kPpdevAddresses.end());
    for (const boards::PpdevMapping& m : setup.config.ports) {
      if (std::find(b.watched.begin(), b.watched.end(), m.base) == b.watched.end())
        b.watched.push_back(m.base);
    }
    b.watch = boards::openWatch(setup.config.watch, devices::kPpdevMessagePrefix,
                                "glove " + std::string(cli::version()), b.watched);
    if (!b.watch.ok()) {
      for (const std::string& error : b.watch.errors)
        std::cerr << devices::kPpdevMessagePrefix << error << std::endl;
      std::exit(kBadSetUpStatus);
    }
    boards::PpdevPorts opened = boards::openPpdevPorts(setup.config);
    for (const std::string& problem : opened.problems)
      std::cerr << devices::kPpdevMessagePrefix << problem << std::endl;
    if (opened.ports.empty()) {
      std::cerr << devices::kPpdevMessagePrefix << boards::noPortAttached() << std::endl;
      std::exit(kNoPortStatus);
    }
    std::cerr << devices::kPpdevMessagePrefix << boards::describePpdev(opened.ports)
              << boards::describeWatch(setup.config.watch) << std::endl;
    b.ports = std::move(opened.ports);
    return b;
  }();
  return board;
}

void startUp(int argc, char** argv, char**) {
  boards::answerCommandLine(kHelp, argc, argv);
  board();
}

// Runs at start-up, before main (see boards/command_line.h); the machine,
// booted on the program's first touch of the PC, takes the ports over.
[[gnu::used, gnu::section(".init_array")]] boards::StartUpFunction startUpEntry = startUp;

}  // namespace

namespace machine {

std::unique_ptr<Machine> bootMachine() {
  Board& b = board();
  std::unique_ptr<Machine> machine =
      boards::assemblePpdev(std::move(b.ports), boards::PpdevOptions{});
  boards::installWatch(*machine, std::move(b.watch), b.watched);
  return machine;
}

}  // namespace machine
