// glove-sim's set-up: the table of its variables, and the reading of each.
#include "boards/sim_setup.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <sstream>

#include "boards/run_variables.h"
#include "cli/options.h"
#include "devices/number.h"
#include "files/replace.h"

namespace boards {

namespace {

using devices::kNsPerSecond;
using devices::NumberFault;
using devices::ParsedNumber;
using devices::parseNumber;

// --- GLOVE_SIM_PORT ----------------------------------------------------------

void readPort(const std::string& value, SimSetup& setup) {
  // Starts with "; " because it is joined onto the end of what is wrong. The kTooHigh case below
  // reports its text without it.
  constexpr const char* kHint =
      "; give a data-register address in hex such as 0x378, 0x278 or "
      "0x3BC, or none";
  // Tested before the parse, which takes only 0x and hex digits and would refuse the word. Letter
  // case does not matter here, so None works too.
  if (equalsIgnoringCase(value, "none")) {
    setup.config.glovePort = kNoGlove;
    return;
  }
  const PortAddress address = parsePortAddress(value);
  const auto fail = [&](const std::string& what) {
    setup.errors.push_back(problem(kPortVariable, value, what));
  };
  // Every fault adds its line and returns, so the code after the switch can rely on address.base
  // being a usable address clear of the machine's own chips.
  switch (address.fault) {
    case AddressFault::kNone:
      break;
    case AddressFault::kNotAddress:
      fail("not an address" + std::string(kHint));
      return;
    case AddressFault::kDecimal:
      fail("write the address in hex, with 0x" + std::string(kHint));
      return;
    case AddressFault::kTooHigh:
      fail(addressFaultText(address));
      return;
    case AddressFault::kZero:
    case AddressFault::kOverlapsChip:
      fail(addressFaultText(address) + kHint);
      return;
  }
  const std::uint16_t base = address.base;
  // simPortBases puts a port at each standard base whatever this variable says, so a glove port
  // that shares only some registers with one would give two ports the same address. For example
  // 0x37A covers 0x37A-0x37C and meets 0x378-0x37A, so it is refused, while 0x37B just clears it.
  // A base equal to a standard one is that very port and passes.
  for (const std::uint16_t port : kStandardPorts) {
    const machine::PortRange other = portRegisters(port);
    if (port != base && portRegisters(base).overlaps(other)) {
      fail(overlapText(base, other) + kHint);
      return;
    }
  }
  // Reached only when every check has passed; a refused value leaves the default in place beside
  // its error.
  setup.config.glovePort = base;
}

// --- GLOVE_SIM_MOTION --------------------------------------------------------

// A motion file is read as the store reads glove.ini: only a regular file, opened
// so that a pipe with no writer or a device cannot hold the start, up to a bound.
devices::MotionParse loadMotionFile(const std::string& path) {
  devices::MotionParse parse;
  std::string text;
  int error = 0;
  mode_t type = 0;
  // On kRead the bytes are in text; error is used only for kFailed and type only for kNotRegular.
  // The three failing cases put their reason in parse.error, so readMotion has a single result to
  // test.
  switch (files::readRegular(files::Calls::system(), path.c_str(), devices::kMaxMotionBytes, text,
                             error, &type)) {
    // Faults in the lines themselves come back in the same structure as a failure to read the
    // file, and are reported the same way.
    case files::ReadResult::kRead: {
      std::istringstream in(text);
      return devices::parseMotion(in);
    }
    case files::ReadResult::kFailed:
      parse.error = std::string("cannot open it: ") + std::strerror(error);
      break;
    case files::ReadResult::kNotRegular:
      parse.error = std::string("cannot open it: it is ") + files::kindOf(type) +
                    ", not a regular file; give the path of a motion file";
      break;
    case files::ReadResult::kTooLarge:
      // The shift by 20 turns bytes into whole MiB: 67108864 >> 20 is 64.
      parse.error = "it is larger than " + std::to_string(devices::kMaxMotionBytes >> 20) +
                    " MiB, which no motion file is: give a file of packet lines";
      break;
  }
  return parse;
}

// A relative path is taken from the working directory glove-sim starts in, and
// named in full, so that an error says where it looked.
void readMotion(const std::string& value, SimSetup& setup) {
  const std::filesystem::path path(value);
  std::error_code error;
  // With an error_code the call reports a failed look-up of the working directory there instead of
  // throwing. lexically_normal then folds "." and ".." by text alone: "../a.motion" started from
  // /home/u/run becomes /home/u/a.motion. An absolute path is kept as it was given.
  const std::filesystem::path full =
      path.is_absolute() ? path : std::filesystem::absolute(path, error).lexically_normal();
  devices::MotionParse parse = loadMotionFile(full.string());
  if (!parse.ok()) {
    // Only a relative path needs the place spelled out; with an absolute one the message already
    // shows it as the variable's value.
    const std::string where =
        path.is_absolute() ? "" : "looked for it at " + cli::shown(full.string()) + ": ";
    setup.errors.push_back(problem(kMotionVariable, value, where + parse.error));
    return;
  }
  // A non-empty motionFile is also the mark that a file was loaded: readSimSetup fills in the demo
  // and describeGlove names it when this is empty. So it is set only after the parse succeeded.
  setup.config.motionFile = full.string();
  setup.config.motion = std::move(parse.packets);
  // Empty for an untimed file, which is how the rate check, describeGlove and assembleSim tell the
  // two sorts of motion apart.
  setup.config.motionTimes = std::move(parse.timesNs);
}

// --- GLOVE_SIM_RATE ----------------------------------------------------------

void readRate(const std::string& value, SimSetup& setup) {
  const std::string range = "; give packets per second, 1 to " + std::to_string(kMaxRate) +
                            ", or 0 for one packet ready at every poll";
  // Picked out before parseNumber so that -5 is told it is negative; a minus sign followed by
  // something else, such as -x, goes on to the "not a whole number" message.
  if (value[0] == '-' && devices::allDigits(std::string_view(value).substr(1))) {
    setup.errors.push_back(problem(kRateVariable, value, "a rate cannot be negative" + range));
    return;
  }
  const ParsedNumber rate = parseNumber(value, 10, kMaxRate);
  if (rate.fault == NumberFault::kNotNumber) {
    setup.errors.push_back(problem(kRateVariable, value, "not a whole number" + range));
    return;
  }
  if (rate.fault == NumberFault::kTooLarge) {
    setup.errors.push_back(problem(kRateVariable, value, "too fast" + range));
    return;
  }
  setup.config.rate = static_cast<std::uint32_t>(rate.value);
  // Tells a rate that was asked for from the default. A timed motion beside the default rate is
  // fine; beside a rate given here it is an error unless that rate is 0.
  setup.config.rateGiven = true;
}

// A timed motion keeps its own times: a rate other than "on demand" has no meaning
// for it. On demand it plays its packets in order, each at the next poll.
void checkRateAgainstTimes(const std::string& rate, SimSetup& setup) {
  const SimConfig& c = setup.config;
  // Passes when the motion has no times, when the rate is merely the default, or when it is on
  // demand. What remains is a timed file with a rate of 1 or more, and there the two would
  // disagree about when packets are due.
  if (c.motionTimes.empty() || !c.rateGiven || c.rate == devices::MotionPlayer::kOnDemand) return;
  setup.errors.push_back(
      problem(kRateVariable, rate,
              std::string("the motion file of ") + kMotionVariable +
                  " is timed and plays at its recorded times; unset " + kRateVariable +
                  ", or set it to 0 to play its packets in order, one at every poll"));
}

// --- GLOVE_SIM_LOOP ----------------------------------------------------------

void readLoop(const std::string& value, SimSetup& setup) {
  // Exactly these two characters are taken: "01" or "yes" falls through to the error and loop
  // keeps its default.
  if (value == "0" || value == "1") {
    setup.config.loop = value == "1";
    return;
  }
  setup.errors.push_back(problem(kLoopVariable, value,
                                 "give 1 to play a timed motion file in a loop, or 0 to play "
                                 "it once"));
}

// --- GLOVE_SIM_TIMING --------------------------------------------------------

void readTiming(const std::string& value, SimSetup& setup) {
  const std::string form =
      "; give off, strict, or strict:BIT_US:BYTE_US:SLOW_US with whole microseconds 1 to " +
      std::to_string(kMaxStrictMicroseconds) + " (strict alone is strict:5:30:300)";
  if (value == "off") return;
  // Leaves config.timing alone, so the plain word runs with the minimums the configuration starts
  // with.
  if (value == "strict") {
    setup.config.strictTiming = true;
    return;
  }
  constexpr std::string_view kLead = "strict:";
  std::array<std::int64_t, 3> ns{};
  std::string_view rest = value;
  // substr stops at the end of a shorter value, so one like "str" simply compares unequal.
  bool ok = rest.substr(0, kLead.size()) == kLead;
  rest.remove_prefix(ok ? kLead.size() : 0);
  // Takes one number a round from the front of rest. For "strict:5:30:300" the rounds read 5, 30
  // and 300, leaving "30:300", then "300", then nothing.
  for (std::size_t i = 0; ok && i < ns.size(); ++i) {
    const std::size_t colon = rest.find(':');
    // A colon must follow each number except the last. With "5:30" the second round finds no colon
    // though a third number is due, and with "5:30:300:1" the third finds one too many; both are
    // refused.
    if ((colon == std::string_view::npos) != (i + 1 == ns.size())) {
      ok = false;
      break;
    }
    const ParsedNumber us = parseNumber(rest.substr(0, colon), 10, kMaxStrictMicroseconds);
    // Zero is a number to parseNumber, but the least minimum here is 1 microsecond.
    ok = us.ok() && us.value > 0;
    ns[i] = static_cast<std::int64_t>(us.value) * 1000;
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
  }
  if (!ok) {
    setup.errors.push_back(problem(kTimingVariable, value, "not a timing" + form));
    return;
  }
  // Set only once all three numbers have been read, so a bad third one cannot leave a half-changed
  // timing. The order is bit, byte, slow, in nanoseconds: 5 in the text is 5000 here.
  setup.config.strictTiming = true;
  setup.config.timing = {ns[0], ns[1], ns[2]};
}

// --- GLOVE_SIM_UNPLUG --------------------------------------------------------

// Seconds, with an optional decimal fraction, to nanoseconds (finer digits are
// dropped). False when the text is not of that form or above kMaxUnplugSeconds.
bool seconds(const std::string& text, std::int64_t& ns, bool& tooLarge) {
  // One second is 10^9 nanoseconds, so nine decimal digits reach exactly to a single nanosecond.
  constexpr std::size_t kNsDigits = 9;
  const std::size_t point = text.find('.');
  // Without a point, find gives npos and substr takes the whole text; the fraction is then empty
  // and adds nothing.
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  const ParsedNumber s = parseNumber(whole, 10, kMaxUnplugSeconds);
  if (s.fault == NumberFault::kNotNumber) return false;
  // The whole fraction is checked, including digits past the ninth that are about to be dropped,
  // so "1.0000000000x" is still refused.
  if (point != std::string::npos && !devices::allDigits(fraction)) return false;
  // The fraction's first nine digits, padded to nine, are its nanoseconds.
  std::string nsDigits = fraction.substr(0, kNsDigits);
  // Padding on the right gives each digit its place value: ".5" becomes 500000000 and ".05"
  // becomes 050000000. Nine digits are at most 999999999, so the parse below stays within its
  // bound.
  nsDigits.resize(kNsDigits, '0');
  const auto sub = static_cast<std::int64_t>(parseNumber(nsDigits, 10, kNsPerSecond - 1).value);
  // A value above the bound still returns true, with tooLarge set, so that a caller can word that
  // case differently from a malformed text. The bound itself is allowed with a zero fraction only,
  // judged after the cut to nine digits. Both callers look at tooLarge before they use ns.
  tooLarge = s.fault == NumberFault::kTooLarge || (s.value == kMaxUnplugSeconds && sub > 0);
  ns = static_cast<std::int64_t>(s.value) * kNsPerSecond + sub;
  return true;
}

void readUnplug(const std::string& value, SimSetup& setup) {
  const std::string form =
      "; give A:B, the seconds after start at which the glove is pulled out and put back, "
      "with 0 <= A < B (for example 5:8 or 2.5:4)";
  const std::size_t colon = value.find(':');
  std::int64_t a = 0;
  std::int64_t b = 0;
  bool aLarge = false;
  bool bLarge = false;
  // Split at the first colon. In "1:2:3" the second part is "2:3", which is not a number, so a
  // surplus colon is caught without a test of its own.
  if (colon == std::string::npos || !seconds(value.substr(0, colon), a, aLarge) ||
      !seconds(value.substr(colon + 1), b, bLarge)) {
    setup.errors.push_back(problem(kUnplugVariable, value, "not of the form A:B" + form));
    return;
  }
  // Comes before the two times are compared, because a time that is too large is not to be relied
  // on.
  if (aLarge || bLarge) {
    setup.errors.push_back(
        problem(kUnplugVariable, value,
                "at most " + std::to_string(kMaxUnplugSeconds) + " seconds" + form));
    return;
  }
  // Equal times are refused as well, so the glove is out for at least one nanosecond. "2.5:4"
  // gives 2500000000 and 4000000000 and passes.
  if (a >= b) {
    setup.errors.push_back(problem(kUnplugVariable, value,
                                   "the glove must be put back after it is pulled out" + form));
    return;
  }
  setup.config.unplug = true;
  // Both count from the start; assembleSim adds the clock's reading at that moment.
  setup.config.unplugAt = a;
  setup.config.replugAt = b;
}

// --- GLOVE_SIM_HOST and GLOVE_SIM_KEYS -----------------------------------------

void readHost(const std::string& value, SimSetup& setup) {
  const std::string form = "; give realtime, sliced, sliced:MS with a slice of 1 to " +
                           std::to_string(HostConfig::kMaxSliceMs) +
                           " milliseconds, virtual, virtual:paced or virtual:fast";
  HostConfig& host = setup.config.host;
  const std::size_t colon = value.find(':');
  const std::string kind = value.substr(0, colon);
  const std::string option = colon == std::string::npos ? "" : value.substr(colon + 1);
  // Needed because option is empty both for "virtual" and for "virtual:". The first is accepted,
  // the second has an option that is neither paced nor fast and is refused.
  const bool hasOption = colon != std::string::npos;
  if (kind == "realtime" && !hasOption) {
    host.kind = HostConfig::Kind::kRealTime;
  } else if (kind == "sliced") {
    host.kind = HostConfig::Kind::kSliced;
    // Plain "sliced" keeps the slice length the configuration starts with.
    if (hasOption) {
      const ParsedNumber ms = parseNumber(option, 10, HostConfig::kMaxSliceMs);
      if (!ms.ok() || ms.value == 0) {
        setup.errors.push_back(problem(kHostVariable, value, "not a slice" + form));
        return;
      }
      // Milliseconds to nanoseconds: 20 becomes 20000000.
      host.sliceNs = ms.value * 1'000'000;
    }
  } else if (kind == "virtual" && (!hasOption || option == "paced" || option == "fast")) {
    host.kind = HostConfig::Kind::kVirtual;
    // False for plain "virtual" as well as for "virtual:paced", which makes paced the default.
    host.fast = option == "fast";
  } else {
    setup.errors.push_back(problem(kHostVariable, value, "not a host" + form));
    return;
  }
  // Set only for a value that was accepted. After a refused one, checkHost treats the host as not
  // asked for, so the same variable does not draw a second error there.
  host.given = true;
}

void readKeys(const std::string& value, SimSetup& setup) {
  const std::string form =
      "; give the seconds of virtual time at which a key is pressed, in order and "
      "separated by commas, for example 2,10.5 (at most " +
      std::to_string(HostConfig::kMaxKeys) + " keys)";
  HostConfig& host = setup.config.host;
  // Collected apart from the configuration, which receives the list only when every item has
  // passed.
  std::vector<std::int64_t> times;
  std::size_t begin = 0;
  // One item a round. For "2,10.5" the first round reads "2" and moves begin to 2; the second
  // finds no comma, reads "10.5" to the end and leaves the loop. After a trailing comma begin
  // equals the length, which substr accepts and answers with an empty item.
  for (;;) {
    const std::size_t comma = value.find(',', begin);
    const std::string item = value.substr(begin, comma == std::string::npos ? comma : comma - begin);
    std::int64_t ns = 0;
    bool tooLarge = false;
    // The key times share the form and the bound of GLOVE_SIM_UNPLUG's seconds; an item that is
    // malformed and one beyond the bound get the same message.
    if (!seconds(item, ns, tooLarge) || tooLarge) {
      std::string what = "not a time: ";
      what += cli::shown(item);
      what += form;
      setup.errors.push_back(problem(kKeysVariable, value, what));
      return;
    }
    // Only a step back is refused. Equal neighbours pass, so "2,2" scripts two keys at the same
    // moment.
    if (!times.empty() && ns < times.back()) {
      setup.errors.push_back(problem(kKeysVariable, value, "the times go back" + form));
      return;
    }
    times.push_back(ns);
    // Tested after the push, so exactly kMaxKeys keys are allowed, and a very long value stops at
    // the first key beyond that.
    if (times.size() > HostConfig::kMaxKeys) {
      setup.errors.push_back(problem(kKeysVariable, value, "too many keys" + form));
      return;
    }
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  host.keyTimes = std::move(times);
  host.keysGiven = true;
}

// The strict glove judges real waits, and scripted keys are virtual times: each
// takes the host it needs when none is asked for, and refuses another.
void checkHost(const Getenv& getenv, SimSetup& setup) {
  HostConfig& host = setup.config.host;
  // Settled before the keys, whose check below depends on the kind chosen here.
  if (setup.config.strictTiming) {
    if (!host.given) {
      host.kind = HostConfig::Kind::kRealTime;
    } else if (host.kind != HostConfig::Kind::kRealTime) {
      // The value is looked up again just for the message. It is not null, since given is set only
      // by readHost, which runs for a variable that has a value.
      setup.errors.push_back(problem(
          kHostVariable, getenv(kHostVariable),
          std::string("the strict glove of ") + kTimingVariable +
              " judges the program's real waits, which only the real-time host keeps; unset " +
              kHostVariable + " or set it to realtime"));
    }
  }
  if (host.keysGiven) {
    // The strict test keeps the keys from quietly replacing the real-time host chosen above.
    // Strict timing with scripted keys and no host named therefore ends in the error below, since
    // no host suits both.
    if (!host.given && !setup.config.strictTiming) {
      host.kind = HostConfig::Kind::kVirtual;
    } else if (host.kind != HostConfig::Kind::kVirtual) {
      setup.errors.push_back(problem(
          kKeysVariable, getenv(kKeysVariable),
          std::string("scripted keys are times of the virtual host; set ") + kHostVariable +
              " to virtual (or leave it unset), or unset " + kKeysVariable));
    }
  }
}

// The variables of glove-sim, the one list of them and the one text of each:
// --help prints it, and glove-sim's man page is made from it (boards/man_page.h).
// Unset or empty, a variable takes its default.
constexpr auto kSimVariables = withRunVariables(std::to_array<SetUpVariable<SimSetup>>({
    {kPortVariable, readPort, "0x378",
     "The data-register address of the port the glove is plugged into, in hex with 0x: "
     "0x378, 0x278, 0x3BC, or another free address, which then gets a port of its own and "
     "needs HexAlternatePort in glove.ini set to the same value; none for no glove at all.",
     "0x278"},
    {kMotionVariable, readMotion, "the built-in demo",
     "A motion file: one packet a line, \"x y z rotation fingers keys\", the packet's bytes, "
     "each decimal or 0x hex, 0 to 255 (the sample line shows the same bytes signed, in the "
     "order fingers rotation x y z keys); blank lines and # comments are ignored. A timed file (a recording, as "
     "GLOVE_RECORD writes) leads every line with the packet's time in milliseconds since the "
     "recording began (decimal, fractions allowed, never decreasing); a file is all timed or "
     "all untimed. An untimed motion is played in a loop at GLOVE_SIM_RATE; a timed one at "
     "its recorded times, counted from the key that starts the sample lines, however long "
     "the prompt waited. A file larger than 64 MiB, or with a control character outside a "
     "comment (a device, a binary file), is refused. A relative path is taken from the "
     "directory glove-sim was started in. The built-in demo moves the hand in all three "
     "axes, turns the wrist, bends the fingers and now and then drops the keypad byte to 0.",
     "my.motion"},
    {kRateVariable, readRate, "50",
     "Packets per second the glove produces, 1 to 10000; 0 means on demand: every poll finds "
     "the next packet of the motion ready, so the program reads exactly the motion's lines in "
     "order. A timed motion takes only 0: its packets in order, one at every poll, times "
     "aside; any other rate is an error.",
     "0"},
    {kUnplugVariable, readUnplug, "never",
     "A:B in seconds (fractions allowed): the glove goes dead A seconds after start and comes "
     "back B seconds after start, in its power-on mode; the program re-initialises it by "
     "itself, and glove-sim says on standard error when each happens.",
     "3:6"},
    {kLoopVariable, readLoop, "0",
     "0 plays a timed motion once: after its last packet the glove has nothing more to "
     "report, so the sample lines stop until a key ends the run. 1 plays it in a loop whose "
     "period is the span from the first packet to the last plus the last gap (20 ms when that "
     "gap is 0), so each round follows the last packet as it followed the one before it. An "
     "untimed motion always loops.",
     "1"},
    {kTimingVariable, readTiming, "off",
     "off: the glove follows the lines at once; strict: the glove measures the real time of "
     "its lines and misses latch pulses, clock edges and mode commands that are too short, "
     "as a real glove does; strict:BIT_US:BYTE_US:SLOW_US sets its minimums in microseconds "
     "for the waits the program makes with D2BITS, D2BYTES and D2SLOW. strict alone is "
     "strict:5:30:300, about a third of the default delay units read as microseconds, so a "
     "glove.ini calibrated to one unit a microsecond passes even when the delay loop runs two "
     "or three times faster than when it was measured. At most once a second, standard error "
     "says how many violations the glove saw and the latest, for example \"a read's latch "
     "pulse took 0.03 us, the glove needs 5 us\".",
     "strict"},
    {kHostVariable, readHost, "sliced:20 (realtime with GLOVE_SIM_TIMING=strict)",
     "How the virtual PC's time passes. realtime: a wake-up of this process at every tick. "
     "sliced:MS: a wake-up every MS milliseconds (1 to 50), which runs the ticks of that "
     "slice back to back, each at most a slice late, and writes the slice's lines at once: "
     "the same lines for a fraction of the processor time. virtual: the PC's own time, which "
     "passes only at the program's waits, port accesses and key tests, so that a run's output "
     "depends on its inputs alone; virtual:paced (the default) keeps it to real time, "
     "virtual:fast runs it as fast as it goes. GLOVE_SIM_TIMING=strict needs realtime.",
     "virtual:fast"},
    {kKeysVariable, readKeys, "keys from standard input",
     "Keys scripted in virtual time: SECONDS[,SECONDS...], the times after start at which a "
     "key is pressed, in order (decimal, such as 2.5). Standard input is not read; after the "
     "last key a key always waits, as at the end of piped input. Takes the virtual host (the "
     "default when GLOVE_SIM_HOST is unset).",
     "1,5"},
}));

}  // namespace

// Declared ahead because describeSim calls it and its definition comes last.
std::string describeGlove(const SimConfig& config);

// Prints seconds with as many decimals as are needed: 2500000000 gives "2.5 s", 3000000000 gives
// "3 s". Expects ns to be zero or more.
std::string secondsText(std::int64_t ns) {
  std::string s = std::to_string(ns / kNsPerSecond);
  std::int64_t fraction = ns % kNsPerSecond;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Restores the zeros that to_string drops at the front. For 1005000000 the fraction is
    // 5000000, seven digits; two zeros make it 005000000, and trimming the end leaves "1.005 s".
    // Without them it would read 1.5.
    digits.insert(0, 9 - digits.size(), '0');
    // The fraction is not zero here, so there is a digit other than 0 to find.
    digits.erase(digits.find_last_not_of('0') + 1);
    s += "." + digits;
  }
  return s + " s";
}

std::string alternatePortNote(const SimConfig& config, const std::optional<std::string>& setting) {
  const std::uint16_t glove = config.glovePort;
  // With no glove, or with one on a standard port, there is nothing to warn of. The empty string
  // means no note, and the start-up prints none.
  if (glove == kNoGlove ||
      std::find(kStandardPorts.begin(), kStandardPorts.end(), glove) != kStandardPorts.end()) {
    return {};
  }
  const std::string text = setting.value_or("0x3BC");
  // Compared as numbers, so another spelling of the same address is enough: 0x2a0, 0x2A0 and 672
  // are equal. An unset variable counts as 0x3BC, a standard port already ruled out above, so it
  // leads to the note.
  if (alternatePortOf(setting) == glove) return {};
  const std::string now = setting ? "glove.ini has HexAlternatePort=" + cli::shown(text)
                                  : "glove.ini does not set HexAlternatePort (the program "
                                    "then uses 0x3BC)";
  return "the virtual glove is on " + hex(glove) + ", where the program looks only if " +
         "HexAlternatePort names it, and " + now + ": set HexAlternatePort=" + hex(glove) +
         " in the [Parallel Port] section of ./glove.ini, or give " + kPortVariable +
         " one of 0x378, 0x278 and 0x3BC";
}

std::string simVariablesHelp() {
  return variablesHelp(kSimVariables);
}

std::vector<VariableText> simVariables() {
  return variableTexts(kSimVariables);
}

SimSetup readSimSetup(const Getenv& getenv) {
  SimSetup setup;
  // Everything is read before anything is compared, because the checks below need the final
  // motion, rate, timing, host and keys together. Errors are gathered rather than ending the
  // reading, so that one run can report all of them.
  readVariables(kSimVariables, getenv, setup);
  // The flag also guards the look-up: it is set only when the variable had a value, so the string
  // is not built from null.
  if (setup.config.rateGiven) checkRateAgainstTimes(getenv(kRateVariable), setup);
  checkHost(getenv, setup);
  // Also true when a motion file was named but refused. The demo is then loaded beside the error,
  // and it is for the caller to test ok() before using the configuration.
  if (setup.config.motionFile.empty()) setup.config.motion = devices::demoMotion();
  return setup;
}

// The standard ports come first and an extra glove port last. assembleSim builds its ports from
// this list and finds the glove's by its address, so that address has to be in it; kNoGlove is
// kept out, as it stands for no port.
std::vector<std::uint16_t> simPortBases(const SimConfig& config) {
  std::vector<std::uint16_t> bases(kStandardPorts.begin(), kStandardPorts.end());
  if (config.glovePort != kNoGlove &&
      std::find(bases.begin(), bases.end(), config.glovePort) == bases.end()) {
    bases.push_back(config.glovePort);
  }
  return bases;
}

// Each text begins with "; " because describeSim appends it straight to the glove's description.
std::string describeHost(const HostConfig& host) {
  switch (host.kind) {
    case HostConfig::Kind::kRealTime:
      return "; real time";
    case HostConfig::Kind::kSliced:
      // readHost stores whole milliseconds, so for a slice given there the division loses nothing.
      return "; real time in slices of " + std::to_string(host.sliceNs / 1'000'000) + " ms";
    case HostConfig::Kind::kVirtual:
      return std::string("; virtual time, ") + (host.fast ? "as fast as it goes" : "paced") +
             (host.keysGiven ? ", keys at " + std::to_string(host.keyTimes.size()) +
                                   " scripted times"
                             : "");
  }
  return "";
}

std::string describeSim(const SimConfig& config) {
  return describeGlove(config) + describeHost(config.host);
}

std::string describeGlove(const SimConfig& config) {
  const std::vector<std::uint16_t> ports = simPortBases(config);
  const bool glove = config.glovePort != kNoGlove;
  std::string s = "virtual PC; virtual parallel ports at ";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // Commas between the ports and "and" before the last: four ports read as "a, b, c and d".
    if (i > 0) s += i + 1 == ports.size() ? " and " : ", ";
    s += hex(ports[i]);
  }
  // The motion, rate, timing and unplug settings all concern the glove, so without one the line
  // ends here.
  if (!glove) return s + "; no glove plugged in";
  s += "; virtual glove on the port at " + hex(config.glovePort) + ", ";
  const std::string packets = " (" + std::to_string(config.motion.size()) + " packets)";
  if (config.motionFile.empty()) {
    s += "built-in demo motion" + packets;
  } else {
    s += "motion from '" + cli::shown(config.motionFile, kValueShown) + "'" + packets;
  }
  // The same condition by which assembleSim chooses timed play, so the line agrees with what runs.
  // It also ensures that back() has an element to read. A timed file at rate 0 goes to the second
  // branch, where its times do not count.
  if (!config.motionTimes.empty() && config.rate != devices::MotionPlayer::kOnDemand) {
    s += ", timed, " + secondsText(config.motionTimes.back()) + " long";
    s += config.loop ? ", played in a loop" : ", played once";
  } else if (config.rate == devices::MotionPlayer::kOnDemand) {
    s += ", a packet ready at every poll";
  } else {
    s += ", " + std::to_string(config.rate) + " packets/s";
  }
  if (config.strictTiming) {
    // Nanoseconds back to the microseconds in which GLOVE_SIM_TIMING is written: 30000 is shown as
    // 30.
    s += ", keeping time (needs " + std::to_string(config.timing.bitNs / 1000) + ", " +
         std::to_string(config.timing.byteNs / 1000) + " and " +
         std::to_string(config.timing.slowNs / 1000) + " us for D2BITS, D2BYTES and D2SLOW)";
  }
  if (config.unplug) {
    s += ", pulled out " + secondsText(config.unplugAt) + " after start and put back at " +
         secondsText(config.replugAt);
  }
  return s;
}

}  // namespace boards
