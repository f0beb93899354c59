// Every way out of glove-sim, as a user meets it in a terminal: a signal in each
// phase of the run, Ctrl+Z and fg, a reader that goes away, a setting that points
// the probe at the PC's own chips, a motion file that is no motion. Each leaves
// the terminal's settings as they were before the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "example_ini.h"
#include "pty_session.h"
#include "sim_process.h"

namespace exits {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kWaiting = "Waiting for glove....";
const char* const kPrompt = "Press any keyboard key to begin.";
const char* const kBanner = "Please read the source and GLOVE.INI for more information.";
// The one packet of the motion below, as its sample line shows it (no smoothing).
const char* const kMotion = "1 2 3 4 5 6\n";
const char* const kSampleLine = "       5       4       1       2       3       6";

// The shipped calibration for the virtual PC with some settings changed; every
// setting is there, so a run writes nothing back.
using e2e::exampleIni;

std::set<std::string> namesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string describe(int status) {
  std::ostringstream s;
  if (WIFEXITED(status)) s << "exited with " << WEXITSTATUS(status);
  if (WIFSIGNALED(status)) s << "ended by signal " << WTERMSIG(status);
  if (WIFSTOPPED(status)) s << "stopped by signal " << WSTOPSIG(status);
  if (WIFCONTINUED(status)) s << "continued";
  return s.str();
}

// The next change of the job's glove-sim (head's are passed over).
std::optional<int> programEvent(PtySession& session, std::chrono::milliseconds timeout = 10s) {
  for (;;) {
    const std::optional<JobEvent> event = session.nextEvent(timeout);
    if (!event) return std::nullopt;
    if (event->pid == session.program()) return event->status;
  }
}

// --- a signal in each phase --------------------------------------------------

enum class Phase { kLookingForTheGlove, kAtThePrompt, kDisplaying, kFarewell };

struct Ending {
  const char* name;
  int sig;
  const char* keys;  // typed on the terminal; null: sent with kill
};

const Ending kEndings[] = {
    {"CtrlC", SIGINT, "\x03"},
    {"CtrlBackslash", SIGQUIT, "\x1c"},
    {"SIGTERM", SIGTERM, nullptr},
    {"SIGHUP", SIGHUP, nullptr},
};

void PrintTo(const Ending& ending, std::ostream* out) {
  *out << ending.name;
}
void PrintTo(Phase phase, std::ostream* out) {
  *out << "phase " << static_cast<int>(phase);
}

class SignalInPhase : public ::testing::TestWithParam<std::tuple<Phase, Ending>> {};

TEST_P(SignalInPhase, LeavesTheTerminalAsItWasAndEndsByThatSignal) {
  const auto [phase, ending] = GetParam();
  e2e::ScratchDir dir;
  // In the farewell case a sample comes about once a second, so that the key
  // and the stopped output fall between two.
  const std::string ini =
      exampleIni({{"smoothingEnabled", "False"},
                  {"MillisecsPerSample", phase == Phase::kFarewell ? "1400" : "5"}});
  dir.write("glove.ini", ini);
  dir.write("one.motion", kMotion);
  const std::set<std::string> names = namesIn(dir.path());

  PtySession session;
  const std::string before = session.settings();
  std::map<std::string, std::string> env{
      {"GLOVE_SIM_MOTION", (dir.path() / "one.motion").string()}};
  if (phase == Phase::kLookingForTheGlove) env["GLOVE_SIM_PORT"] = "none";
  session.start(dir.path(), env);

  ASSERT_TRUE(session.waitFor(kWaiting)) << session.shown();
  if (phase != Phase::kLookingForTheGlove) {
    ASSERT_TRUE(session.waitFor(kPrompt)) << session.shown();
  }
  if (phase == Phase::kDisplaying || phase == Phase::kFarewell) {
    session.type("x");
    ASSERT_TRUE(session.waitFor(kSampleLine)) << session.shown();
  }
  if (phase == Phase::kFarewell) {
    // Output stopped (Ctrl+S), then the key that ends the display: the program
    // restores the timer and blocks on the banner's first line.
    session.type("\x13x");
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(programEvent(session, 0ms)) << "the program ended before the signal";
  } else {
    std::this_thread::sleep_for(100ms);
  }

  if (ending.keys) {
    session.type(ending.keys);
  } else {
    ::kill(session.program(), ending.sig);
  }
  const std::optional<int> status = programEvent(session);
  session.type("\x11");  // Ctrl+Q: the terminal's output flows again
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == ending.sig) << describe(*status);
  EXPECT_EQ(session.settings(), before);
  EXPECT_EQ(dir.read("glove.ini"), ini);
  EXPECT_EQ(namesIn(dir.path()), names);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Phase, Ending>>& info) {
  const char* const phases[] = {"LookingForTheGlove", "AtThePrompt", "Displaying", "Farewell"};
  return std::string(phases[static_cast<int>(std::get<0>(info.param))]) + "_" +
         std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Exits, SignalInPhase,
                         ::testing::Combine(::testing::Values(Phase::kLookingForTheGlove,
                                                              Phase::kAtThePrompt,
                                                              Phase::kDisplaying, Phase::kFarewell),
                                            ::testing::ValuesIn(kEndings)),
                         caseName);

// --- Ctrl+Z and fg -------------------------------------------------------------

bool programHasTheTerminal(const PtySession& session) {
  const termios t = session.attributes();
  return (t.c_lflag & (ICANON | ECHO)) == 0;
}

TEST(Exits, CtrlZGivesTheTerminalBackAndFgTakesItAgainAndSamplingResumes) {
  e2e::ScratchDir dir;
  dir.write("glove.ini", exampleIni({{"smoothingEnabled", "False"}, {"MillisecsPerSample", "5"}}));
  dir.write("one.motion", kMotion);
  PtySession session;
  const std::string before = session.settings();
  session.start(dir.path(), {{"GLOVE_SIM_MOTION", (dir.path() / "one.motion").string()}});
  ASSERT_TRUE(session.waitFor(kPrompt)) << session.shown();
  session.type("x");
  ASSERT_TRUE(session.waitFor(kSampleLine)) << session.shown();
  EXPECT_TRUE(programHasTheTerminal(session));

  session.type("\x1a");
  std::optional<int> status = programEvent(session);
  ASSERT_TRUE(status && WIFSTOPPED(*status) && WSTOPSIG(*status) == SIGTSTP)
      << (status ? describe(*status) : "no change");
  EXPECT_EQ(session.settings(), before) << "the terminal is not the user's while stopped";

  session.foreground();
  status = programEvent(session);
  ASSERT_TRUE(status && WIFCONTINUED(*status)) << (status ? describe(*status) : "no change");
  session.waitFor(kSampleLine, 0ms);  // what came before the stop
  ASSERT_TRUE(session.waitFor(kSampleLine)) << "no sample after fg: " << session.shown();
  EXPECT_TRUE(programHasTheTerminal(session));

  session.type("x");
  ASSERT_TRUE(session.waitFor(kBanner)) << session.shown();
  status = programEvent(session);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(*status);
  EXPECT_EQ(session.settings(), before);
}

// --- a reader that goes away ---------------------------------------------------

// glove-sim | head -7: head leaves after the prompt; the next line the program
// writes then finds no reader, and SIGPIPE (at its default, as a shell leaves it)
// ends the program with the terminal restored. That line is the empty one right
// after the prompt when head has gone by then (one busy CPU), else the first
// sample line after the key; either way the user learns that a key is awaited
// only when the program does wait for one.
TEST(Exits, AReaderThatGoesAwayEndsTheProgramAtTheFirstSampleWithTheTerminalRestored) {
  e2e::ScratchDir dir;
  dir.write("glove.ini", exampleIni({{"smoothingEnabled", "False"}, {"MillisecsPerSample", "5"}}));
  PtySession session;
  const std::string before = session.settings();
  session.start(dir.path(), {}, true);
  ASSERT_TRUE(session.waitFor(kPrompt)) << session.shown();
  std::optional<int> status;
  bool headGone = false;
  while (!headGone && !status) {
    const std::optional<JobEvent> event = session.nextEvent();
    ASSERT_TRUE(event) << "neither head nor the program ended: " << session.transcript();
    if (event->pid == session.program()) {
      status = event->status;
    } else {
      // head has shown its seven lines and gone.
      EXPECT_TRUE(WIFEXITED(event->status) && WEXITSTATUS(event->status) == 0)
          << describe(event->status);
      headGone = true;
    }
  }
  // The program waits for a key exactly when it says so; otherwise the line after
  // the prompt met the closed pipe (head's end and the program's may be reported
  // in either order).
  const std::string hint = "glove-sim: waiting for a key on the terminal";
  bool waitedForAKey = false;
  const auto giveUp = Clock::now() + 30s;  // one or the other comes, however late
  while (!status && !waitedForAKey && Clock::now() < giveUp) {
    session.waitFor(hint, 50ms);  // reads what the terminal shows meanwhile
    waitedForAKey = session.transcript().find(hint) != std::string::npos;
    if (!waitedForAKey) status = programEvent(session, 0ms);
  }
  if (waitedForAKey) {
    EXPECT_TRUE(programHasTheTerminal(session));
    session.type("x");
  }
  if (!status) status = programEvent(session, 5s);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << describe(*status);
  EXPECT_EQ(session.settings(), before);
  if (!waitedForAKey) return;
  // The prompt went to head; standard error said once on the terminal that a key
  // was awaited.
  const std::string& shown = session.transcript();
  const std::size_t at = shown.find(hint);
  EXPECT_NE(at, std::string::npos) << shown;
  EXPECT_EQ(shown.find(hint, at + 1), std::string::npos) << shown;
}

// --- the probe pointed at the PC's own chips -----------------------------------

// HexAlternatePort on the PC's own chips: the probe would drive the interval
// timer or the interrupt controller as a parallel port (counts of 1 to channel 0,
// line states as operation commands), which the chips refuse loudly. The board
// says so, naming the setting, before the program starts: status 2, nothing
// of the program printed, the terminal as it was, glove.ini untouched.
TEST(Exits, AnAlternatePortOnThePcsOwnChipsIsRefusedBeforeTheProgramStarts) {
  struct Row {
    const char* address;
    const char* chip;
  };
  const Row rows[] = {
      {"0x40", "the interval timer at 0x40-0x43"},
      {"0x20", "the interrupt controller at 0x20-0x21"},
      {"0x1E", "the interrupt controller at 0x20-0x21"},
      {"64", "the interval timer at 0x40-0x43"},  // decimal, as the program reads it
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    e2e::ScratchDir dir;
    const std::string ini = exampleIni({{"HexAlternatePort", row.address}});
    dir.write("glove.ini", ini);
    PtySession session;
    const std::string before = session.settings();
    session.start(dir.path(), {{"GLOVE_SIM_PORT", "none"}});
    const std::optional<int> status = programEvent(session);
    ASSERT_TRUE(status) << "no end: " << session.transcript();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << describe(*status);
    EXPECT_EQ(session.settings(), before);
    session.waitFor(row.chip, 1s);
    const std::string& shown = session.transcript();
    EXPECT_NE(shown.find(std::string("HexAlternatePort=") + row.address), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(row.chip), std::string::npos) << shown;
    EXPECT_EQ(shown.find(kWaiting), std::string::npos) << shown;
    EXPECT_EQ(dir.read("glove.ini"), ini);
  }
}

// glove.ini as the program's store reads it, not as it looks line by line: an
// indented key or header, the second of two keys (the one the store uses), a key
// that an overlong comment line leaves on a line of its own. Each is refused with
// status 2, naming the setting, before the program starts.
TEST(Exits, TheChipCheckReadsGloveIniAsTheProgramWill) {
  const std::string example = exampleIni({});
  const std::string port = "HexAlternatePort=0x3BC\n";
  const std::string header = "[Parallel Port]\n";
  struct Row {
    const char* what;
    std::string from;  // replaced in the example
    std::string to;
    const char* setting;
    const char* chip;
  };
  const Row rows[] = {
      {"an indented key", port, "  HexAlternatePort=0x40\n", "HexAlternatePort=0x40",
       "the interval timer at 0x40-0x43"},
      {"the second of two keys", port, "HexAlternatePort=\nHexAlternatePort=0x3e\n",
       "HexAlternatePort=0x3e", "the interval timer at 0x40-0x43"},
      {"an indented header", header + port, "  " + header + "HexAlternatePort=0x20\n",
       "HexAlternatePort=0x20", "the interrupt controller at 0x20-0x21"},
      {"a key after a 253-character comment", port,
       ";" + std::string(253, '-') + "HexAlternatePort=0x40\n", "HexAlternatePort=0x40",
       "the interval timer at 0x40-0x43"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::size_t at = example.find(row.from);
    ASSERT_NE(at, std::string::npos);
    const std::string ini = std::string(example).replace(at, row.from.size(), row.to);
    e2e::ScratchDir dir;
    dir.write("glove.ini", ini);
    e2e::SimProcess sim(dir.path(), {{"GLOVE_SIM_PORT", "none"}});
    sim.closeInput();
    const std::optional<int> status = sim.wait(10s);
    ASSERT_TRUE(status) << "no end within ten seconds";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << describe(*status);
    const std::string errors = sim.errors();
    EXPECT_NE(errors.find(row.setting), std::string::npos) << errors;
    EXPECT_NE(errors.find(row.chip), std::string::npos) << errors;
    EXPECT_EQ(sim.restOfOutput().find(kWaiting), std::string::npos);
    EXPECT_EQ(dir.read("glove.ini"), ini);
  }
}

// A glove.ini that is no regular file is read by nothing before the program
// starts: no hang in open, no memory filled from a device. The program's store
// refuses it in its own words and the run goes on with the defaults.
TEST(Exits, AGloveIniThatIsNoRegularFileNeitherHangsNorFillsMemory) {
  struct Row {
    const char* what;
    const char* device;  // glove.ini links to it; null: a FIFO nobody writes
  };
  const Row rows[] = {{"a link to /dev/zero", "/dev/zero"},
                      {"a link to /dev/full", "/dev/full"},
                      {"a FIFO", nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    e2e::ScratchDir dir;
    const std::filesystem::path ini = dir.path() / "glove.ini";
    if (row.device) {
      std::filesystem::create_symlink(row.device, ini);
    } else {
      ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
    }
    e2e::SimProcess sim(dir.path(), {});
    sim.closeInput();
    const std::optional<int> status = sim.wait(10s);
    ASSERT_TRUE(status) << "no end within ten seconds";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(*status);
    const std::string errors = sim.errors();
    EXPECT_NE(errors.find("Cannot open ini file.\nglove.ini: it is not a regular file; its "
                          "settings are not used, and it is not written back"),
              std::string::npos)
        << errors;
  }
}

// --- a motion file that is no motion --------------------------------------------

// A device or a pipe is refused before anything is read from it: a pipe that no
// one writes would hold the start for ever, a device that never ends fill memory.
TEST(Exits, AMotionThatIsNoMotionStopsTheRunWithAClearMessage) {
  enum class Made { kAsIs, kFile, kFifo };  // the path as it is, a file of contents, a FIFO
  struct Row {
    const char* name;
    Made made;
    const char* path;
    const char* contents;
    std::string message;
  };
  const Row rows[] = {
      {"a device that never ends", Made::kAsIs, "/dev/zero", "",
       "GLOVE_SIM_MOTION='/dev/zero': cannot open it: it is a device, not a regular file; give "
       "the path of a motion file"},
      {"an escape sequence in a token", Made::kFile, "bad.motion",
       "1 2 3 4 5 6\n1 2 3 4 5 \x1b[2J6\n",
       "bad.motion': line 2: byte \\x1B is a control character"},
      {"a FIFO with no writer", Made::kFifo, "motion.fifo", "",
       "motion.fifo': cannot open it: it is a pipe, not a regular file; give the path of a "
       "motion file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    e2e::ScratchDir dir;
    dir.write("glove.ini", exampleIni({}));
    std::string path = row.path;
    if (row.made != Made::kAsIs) path = (dir.path() / row.path).string();
    if (row.made == Made::kFile) dir.write(row.path, row.contents);
    if (row.made == Made::kFifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    e2e::SimProcess sim(dir.path(), {{"GLOVE_SIM_MOTION", path}});
    const std::optional<int> status = sim.wait(5s);
    ASSERT_TRUE(status) << "the run did not stop";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << describe(*status);
    const std::string errors = sim.errors();
    EXPECT_NE(errors.find(row.message), std::string::npos) << errors;
    for (const char c : errors) {
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "a raw byte in: " << errors;
    }
    EXPECT_EQ(sim.restOfOutput(), "") << "the program started";
  }
}

}  // namespace
}  // namespace exits
