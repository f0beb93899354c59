// The glove-sim PC, assembled in one place: what is plugged in where.
#include "boards/sim.h"

#include <iostream>
#include <utility>

#include "boards/timing_report.h"

namespace boards {

namespace {

// The console of a glove that is pulled out and put back: before each key test
// it says what the cable did since the last one.
class UnplugNotesConsole final : public machine::ConsoleFilter {
 public:
  UnplugNotesConsole(std::unique_ptr<machine::Console> console, std::ostream& notes,
                     const SimConfig& config)
      : ConsoleFilter(std::move(console)),
        notes_(notes),
        pulledOut_("glove-sim: the virtual glove is pulled out (" + std::string(kUnplugVariable) +
                   "): it does not answer until it is put back, " + secondsText(config.replugAt) +
                   " after start") {}

  void watch(const devices::UnplugSchedule& cable) {
    cable_ = &cable;
    unplugsSeen_ = cable.unplugs();
    powerUpsSeen_ = cable.powerUps();
  }

  bool keyWaiting() override {
    report();
    return ConsoleFilter::keyWaiting();
  }

 private:
  void report() {
    if (!cable_) return;
    const std::uint32_t unplugs = cable_->unplugs();
    const std::uint32_t powerUps = cable_->powerUps();
    if (unplugs != unplugsSeen_) {
      notes_ << pulledOut_ << std::endl;
      unplugsSeen_ = unplugs;
    }
    if (powerUps != powerUpsSeen_) {
      notes_ << "glove-sim: the virtual glove is plugged back in, in its power-on mode; the "
                "program sets it up again"
             << std::endl;
      powerUpsSeen_ = powerUps;
    }
  }

  std::ostream& notes_;
  const std::string pulledOut_;
  const devices::UnplugSchedule* cable_ = nullptr;
  std::uint32_t unplugsSeen_ = 0;
  std::uint32_t powerUpsSeen_ = 0;
};

// The console of a glove that replays a recording: the program's first key read
// is its start key (the probe reads a key only when it gives up, and then no
// sample is shown), after which the display begins, and so does the play.
class StartKeyConsole final : public machine::ConsoleFilter {
 public:
  using ConsoleFilter::ConsoleFilter;

  void startsPlay(devices::MotionPlayer& player) { player_ = &player; }

  int readKey() override {
    const int key = ConsoleFilter::readKey();
    if (player_) player_->start();
    player_ = nullptr;
    return key;
  }

 private:
  devices::MotionPlayer* player_ = nullptr;
};

}  // namespace

SimPc assembleSim(const SimConfig& config, SimOptions options) {
  std::unique_ptr<machine::Console> console = std::move(options.console);
  if (!console) console = std::make_unique<machine::TerminalConsole>();
  UnplugNotesConsole* notes = nullptr;
  if (config.unplug) {
    auto noting = std::make_unique<UnplugNotesConsole>(
        std::move(console), options.notes ? *options.notes : std::cerr, config);
    notes = noting.get();
    console = std::move(noting);
  }
  // The clock comes before the machine: a glove that keeps time is reported on
  // through the console, which the machine owns from the start.
  std::unique_ptr<devices::MonotonicClock> ownClock;
  if (!options.clock) ownClock = std::make_unique<devices::MonotonicClock>();
  devices::Clock& clock = options.clock ? *options.clock : *ownClock;
  // A timed motion plays from the start key on.
  const bool timed =
      !config.motionTimes.empty() && config.rate != devices::MotionPlayer::kOnDemand;
  StartKeyConsole* startKey = nullptr;
  if (timed && config.glovePort != kNoGlove) {
    auto filter = std::make_unique<StartKeyConsole>(std::move(console));
    startKey = filter.get();
    console = std::move(filter);
  }
  TimingReport* report = nullptr;
  if (config.strictTiming && config.glovePort != kNoGlove) {
    auto wrapped = std::make_unique<TimingReport>(std::move(console), clock, std::cerr);
    report = wrapped.get();
    console = std::move(wrapped);
  }
  SimPc pc;
  pc.machine = std::make_unique<machine::Machine>(options.mode, std::move(console));
  machine::Machine& m = *pc.machine;
  if (ownClock) m.own(std::move(ownClock));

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
  const std::int64_t start = clock.now();
  if (timed) {
    using Play = devices::MotionPlayer::Play;
    pc.player = &m.own(std::make_unique<devices::MotionPlayer>(
        config.motion, config.motionTimes, config.loop ? Play::kLoop : Play::kOnce, clock));
    startKey->startsPlay(*pc.player);
  } else {
    pc.player =
        &m.own(std::make_unique<devices::MotionPlayer>(config.motion, config.rate, clock, start));
  }
  pc.glove = &m.own(std::make_unique<devices::VirtualGlove>(*pc.player));
  devices::ParallelPeripheral* plug = pc.glove;

  // With GLOVE_SIM_TIMING=strict it keeps time on the same clock.
  if (report) {
    pc.glove->keepTime(clock, config.timing);
    report->watch(*pc.glove);
  }

  // With GLOVE_SIM_UNPLUG its cable is pulled out and put back on a timetable.
  if (config.unplug) {
    pc.unplug = &m.own(std::make_unique<devices::UnplugSchedule>(
        *pc.glove, clock, start + config.unplugAt, start + config.replugAt));
    plug = pc.unplug;
  }
  pc.glovePort->plug(*plug);
  if (notes && pc.unplug) notes->watch(*pc.unplug);
  return pc;
}

}  // namespace boards
