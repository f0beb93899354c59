// The start of glove: before main runs, the set-up is read and checked (a bad
// value stops the run with status 2), the devices are opened and claimed, every
// device left out is reported with what to do, and one line says what the PC is;
// the program's first touch of the PC then boots it (boards/ppdev.h).
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "boards/ppdev.h"
#include "boards/ppdev_setup.h"
#include "machine/machine.h"

namespace {

constexpr int kBadSetUpStatus = 2;

using Ports = std::vector<std::unique_ptr<devices::PpdevPort>>;

Ports& claimedPorts() {
  static Ports ports = [] {
    const boards::PpdevSetup setup =
        boards::readPpdevSetup([](const char* name) { return std::getenv(name); });
    if (!setup.ok()) {
      for (const std::string& error : setup.errors)
        std::cerr << devices::kPpdevMessagePrefix << error << std::endl;
      std::exit(kBadSetUpStatus);
    }
    boards::PpdevPorts opened = boards::openPpdevPorts(setup.config);
    for (const std::string& problem : opened.problems)
      std::cerr << devices::kPpdevMessagePrefix << problem << std::endl;
    std::cerr << devices::kPpdevMessagePrefix << boards::describePpdev(opened.ports) << std::endl;
    return std::move(opened.ports);
  }();
  return ports;
}

// Checks the environment and claims the ports at start-up, before main; the
// machine, booted on the program's first touch of the PC, takes them over.
const struct CheckAtStartUp {
  CheckAtStartUp() { claimedPorts(); }
} checkAtStartUp;

}  // namespace

namespace machine {

std::unique_ptr<Machine> bootMachine() {
  return boards::assemblePpdev(std::move(claimedPorts()), boards::PpdevOptions{});
}

}  // namespace machine
