// The built `glove` executable, run as a child process on this machine with
// GLOVE_PPDEV always naming files of the test's own (so that no real port is ever
// touched): what it says on standard error before the program starts, and that
// without a port it stops there.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/child_process.h"

namespace ppdevtest {
namespace {

namespace fs = std::filesystem;

const char* const kCalibrated =
    "[Timings]\n"
    "D2BITS=1\nD2BITS.D=1\nD2BITS.N=1\n"
    "D2BYTES=1\nD2BYTES.D=1\nD2BYTES.N=1\n"
    "D2SLOW=1\nD2SLOW.D=1\nD2SLOW.N=1\n"
    "MillisecsPerSample=100\n";

using support::Finished;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class GloveBoardTest : public ::testing::Test {
 protected:
  GloveBoardTest() {
    std::random_device random;
    do {
      dir_ = fs::temp_directory_path() / ("glove-board-" + std::to_string(random()));
    } while (!fs::create_directory(dir_));
    std::ofstream(dir_ / "glove.ini") << kCalibrated;
  }
  ~GloveBoardTest() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Runs glove in the directory with GLOVE_PPDEV set and standard input empty
  // (at its end a key counts as pressed).
  Finished run(const std::string& ppdev) {
    const fs::path program = fs::path(GLOVE_BINARY_DIR) / "glove";
    EXPECT_TRUE(fs::exists(program)) << program << " is not built (target glove)";
    support::Child child;
    child.program = program;
    child.dir = dir_;
    child.set = {{"GLOVE_PPDEV", ppdev}};
    const Finished result = support::runToEnd(child);
    EXPECT_TRUE(result.ended) << "glove did not end";
    return result;
  }

  fs::path dir_;
};

TEST_F(GloveBoardTest, ABadValueStopsTheRunBeforeMainWithStatus2) {
  const Finished r = run("378=/dev/parport0");
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 2);
  EXPECT_EQ(r.err.rfind("glove: GLOVE_PPDEV='378=/dev/parport0': entry 1: '378' is no address", 0),
            0u)
      << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "") << "main never ran";
}

// No port attached: no glove could answer, so the run stops before the program
// starts, quickly, and says what to do. Each row is a way of having no port.
TEST_F(GloveBoardTest, WithoutAUsablePortItSaysWhyAndStopsBeforeMainWithStatus1) {
  const std::string notAPort = (dir_ / "parport0").string();
  std::ofstream(notAPort) << "not a port\n";
  const std::string missing = (dir_ / "parport9").string();
  const struct Row {
    std::string ppdev;
    std::string why;
  } rows[] = {
      {notAPort, "glove: cannot claim " + notAPort +
                     ": Inappropriate ioctl for device (it is not a ppdev parallel port "
                     "device; give one such as /dev/parport0 in GLOVE_PPDEV)\n"},
      {missing, "glove: cannot open " + missing +
                    ": No such file or directory (is the parport_pc module loaded? try: sudo "
                    "modprobe ppdev parport_pc)\n"},
      {missing + "," + notAPort, "glove: cannot open " + missing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ppdev);
    const Finished r = run(row.ppdev);  // it ends by itself, waiting for no port
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.err.find(row.why), 0u) << r.err;
    const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_EQ(last.rfind("glove: no parallel port attached, so no glove could answer", 0), 0u)
        << r.err;
    for (const char* remedy :
         {"sudo modprobe ppdev parport_pc", "usermod -aG lp", "GLOVE_PPDEV", "FIXTIPS.DOC"}) {
      EXPECT_NE(last.find(remedy), std::string::npos) << remedy;
    }
    EXPECT_EQ(r.out, "") << "main never ran";
    EXPECT_EQ(readFile(dir_ / "glove.ini"), kCalibrated) << "the program never touched it";
  }
}

}  // namespace
}  // namespace ppdevtest
