// The plug's descriptors follow the kernel's open file descriptions, seen from a
// program that has the library preloaded (plug-probe, tests/plug/probe): every way
// a descriptor closes ends its tie to the glove, so that a regular file that then
// takes its number reads as itself; every way one is shared (a dup, F_DUPFD, an
// inheritance across fork or exec) answers as the device, with the claim and
// the mode of the description it shares. The plug's log says whether the
// device's last descriptor was seen to close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kText = "regular\n";  // what the regular file holds: 8 bytes
constexpr const char* kEppMode = "64";      // IEEE1284_MODE_EPP, which the probe sets

class PlugDescriptors : public ::testing::Test {
 protected:
  PlugDescriptors() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("glove-plug-fd-" + std::to_string(random()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "file.txt") << kText;
  }
  ~PlugDescriptors() override { fs::remove_all(dir_); }

  struct Seen {
    std::map<std::string, std::string> said;
    std::string log;  // empty: none was written
    std::string errors;
  };

  // Runs plug-probe WAY with the library preloaded and a glove behind parport9.
  Seen probe(const std::string& way) const {
    fs::remove(dir_ / "plug.log");  // the last row's
    support::Child child;
    child.program = GLOVE_PLUG_PROBE;
    child.arguments = {way, (dir_ / "parport9").string(), (dir_ / "file.txt").string()};
    std::string asan = "verify_asan_link_order=0";  // the plug is preloaded ahead of it
    if (const char* options = std::getenv("ASAN_OPTIONS")) asan = std::string(options) + ":" + asan;
    child.set = {{"LD_PRELOAD", GLOVE_PLUG_LIBRARY},
                 {"ASAN_OPTIONS", asan},
                 {"GLOVE_PLUG_DEVICE", (dir_ / "parport9").string()},
                 {"GLOVE_PLUG_RATE", "0"},
                 {"GLOVE_PLUG_LOG", (dir_ / "plug.log").string()}};
    child.timeout = std::chrono::seconds(20);
    const support::Finished finished = support::runToEnd(child);
    Seen seen;
    seen.errors = finished.err;
    EXPECT_EQ(finished.exitStatus(), std::optional<int>(0)) << finished.err;
    std::istringstream out(finished.out);
    for (std::string line; std::getline(out, line);) {
      const std::size_t space = line.find(' ');
      if (space != std::string::npos) seen.said[line.substr(0, space)] = line.substr(space + 1);
    }
    std::ifstream log(dir_ / "plug.log");
    std::ostringstream text;
    text << log.rdbuf();
    seen.log = text.str();
    return seen;
  }

  fs::path dir_;
};

std::string said(const std::map<std::string, std::string>& said, const std::string& name) {
  const auto found = said.find(name);
  return found == said.end() ? "(nothing)" : found->second;
}

TEST_F(PlugDescriptors, EveryWayToCloseEndsTheTieToTheGlove) {
  struct Row {
    const char* way;
    bool sameNumber;  // the file opened afterwards takes the closed number
    bool logged;      // the program itself saw the last descriptor close
  };
  const Row rows[] = {
      {"close", true, true},
      {"fclose", true, true},  // fdopen, then fclose: the C library's own close
      {"close_range", true, true},
      {"closefrom", true, true},
      // syscall(SYS_close), then fopen: found out at the descriptor's next use.
      {"unseen", true, true},
      {"dup2-over", false, true},
      {"dup3-over", false, true},
      // Closed by the exec: the program after it finds nothing of the device.
      {"exec-cloexec", true, false},
      {"close_range-cloexec", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.way);
    const Seen seen = probe(row.way);
    if (row.sameNumber) {
      EXPECT_EQ(said(seen.said, "same"), "yes");
    }
    EXPECT_EQ(said(seen.said, "read"), "8") << "the file reads as itself";
    EXPECT_EQ(said(seen.said, "ioctl"), "ENOTTY") << "and answers as a regular file";
    if (row.logged) {
      EXPECT_NE(seen.log.find("\nclosed yes\n"), std::string::npos) << seen.log;
    } else {
      EXPECT_EQ(seen.log, "") << "the program after the exec never had the device";
    }
  }
}

TEST_F(PlugDescriptors, EveryWayToShareAnswersAsTheDeviceWithItsClaimAndMode) {
  struct Row {
    const char* way;
    bool outlivesTheFirst;  // the copy is tested again once the first is closed
  };
  const Row rows[] = {
      {"dup", true},  {"F_DUPFD", true}, {"F_DUPFD_CLOEXEC", true}, {"dup2", true},
      {"dup3", true}, {"fork", false},   {"exec", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.way);
    const Seen seen = probe(row.way);
    EXPECT_EQ(said(seen.said, "mode"), kEppMode) << "the description's mode";
    EXPECT_EQ(said(seen.said, "status"), "0") << "the description's claim";
    if (row.outlivesTheFirst) {
      EXPECT_EQ(said(seen.said, "alone"), "0") << "the description lives on in the copy";
    }
    EXPECT_NE(seen.log.find("\nclosed yes\n"), std::string::npos) << seen.log;
  }
}

}  // namespace
