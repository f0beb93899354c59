// The glove board: the program on this Linux machine's real parallel ports,
// each reached through the kernel's ppdev interface and bridged to an I/O address
// (devices/ppdev_setup.h; GLOVE_PPDEV says which device goes where). Before main
// runs the environment is checked (a bad value stops the run with status 2), the
// devices are opened and claimed, every device left out is reported with what to
// do, and one line says what the PC is.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "devices/ppdev_setup.h"
#include "machine/machine.h"

namespace {

constexpr int kBadSetUpStatus = 2;

using Ports = std::vector<std::unique_ptr<devices::PpdevPort>>;

Ports& claimedPorts() {
  static Ports ports = [] {
    const devices::PpdevSetup setup =
        devices::readPpdevSetup([](const char* name) { return std::getenv(name); });
    if (!setup.ok()) {
      for (const std::string& error : setup.errors)
        std::cerr << devices::kPpdevMessagePrefix << error << std::endl;
      std::exit(kBadSetUpStatus);
    }
    devices::PpdevPorts opened = devices::openPpdevPorts(setup.config);
    for (const std::string& problem : opened.problems)
      std::cerr << devices::kPpdevMessagePrefix << problem << std::endl;
    std::cerr << devices::kPpdevMessagePrefix << devices::describePpdev(opened.ports) << std::endl;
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
  return devices::assemblePpdev(std::move(claimedPorts()), devices::PpdevOptions{});
}

}  // namespace machine
