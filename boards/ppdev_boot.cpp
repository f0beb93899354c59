// The start of glove: before main runs, the set-up is read and checked (a bad
// value stops the run with status 2), the devices are opened and claimed, every
// device left out is reported with what to do, the watchers' files are created,
// and one line says what the PC is; the program's first touch of the PC then
// boots it (boards/ppdev.h) with the watchers on its bus.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "boards/ppdev.h"
#include "boards/ppdev_setup.h"
#include "boards/watch.h"
#include "cli/options.h"
#include "machine/machine.h"

namespace {

constexpr int kBadSetUpStatus = 2;

using Ports = std::vector<std::unique_ptr<devices::PpdevPort>>;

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
    std::cerr << devices::kPpdevMessagePrefix << boards::describePpdev(opened.ports)
              << boards::describeWatch(setup.config.watch) << std::endl;
    b.ports = std::move(opened.ports);
    return b;
  }();
  return board;
}

// Checks the environment and claims the ports at start-up, before main; the
// machine, booted on the program's first touch of the PC, takes them over.
const struct CheckAtStartUp {
  CheckAtStartUp() { board(); }
} checkAtStartUp;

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
