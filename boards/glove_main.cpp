// glove: the program on this machine's real parallel ports, in real time.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boards/alternate_port.h"
#include "boards/command_line.h"
#include "boards/ppdev.h"
#include "boards/ppdev_setup.h"
#include "boards/realtime.h"
#include "boards/watch.h"
#include "cli/options.h"
#include "machine/console_output.h"
#include "machine/host.h"
#include "src/simple.h"

namespace {

// A refused set-up exits with 2 and a machine without a usable port with 1, so a calling script
// can tell them apart.
constexpr int kBadSetUpStatus = 2;
constexpr int kNoPortStatus = 1;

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

// Prints each error on a line of its own and returns the status, so main can refuse in a single
// return statement.
int refuse(const std::vector<std::string>& errors) {
  for (const std::string& error : errors)
    std::cerr << devices::kPpdevMessagePrefix << error << std::endl;
  return kBadSetUpStatus;
}

// The standard three addresses, then any other that the set-up maps a device to.
std::vector<std::uint16_t> watchedAddresses(const boards::PpdevConfig& config) {
  std::vector<std::uint16_t> watched(boards::kPpdevAddresses.begin(),
                                     boards::kPpdevAddresses.end());
  // A mapped address already in the list is not added twice: a device at 0x378 changes nothing,
  // while one at 0xD010 is appended after the standard ones.
  for (const boards::PpdevMapping& m : config.ports) {
    if (std::find(watched.begin(), watched.end(), m.base) == watched.end())
      watched.push_back(m.base);
  }
  return watched;
}

}  // namespace

int main(int argc, char** argv) {
  machine::prepareConsoleOutput();  // a sample line built in memory, one write at its end
  boards::answerCommandLine(kHelp, argc, argv);

  // The set-up: the variables, and the glove's port as glove.ini names it.
  const boards::PpdevSetup setup =
      boards::readPpdevSetup([](const char* name) { return std::getenv(name); });
  if (!setup.ok()) return refuse(setup.errors);
  const boards::PpdevConfig& config = setup.config;
  const boards::AlternatePortSetting read = boards::readAlternatePort("glove.ini");
  // Runs before any device is opened, so a refused HexAlternatePort ends the program without a
  // port having been claimed.
  if (const std::string chip = boards::chipAlternatePortProblem(read.given, read.keptBecause);
      !chip.empty())
    return refuse({chip});
  if (const std::string refusal = boards::applyRealtime(config.realtime); !refusal.empty())
    return refuse({refusal});

  // The watchers' files, before anything runs.
  const std::vector<std::uint16_t> watched = watchedAddresses(config);
  boards::Watch watch = boards::openWatch(config.watch, devices::kPpdevMessagePrefix,
                                          "glove " + std::string(cli::version()), watched);
  // The watch is checked before the ports are opened, so an error here also leaves the devices
  // alone.
  if (!watch.ok()) return refuse(watch.errors);

  // The devices, opened and claimed.
  boards::PpdevPorts opened = boards::openPpdevPorts(config);
  // A port that fails is reported but does not stop the run. With two devices set up and one
  // refused, the program goes on with the other; only an empty list ends it.
  for (const std::string& problem : opened.problems)
    std::cerr << devices::kPpdevMessagePrefix << problem << std::endl;
  if (opened.ports.empty()) {
    std::cerr << devices::kPpdevMessagePrefix << boards::noPortAttached() << std::endl;
    return kNoPortStatus;
  }
  // This line has to come before assemblePpdev, which takes the opened ports by move and leaves
  // nothing here to describe.
  std::cerr << devices::kPpdevMessagePrefix << boards::describePpdev(opened.ports)
            << boards::describeWatch(config.watch) << boards::describeRealtime(config.realtime)
            << std::endl;

  // The PC with the watchers on its bus, its host, and the run.
  boards::PpdevPc pc = boards::assemblePpdev(std::move(opened.ports), boards::PpdevOptions{});
  // Comes after the machine exists and before the loop below, because it is handed pc.hooks and
  // the loop passes on whatever that list then holds.
  boards::installWatch(*pc.machine, std::move(watch), watched, pc.hooks);
  // The host is made while pc is still whole; its machine is moved away in the last line.
  std::unique_ptr<machine::Host> host =
      boards::makePpdevHost(pc, machine::ConsoleOutput::standard());
  // Each hook is moved into the host, so pc.hooks must not be used after this.
  for (machine::Hook& hook : pc.hooks) host->addHook(std::move(hook));
  // Ownership of host and machine passes to run, which is given the program's own main to call;
  // what run returns becomes the exit status.
  return machine::Host::run(std::move(host), std::move(pc.machine), &program::main);
}
