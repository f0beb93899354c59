// glove-sim under valgrind's memcheck, from start to a normal exit: no error
// and no block lost, definitely or possibly, on the virtual host with scripted
// keys and on the default host with keys from a pipe (the console's watcher
// thread runs, and must be joined by the exit). Not under the sanitizers,
// whose own runtime memcheck cannot run beside.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/child_process.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

bool haveValgrind() {
  return support::shellCommand("command -v valgrind >/dev/null 2>&1 && echo yes").out == "yes\n";
}

class Memcheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "memcheck does not run beside the sanitizers";
    if (!haveValgrind()) GTEST_SKIP() << "valgrind is not installed (tools/deps installs it)";
    dir_ = std::filesystem::temp_directory_path() /
           ("memcheck." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::copy_file(std::filesystem::path(GLOVE_SOURCE_DIR) / "examples" / "glove.ini",
                               dir_ / "glove.ini");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  support::Child underMemcheck() const {
    support::Child child;
    child.program = "valgrind";
    child.arguments = {"--error-exitcode=99", "--leak-check=full",
                       "--errors-for-leak-kinds=definite,possible", "--child-silent-after-fork=yes",
                       GLOVE_BINARY_DIR "/glove-sim"};
    child.dir = dir_;
    child.timeout = std::chrono::seconds(100);
    child.unset = {"GLOVE_SIM_HOST", "GLOVE_SIM_KEYS", "GLOVE_TRACE", "GLOVE_RECORD"};
    return child;
  }

  static void expectClean(const support::Finished& run) {
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.ended) << run.err;
    EXPECT_EQ(run.exitStatus(), 0) << run.err;
    EXPECT_NE(run.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Thank you for using"), std::string::npos) << "the program's end";
  }

  std::filesystem::path dir_;
};

TEST_F(Memcheck, OnTheVirtualHostWithScriptedKeys) {
  support::Child child = underMemcheck();
  child.set = {{"GLOVE_SIM_HOST", "virtual:fast"}, {"GLOVE_SIM_KEYS", "0.5,3"}};
  expectClean(support::runToEnd(child));
}

TEST_F(Memcheck, OnTheDefaultHostWithKeysFromAPipe) {
  support::Child child = underMemcheck();
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  child.in = keys[0];
  support::ChildProcess process(child);
  ::close(keys[0]);
  ASSERT_TRUE(process.started());
  std::string out;
  std::string err;
  // The prompt, then a key to start the samples and one to end them.
  for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       out.find("key to begin") == std::string::npos &&
       std::chrono::steady_clock::now() < giveUp;) {
    support::readSome(process.out(), out, 100);
    support::readSome(process.err(), err, 0);
  }
  ASSERT_NE(out.find("key to begin"), std::string::npos) << err;
  ASSERT_EQ(::write(keys[1], " ", 1), 1);
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
       std::chrono::steady_clock::now() < until;) {
    support::readSome(process.out(), out, 50);
  }
  ASSERT_EQ(::write(keys[1], " ", 1), 1);
  ::close(keys[1]);
  while (support::readSome(process.out(), out, 1000) | support::readSome(process.err(), err, 100)) {
  }
  support::Finished run;
  run.status = process.wait();
  run.out = out;
  run.err = err;
  expectClean(run);
}

}  // namespace
