// glove-sim: the program on a virtual PC, with the virtual glove on one of its
// ports, run by the host GLOVE_SIM_HOST chooses.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boards/alternate_port.h"
#include "boards/command_line.h"
#include "boards/first_run.h"
#include "boards/realtime.h"
#include "boards/sim.h"
#include "boards/watch.h"
#include "cli/options.h"
#include "machine/console_output.h"
#include "machine/host.h"
#include "src/simple.h"

namespace {

constexpr int kBadSetUpStatus = 2;

constexpr boards::BoardHelp kHelp{
    "glove-sim", "read a virtual Power Glove on a virtual PC",
    "Runs the Power Glove reader on a virtual PC of its own, with virtual parallel\n"
    "ports at 0x378, 0x278 and 0x3BC and a virtual glove plugged into one. The\n"
    "program reads glove.ini in the working directory; where there is none,\n"
    "glove-sim first copies the example for the virtual PC there (installed in\n"
    "share/doc/powerglove). It finds the glove, waits for a key, then prints one\n"
    "line of six numbers per sample (fingers, rotation, X, Y, Z, keys) until a key\n"
    "is pressed. It takes no arguments; the variables below set up the virtual PC.\n",
    boards::simVariablesHelp};

int refuse(const std::vector<std::string>& errors) {
  for (const std::string& error : errors) std::cerr << "glove-sim: " << error << std::endl;
  return kBadSetUpStatus;
}

}  // namespace

int main(int argc, char** argv) {
  machine::prepareConsoleOutput();  // a sample line built in memory, one write at its end
  boards::answerCommandLine(kHelp, argc, argv);

  // The set-up: the variables, glove.ini (the example where there is none), and
  // the glove's port as glove.ini names it.
  boards::SimSetup setup = boards::readSimSetup([](const char* name) { return std::getenv(name); });
  if (!setup.ok()) return refuse(setup.errors);
  const boards::SimConfig& config = setup.config;
  if (const std::string refusal = boards::applyRealtime(config.realtime); !refusal.empty())
    return refuse({refusal});
  if (const std::string note = boards::offerExampleSettings(boards::thisExecutable(), ".");
      !note.empty())
    std::cerr << "glove-sim: " << note << std::endl;
  const boards::AlternatePortSetting read = boards::readAlternatePort("glove.ini");
  const std::optional<std::string>& alternate = read.given;
  if (const std::string problem = boards::chipAlternatePortProblem(alternate, read.keptBecause);
      !problem.empty())
    return refuse({problem});
  std::cerr << "glove-sim: " << boards::describeSim(config) << boards::describeWatch(config.watch)
            << boards::describeRealtime(config.realtime) << std::endl;
  if (const std::string note = boards::alternatePortNote(config, alternate); !note.empty())
    std::cerr << "glove-sim: " << note << std::endl;

  // The watchers' files, before anything runs.
  const std::vector<std::uint16_t> bases = boards::simPortBases(config);
  boards::Watch watch =
      boards::openWatch(config.watch, "glove-sim: ", "glove-sim " + std::string(cli::version()),
                        bases, config.motionFile);
  if (!watch.ok()) return refuse(watch.errors);

  // The host, the PC on its time with the watchers on its bus, and the run.
  machine::ConsoleOutput* const output = machine::ConsoleOutput::standard();
  boards::SimHost host = boards::makeSimHost(config.host, output);
  boards::SimPc pc = boards::assembleSim(
      config, {.console = std::move(host.console), .ownedClock = std::move(host.clock)});
  boards::installWatch(*pc.machine, std::move(watch), bases, pc.hooks, pc.clock);
  for (machine::Hook& hook : pc.hooks) host.host->addHook(std::move(hook));
  return machine::Host::run(std::move(host.host), std::move(pc.machine), &program::main);
}
