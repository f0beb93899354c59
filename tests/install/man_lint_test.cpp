// Every man page in man/ renders without a warning under both linters: mandoc's
// lint and groff with every warning on (what man -l runs). A page with a known
// fault shows that each linter's verdict is read, not assumed.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command.h"

namespace install_test {
namespace {

namespace fs = std::filesystem;

struct Linter {
  const char* name;
  std::vector<std::string> command;  // the page's path is appended
};

const std::vector<Linter>& linters() {
  static const std::vector<Linter> all = {
      {"mandoc", {"mandoc", "-Tlint", "-Wall"}},
      {"groff", {"groff", "-ww", "-z", "-man"}},
  };
  return all;
}

Outcome lint(const Linter& linter, const fs::path& page) {
  std::vector<std::string> command = linter.command;
  command.push_back(page.string());
  return run(command);
}

TEST(ManPages, EachExecutableHasACleanPage) {
  for (const char* program :
       {"glove-sim", "glove", "glove-view", "glove-plot", "glove-calibrate", "glove-plug"}) {
    const fs::path page = fs::path(GLOVE_SOURCE_DIR) / "man" / (std::string(program) + ".1");
    ASSERT_TRUE(fs::is_regular_file(page)) << page;
    for (const Linter& linter : linters()) {
      SCOPED_TRACE(std::string(program) + ".1 under " + linter.name);
      const Outcome outcome = lint(linter, page);
      ASSERT_TRUE(outcome.started) << linter.name << " is missing: tools/deps installs it";
      EXPECT_EQ(outcome.status, 0) << outcome.output;
      EXPECT_EQ(outcome.output, "");
    }
  }
}

TEST(ManPages, EachLinterReportsAFaultyPage) {
  const fs::path page = fs::path(GLOVE_TEST_DATA_DIR) / "unknown_macro.1";
  for (const Linter& linter : linters()) {
    SCOPED_TRACE(linter.name);
    const Outcome outcome = lint(linter, page);
    ASSERT_TRUE(outcome.started) << linter.name << " is missing: tools/deps installs it";
    EXPECT_NE(outcome.output.find("Xy"), std::string::npos) << outcome.output;
  }
}

}  // namespace
}  // namespace install_test
