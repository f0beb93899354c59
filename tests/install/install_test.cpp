// cmake --install of this build into a scratch prefix: exactly the executables
// the build has, a man page for each, the two documents, the example settings
// and glove-uinput's udev rule, each where README and the man pages say.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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

TEST(Install, PrefixHoldsExactlyTheListedFiles) {
  const TemporaryDir prefix;
  const Outcome install =
      run({GLOVE_CMAKE_COMMAND, "--install", GLOVE_BINARY_DIR, "--prefix", prefix.path().string()});
  ASSERT_TRUE(install.started);
  ASSERT_EQ(install.status, 0) << install.output;

  const std::string doc = "share/doc/powerglove/";
  // Source file (relative to the tree) -> where it must be installed.
  std::set<std::pair<std::string, std::string>> copies = {
      {"FIXTIPS.DOC", doc + "FIXTIPS.DOC"},
      {"DRVNOTES.DOC", doc + "DRVNOTES.DOC"},
      {"examples/glove.ini", doc + "glove.ini"},
      {"packaging/copyright", doc + "copyright"},
  };
  if (builtPrograms().contains("glove-uinput"))
    copies.insert({"udev/60-powerglove-uinput.rules", "lib/udev/rules.d/60-powerglove-uinput.rules"});
  std::set<std::string> expected;
  for (const auto& [source, installed] : copies) expected.insert(installed);
  for (const auto& [program, built] : builtPrograms()) {
    expected.insert("bin/" + program);
    expected.insert("share/man/man1/" + program + ".1");
  }
  for (const auto& [installed, built] : support::programList(GLOVE_INSTALLED_LIBRARIES))
    expected.insert(installed);
  EXPECT_EQ(filesUnder(prefix.path()), expected);

  for (const auto& [source, installed] : copies) {
    SCOPED_TRACE(installed);
    EXPECT_EQ(contents(prefix.path() / installed), contents(fs::path(GLOVE_SOURCE_DIR) / source));
  }
  for (const auto& [program, built] : builtPrograms()) {
    SCOPED_TRACE(program);
    const fs::path installed = prefix.path() / "bin" / program;
    EXPECT_TRUE(executable(installed));
    EXPECT_EQ(contents(installed), contents(built));
    // The page as the build made it (a board's with its table's variables).
    const std::string page = program + ".1";
    EXPECT_EQ(contents(prefix.path() / "share/man/man1" / page),
              contents(fs::path(GLOVE_MAN_DIR) / page));
  }
  for (const auto& [installed, built] : support::programList(GLOVE_INSTALLED_LIBRARIES)) {
    SCOPED_TRACE(installed);
    EXPECT_EQ(contents(prefix.path() / installed), contents(built));
  }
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
