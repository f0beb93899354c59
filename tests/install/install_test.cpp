// cmake --install of this build into a scratch prefix: exactly the executables
// the build has, each with its page as the build made it, and what they name:
// the example settings where the installed glove-sim finds them, the documents
// beside them, glove-uinput's udev rule where its page says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "boards/first_run.h"
#include "command.h"
#include "support/child_process.h"

namespace install_test {
namespace {

namespace fs = std::filesystem;

// The executables the build has: name -> the file the build made.
std::map<std::string, fs::path> builtPrograms() {
  return support::programList(GLOVE_INSTALLED_PROGRAMS);
}

// Every regular file under root, as a path relative to it.
std::set<std::string> filesUnder(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

bool executable(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

TEST(Install, BuildHasTheTwoPrograms) {
  // The boards are on every build; without them the install below would pass
  // with nothing to install.
  const std::map<std::string, fs::path> built = builtPrograms();
  EXPECT_TRUE(built.contains("glove-sim")) << GLOVE_INSTALLED_PROGRAMS;
  EXPECT_TRUE(built.contains("glove")) << GLOVE_INSTALLED_PROGRAMS;
}

TEST(Install, PrefixHoldsEachProgramWithItsPageAndWhatTheyName) {
  const TemporaryDir prefix;
  const Outcome install =
      run({GLOVE_CMAKE_COMMAND, "--install", GLOVE_BINARY_DIR, "--prefix", prefix.path().string()});
  ASSERT_TRUE(install.started);
  ASSERT_EQ(install.status, 0) << install.output;

  std::set<std::string> expected;
  for (const auto& [program, built] : builtPrograms()) {
    SCOPED_TRACE(program);
    const fs::path installed = prefix.path() / "bin" / program;
    EXPECT_TRUE(executable(installed));
    EXPECT_EQ(contents(installed), contents(built));
    // The page as the build made it (a board's with its table's variables).
    const std::string page = "share/man/man1/" + program + ".1";
    EXPECT_EQ(contents(prefix.path() / page), contents(fs::path(GLOVE_MAN_DIR) / (program + ".1")));
    expected.insert({"bin/" + program, page});
  }
  for (const auto& [installed, built] : support::programList(GLOVE_INSTALLED_LIBRARIES)) {
    SCOPED_TRACE(installed);
    EXPECT_EQ(contents(prefix.path() / installed), contents(built));
    expected.insert(installed);
  }

  // Where the installed glove-sim looks for its example settings, beside the
  // two documents the program's messages name, the wiring they name, and the
  // copyright file Debian asks for.
  const std::optional<fs::path> example =
      boards::exampleSettingsFor(prefix.path() / "bin" / "glove-sim");
  ASSERT_TRUE(example.has_value()) << "the installed glove-sim finds no example settings";
  const fs::path doc = fs::relative(example->parent_path(), prefix.path());
  const std::pair<const char*, const char*> documents[] = {
      {"examples/glove.ini", "glove.ini"},
      {"FIXTIPS.DOC", "FIXTIPS.DOC"},
      {"DRVNOTES.DOC", "DRVNOTES.DOC"},
      {"docs/wiring.svg", "wiring.svg"},  // which FIXTIPS.DOC and glove's page name
      {"packaging/copyright", "copyright"},
  };
  for (const auto& [source, name] : documents) {
    SCOPED_TRACE(name);
    EXPECT_EQ(contents(prefix.path() / doc / name), contents(fs::path(GLOVE_SOURCE_DIR) / source));
    expected.insert((doc / name).string());
  }
  // The udev rule where glove-uinput's page and FIXTIPS.DOC say a package puts it.
  if (builtPrograms().contains("glove-uinput")) {
    const std::string rule = "lib/udev/rules.d/60-powerglove-uinput.rules";
    EXPECT_EQ(contents(prefix.path() / rule),
              contents(fs::path(GLOVE_SOURCE_DIR) / "udev/60-powerglove-uinput.rules"));
    expected.insert(rule);
  }
  EXPECT_EQ(filesUnder(prefix.path()), expected);

  // The installed glove-sim's first run in an empty directory starts from them.
  const TemporaryDir work;
  const std::string said =
      boards::offerExampleSettings(prefix.path() / "bin" / "glove-sim", work.path());
  EXPECT_NE(said.find("copied the example settings"), std::string::npos) << said;
  EXPECT_EQ(contents(work.path() / "glove.ini"), contents(*example));
}

// The installed glove-plug finds the installed plug library from where it is,
// and preloads it into the command it runs.
TEST(Install, InstalledGlovePlugPreloadsTheInstalledLibrary) {
  if (!builtPrograms().contains("glove-plug")) GTEST_SKIP() << "this build has no glove-plug";
  const TemporaryDir prefix;
  const Outcome install =
      run({GLOVE_CMAKE_COMMAND, "--install", GLOVE_BINARY_DIR, "--prefix", prefix.path().string()});
  ASSERT_EQ(install.status, 0) << install.output;
  std::string library;
  for (const auto& [installed, built] : support::programList(GLOVE_INSTALLED_LIBRARIES)) {
    if (installed.ends_with("/libglove-plug.so")) library = installed;
  }
  ASSERT_NE(library, "");
  const Outcome shown = run({(prefix.path() / "bin" / "glove-plug").string(), "--", "/bin/sh", "-c",
                             "printf '%s' \"$LD_PRELOAD\""});
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find((prefix.path() / library).string()), std::string::npos)
      << shown.output;
}

}  // namespace
}  // namespace install_test
