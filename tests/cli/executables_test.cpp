// Every executable of the build, run with --help, --version and arguments it
// does not take: the status, what goes where, and that the program never starts
// (nothing is printed of it, nothing is written, no set-up variable is read).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boards/ppdev_setup.h"
#include "boards/sim_setup.h"
#include "cli/options.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

// The executables the build has: name -> the file the build made.
std::map<std::string, fs::path> programs() { return support::programList(GLOVE_PROGRAMS); }

const std::set<std::string> kBoards = {"glove-sim", "glove"};

class ScratchDir {
 public:
  ScratchDir() : path_(fs::temp_directory_path() / ("glove-cli-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directory(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

support::Finished run(const fs::path& program, const fs::path& dir,
                      std::vector<std::string> arguments) {
  // Bad values for every board: a board that read its set-up before its
  // arguments would stop with that error instead.
  support::Child child;
  child.program = program;
  child.arguments = std::move(arguments);
  child.dir = dir;
  child.set = {{"GLOVE_SIM_RATE", "fast"}, {"GLOVE_PPDEV", "378"}};
  child.timeout = std::chrono::milliseconds(10000);
  return support::runToEnd(child);
}

TEST(Executables, TheBuildHasTheBoards) {
  for (const std::string& board : kBoards) EXPECT_TRUE(programs().contains(board)) << board;
}

TEST(Executables, HelpVersionAndUnknownArgumentsAreAnsweredBeforeAnythingStarts) {
  struct Row {
    std::vector<std::string> arguments;
    bool boardsOnly;  // tools may take a file
    int status;
    std::string outStart;  // NAME stands for the program's name
    std::string errStart;
  };
  const Row rows[] = {
      {{"--help"}, false, 0, "NAME - ", ""},
      {{"--version"}, false, 0, "NAME " + std::string(cli::version()) + "\n", ""},
      {{"--frobnicate"}, false, 2, "", "NAME: unknown option '--frobnicate'\nusage: NAME"},
      {{"--version", "--frobnicate"}, true, 0, "NAME " + std::string(cli::version()) + "\n", ""},
      {{"glove.ini"}, true, 2, "", "NAME: takes no arguments, but was given 'glove.ini'\n"},
      {{"\x1b[2J"}, true, 2, "", "NAME: takes no arguments, but was given '\\x1B[2J'\n"},
  };
  const auto named = [](std::string text, const std::string& name) {
    for (std::size_t at; (at = text.find("NAME")) != std::string::npos;) text.replace(at, 4, name);
    return text;
  };
  for (const auto& [name, program] : programs()) {
    for (const Row& row : rows) {
      if (row.boardsOnly && !kBoards.contains(name)) continue;
      SCOPED_TRACE(name + " " + row.arguments.front());
      const ScratchDir dir;
      const support::Finished r = run(program, dir.path(), row.arguments);
      ASSERT_TRUE(r.ended) << "still running";
      EXPECT_EQ(r.exitStatus(), row.status) << r.err;
      EXPECT_EQ(r.out.rfind(named(row.outStart, name), 0), 0u) << r.out;
      if (row.outStart.empty()) {
        EXPECT_EQ(r.out, "");
      }
      if (row.errStart.empty()) {
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.err.rfind(named(row.errStart, name), 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: " + name), std::string::npos) << r.err;
      }
      if (row.arguments.front() == "--help") {
        EXPECT_NE(r.out.find("\nusage: " + name), std::string::npos) << r.out;
      }
      EXPECT_TRUE(fs::is_empty(dir.path())) << "the program ran and wrote its glove.ini";
    }
  }
}

// The help of each board names every variable the board reads, with its
// default and an example, so a variable added without them is caught here.
TEST(Executables, EachBoardsHelpListsEveryVariableItReads) {
  const auto readBy = [](auto read) {
    std::vector<std::string> names;
    read([&](const char* name) -> const char* {
      names.emplace_back(name);
      return nullptr;
    });
    return names;
  };
  const std::map<std::string, std::vector<std::string>> read = {
      {"glove-sim", readBy([](const boards::Getenv& g) { boards::readSimSetup(g); })},
      {"glove", readBy([](const boards::Getenv& g) { boards::readPpdevSetup(g); })},
  };
  for (const auto& [board, names] : read) {
    SCOPED_TRACE(board);
    ASSERT_FALSE(names.empty());
    const ScratchDir dir;
    const support::Finished r = run(programs().at(board), dir.path(), {"--help"});
    ASSERT_EQ(r.exitStatus(), 0);
    for (const std::string& name : names) {
      const std::size_t entry = r.out.find("\n  " + name + " (default: ");
      ASSERT_NE(entry, std::string::npos) << name << " is not in:\n" << r.out;
      const std::size_t next = r.out.find("\n  GLOVE", entry + 1);
      const std::string text = r.out.substr(entry, next - entry);
      EXPECT_NE(text.find("\n      example: " + name + "="), std::string::npos) << text;
      for (const std::string& line : [&] {
             std::vector<std::string> lines;
             std::istringstream in(text);
             for (std::string l; std::getline(in, l);) lines.push_back(l);
             return lines;
           }()) {
        EXPECT_LE(line.size(), 79u) << line;
      }
    }
  }
}

}  // namespace
