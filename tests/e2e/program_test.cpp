// The whole program on the virtual PC: glove-sim run as a child process in a
// directory of its own, on the virtual host with its keys scripted, so that its
// whole output is what the settings, the motion and the keys must give.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "example_ini.h"
#include "program_output.h"
#include "sim_process.h"
#include "support/packets.h"

namespace e2e {
namespace {

const char* const kDefaultsWritten =
    "[Parallel Port]\n"
    "HexAlternatePort=0x3BC\n"
    "\n"
    "[Smoothing]\n"
    "RotExtendTime=3\nRotHystQuanta=0\nRotMaxAccel=2\nRotMaxPixelJump=0\n"
    "XextendTime=3\nXhystQuanta=2\nXmaxAccel=8\nXmaxPixelJump=50\n"
    "YextendTime=3\nYhystQuanta=2\nYmaxAccel=8\nYmaxPixelJump=50\n"
    "ZextendTime=3\nZhystQuanta=0\nZmaxAccel=8\nZmaxPixelJump=0\n"
    "smoothingEnabled=True\n"
    "\n"
    "[Timings]\n"
    "D2BITS=15\nD2BYTES=100\nD2SLOW=1000\nMillisecsPerSample=100\n"
    "\n";

// Every setting, with a calibration for the virtual glove and the default
// interval, whose rhythm samplesBy knows.
std::string completeIni(const char* smoothing = "True") {
  return std::string("[Parallel Port]\nHexAlternatePort=0x3BC\n\n[Smoothing]\n") +
         "RotExtendTime=3\nRotHystQuanta=0\nRotMaxAccel=2\nRotMaxPixelJump=0\n"
         "XextendTime=3\nXhystQuanta=2\nXmaxAccel=8\nXmaxPixelJump=50\n"
         "YextendTime=3\nYhystQuanta=2\nYmaxAccel=8\nYmaxPixelJump=50\n"
         "ZextendTime=3\nZhystQuanta=0\nZmaxAccel=8\nZmaxPixelJump=0\n"
         "smoothingEnabled=" +
         smoothing +
         "\n\n[Timings]\n"
         "D2BITS=15\nD2BITS.D=1\nD2BITS.N=1\n"
         "D2BYTES=100\nD2BYTES.D=1\nD2BYTES.N=1\n"
         "D2SLOW=1000\nD2SLOW.D=1\nD2SLOW.N=1\n"
         "MillisecsPerSample=100\n\n";
}

// The printed line of a record: six signed bytes of width 8, fingers first.
std::string lineOf(std::uint8_t x, std::uint8_t y, std::uint8_t z, std::uint8_t rotation,
                   std::uint8_t fingers, std::uint8_t keys) {
  return testpc::sampleLineOf({x, y, z, rotation, fingers, keys});
}

// A steady hand, read on demand.
const char* const kSteady = "100 50 30 20 0x1B 0xFF\n";

std::map<std::string, std::string> onDemand(const ScratchDir& dir, const char* motion) {
  return {{"GLOVE_SIM_MOTION", (dir.path() / motion).string()}, {"GLOVE_SIM_RATE", "0"}};
}

void expectExitedWith(const support::Finished& run, int status) {
  ASSERT_TRUE(run.ended) << "still running after its time: " << run.err;
  EXPECT_EQ(run.exitStatus(), std::optional<int>(status)) << run.err;
}

// Where there is no glove.ini the program alone stops at the calibration it
// cannot guess and writes the defaults back; a glove-sim with no example beside
// it lets it, and says what to do first.
TEST(Program, WithoutGloveIniItReportsTheCalibrationAndWritesEveryDefault) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  const std::filesystem::path alone = dir.path() / "bin" / "glove-sim";
  std::filesystem::copy_file(std::string(GLOVE_BINARY_DIR) + "/glove-sim", alone);
  const support::Finished run = runVirtual(dir.path(), {}, "", alone);
  expectExitedWith(run, 0);
  EXPECT_EQ(run.out, startUpText() +
                         "All timing parameters must be specified in GLOVE.INI.\n"
                         "Please read DRVNOTES.DOC for more information.\n");
  EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
            "glove-sim: no glove.ini in this directory, so the program will stop at its missing "
            "calibration, and no example settings beside this glove-sim "
            "(share/doc/powerglove/glove.ini under its installation): copy a glove.ini for the "
            "virtual PC here\n");
  EXPECT_EQ(messagesOf(messagesOf(run.err)),
            "Cannot open ini file.\n"
            "glove.ini: No such file or directory; the defaults are used, and saved as a new file\n"
            "glove.ini [Timings]: D2BITS.N is missing: add it\n");
  EXPECT_EQ(dir.read("glove.ini"), kDefaultsWritten);
}

// This build's glove-sim finds the tree's example and copies it first: the
// program then runs on it, and finds the glove.
TEST(Program, WithoutGloveIniThisBuildsGloveSimStartsFromTheExample) {
  ScratchDir dir;
  const support::Finished run = runVirtual(dir.path(), {}, "");
  expectExitedWith(run, 0);
  EXPECT_EQ(run.err.rfind("glove-sim: no glove.ini in this directory: copied the example "
                          "settings for the virtual PC from ",
                          0),
            0u)
      << run.err;
  EXPECT_EQ(dir.read("glove.ini"), exampleIni());
  EXPECT_NE(run.out.find(kWaiting), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("All timing parameters"), std::string::npos) << run.out;
}

// On demand every packet read is the next of the motion; with the start key
// before the first sample and the end key after the sixth (samplesBy), the
// display is the motion's six packets, once each, in order.
TEST(Program, SampleLinesAreTheMotionsPacketsInOrderWithSmoothingOff) {
  ScratchDir dir;
  const std::string ini = completeIni("False");
  dir.write("glove.ini", ini);
  // The two record examples, the extremes, and a few more to tell the order by.
  struct Row {
    int x, y, z, rotation, fingers, keys;
  };
  const Row motion[] = {
      {0xF6, 0x14, 0x00, 0x05, 0x2A, 0xFF},
      {0x00, 0xFF, 0x01, 0x7F, 0x80, 0x83},
      {0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
      {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F},
      {1, 2, 3, 4, 5, 6},
      {7, 8, 9, 10, 11, 12},
  };
  std::string file = "# x y z rotation fingers keys\n";
  std::vector<std::string> lines;
  for (const Row& r : motion) {
    char text[80];
    std::snprintf(text, sizeof text, "0x%02X %d 0x%02x %d %d 0x%X\n", r.x, r.y, r.z, r.rotation,
                  r.fingers, r.keys);
    file += text;
    lines.push_back(lineOf(r.x, r.y, r.z, r.rotation, r.fingers, r.keys));
  }
  dir.write("motion.txt", file);
  EXPECT_EQ(lines[0], "      42       5     -10      20       0      -1");
  EXPECT_EQ(lines[1], "    -128     127       0      -1       1    -125");
  EXPECT_EQ(lines[2], "    -128    -128    -128    -128    -128    -128");
  EXPECT_EQ(lines[3], "     127     127     127     127     127     127");

  ASSERT_EQ(samplesBy(0.1), 0u);
  ASSERT_EQ(samplesBy(0.53), lines.size());
  const support::Finished run = runVirtual(dir.path(), onDemand(dir, "motion.txt"), "0.1,0.53");
  expectExitedWith(run, 0);
  EXPECT_EQ(run.out, displayText(lines));
  EXPECT_EQ(messagesOf(run.err), "");
  EXPECT_EQ(dir.read("glove.ini"), ini) << "a complete glove.ini is left untouched";
}

TEST(Program, WithSmoothingOnASteadyHandShowsItsFilteredValues) {
  ScratchDir dir;
  // Without the [Smoothing] keys: the run completes the file.
  std::string ini = completeIni();
  const std::size_t from = ini.find("[Smoothing]");
  ini.erase(from, ini.find("[Timings]") - from);
  dir.write("glove.ini", ini);
  dir.write("motion.txt", kSteady);
  // Sampling runs while the prompt waits, so the filters are warm when it ends
  // (the first sample is not: they start from 0). The display starts with the
  // newest sample before the start key and ends with the last before the other.
  const std::size_t shown = samplesBy(1.5) - samplesBy(0.53) + 1;
  const support::Finished run = runVirtual(dir.path(), onDemand(dir, "motion.txt"), "0.53,1.5");
  expectExitedWith(run, 0);
  // X and Y hold two below the input (hysteresis 2); Z and rotation pass.
  EXPECT_EQ(run.out,
            displayText(std::vector<std::string>(shown, lineOf(98, 48, 30, 20, 0x1B, 0xFF))));
  const std::string written = dir.read("glove.ini");
  EXPECT_NE(written.find("[Smoothing]\nRotExtendTime=3\n"), std::string::npos) << written;
  EXPECT_NE(written.find("ZmaxPixelJump=0\nsmoothingEnabled=True\n\n[Timings]"), std::string::npos)
      << written;
}

TEST(Program, SmoothingEnabledInLowerCaseSelectsThePlainGloveAndAddsNoSmoothingKeys) {
  ScratchDir dir;
  const std::string ini =
      "[Smoothing]\nsmoothingEnabled=true\n\n[Timings]\n"
      "D2BITS=15\nD2BITS.D=1\nD2BITS.N=1\nD2BYTES=100\nD2BYTES.D=1\nD2BYTES.N=1\n"
      "D2SLOW=1000\nD2SLOW.D=1\nD2SLOW.N=1\nMillisecsPerSample=100\n\n";
  dir.write("glove.ini", ini);
  dir.write("motion.txt", kSteady);
  const support::Finished run = runVirtual(dir.path(), onDemand(dir, "motion.txt"), "0.1,0.53");
  expectExitedWith(run, 0);
  // No filter ran: every line is the packet, the first one too.
  EXPECT_EQ(run.out, displayText(std::vector<std::string>(samplesBy(0.53),
                                                          lineOf(100, 50, 30, 20, 0x1B, 0xFF))));
  // Only the missing [Parallel Port] setting was added.
  EXPECT_EQ(dir.read("glove.ini"), "[Parallel Port]\nHexAlternatePort=0x3BC\n\n" + ini);
}

// Where the glove is looked for: on the second port after the first, and on a
// port of its own only where HexAlternatePort names it, which glove-sim says
// before the program starts. Without a glove a key ends the search, and nothing
// follows the two lines that say so.
TEST(Program, TheGloveIsFoundOnlyWhereTheProgramLooks) {
  const std::string note =
      "glove-sim: the virtual glove is on 0x300, where the program looks only if "
      "HexAlternatePort names it, and glove.ini has HexAlternatePort=0x3BC: set "
      "HexAlternatePort=0x300 in the [Parallel Port] section of ./glove.ini, or give "
      "GLOVE_SIM_PORT one of 0x378, 0x278 and 0x3BC\n";
  const std::string plain = completeIni("False");
  std::string named = plain;
  named.replace(named.find("0x3BC"), 5, "0x300");
  struct Row {
    const char* what;
    const char* port;
    std::string ini;
    bool found;
    std::string messages;
  };
  const Row rows[] = {
      {"the second port", "0x278", plain, true, ""},
      {"a port of its own that HexAlternatePort names", "0x300", named, true, ""},
      {"a port of its own that HexAlternatePort does not name", "0x300", plain, false, note},
      {"no glove", "none", plain, false, ""},
  };
  // The search over the three ports takes a few milliseconds a round: a key at
  // 0.3 s ends it after many rounds, or starts the display of one that found it.
  const std::vector<std::string> lines =
      loopLines({{100, 50, 30, 20, 0x1B, 0xFF}}, samplesBy(0.53));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    dir.write("glove.ini", row.ini);
    dir.write("motion.txt", kSteady);
    std::map<std::string, std::string> env = onDemand(dir, "motion.txt");
    env["GLOVE_SIM_PORT"] = row.port;
    const support::Finished run = runVirtual(dir.path(), env, row.found ? "0.1,0.53" : "0.3");
    expectExitedWith(run, 0);
    EXPECT_EQ(run.out,
              row.found ? displayText(lines) : startUpText() + kWaiting + "\n" + gaveUpText());
    EXPECT_EQ(messagesOf(run.err), row.messages);
  }
}

// The glove goes dead 1.5 s after the start and comes back at 3 s. On demand
// no packet is lost, so the display is the motion's packets in order, and the
// count says when sampling stopped and resumed. Samples 0 to 19 come before the
// glove goes (the last at 1478 ms; samplesBy); the 20th, due at 1549 ms, fails,
// and so does a poll at every tick after it until the 101st, at 1619 ms, sends
// the mode command again and leaves the glove alone 100 ticks: a round of 201
// ticks (141.5 ms) of failed polls and commands, until the first command after
// the glove is back (the tenth, at 3034 ms) takes, and the next poll (3105 ms)
// reads the next packet. From there a sample every 100 ticks: 20 more by the
// key at 4.48 s (the last at 4443 ms, the next due at 4513).
TEST(Program, SamplingStopsWhileTheGloveIsUnpluggedAndResumesAfter) {
  ScratchDir dir;
  dir.write("glove.ini", completeIni("False"));
  devices::Motion motion;
  for (int k = 0; k < 50; ++k) motion.push_back(testpc::packet(k, k + 1, k + 2, 3, 4, 5));
  dir.write("motion.txt", motionText(motion));
  std::map<std::string, std::string> env = onDemand(dir, "motion.txt");
  env["GLOVE_SIM_UNPLUG"] = "1.5:3";
  ASSERT_EQ(samplesBy(1.5), 20u);
  const support::Finished run = runVirtual(dir.path(), env, "0.1,4.48");
  expectExitedWith(run, 0);
  EXPECT_EQ(run.out, displayText(loopLines(motion, 40)));
  // Each change said once, in order.
  EXPECT_EQ(messagesOf(run.err),
            "glove-sim: the virtual glove is pulled out (GLOVE_SIM_UNPLUG): it does not answer "
            "until it is put back, 3 s after start\n"
            "glove-sim: the virtual glove is plugged back in, in its power-on mode; the program "
            "sets it up again\n");
}

// A relative motion path is taken from the directory glove-sim starts in.
TEST(Program, ARelativeMotionPathIsTakenFromTheStartingDirectoryAndNamedInFull) {
  ScratchDir dir;
  dir.write("glove.ini", completeIni("False"));
  dir.write("motion.txt", kSteady);
  {
    const support::Finished run = runVirtual(
        dir.path(), {{"GLOVE_SIM_MOTION", "motion.txt"}, {"GLOVE_SIM_RATE", "0"}}, "0.1,0.53");
    expectExitedWith(run, 0);
    EXPECT_EQ(run.out, displayText(std::vector<std::string>(samplesBy(0.53),
                                                            lineOf(100, 50, 30, 20, 0x1B, 0xFF))));
    EXPECT_NE(run.err.find("motion from '" + (dir.path() / "motion.txt").string() + "'"),
              std::string::npos)
        << run.err;
  }
  {
    const support::Finished run =
        runVirtual(dir.path(), {{"GLOVE_SIM_MOTION", "./none/my.motion"}}, "");
    expectExitedWith(run, 2);
    EXPECT_EQ(run.err, "glove-sim: GLOVE_SIM_MOTION='./none/my.motion': looked for it at " +
                           (dir.path() / "none/my.motion").string() +
                           ": cannot open it: No such file or directory\n");
  }
}

// A bad value of a set-up variable, or two that do not go together, stops the
// run with status 2 and one line naming the variable, before the program starts.
TEST(Program, ABadSimulatorSettingStopsTheRunBeforeTheProgramStarts) {
  struct Row {
    std::map<std::string, std::string> env;
    const char* says;  // the start of the line
  };
  const Row rows[] = {
      {{{"GLOVE_SIM_RATE", "fast"}}, "glove-sim: GLOVE_SIM_RATE='fast': "},
      {{{"GLOVE_SIM_HOST", "virtual:slow"}},
       "glove-sim: GLOVE_SIM_HOST='virtual:slow': not a host"},
      {{{"GLOVE_SIM_KEYS", "1,.5"}}, "glove-sim: GLOVE_SIM_KEYS='1,.5': not a time"},
      {{{"GLOVE_SIM_KEYS", "2,1"}}, "glove-sim: GLOVE_SIM_KEYS='2,1': the times go back"},
      // The strict glove judges real waits: only the real-time host keeps them.
      {{{"GLOVE_SIM_TIMING", "strict"}, {"GLOVE_SIM_HOST", "sliced"}},
       "glove-sim: GLOVE_SIM_HOST='sliced': the strict glove of GLOVE_SIM_TIMING"},
      {{{"GLOVE_SIM_TIMING", "strict"}, {"GLOVE_SIM_HOST", "virtual:fast"}},
       "glove-sim: GLOVE_SIM_HOST='virtual:fast': the strict glove of GLOVE_SIM_TIMING"},
      // Scripted keys are virtual times.
      {{{"GLOVE_SIM_HOST", "realtime"}, {"GLOVE_SIM_KEYS", "1"}},
       "glove-sim: GLOVE_SIM_KEYS='1': scripted keys are times of the virtual host"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.says);
    ScratchDir dir;
    SimProcess sim(dir.path(), row.env);
    sim.closeInput();
    const std::optional<int> status = sim.wait();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_EQ(sim.restOfOutput(), "") << "the program started";
    const std::string errors = sim.errors();
    EXPECT_EQ(errors.rfind(row.says, 0), 0u) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "not one line: " << errors;
    EXPECT_FALSE(dir.exists("glove.ini"));
  }
}

}  // namespace
}  // namespace e2e
