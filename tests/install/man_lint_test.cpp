// Every man page as installed (build/man) renders without a warning: under mandoc's lint, under
// groff with every warning on for a UTF-8 terminal, and under man -l itself at 80
// columns, which is what a reader runs (its warnings on standard error are the
// verdict). Pages with a known fault show that each verdict is read, not assumed.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
      {"groff", {"groff", "-ww", "-z", "-man", "-Tutf8"}},
      // Only what man says on standard error: the page itself goes nowhere.
      {"man", {"sh", "-c", "MANWIDTH=80 LC_ALL=C.UTF-8 man -l \"$1\" 2>&1 >/dev/null", "man"}},
  };
  return all;
}

const Linter& linter(std::string_view name) {
  for (const Linter& l : linters()) {
    if (l.name == name) return l;
  }
  throw std::invalid_argument(std::string(name));
}

Outcome lint(const Linter& linter, const fs::path& page) {
  std::vector<std::string> command = linter.command;
  command.push_back(page.string());
  return run(command);
}

TEST(ManPages, EachExecutableHasACleanPage) {
  for (const char* program : {"glove-sim", "glove", "glove-view", "glove-plot", "glove-calibrate",
                              "glove-uinput", "glove-plug"}) {
    const fs::path page = fs::path(GLOVE_MAN_DIR) / (std::string(program) + ".1");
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
  struct Fault {
    const char* page;
    const char* linter;
    const char* shows;  // in what the linter says
  };
  const Fault faults[] = {
      {"unknown_macro.1", "mandoc", "Xy"},
      {"unknown_macro.1", "groff", "Xy"},
      // man's own warnings: what a reader sees at 80 columns.
      {"unbreakable_word.1", "man", "can't break line"},
      {"unbreakable_word.1", "groff", "can't break line"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(std::string(fault.page) + " under " + fault.linter);
    const Outcome outcome = lint(linter(fault.linter), fs::path(GLOVE_TEST_DATA_DIR) / fault.page);
    ASSERT_TRUE(outcome.started) << fault.linter << " is missing: tools/deps installs it";
    EXPECT_NE(outcome.output.find(fault.shows), std::string::npos) << outcome.output;
  }
}

}  // namespace
}  // namespace install_test
