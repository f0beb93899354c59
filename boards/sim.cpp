// The glove-sim PC, assembled in one place: what is plugged in where.
#include "boards/sim.h"

#include <iostream>
#include <utility>

#include "boards/timing_report.h"
#include "machine/realtime_host.h"
#include "machine/virtual_host.h"

namespace boards {

namespace {

// The devices' time on the virtual host: the PC's own.
class VirtualTime final : public devices::Clock {
 public:
  explicit VirtualTime(const machine::VirtualHost& host) : host_(host) {}
  std::int64_t now() override { return host_.now(); }

 private:
  const machine::VirtualHost& host_;
};

// Says what the cable did since the last look, from the foreground.
machine::Hook unplugNotes(const devices::UnplugSchedule& cable, std::ostream& notes,
                          const SimConfig& config) {
  struct Seen {
    std::uint32_t unplugs;
    std::uint32_t powerUps;
  };
  const std::string pulledOut = "glove-sim: the virtual glove is pulled out (" +
                                std::string(kUnplugVariable) +
                                "): it does not answer until it is put back, " +
                                secondsText(config.replugAt) + " after start";
  return [&cable, &notes, pulledOut, seen = Seen{cable.unplugs(), cable.powerUps()}](
             machine::Moment) mutable {
    if (cable.unplugs() != seen.unplugs) {
      notes << pulledOut << std::endl;
      seen.unplugs = cable.unplugs();
    }
    if (cable.powerUps() != seen.powerUps) {
      notes << "glove-sim: the virtual glove is plugged back in, in its power-on mode; the "
               "program sets it up again"
            << std::endl;
      seen.powerUps = cable.powerUps();
    }
  };
}

// Says once that a motion played once has ended: the glove has nothing more to
// report, and the lines stop until a key ends the run.
machine::Hook endOfMotionNote(const devices::MotionPlayer& player, std::ostream& notes,
                              const SimConfig& config) {
  const std::string said =
      "glove-sim: the motion ended after its last packet (" +
      std::to_string(config.motion.size()) + " packets, " +
      secondsText(config.motionTimes.empty() ? 0 : config.motionTimes.back()) +
      "): the glove has nothing more to report; press a key to end the run, or set " +
      kLoopVariable + "=1 to play it in a loop";
  return [&player, &notes, said, told = false](machine::Moment moment) mutable {
    if (told || moment == machine::Moment::kExit || !player.ended()) return;
    told = true;
    notes << said << std::endl;
  };
}

}  // namespace

SimPc assembleSim(const SimConfig& config, SimOptions options) {
  std::unique_ptr<machine::Console> console = std::move(options.console);
  if (!console) console = std::make_unique<machine::TerminalConsole>();
  SimPc pc;
  pc.machine = std::make_unique<machine::Machine>(std::move(console));
  machine::Machine& m = *pc.machine;
  devices::Clock* clock = options.clock;
  if (!clock && options.ownedClock) clock = &m.own(std::move(options.ownedClock));
  if (!clock) clock = &m.own(std::make_unique<devices::MonotonicClock>());
  pc.clock = clock;
  std::ostream& notes = options.notes ? *options.notes : std::cerr;

  // Virtual parallel ports at 0x378, 0x278 and 0x3BC, and at the glove's address.
  for (const std::uint16_t base : simPortBases(config)) {
    auto& port = m.own(std::make_unique<devices::ParallelPort>(base));
    port.attachTo(m.bus());
    pc.ports.push_back(&port);
    if (base == config.glovePort) pc.glovePort = &port;
  }
  if (!pc.glovePort) return pc;

  // The glove plays its motion from now on, at its rate, or a timed motion at its
  // times from the start key on (unless it is asked for on demand).
  const std::int64_t start = clock->now();
  const bool timed =
      !config.motionTimes.empty() && config.rate != devices::MotionPlayer::kOnDemand;
  devices::PacketSource* packets = nullptr;  // a test's, instead of a motion
  if (options.packets) {
    packets = &m.own(std::move(options.packets));
  } else if (timed) {
    using Play = devices::MotionPlayer::Play;
    devices::MotionPlayer& player = m.own(std::make_unique<devices::MotionPlayer>(
        config.motion, config.motionTimes, config.loop ? Play::kLoop : Play::kOnce, *clock));
    pc.player = &player;
    pc.hooks.push_back([&player, started = false](machine::Moment moment) mutable {
      if (moment != machine::Moment::kKeyRead || started) return;
      started = true;
      player.start();
    });
    if (!config.loop) pc.hooks.push_back(endOfMotionNote(player, notes, config));
  } else {
    pc.player =
        &m.own(std::make_unique<devices::MotionPlayer>(config.motion, config.rate, *clock, start));
  }
  pc.glove = &m.own(std::make_unique<devices::VirtualGlove>(pc.player ? *pc.player : *packets));
  devices::ParallelPeripheral* plug = pc.glove;

  // With GLOVE_SIM_TIMING=strict it keeps time on the same clock.
  if (config.strictTiming) {
    pc.glove->keepTime(*clock, config.timing);
    TimingReport& report = m.own(std::make_unique<TimingReport>(*pc.glove, *clock, notes));
    pc.hooks.push_back([&report](machine::Moment moment) {
      if (moment == machine::Moment::kKeyTest) report.report();
    });
  }

  // With GLOVE_SIM_UNPLUG its cable is pulled out and put back on a timetable.
  if (config.unplug) {
    pc.unplug = &m.own(std::make_unique<devices::UnplugSchedule>(
        *pc.glove, *clock, start + config.unplugAt, start + config.replugAt));
    plug = pc.unplug;
  }
  pc.glovePort->plug(*plug);
  if (pc.unplug) pc.hooks.push_back(unplugNotes(*pc.unplug, notes, config));  // from the plug on
  return pc;
}

SimHost makeSimHost(const HostConfig& config, machine::ConsoleOutput* output) {
  SimHost made;
  switch (config.kind) {
    case HostConfig::Kind::kRealTime:
      made.host = std::make_unique<machine::RealTimeHost>(
          machine::RealTimeHost::Config{0, output, true});
      break;
    case HostConfig::Kind::kSliced:
      made.host = std::make_unique<machine::RealTimeHost>(
          machine::RealTimeHost::Config{config.sliceNs, output, true});
      break;
    case HostConfig::Kind::kVirtual: {
      auto host = std::make_unique<machine::VirtualHost>(machine::VirtualHost::Config{
          config.fast ? machine::VirtualHost::Pace::kFast : machine::VirtualHost::Pace::kPaced,
          output});
      made.clock = std::make_unique<VirtualTime>(*host);
      if (config.keysGiven) made.console = host->scriptedKeys(config.keyTimes);
      made.host = std::move(host);
      break;
    }
  }
  return made;
}

}  // namespace boards
