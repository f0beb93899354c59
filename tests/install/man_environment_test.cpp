// The boards' man pages are made at build time with their ENVIRONMENT entries
// from the tables --help prints (boards/man_page.h). Rendered by groff as a
// reader sees them, each installed page says every variable of its table in its
// order, and nothing else; text that roff would take for markup prints as it is
// written.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boards/man_page.h"
#include "boards/ppdev_setup.h"
#include "boards/sim_setup.h"
#include "command.h"

namespace install_test {
namespace {

namespace fs = std::filesystem;

// Runs of white space as one space, none at either end.
std::string squeezed(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The page as plain text: no bold or underline, no hyphenation.
std::string rendered(const fs::path& page) {
  const Outcome outcome =
      run({"groff", "-man", "-Tascii", "-P-cbu", "-rHY=0", "-rLL=200n", page.string()});
  EXPECT_TRUE(outcome.started) << "groff is missing: tools/deps installs it";
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  return outcome.output;
}

// The text of a rendered section, from its heading to the next one.
std::string section(const std::string& text, const std::string& heading) {
  const std::size_t start = text.find("\n" + heading + "\n");
  if (start == std::string::npos) return {};
  std::size_t end = start + 1;
  do {
    end = text.find('\n', end + 1);
  } while (end != std::string::npos && end + 1 < text.size() &&
           (text[end + 1] == ' ' || text[end + 1] == '\n'));
  return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// What each entry says, as the reader must see it.
std::string entriesText(const std::vector<boards::VariableText>& table) {
  std::string text;
  for (const boards::VariableText& v : table) {
    text += std::string(v.name) + " " + v.meaning + " Default: " + v.defaultText +
            ". Example: " + v.name + "=" + v.example + ". ";
  }
  return squeezed(text);
}

TEST(ManEnvironment, EachBoardsPageSaysItsTableAndNothingElse) {
  const struct {
    const char* page;
    std::vector<boards::VariableText> table;
  } pages[] = {
      {"glove-sim.1", boards::simVariables()},
      {"glove.1", boards::ppdevVariables()},
  };
  for (const auto& board : pages) {
    SCOPED_TRACE(board.page);
    ASSERT_FALSE(board.table.empty());
    const std::string environment =
        squeezed(section(rendered(fs::path(GLOVE_MAN_DIR) / board.page), "ENVIRONMENT"));
    const std::string entries = entriesText(board.table);
    ASSERT_GE(environment.size(), entries.size()) << environment;
    // The section's own words come first, and name no variable.
    const std::string intro = environment.substr(0, environment.size() - entries.size());
    EXPECT_EQ(environment.substr(intro.size()), entries);
    EXPECT_EQ(intro.find("GLOVE_"), std::string::npos) << intro;
  }
}

TEST(ManEnvironment, TextRoffWouldTakeForMarkupPrintsAsWritten) {
  const std::vector<boards::VariableText> table = {
      {"GLOVE_A", "0",
       ".vcd files first. 'Quoted' after a sentence, a back\\slash, ulimit -r, "
       "GLOVE_B's file and \"quotes\".",
       "-1"},
      {"GLOVE_B", "a/b.c", "'FILE': a file under /tmp/x_y=z.", "b.txt"},
  };
  const std::string head = ".TH X 1 2026-01-01 x x\n.SH NAME\nx \\- y\n.SH ENVIRONMENT\nWords.\n";
  const std::string tail = ".SH FILES\nnone.\n";
  const auto page = boards::manPage(head + boards::kEnvironmentMarker.data() + "\n" + tail, table);
  ASSERT_TRUE(page.has_value());
  const TemporaryDir dir;
  const fs::path file = dir.path() / "x.1";
  std::ofstream(file) << *page;
  EXPECT_EQ(squeezed(section(rendered(file), "ENVIRONMENT")),
            "ENVIRONMENT Words. " + entriesText(table))
      << *page;
}

TEST(ManEnvironment, ATemplateNeedsExactlyOneMarkerLine) {
  const std::vector<boards::VariableText> table = {{"GLOVE_A", "0", "A.", "1"}};
  const std::string marker(boards::kEnvironmentMarker);
  EXPECT_FALSE(boards::manPage(".SH ENVIRONMENT\n.SH FILES\n", table));
  EXPECT_FALSE(boards::manPage(marker + "\n" + marker + "\n", table));
  EXPECT_FALSE(boards::manPage("x " + marker + "\n", table));  // the marker is a line of its own
  EXPECT_TRUE(boards::manPage(".SH ENVIRONMENT\n" + marker + "\n", table));
}

}  // namespace
}  // namespace install_test
