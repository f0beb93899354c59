// Each set-up variable has one text: its board's table, which --help prints. The
// ENVIRONMENT section of the board's man page says the same words with the
// page's markup, then "Default: ..." with the table's default, and has an entry
// for every variable of the table and for nothing else. The page's words are
// read by taking the roff markup away, as a reader of the rendered page sees
// them; a few small pages show that each kind of difference is caught.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "boards/ppdev_setup.h"
#include "boards/sim_setup.h"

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

// A line's text with the escapes these pages use turned into what they print.
std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == '-') {
      out += '-';
    } else if (next == 'e') {
      out += '\\';
    } else if (next == '%' || next == '&') {
    } else if (next == '(' && i + 2 < text.size()) {
      const std::string name = text.substr(i + 1, 2);
      out += name == "dq" ? "\"" : name == "aq" ? "'" : "?";
      i += 2;
    } else if (next == 'f' && i + 1 < text.size()) {
      ++i;  // a font change prints nothing
    } else {
      out += next;
    }
  }
  return out;
}

// A macro line's arguments, double quotes grouping.
std::vector<std::string> arguments(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = line.find(' ');
  while (i != std::string::npos && i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    std::string arg;
    if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      arg = line.substr(i + 1, end - i - 1);
      i = end == std::string::npos ? end : end + 1;
    } else {
      const std::size_t end = line.find(' ', i);
      arg = line.substr(i, end - i);
      i = end;
    }
    args.push_back(arg);
  }
  return args;
}

// The words of roff lines as they print: font macros give their arguments (the
// alternating ones without spaces between), layout macros a break, and a shell
// line continuation in an example is not a word.
std::string printed(const std::vector<std::string>& lines) {
  std::string text;
  bool example = false;
  for (std::string line : lines) {
    if (line.rfind(".\\\"", 0) == 0) continue;
    if (line.empty() || line[0] != '.') {
      if (example && line.size() >= 3 && line.compare(line.size() - 3, 3, " \\e") == 0)
        line.erase(line.size() - 3);
      text += unescaped(line) + " ";
      continue;
    }
    const std::string macro = line.substr(1, line.find(' ') - 1);
    const std::vector<std::string> args = arguments(line);
    if (macro == "B" || macro == "I") {
      for (const std::string& a : args) text += unescaped(a) + " ";
    } else if (macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos &&
               std::string("BIR").find(macro[1]) != std::string::npos) {
      for (const std::string& a : args) text += unescaped(a);
      text += " ";
    } else {
      example = macro == "EX" || (example && macro != "EE");
      text += " ";
    }
  }
  return squeezed(text);
}

struct Entry {
  std::string name;
  std::string text;  // as it prints
};

// The entries of a page's ENVIRONMENT section, in their order: each .TP with
// the variable's name in bold on the next line, up to the next .TP or section.
std::vector<Entry> environmentOf(std::istream& page) {
  std::vector<Entry> entries;
  std::vector<std::string> body;
  bool inSection = false;
  bool named = false;
  const auto close = [&] {
    if (!entries.empty()) entries.back().text = printed(body);
    body.clear();
  };
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SH", 0) == 0) {
      if (inSection) close();
      inSection = line == ".SH ENVIRONMENT";
      continue;
    }
    if (!inSection) continue;
    if (line == ".TP") {
      close();
      named = true;
      continue;
    }
    if (named) {
      named = false;
      entries.push_back({line.rfind(".B ", 0) == 0 ? squeezed(line.substr(3)) : line, ""});
      continue;
    }
    if (!entries.empty()) body.push_back(line);
  }
  if (inSection) close();
  return entries;
}

// What is wrong with the page against the table, one line each; empty when
// nothing is.
std::vector<std::string> differences(const std::vector<boards::VariableText>& table,
                                     std::istream& page) {
  std::vector<std::string> wrong;
  std::map<std::string, std::string> shown;
  for (const Entry& entry : environmentOf(page)) {
    if (!shown.emplace(entry.name, entry.text).second)
      wrong.push_back(entry.name + " has two entries");
  }
  for (const boards::VariableText& variable : table) {
    const auto found = shown.find(variable.name);
    if (found == shown.end()) {
      wrong.push_back(std::string(variable.name) + " has no entry");
      continue;
    }
    const std::string expected =
        squeezed(variable.meaning) + " Default: " + squeezed(variable.defaultText) + ".";
    if (found->second != expected) {
      wrong.push_back(std::string(variable.name) + " says\n  " + found->second +
                      "\nwhere its table says\n  " + expected);
    }
    shown.erase(found);
  }
  for (const auto& [name, text] : shown) wrong.push_back(name + " is in no table");
  return wrong;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(ManEnvironment, EachBoardsPageSaysWhatItsTableSays) {
  const struct {
    const char* page;
    std::vector<boards::VariableText> table;
  } boardsPages[] = {
      {"glove-sim.1", boards::simVariables()},
      {"glove.1", boards::ppdevVariables()},
  };
  for (const auto& board : boardsPages) {
    SCOPED_TRACE(board.page);
    std::ifstream page(fs::path(GLOVE_SOURCE_DIR) / "man" / board.page);
    ASSERT_TRUE(page) << board.page;
    ASSERT_FALSE(board.table.empty());
    EXPECT_EQ(joined(differences(board.table, page)), "");
  }
}

TEST(ManEnvironment, AMissingStaleChangedOrTwiceGivenEntryIsFound) {
  const std::vector<boards::VariableText> table = {
      {"GLOVE_A", "0", "A number, \"with quotes\" and a-dash.", "1"},
      {"GLOVE_B", "off", "FILE: a file.", "b.txt"},
  };
  const std::string head = ".TH X 1\n.SH NAME\nx\n.SH ENVIRONMENT\nWhat follows.\n";
  const std::string a =
      ".TP\n.B GLOVE_A\nA number,\n.RB \\(dq \"with quotes\" \\(dq\nand a\\-dash.\n"
      "Default:\n.BR 0 .\n";
  const std::string b =
      ".TP\n.B GLOVE_B\n.IR FILE :\na file.\n.PP\n.RS\n.EX\n.EE\n.RE\n"
      ".IP\nDefault: off.\n";
  const std::string tail = ".SH FILES\n.TP\n.B GLOVE_C\nnot in the section.\n";
  const struct Row {
    const char* what;
    std::string page;
    std::vector<std::string> found;
  } rows[] = {
      {"as the table says", head + a + b + tail, {}},
      {"an entry missing", head + a + tail, {"GLOVE_B has no entry"}},
      {"an entry no table has",
       head + a + b + ".TP\n.B GLOVE_OLD\ngone.\n" + tail,
       {"GLOVE_OLD is in no table"}},
      {"an entry given twice", head + a + a + b + tail, {"GLOVE_A has two entries"}},
      {"the default left out",
       head + a + ".TP\n.B GLOVE_B\n.IR FILE :\na file.\n" + tail,
       {"GLOVE_B says\n  FILE: a file.\nwhere its table says\n  FILE: a file. Default: off."}},
      {"a word changed",
       head + a + ".TP\n.B GLOVE_B\n.IR FILE :\nany file.\nDefault: off.\n",
       {"GLOVE_B says\n  FILE: any file. Default: off.\nwhere its table says\n  FILE: a file. "
        "Default: off."}},
  };
  for (const Row& row : rows) {
    std::istringstream page(row.page);
    EXPECT_EQ(differences(table, page), row.found) << row.what;
  }
}

}  // namespace
}  // namespace install_test
