// GLOVE_TRACE and GLOVE_RECORD as both boards read them: a file path that can be
// written is kept, anything else is one error line naming the variable.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "boards/ppdev_setup.h"
#include "boards/sim_setup.h"

namespace {

namespace fs = std::filesystem;

// Checks that the simulator and ppdev setup readers treat the trace and record variables alike,
// for usable and unusable paths. Before each test the fixture makes a temporary directory holding
// one subdirectory, and removes it all afterwards. A test passes its variables to env(), which
// stores them in the fixture and returns a lookup that stands in for the process environment. The
// reader under test gets that lookup, and its kept path and error list are compared with what is
// expected.
class WatchSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, and dir_ can be set only
    // after it.
    std::string pattern = (fs::temp_directory_path() / "glove-watch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "sub");
  }
  void TearDown() override { fs::remove_all(dir_); }

  boards::Getenv env(const std::map<std::string, std::string>& values) {
    env_ = values;
    // The lookup returns pointers into env_, which is why the map is kept in the fixture. Another
    // call of env() replaces the values behind earlier lookups too.
    return [this](const char* name) -> const char* {
      auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  std::map<std::string, std::string> env_;
};

TEST_F(WatchSetupTest, BothBoardsKeepAWritablePathAndRefuseTheRest) {
  struct Row {
    const char* file;  // under the test's directory
    const char* error;  // empty: accepted
  };
  const Row rows[] = {
      {"run.vcd", ""},
      {"sub/run.vcd", ""},
      {"sub", "is a directory"},
      {"sub/", "names a directory, not a file"},
      {"missing/run.vcd", "does not exist"},
  };
  for (const char* variable : {boards::kTraceVariable, boards::kRecordVariable}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << variable << "=" << row.file);
      // Only the variable under test is set, so the one error expected below must be about it.
      const std::map<std::string, std::string> values{{variable, at(row.file)}};
      const boards::SimSetup sim = boards::readSimSetup(env(values));
      const boards::PpdevSetup ppdev = boards::readPpdevSetup(env(values));
      // Both boards' results go through the same checks, so a difference between the readers fails
      // here.
      for (const auto& [watch, errors] :
           {std::pair{sim.config.watch, sim.errors}, std::pair{ppdev.config.watch, ppdev.errors}}) {
        const std::string& kept =
            std::string(variable) == boards::kTraceVariable ? watch.traceFile : watch.recordFile;
        if (*row.error == '\0') {
          // The message is evaluated only when the check fails, so front() is not called on an
          // empty list.
          EXPECT_TRUE(errors.empty()) << errors.front();
          EXPECT_EQ(kept, at(row.file));
        } else {
          // This has to be an ASSERT: errors[0] is read next and must exist.
          ASSERT_EQ(errors.size(), 1u);
          EXPECT_EQ(errors[0].rfind(std::string(variable) + "='" + at(row.file) + "': ", 0), 0u)
              << errors[0];
          EXPECT_NE(errors[0].find(row.error), std::string::npos) << errors[0];
          EXPECT_EQ(kept, "");
        }
      }
    }
  }
}

// A port mapping and both watch variables are given together: the mapping must yield one port and
// leave both paths unaltered.
TEST_F(WatchSetupTest, AGlovePpdevMappingLeavesTheWatchersAsGiven) {
  const boards::PpdevSetup setup = boards::readPpdevSetup(
      env({{"GLOVE_PPDEV", "/dev/parport1"},
           {boards::kTraceVariable, at("t.vcd")},
           {boards::kRecordVariable, at("r.motion")}}));
  ASSERT_TRUE(setup.ok());
  EXPECT_EQ(setup.config.ports.size(), 1u);
  EXPECT_EQ(setup.config.watch.traceFile, at("t.vcd"));
  EXPECT_EQ(setup.config.watch.recordFile, at("r.motion"));
}

}  // namespace
