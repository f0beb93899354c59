// The glove-sim set-up from its environment variables, read through a fake getenv.
#include "boards/sim_setup.h"
#include "boards/alternate_port.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace {

using boards::SimConfig;
using boards::SimSetup;

// The macro must expand to a string literal holding the data directory. It has to be an absolute
// path in plain form, because the Motion test expects a relative path to come back as exactly this
// text plus the file name.
const std::string kData = GLOVE_TEST_DATA_DIR;
constexpr std::int64_t kSecond = devices::kNsPerSecond;

// Feeds the reader a map in place of the process environment, so a test neither sees nor changes
// the real variables. A name absent from the map yields null, as getenv does, while a name mapped
// to "" yields an empty string, so the two cases stay distinct for the reader.
SimSetup setUp(const std::map<std::string, std::string>& environment) {
  return boards::readSimSetup([&](const char* name) -> const char* {
    const auto it = environment.find(name);
    // The pointer refers into the map's own string and stays valid only while the map lives. A map
    // written in the call itself lasts until the whole set-up call has returned.
    return it == environment.end() ? nullptr : it->second.c_str();
  });
}

TEST(SimSetup, UnsetOrEmptyVariablesGiveTheDefaults) {
  const std::map<std::string, std::string> environments[] = {
      {},
      {{"GLOVE_SIM_PORT", ""},
       {"GLOVE_SIM_MOTION", ""},
       {"GLOVE_SIM_RATE", ""},
       {"GLOVE_SIM_UNPLUG", ""}},
      {{"GLOVE_SIM_PORTS", "none"}, {"glove_sim_rate", "5"}},  // names are exact
  };
  // The three environments are nothing set, four variables set to "", and two names that miss a
  // real one by a letter or by case. They must all end in the same configuration.
  for (const auto& environment : environments) {
    SCOPED_TRACE(::testing::Message() << environment.size() << " variables set");
    const SimSetup s = setUp(environment);
    // gtest evaluates the streamed part only when the assertion fails, so front() is not reached
    // on a good set-up, where the error list may be empty.
    ASSERT_TRUE(s.ok()) << s.errors.front();
    EXPECT_EQ(s.config.glovePort, 0x378);
    EXPECT_TRUE(s.config.motionFile.empty());
    // Compares the packets themselves, so falling back to some other motion with an empty file
    // name would still be caught.
    EXPECT_EQ(s.config.motion, devices::demoMotion());
    EXPECT_EQ(s.config.rate, devices::MotionPlayer::kDefaultRate);
    EXPECT_FALSE(s.config.unplug);
  }
}

// A good value and what it sets, or a bad one and what the message says.
struct Row {
  // Also selects which part of the configuration setting() reads back, so a good row needs a
  // variable that setting() handles.
  const char* variable;
  std::string value;
  bool good;
  std::string expected;  // the setting read back (good) or a part of the message (bad)
};

// Turns the part of the configuration that a variable controls into text, so rows for ports,
// rates, times and files can share one string comparison. Numbers come out in decimal: 0x378 reads
// back as "888". A name with no branch of its own falls through to the motion file and packet
// count, so a new variable needs a branch before it can have good rows.
std::string setting(const char* variable, const SimConfig& c) {
  const std::string name = variable;
  if (name == "GLOVE_SIM_PORT") return std::to_string(c.glovePort);
  if (name == "GLOVE_SIM_RATE") return std::to_string(c.rate);
  if (name == "GLOVE_SIM_TIMING") {
    // The three times are left out when strict timing is off, so "off" says nothing about what
    // they hold.
    if (!c.strictTiming) return "off";
    // The variable is given in microseconds and stored in nanoseconds: strict:15:100:1000 reads
    // back as "15000:100000:1000000".
    return std::to_string(c.timing.bitNs) + ":" + std::to_string(c.timing.byteNs) + ":" +
           std::to_string(c.timing.slowNs);
  }
  // The two variables share a branch because scripted keys can also decide the host: setting only
  // GLOVE_SIM_KEYS to "1" must read back as "virtual paced 1000000000".
  if (name == "GLOVE_SIM_HOST" || name == "GLOVE_SIM_KEYS") {
    const boards::HostConfig& h = c.host;
    std::string text;
    if (h.kind == boards::HostConfig::Kind::kRealTime) {
      text = "realtime";
    } else if (h.kind == boards::HostConfig::Kind::kSliced) {
      text = "sliced ";
      text += std::to_string(h.sliceNs);
    } else {
      text = h.fast ? "virtual fast" : "virtual paced";
    }
    // Appended whatever the host kind, so an expected text of just "realtime" also checks that no
    // keys were scripted.
    for (const std::int64_t key : h.keyTimes) text += " " + std::to_string(key);
    return text;
  }
  if (name == "GLOVE_SIM_UNPLUG") {
    // Both times are nanoseconds after start, so "2:5" reads back as "2000000000:5000000000".
    return c.unplug ? std::to_string(c.unplugAt) + ":" + std::to_string(c.replugAt) : "off";
  }
  return c.motionFile + " " + std::to_string(c.motion.size());
}

// Sets one variable, leaves the rest unset, and checks either the value stored or the single
// message. An ASSERT that fails here leaves only this function, so the caller's loop still goes on
// to the remaining rows.
void check(const Row& row) {
  SCOPED_TRACE(::testing::Message() << row.variable << "='" << row.value << "'");
  const SimSetup s = setUp({{row.variable, row.value}});
  if (row.good) {
    ASSERT_TRUE(s.ok()) << s.errors.front();
    EXPECT_EQ(setting(row.variable, s.config), row.expected);
    return;
  }
  // Exactly one message: a bad value must not set off a second complaint elsewhere. It is an
  // ASSERT because front() below needs an element.
  ASSERT_EQ(s.errors.size(), 1u);
  // rfind with position 0 can match only at the very start of the text, so a result of 0 means the
  // message begins with the variable and value.
  const std::string& e = s.errors.front();
  // The message names the variable and the value, then says what is wrong.
  EXPECT_EQ(e.rfind(std::string(row.variable) + "='", 0), 0u) << e;
  // A search anywhere in the message, so a row may give the full wording once and short fragments
  // after that.
  EXPECT_NE(e.find(row.expected), std::string::npos) << e;
}

TEST(SimSetup, GlovePort) {
  const char* v = "GLOVE_SIM_PORT";
  const std::string hexHint = "give a data-register address in hex such as 0x378";
  // The glove takes three registers, from its base to base + 2, and the edge rows sit on both
  // sides of each clash. 0x375 ends at 0x377 and passes, while 0x376 ends at 0x378 and is refused.
  // 0xFFFD ends at 0xFFFF, the last address. "none" is stored as 0, and 0 written as an address is
  // refused, so the two cannot be confused. The very long value ends in 378, so a parser that let
  // it wrap round would wrongly accept it.
  const Row rows[] = {
      {v, "0x378", true, "888"},
      {v, "0x278", true, "632"},
      {v, "0x3BC", true, "956"},
      {v, "0x3bc", true, "956"},
      {v, "0X2BC", true, "700"},
      {v, "0x0378", true, "888"},
      {v, "none", true, "0"},
      {v, "NONE", true, "0"},
      {v, "0x37B", true, "891"},     // just past 0x378's three registers
      {v, "0x375", true, "885"},     // just before them
      {v, "0x44", true, "68"},       // just past the interval timer
      {v, "0x1D", true, "29"},       // just before the interrupt controller
      {v, "0xFFFD", true, "65533"},  // the last that fits
      {v, "378", false, "write the address in hex, with 0x"},
      {v, "0x379", false, "its registers 0x379-0x37B overlap the parallel port at 0x378-0x37A"},
      {v, "0x376", false, "overlap the parallel port at 0x378-0x37A"},
      {v, "0x27A", false, "overlap the parallel port at 0x278-0x27A"},
      {v, "0x3BA", false, "overlap the parallel port at 0x3BC-0x3BE"},
      {v, "0x1E", false, "overlap the interrupt controller at 0x20-0x21"},
      {v, "0x21", false, "overlap the interrupt controller at 0x20-0x21"},
      {v, "0x3E", false, "overlap the interval timer at 0x40-0x43"},
      {v, "0x43", false, "overlap the interval timer at 0x40-0x43"},
      {v, "0x0", false, "0 is no port address"},
      {v, "0x0000", false, "0 is no port address"},
      {v, "0xFFFE", false, "must lie at or below 0xFFFF"},
      {v, "0x10000", false, "must lie at or below 0xFFFF"},
      {v, "0x100000000000000000378", false, "must lie at or below 0xFFFF"},
      {v, "0x", false, "not an address"},
      {v, "lpt1", false, "not an address; " + hexHint},
      {v, " 0x378", false, "not an address"},
      {v, "0x378 ", false, "not an address"},
      {v, "-0x378", false, "not an address"},
      {v, "0x37G", false, "not an address"},
  };
  for (const Row& row : rows) check(row);
}

TEST(SimSetup, Rate) {
  const char* v = "GLOVE_SIM_RATE";
  const std::string range = "give packets per second, 1 to 10000, or 0 for one packet ready";
  // Leading zeros are plain decimal, so "007" is 7 and not octal, and "0x10" is refused. A minus
  // sign with digits gets its own message, but a lone "-" is simply not a number. The 26-digit
  // value is too large for a 64-bit integer and must still be reported as too fast.
  const Row rows[] = {
      {v, "0", true, "0"},
      {v, "1", true, "1"},
      {v, "50", true, "50"},
      {v, "007", true, "7"},
      {v, "10000", true, "10000"},
      {v, "-1", false, "a rate cannot be negative; " + range},
      {v, "-50", false, "cannot be negative"},
      {v, "10001", false, "too fast; " + range},
      {v, "99999999999999999999999999", false, "too fast"},
      {v, "abc", false, "not a whole number; " + range},
      {v, "12.5", false, "not a whole number"},
      {v, "+5", false, "not a whole number"},
      {v, " 5", false, "not a whole number"},
      {v, "5 ", false, "not a whole number"},
      {v, "5x", false, "not a whole number"},
      {v, "0x10", false, "not a whole number"},
      {v, "-", false, "not a whole number"},
  };
  for (const Row& row : rows) check(row);
}

TEST(SimSetup, Timing) {
  const char* v = "GLOVE_SIM_TIMING";
  const std::string form = "give off, strict, or strict:BIT_US:BYTE_US:SLOW_US";
  // Either no times or all three are given; bare "strict" stands for 5, 30 and 300 microseconds.
  // Each time runs from 1 to 1000000 inclusive. Unlike "none" for the port, these words are
  // matched in lower case only, so "Strict" is refused.
  const Row rows[] = {
      {v, "off", true, "off"},
      {v, "strict", true, "5000:30000:300000"},
      {v, "strict:15:100:1000", true, "15000:100000:1000000"},
      {v, "strict:1:1:1000000", true, "1000:1000:1000000000"},
      {v, "strict:007:8:9", true, "7000:8000:9000"},
      {v, "Strict", false, "not a timing; " + form},
      {v, "on", false, "not a timing"},
      {v, "strict:", false, "not a timing"},
      {v, "strict:1:2", false, "not a timing"},
      {v, "strict:1:2:3:4", false, "not a timing"},
      {v, "strict:1::3", false, "not a timing"},
      {v, "strict:0:2:3", false, "not a timing"},
      {v, "strict:1:2:1000001", false, "whole microseconds 1 to 1000000"},
      {v, "strict:1.5:2:3", false, "not a timing"},
      {v, "strict:-1:2:3", false, "not a timing"},
      {v, "strict 1:2:3", false, "not a timing"},
  };
  for (const Row& row : rows) check(row);
}

// The host, and keys scripted in its time: the strict glove needs real time,
// and scripted keys the virtual host, which each takes when none is asked for.
TEST(SimSetup, HostAndScriptedKeys) {
  const char* h = "GLOVE_SIM_HOST";
  const char* k = "GLOVE_SIM_KEYS";
  const std::string hosts = "give realtime, sliced, sliced:MS with a slice of 1 to 50";
  // A slice is given in milliseconds and stored in nanoseconds, so sliced:3 becomes 3000000, and
  // bare "sliced" means 20 ms. Key times are seconds, fractions allowed. Two equal times are
  // accepted, since they need only not go back, but an empty entry, as after a trailing comma, is
  // an error.
  const Row rows[] = {
      {h, "realtime", true, "realtime"},
      {h, "sliced", true, "sliced 20000000"},
      {h, "sliced:3", true, "sliced 3000000"},
      {h, "sliced:50", true, "sliced 50000000"},
      {h, "virtual", true, "virtual paced"},
      {h, "virtual:fast", true, "virtual fast"},
      {h, "virtual:paced", true, "virtual paced"},
      {h, "sliced:0", false, "not a slice; " + hosts},
      {h, "sliced:51", false, "not a slice"},
      {h, "sliced:", false, "not a slice"},
      {h, "realtime:1", false, "not a host"},
      {h, "virtual:slow", false, "not a host"},
      {h, "Virtual", false, "not a host; " + hosts},
      {k, "1", true, "virtual paced 1000000000"},
      {k, "0,2.5,2.5,10", true, "virtual paced 0 2500000000 2500000000 10000000000"},
      {k, "2,1", false, "the times go back"},
      {k, "1,,2", false, "not a time: "},
      {k, "1,", false, "not a time: "},
      {k, "-1", false, "not a time: -1"},
      {k, "1s", false, "not a time: 1s; give the seconds of virtual time"},
  };
  for (const Row& row : rows) check(row);

  // The single-variable rows above cannot show how host, keys and timing constrain each other, so
  // these cases set them together.
  struct Pair {
    std::map<std::string, std::string> environment;
    std::string expected;  // the host read back, or a part of the one message
    bool good;
  };
  // Strict timing and scripted keys each need a different host, so giving both is refused even
  // with no host named. The message is filed under the variable that conflicts: the host for
  // strict timing with "sliced", the keys for keys with "sliced".
  const Pair pairs[] = {
      {{{"GLOVE_SIM_TIMING", "strict"}}, "realtime", true},
      {{{"GLOVE_SIM_TIMING", "strict"}, {h, "realtime"}}, "realtime", true},
      {{{"GLOVE_SIM_TIMING", "strict"}, {h, "sliced"}},
       "GLOVE_SIM_HOST='sliced': the strict glove of GLOVE_SIM_TIMING judges the program's real "
       "waits",
       false},
      {{{"GLOVE_SIM_TIMING", "strict"}, {h, "virtual"}}, "only the real-time host keeps", false},
      {{{k, "1"}, {h, "virtual:fast"}}, "virtual fast 1000000000", true},
      {{{k, "1"}, {h, "sliced"}}, "GLOVE_SIM_KEYS='1': scripted keys are times of the virtual host",
       false},
      {{{k, "1"}, {"GLOVE_SIM_TIMING", "strict"}}, "scripted keys are times of the virtual host",
       false},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.expected);
    const SimSetup s = setUp(pair.environment);
    if (pair.good) {
      ASSERT_TRUE(s.ok()) << s.errors.front();
      // Read back through the host variable even where only timing or keys were set, since the
      // host they brought about is what is being checked.
      EXPECT_EQ(setting(h, s.config), pair.expected);
    } else {
      // A clash between two variables gives one message, not one for each of them.
      ASSERT_EQ(s.errors.size(), 1u);
      EXPECT_NE(s.errors.front().find(pair.expected), std::string::npos) << s.errors.front();
    }
  }
}

TEST(SimSetup, Unplug) {
  const char* v = "GLOVE_SIM_UNPLUG";
  const std::string form = "give A:B, the seconds after start at which the glove is pulled out";
  // Times are decimal seconds kept in nanoseconds, with digits needed on both sides of a point, so
  // ".5" and "1." fail. The order is judged by value: "1.5:1.50" is refused because both are
  // 1500000000 ns. The limit of 1000000 seconds is inclusive and comes to 10^15 ns, well inside 64
  // bits.
  const Row rows[] = {
      {v, "2:5", true, "2000000000:5000000000"},
      {v, "0:0.5", true, "0:500000000"},
      {v, "1.5:3.25", true, "1500000000:3250000000"},
      {v, "0.000000001:1", true, "1:1000000000"},
      {v, "1.0000000009:2", true, "1000000000:2000000000"},  // finer than 1 ns is dropped
      {v, "00:010", true, "0:10000000000"},
      {v, "0:1000000", true, "0:" + std::to_string(1'000'000 * kSecond)},
      {v, "5:2", false, "the glove must be put back after it is pulled out; " + form},
      {v, "3:3", false, "put back after it is pulled out"},
      {v, "1.5:1.50", false, "put back after it is pulled out"},
      {v, "0:1000000.5", false, "at most 1000000 seconds"},
      {v, "0:99999999999999999999999", false, "at most 1000000 seconds"},
      {v, "2", false, "not of the form A:B; " + form},
      {v, "2:", false, "not of the form A:B"},
      {v, ":5", false, "not of the form A:B"},
      {v, "1:2:3", false, "not of the form A:B"},
      {v, "a:b", false, "not of the form A:B"},
      {v, "-1:2", false, "not of the form A:B"},
      {v, "1e3:2e3", false, "not of the form A:B"},
      {v, ".5:1", false, "not of the form A:B"},
      {v, "1.:2", false, "not of the form A:B"},
      {v, "1 : 2", false, "not of the form A:B"},
      {v, "1,5:2", false, "not of the form A:B"},
  };
  for (const Row& row : rows) check(row);
}

TEST(SimSetup, Motion) {
  const char* v = "GLOVE_SIM_MOTION";
  // /dev/null can be opened and reads as empty, so it must be refused for what it is and not with
  // "no packets". The text after "cannot open it" for a missing file is the system's own wording,
  // so these rows expect a POSIX-like platform. The relative path is worked out from the working
  // directory when the table is built, which must still be the same when the row is checked.
  const Row rows[] = {
      {v, kData + "/good.motion", true, kData + "/good.motion 6"},
      {v, kData + "/missing.motion", false, "cannot open it: No such file or directory"},
      {v, kData, false, "cannot open it: it is a directory"},
      {v, "/dev/null", false,
       "'/dev/null': cannot open it: it is a device, not a regular file; give the path of a "
       "motion file"},
      {v, kData + "/bad_range.motion", false,
       "bad_range.motion': line 4: fingers: 300 is out of range (0 to 255)"},
      {v, kData + "/comments_only.motion", false, "no packets"},
      // A relative path is taken from the working directory, and named in full.
      {v, std::filesystem::relative(kData + "/good.motion").string(), true,
       kData + "/good.motion 6"},
      {v, "missing.motion", false,
       "GLOVE_SIM_MOTION='missing.motion': looked for it at " +
           (std::filesystem::current_path() / "missing.motion").string() +
           ": cannot open it: No such file or directory"},
  };
  for (const Row& row : rows) check(row);
}

// A glove on a port of its own is found only where HexAlternatePort names it;
// the note says which value to set, as the program would read the file.
TEST(SimSetup, AGloveOffTheStandardPortsAsksForHexAlternatePort) {
  // Hides the file's other Row inside this test; these rows do not go through check().
  const struct Row {
    std::uint16_t port;
    const char* ini;   // null: no glove.ini
    const char* note;  // a part of the note; null: no note
  } rows[] = {
      {0x378, nullptr, nullptr},
      {0x3BC, nullptr, nullptr},
      {boards::kNoGlove, nullptr, nullptr},
      {0x300, nullptr,
       "on 0x300, where the program looks only if HexAlternatePort names it, and glove.ini does "
       "not set HexAlternatePort (the program then uses 0x3BC): set HexAlternatePort=0x300 in "
       "the [Parallel Port] section of ./glove.ini, or give GLOVE_SIM_PORT one of"},
      {0x300, "[Parallel Port]\nHexAlternatePort=0x3BC\n",
       "glove.ini has HexAlternatePort=0x3BC: set HexAlternatePort=0x300 in"},
      {0x300, "[Parallel Port]\r\nHexAlternatePort=0x300\r\n", nullptr},
      {0x300, "; port\n[Parallel Port]\nHexAlternatePort=768\n", nullptr},  // read as C reads it
      {0x300, "[Parallel Port]\nHexAlternatePort=0x10300\n", nullptr},      // its low 16 bits
      {0x300, "[Timings]\nHexAlternatePort=0x300\n[Parallel Port]\n",
       "glove.ini does not set HexAlternatePort"},
      {0x300, "[Parallel Port]\nHexAlternatePort=\x1b[2J\n", "HexAlternatePort=\\x1B[2J:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.port << " " << (row.ini ? row.ini : "-"));
    SimConfig config;
    config.glovePort = row.port;
    // Stays empty both when there is no glove.ini and when the file lacks the key in the right
    // section. The expected note is worded the same for the two cases. The variable hides the
    // setting() function here.
    std::optional<std::string> setting;
    // Goes through the real parser, so the rows also cover section names, CR LF line ends and
    // number formats. 0x10300 less its bit above the low 16 is 0x300, which matches the glove's
    // port, so no note is due.
    if (row.ini) setting = boards::readAlternatePortFromText(row.ini).given;
    const std::string note = boards::alternatePortNote(config, setting);
    // A null note demands an entirely empty result; silence is how a port that the program will
    // find is reported.
    if (!row.note) {
      EXPECT_EQ(note, "");
    } else {
      EXPECT_NE(note.find(row.note), std::string::npos) << note;
    }
  }
}

TEST(SimSetup, ATimedMotionPlaysAtItsTimesOnceOrInALoop) {
  const std::string timed = kData + "/timed.motion";
  // Must match the times written in timed.motion: nanoseconds counted from the first packet, not
  // gaps between packets.
  const devices::MotionTimes times{0, 100 * devices::kNsPerMillisecond,
                                   350 * devices::kNsPerMillisecond};
  struct Case {
    std::map<std::string, std::string> environment;
    bool loop;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {{{"GLOVE_SIM_MOTION", timed}}, false, devices::MotionPlayer::kDefaultRate},
      {{{"GLOVE_SIM_MOTION", timed}, {"GLOVE_SIM_LOOP", "1"}}, true,
       devices::MotionPlayer::kDefaultRate},
      {{{"GLOVE_SIM_MOTION", timed}, {"GLOVE_SIM_LOOP", "0"}}, false,
       devices::MotionPlayer::kDefaultRate},
      // On demand is the one rate a timed file takes: its packets in order, times aside.
      {{{"GLOVE_SIM_MOTION", timed}, {"GLOVE_SIM_RATE", "0"}}, false,
       devices::MotionPlayer::kOnDemand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.environment.size() << " variables, loop " << c.loop);
    const SimSetup s = setUp(c.environment);
    ASSERT_TRUE(s.ok()) << s.errors.front();
    EXPECT_EQ(s.config.motion.size(), 3u);
    // Kept even at rate 0, where the packets are handed out on demand and the times are not used
    // for playing.
    EXPECT_EQ(s.config.motionTimes, times);
    EXPECT_EQ(s.config.loop, c.loop);
    // With no rate given the field keeps its default for a timed file too, so it cannot tell
    // whether a motion is timed; motionTimes being non-empty does.
    EXPECT_EQ(s.config.rate, c.rate);
  }
  // An untimed file has no times, and a rate goes with it as before.
  const SimSetup untimed = setUp({{"GLOVE_SIM_MOTION", kData + "/good.motion"},
                                  {"GLOVE_SIM_RATE", "20"},
                                  {"GLOVE_SIM_LOOP", "1"}});
  ASSERT_TRUE(untimed.ok()) << untimed.errors.front();
  // Empty times mark an untimed motion. GLOVE_SIM_LOOP=1 beside such a file is accepted without a
  // message.
  EXPECT_TRUE(untimed.config.motionTimes.empty());
}

TEST(SimSetup, ARateWithATimedMotionAndABadLoopAreRefused) {
  const std::string timed = kData + "/timed.motion";
  // Each value is good by itself and only the pair is refused. 50 is also the default rate, so the
  // refusal has to depend on the variable being set, not on the number it gives.
  const SimSetup rate = setUp({{"GLOVE_SIM_MOTION", timed}, {"GLOVE_SIM_RATE", "50"}});
  ASSERT_EQ(rate.errors.size(), 1u);
  const std::string& e = rate.errors[0];
  EXPECT_EQ(e.rfind("GLOVE_SIM_RATE='50': ", 0), 0u) << e;
  EXPECT_NE(e.find("GLOVE_SIM_MOTION is timed"), std::string::npos) << e;
  EXPECT_NE(e.find("unset GLOVE_SIM_RATE, or set it to 0"), std::string::npos) << e;

  // Only bad rows can be used here, since setting() has no branch for this variable. No motion
  // file is set, so a bad loop value is refused even when nothing timed is to be played.
  const Row rows[] = {
      {"GLOVE_SIM_LOOP", "yes", false, "give 1 to play a timed motion file in a loop, or 0"},
      {"GLOVE_SIM_LOOP", "2", false, "give 1"},
      {"GLOVE_SIM_LOOP", " 1", false, "give 1"},
  };
  for (const Row& row : rows) check(row);
}

TEST(SimSetup, EveryBadVariableIsReportedAndAGoodOneStillCounts) {
  const SimSetup s = setUp({{"GLOVE_SIM_PORT", "0x40"},
                            {"GLOVE_SIM_MOTION", kData + "/missing.motion"},
                            {"GLOVE_SIM_RATE", "fast"},
                            {"GLOVE_SIM_UNPLUG", "soon"}});
  // The reader must go on after the first bad variable. The ASSERT also guards the indexing below.
  ASSERT_EQ(s.errors.size(), 4u);
  // Messages come in the reader's own order. The map would sort MOTION before PORT, so this order
  // cannot come from the environment.
  const char* order[] = {
      "GLOVE_SIM_PORT=", "GLOVE_SIM_MOTION=", "GLOVE_SIM_RATE=", "GLOVE_SIM_UNPLUG="};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.errors[i].rfind(order[i], 0), 0u) << s.errors[i];

  // A bad rate beside a good port gives one message, about the rate alone.
  const SimSetup partly = setUp({{"GLOVE_SIM_PORT", "0x278"}, {"GLOVE_SIM_RATE", "-3"}});
  ASSERT_EQ(partly.errors.size(), 1u);
  EXPECT_EQ(partly.errors[0].rfind("GLOVE_SIM_RATE='-3': ", 0), 0u) << partly.errors[0];
}

TEST(SimSetup, AValueInAMessageIsShownOnOneLineAndCut) {
  // A line feed and an escape character would break up or recolour a terminal line if echoed raw,
  // and the thousand digits would flood it.
  const SimSetup s = setUp({{"GLOVE_SIM_RATE", "1\n2\x1b[31m" + std::string(1000, '9')}});
  ASSERT_EQ(s.errors.size(), 1u);
  const std::string& e = s.errors[0];
  EXPECT_EQ(e.find('\n'), std::string::npos);
  EXPECT_EQ(e.find('\x1b'), std::string::npos);
  // The doubled backslashes are literal ones: the message shows each control character as \x and
  // two upper-case hex digits, so the line feed between 1 and 2 appears as \x0A.
  EXPECT_EQ(e.rfind("GLOVE_SIM_RATE='1\\x0A2\\x1B[31m", 0), 0u) << e;
  // The dots stand inside the closing quote, where the value was cut, and the reason still follows
  // in full.
  EXPECT_NE(e.find("...': not a whole number"), std::string::npos) << e;
  // The value alone is over 1000 characters, so this bound fails if it is shown uncut.
  EXPECT_LT(e.size(), 400u);
}

TEST(SimSetup, TheVirtualPcSaysWhatItIs) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string line;
  };
  // The descriptions are compared whole, so a change of wording, of a default or of the demo's
  // length must be made here too. A glove at 0x2BC adds a fourth port to the list, and its address
  // is printed in upper case however it was typed. The length 0.35 s is the time of the last
  // packet. With no glove plugged in, the motion and the rate of 7 are left out. Strict timing
  // ends in plain "real time", as it brings its own host.
  const Case cases[] = {
      {{},
       "virtual PC; virtual parallel ports at 0x378, 0x278 and 0x3BC; virtual glove on the port "
       "at 0x378, built-in demo motion (250 packets), 50 packets/s; real time in slices of 20 ms"},
      {{{"GLOVE_SIM_HOST", "virtual:fast"}, {"GLOVE_SIM_KEYS", "1,2"}},
       "virtual PC; virtual parallel ports at 0x378, 0x278 and 0x3BC; virtual glove on the port "
       "at 0x378, built-in demo motion (250 packets), 50 packets/s; virtual time, as fast as it "
       "goes, keys at 2 scripted times"},
      {{{"GLOVE_SIM_HOST", "virtual"}},
       "virtual PC; virtual parallel ports at 0x378, 0x278 and 0x3BC; virtual glove on the port "
       "at 0x378, built-in demo motion (250 packets), 50 packets/s; virtual time, paced"},
      {{{"GLOVE_SIM_PORT", "0x2bc"}, {"GLOVE_SIM_RATE", "0"}},
       "virtual PC; virtual parallel ports at 0x378, 0x278, 0x3BC and 0x2BC; virtual glove on the "
       "port at 0x2BC, built-in demo motion (250 packets), a packet ready at every poll; real time "
       "in slices of 20 ms"},
      {{{"GLOVE_SIM_PORT", "0x278"},
        {"GLOVE_SIM_MOTION", kData + "/good.motion"},
        {"GLOVE_SIM_RATE", "20"},
        {"GLOVE_SIM_UNPLUG", "2.5:4"}},
       "virtual PC; virtual parallel ports at 0x378, 0x278 and 0x3BC; virtual glove on the port "
       "at 0x278, motion from '" +
           kData +
           "/good.motion' (6 packets), 20 packets/s, pulled out "
           "2.5 s after start and put back at 4 s; real time in slices of 20 ms"},
      {{{"GLOVE_SIM_MOTION", kData + "/timed.motion"}},
       "virtual PC; virtual parallel ports at 0x378, 0x278 and 0x3BC; virtual glove on the port "
       "at 0x378, motion from '" +
           kData + "/timed.motion' (3 packets), timed, 0.35 s long, played once; real time in slices "
                  "of 20 ms"},
      {{{"GLOVE_SIM_MOTION", kData + "/timed.motion"}, {"GLOVE_SIM_LOOP", "1"}},
       "virtual PC; virtual parallel ports at 0x378, 0x278 and 0x3BC; virtual glove on the port "
       "at 0x378, motion from '" +
           kData + "/timed.motion' (3 packets), timed, 0.35 s long, played in a loop; real time in "
                  "slices of 20 ms"},
      {{{"GLOVE_SIM_TIMING", "strict:10:70:700"}},
       "virtual PC; virtual parallel ports at 0x378, 0x278 and 0x3BC; virtual glove on the port "
       "at 0x378, built-in demo motion (250 packets), 50 packets/s, keeping time (needs 10, 70 "
       "and 700 us for D2BITS, D2BYTES and D2SLOW); real time"},
      {{{"GLOVE_SIM_PORT", "none"}, {"GLOVE_SIM_RATE", "7"}},
       "virtual PC; virtual parallel ports at 0x378, 0x278 and 0x3BC; no glove plugged in; real "
       "time in slices of 20 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const SimSetup s = setUp(c.environment);
    // The description is checked only for a set-up without errors, so a refused environment stops
    // the test here with its first message.
    ASSERT_TRUE(s.ok()) << s.errors.front();
    EXPECT_EQ(boards::describeSim(s.config), c.line);
  }
}

}  // namespace
