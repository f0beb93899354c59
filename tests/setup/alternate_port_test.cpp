// HexAlternatePort read before the program starts: the answer is the program's
// own, whatever the file looks like, a file that is no regular file neither hangs
// nor fills memory, and the program's store starts from untouched registries.
#include "boards/alternate_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "boards/setup_values.h"
#include "src/ini.h"

namespace {

namespace fs = std::filesystem;

// The cases where a line-by-line reading of glove.ini and the program's store part
// ways, and a few where they agree. given: what the file gives (null: none);
// used: what the program looks up; chip: the refusal names it (null: none).
TEST(AlternatePortCheck, ReadsTheFileAsTheProgramWill) {
  const std::string overlong = "; " + std::string(252, '-');  // 254 characters in all
  struct Row {
    const char* what;
    std::string ini;
    const char* given;
    const char* used;
    const char* chip;
    const char* reason;  // in the refusal: why the store reads the file otherwise
  };
  const Row rows[] = {
      {"an indented key", "[Parallel Port]\n  HexAlternatePort=0x40\n", "0x40", "0x40",
       "the interval timer", nullptr},
      {"an indented header", "  [Parallel Port]\nHexAlternatePort=0x40\n", "0x40", "0x40",
       "the interval timer", nullptr},
      {"the second of two keys", "[Parallel Port]\nHexAlternatePort=\nHexAlternatePort=0x3e\n",
       "0x3e", "0x3e", "the interval timer", "gives [Parallel Port] HexAlternatePort a second time"},
      {"a key after a comment line the store cuts", "[Parallel Port]\n" + overlong +
       "HexAlternatePort=0x20\n", "0x20", "0x20", "the interrupt controller",
       "is longer than 254 characters"},
      {"a key in a header's comment", "[Parallel Port] ; the port\nHexAlternatePort=0x40\n", nullptr,
       "0x3BC", nullptr, nullptr},
      {"a key in a comment", "[Parallel Port]\n; HexAlternatePort=0x40\n", nullptr, "0x3BC",
       nullptr, nullptr},
      {"a key of another section", "[Timings]\nHexAlternatePort=0x40\n[Parallel Port]\r\n"
       "HexAlternatePort=0x278\r\n", "0x278", "0x278", nullptr, nullptr},
      {"a section in other case", "[parallel port]\nHexAlternatePort=0x40\n", nullptr, "0x3BC",
       nullptr, nullptr},
      {"a blank before the =", "[Parallel Port]\nHexAlternatePort =0x40\n", nullptr, "0x3BC",
       nullptr, nullptr},
      {"trailing blanks", "[Parallel Port]   \nHexAlternatePort=0x40   \n", "0x40", "0x40",
       "the interval timer", nullptr},
      {"no file at all", "", nullptr, "0x3BC", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const boards::AlternatePortSetting setting = boards::readAlternatePortFromText(row.ini);
    EXPECT_EQ(setting.given, row.given ? std::optional<std::string>(row.given) : std::nullopt);
    EXPECT_EQ(setting.used, row.used);
    const std::string problem =
        boards::chipAlternatePortProblem(setting.given, setting.keptBecause);
    if (row.chip == nullptr) {
      EXPECT_EQ(problem, "");
      continue;
    }
    EXPECT_NE(problem.find(row.chip), std::string::npos) << problem;
    EXPECT_NE(problem.find(std::string("HexAlternatePort=") + row.given), std::string::npos)
        << problem;
    if (row.reason) {
      EXPECT_NE(problem.find(row.reason), std::string::npos) << problem;
    }
  }
  // Nothing the check read stays in the program's registries.
  EXPECT_EQ(Key::pointers.getLastIndex(), 0);
  EXPECT_EQ(Section::pointers.getLastIndex(), 0);
  EXPECT_EQ(InitFile::pointers.getLastIndex(), 0);
}

// Two sections of one name: which one the program reads depends on the sections
// its first lookup adds, so the check makes that lookup too.
TEST(AlternatePortCheck, MakesTheProgramsLookupsInItsOrder) {
  const std::string twice =
      "[Parallel Port]\nHexAlternatePort=0x40\n[Parallel Port]\nHexAlternatePort=0x278\n";
  for (const std::string& ini : {twice, "[Smoothing]\nsmoothingEnabled=True\n" + twice, twice +
                                 "[Smoothing]\nXmaxAccel=8\n[Timings]\nD2BITS=15\n"}) {
    SCOPED_TRACE(ini);
    std::istringstream in(ini);
    InitFile program("glove.ini", in);
    program.find("Smoothing", "smoothingEnabled", "True");
    const std::string used = program.find("Parallel Port", "HexAlternatePort", "0x3BC");
    EXPECT_EQ(boards::readAlternatePortFromText(ini).used, used);
  }
}

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/glove-check-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

using AlternatePortFile = ScratchDir;

// A glove.ini that is no regular file, or too large for one, is read no further
// than its first bytes: the program's store refuses it in its own words and uses
// its defaults, and so does the check, at once.
TEST_F(AlternatePortFile, AFileThatIsNoSettingsFileIsNotRead) {
  const std::string ini = path("glove.ini");
  struct Row {
    const char* what;
    std::function<void()> make;
    const char* reason;
  };
  const Row rows[] = {
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", ini); },
       "it is not a regular file"},
      {"a link to /dev/full", [&] { fs::create_symlink("/dev/full", ini); },
       "it is not a regular file"},
      {"a FIFO nobody writes", [&] { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"a directory", [&] { fs::create_directory(ini); }, "it is not a regular file"},
      {"a file of 17 MiB", [&] { fs::resize_file((std::ofstream(ini), ini), 17u << 20); },
       "it is larger than 16 MiB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.make();
    const boards::AlternatePortSetting setting = boards::readAlternatePort(ini.c_str());
    EXPECT_EQ(setting.given, std::nullopt);
    EXPECT_EQ(setting.used, "0x3BC");
    EXPECT_NE(setting.keptBecause.find(row.reason), std::string::npos) << setting.keptBecause;
    fs::remove_all(ini);
  }
}

// A regular file is read as the store reads it, by its name or through a link.
TEST_F(AlternatePortFile, ARegularFileIsReadThroughItsLink) {
  std::ofstream(path("real.ini")) << "[Parallel Port]\n  HexAlternatePort=0x40\n";
  fs::create_symlink("real.ini", path("glove.ini"));
  EXPECT_EQ(boards::readAlternatePort(path("glove.ini").c_str()).used, "0x40");
  EXPECT_EQ(boards::readAlternatePort(path("missing.ini").c_str()).used, "0x3BC");
}

}  // namespace
