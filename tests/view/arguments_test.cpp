// glove-view's command line: --help and --version, refusals of what it does not
// take, a FILE it cannot open, and no terminal to draw on.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tmux.h"

namespace {

const std::string kView = (std::filesystem::path(GLOVE_BINARY_DIR) / "tools/view/glove-view").string();

struct Outcome {
  int status;
  std::string out;  // standard output and standard error, in that order
};

// Runs the view with no terminal at all (setsid: no controlling terminal, and
// standard output a pipe), so that it never draws.
Outcome run(const std::string& arguments) {
  const std::string out = view_test::shell("setsid -w " + kView + " " + arguments +
                                           " </dev/null 2>&1; echo \"status $?\"");
  const auto at = out.rfind("status ");
  return {std::stoi(out.substr(at + 7)), out.substr(0, at)};
}

TEST(Arguments, HelpVersionAndRefusals) {
  struct Row {
    std::string arguments;
    int status;
    std::string expect;  // in the output
  };
  const Row rows[] = {
      {"--help", 0, "usage: glove-view [FILE]"},
      {"--help", 0, "NO_COLOR"},
      {"--version", 0, "glove-view 1."},
      {"--colour", 2, "glove-view: unknown option '--colour'"},
      {"a b", 2, "glove-view: takes at most one FILE"},
      {"/nonexistent/run.txt", 1,
       "glove-view: cannot open '/nonexistent/run.txt': No such file or directory (give a file"},
      {"", 1, "glove-view: no terminal to draw on: standard output is not a terminal and "
              "/dev/tty cannot be opened"},
      {"-", 1, "glove-view: no terminal to draw on"},
  };
  for (const Row& row : rows) {
    const Outcome got = run(row.arguments);
    EXPECT_EQ(got.status, row.status) << "'" << row.arguments << "': " << got.out;
    EXPECT_NE(got.out.find(row.expect), std::string::npos) << "'" << row.arguments << "': " << got.out;
    if (row.status == 2) {
      EXPECT_NE(got.out.find("usage: glove-view [FILE]"), std::string::npos) << got.out;
    }
  }
}

}  // namespace
