// glove-plug's command line: the options become the library's variables (and
// nothing else of the glove's leaks in from outside), a bad value is refused
// in the option's own terms before anything runs, and the library goes first
// in LD_PRELOAD.
#include "tools/plug/command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace {

// Holds one of two outcomes: the exit status when the command line is refused, or the launch to
// carry out. Tests check which one is held before they call std::get, which throws on the other.
struct Parsed {
  std::variant<int, plug::Launch> result;
};

// Calls the parser with a made-up environment, a fixed library path and one library to preload
// ahead of it, so the real environment plays no part. The arguments start at the first option,
// with no program name before them.
Parsed parse(std::vector<std::string> arguments,
             std::map<std::string, std::string> environment = {},
             const std::filesystem::path& workingDir = "/home/user") {
  // These pointers lead into the by-value strings above, so they hold only until this function
  // returns.
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  return {plug::parseArguments(
      argv,
      [&](const char* name) -> const char* {
        // A name that is not in the map gives null, as getenv does, which keeps unset distinct
        // from empty.
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
      },
      "/opt/lib/libglove-plug.so", {"/usr/lib/libasan.so.8"}, workingDir)};
}

TEST(PlugCommand, TheOptionsBecomeTheLibrarysVariables) {
  // The motion is read here, so that a bad file stops the command before it runs.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("glove-plug-command-" + std::to_string(::getpid()));
  // The process number in the name keeps test runs going on at the same time out of each other's
  // directory.
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "my.motion") << "0 1 2 3 4 5\n10 1 2 3 4 5\n";
  // Both spellings of a value are used, and the repeated --device adds to the list. The "--" ends
  // the options, so --help goes to the command.
  const Parsed parsed =
      parse({"--device", "/tmp/a", "--device=/tmp/b", "--motion", "my.motion", "--rate=0", "--loop",
             "--unplug", "1:2", "--timing", "strict", "--", "glove", "--help"},
            {{"LD_PRELOAD", "/other.so"}, {"GLOVE_PLUG_RATE", "50"}}, dir);
  // Removed before the first assertion, so a failure leaves no directory behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(std::holds_alternative<plug::Launch>(parsed.result));
  const plug::Launch& launch = std::get<plug::Launch>(parsed.result);
  EXPECT_EQ(launch.command, (std::vector<std::string>{"glove", "--help"}));
  // The relative motion path comes out joined to the working directory, and --rate=0 wins over the
  // inherited 50. In LD_PRELOAD the inherited /other.so stays, but last.
  const std::map<std::string, std::string> expected = {
      {"GLOVE_PLUG_DEVICE", "/tmp/a,/tmp/b"},
      {"GLOVE_PLUG_MOTION", (dir / "my.motion").string()},
      {"GLOVE_PLUG_RATE", "0"},
      {"GLOVE_PLUG_LOOP", "1"},
      {"GLOVE_PLUG_UNPLUG", "1:2"},
      {"GLOVE_PLUG_TIMING", "strict"},
      {"LD_PRELOAD", "/usr/lib/libasan.so.8:/opt/lib/libglove-plug.so:/other.so"},
  };
  // Comparing whole maps makes an unexpected extra variable fail too.
  EXPECT_EQ(launch.set, expected);
}

TEST(PlugCommand, WhatIsNotGivenIsClearedAndTheCommandMayFollowWithoutDashes) {
  const Parsed parsed = parse({"qemu-system-x86_64", "-nodefaults"},
                              {{"GLOVE_PLUG_MOTION", "/stale"}, {"GLOVE_PLUG_FAIL_AFTER", "3"}});
  ASSERT_TRUE(std::holds_alternative<plug::Launch>(parsed.result));
  const plug::Launch& launch = std::get<plug::Launch>(parsed.result);
  EXPECT_EQ(launch.command, (std::vector<std::string>{"qemu-system-x86_64", "-nodefaults"}));
  EXPECT_EQ(launch.set.at("GLOVE_PLUG_MOTION"), "") << "unset for the command";
  EXPECT_EQ(launch.set.at("GLOVE_PLUG_DEVICE"), "");
  EXPECT_FALSE(launch.set.contains("GLOVE_PLUG_FAIL_AFTER")) << "the tests' knobs pass through";
}

TEST(PlugCommand, ABadCommandLineIsRefusedWithStatus2) {
  // The second row's option is good, but no command follows it.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--rate", "0"},
      {"--rate"},
      {"--rate=", "--", "glove"},
      {"--loop=1", "glove"},
      {"--frobnicate", "glove"},
      {"--rate", "fast", "glove"},
      {"--unplug", "2", "glove"},
      {"--device", "parport0", "glove"},
      {"--motion", "/nonexistent/my.motion", "glove"},
  };
  for (const auto& arguments : bad) {
    SCOPED_TRACE(arguments.empty() ? "(none)" : arguments.front());
    ::testing::internal::CaptureStderr();
    const Parsed parsed = parse(arguments);
    // Capture ends before the assertions, since a failed ASSERT returns at once and would leave it
    // running.
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<int>(parsed.result));
    EXPECT_EQ(std::get<int>(parsed.result), 2);
    EXPECT_EQ(said.rfind("glove-plug: ", 0), 0u) << said;
  }
  ::testing::internal::CaptureStderr();
  // GLOVE_PLUG_RATE must not appear here, as the user typed --rate.
  parse({"--rate", "fast", "glove"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("glove-plug: --rate 'fast': ", 0), 0u)
      << "a value is refused in the option's terms";
}

}  // namespace
