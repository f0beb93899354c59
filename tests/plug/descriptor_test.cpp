// The plug's descriptors follow the kernel's open file descriptions, seen from a
// program that has the library preloaded (plug-probe, tests/plug/probe): every way
// a descriptor closes ends its tie to the glove, so that a regular file that then
// takes its number reads as itself; every way one is shared (a dup, F_DUPFD, an
// inheritance across fork or exec) answers as the device, with the claim and
// the mode of the description it shares. The plug's log says whether the
// device's last descriptor was seen to close; it is written as the watchers
// write their streams, over nothing but a log of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "plugged.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kEppMode = "64";  // IEEE1284_MODE_EPP, which the probe sets

class PluggedProbe : public ::testing::Test {
 protected:
  struct Seen {
    std::map<std::string, std::string> said;
    std::string log;  // empty: none was written
    std::string errors;
  };

  // Runs plug-probe WAY with the library preloaded and a glove behind parport9,
  // its log to log.
  Seen probe(const std::string& way, const fs::path& log) const {
    const support::Finished finished = support::runToEnd(plug_test::preloaded(
        GLOVE_PLUG_PROBE, {way, (dir_ / "parport9").string(), (dir_ / "file.txt").string()},
        {{"GLOVE_PLUG_DEVICE", (dir_ / "parport9").string()},
         {"GLOVE_PLUG_RATE", "0"},
         {"GLOVE_PLUG_LOG", log.string()}}));
    Seen seen;
    seen.errors = finished.err;
    EXPECT_EQ(finished.exitStatus(), std::optional<int>(0)) << finished.err;
    std::istringstream out(finished.out);
    for (std::string line; std::getline(out, line);) {
      const std::size_t space = line.find(' ');
      if (space != std::string::npos) seen.said[line.substr(0, space)] = line.substr(space + 1);
    }
    seen.log = read(log);
    return seen;
  }
  Seen probe(const std::string& way) const {
    fs::remove(dir_ / "plug.log");  // the last row's
    return probe(way, dir_ / "plug.log");
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  plug_test::PlugDir scratch_{"fd"};
  const fs::path& dir_ = scratch_.path();
};

std::string said(const std::map<std::string, std::string>& said, const std::string& name) {
  const auto found = said.find(name);
  return found == said.end() ? "(nothing)" : found->second;
}

TEST_F(PluggedProbe, EveryWayToCloseEndsTheTieToTheGlove) {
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

TEST_F(PluggedProbe, EveryWayToShareAnswersAsTheDeviceWithItsClaimAndMode) {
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

// GLOVE_PLUG_LOG, which every plugged program inherits, writes over a log of its
// own and refuses everything else: a file that is not such a log, a symbolic
// link (even to a log), the settings.
TEST_F(PluggedProbe, TheLogWritesOverNothingButALogOfItsOwn) {
  const std::string settings = "[Timings]\nD2BITS=15\n";
  const std::string oldLog = "# glove-plug's log of /dev/parport0\nPPCLAIM\n";
  std::ofstream(dir_ / "glove.ini") << settings;
  std::ofstream(dir_ / "old.log") << oldLog;
  fs::create_symlink("glove.ini", dir_ / "link.log");
  fs::create_symlink("old.log", dir_ / "link-to-a-log.log");
  struct Row {
    const char* log;
    const char* kept;     // the file whose text must stay as it was
    std::string text;     // that text
    const char* refusal;  // the part of the message that says why; null: written
  };
  const Row rows[] = {
      {"glove.ini", "glove.ini", settings,
       "exists and is not a log of glove-plug's, so it is left as it is"},
      {"link.log", "glove.ini", settings, "is a symbolic link, which a stream does not follow"},
      {"link-to-a-log.log", "old.log", oldLog,
       "is a symbolic link, which a stream does not follow"},
      {"old.log", nullptr, "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.log);
    const fs::path log = dir_ / row.log;
    const Seen seen = probe("close", log);
    if (row.refusal) {
      EXPECT_EQ(read(dir_ / row.kept), row.text);
      EXPECT_NE(
          seen.errors.find("glove-plug: GLOVE_PLUG_LOG='" + log.string() + "': " + row.refusal),
          std::string::npos)
          << seen.errors;
    } else {
      EXPECT_EQ(seen.log.rfind("# glove-plug's log of " + (dir_ / "parport9").string() + "\n", 0),
                0u)
          << seen.log;
      EXPECT_EQ(seen.errors, "");
    }
  }
}

}  // namespace
