// The two documents the program's messages name, as they are installed: plain
// text a console shows as it is, and driver notes that explain every setting the
// example glove.ini holds.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command.h"

namespace install_test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kColumns = 78;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Documents, ArePlainTextWithinTheColumns) {
  for (const char* name : {"FIXTIPS.DOC", "DRVNOTES.DOC"}) {
    SCOPED_TRACE(name);
    const std::string text = contents(fs::path(GLOVE_SOURCE_DIR) / name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = linesOf(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::string where = std::string(name) + " line " + std::to_string(i + 1);
      EXPECT_LE(line.size(), kColumns) << where;
      for (const char c : line) {
        // Printable ASCII only: no tab to expand, no carriage return, no UTF-8.
        EXPECT_TRUE(c >= ' ' && c <= '~') << where << " has the byte "
                                          << static_cast<int>(static_cast<unsigned char>(c));
      }
      if (!line.empty()) {
        EXPECT_NE(line.back(), ' ') << where << " ends in a blank";
      }
    }
  }
}

TEST(Documents, DriverNotesNameEverySettingOfTheExample) {
  const std::string notes = contents(fs::path(GLOVE_SOURCE_DIR) / "DRVNOTES.DOC");
  const std::string example = contents(fs::path(GLOVE_SOURCE_DIR) / "examples" / "glove.ini");
  std::size_t settings = 0;
  for (const std::string& line : linesOf(example)) {
    if (line.empty() || line[0] == ';') continue;
    // A section is named with its brackets, a key by its name.
    const std::string name = line[0] == '[' ? line : line.substr(0, line.find('='));
    EXPECT_NE(notes.find(name), std::string::npos) << "DRVNOTES.DOC does not explain " << name;
    ++settings;
  }
  EXPECT_GT(settings, 20u) << "examples/glove.ini lost its settings";
}

}  // namespace
}  // namespace install_test
