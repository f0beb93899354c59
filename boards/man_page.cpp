#include "boards/man_page.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace boards {

namespace {

constexpr std::size_t kLineBytes = 72;

bool nameCharacter(char c) {
  return std::isupper(static_cast<unsigned char>(c)) ||
         std::isdigit(static_cast<unsigned char>(c)) || c == '_';
}

// The backslash and the minus sign as roff prints them.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// A word of a text line: escaped, not hyphenated when it is a path, a name or an
// assignment, and a variable's name in it set in bold.
std::string roffWord(std::string_view word, const std::set<std::string, std::less<>>& names) {
  std::string out;
  if (word.find_first_of("/_=") != std::string_view::npos) out += "\\%";
  std::size_t i = 0;
  while (i < word.size()) {
    std::size_t end = i;
    while (end < word.size() && nameCharacter(word[end])) ++end;
    if (end > i && names.contains(word.substr(i, end - i))) {
      out += "\\fB" + std::string(word.substr(i, end - i)) + "\\fR";
    } else {
      end = std::max(end, i + 1);
      out += escaped(word.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

// Text as roff text lines: each sentence on a new line (as man pages are
// written), lines short enough for mandoc's lint, none starting with a control
// character.
std::string roffText(std::string_view text, const std::set<std::string, std::less<>>& names) {
  std::string out;
  std::string line;
  std::size_t i = 0;
  const auto endLine = [&] {
    if (line.empty()) return;
    if (line.front() == '.' || line.front() == '\'') line.insert(0, "\\&");
    out += line + "\n";
    line.clear();
  };
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ') ++end;
    if (end == i) break;
    const std::string_view word = text.substr(i, end - i);
    const std::string roff = roffWord(word, names);
    if (!line.empty() && line.size() + 1 + roff.size() > kLineBytes) endLine();
    if (!line.empty()) line += ' ';
    line += roff;
    // A sentence ends at a full stop before a capital.
    if (word.back() == '.' && end + 1 < text.size() &&
        std::isupper(static_cast<unsigned char>(text[end + 1])))
      endLine();
    i = end;
  }
  endLine();
  return out;
}

}  // namespace

std::string environmentEntries(const std::vector<VariableText>& table) {
  std::set<std::string, std::less<>> names;
  for (const VariableText& v : table) names.insert(v.name);
  std::string out;
  for (const VariableText& v : table) {
    out += ".TP\n.B " + std::string(v.name) + "\n";
    out += roffText(v.meaning, names);
    std::string defaultText = v.defaultText;
    out += roffText("Default: " + defaultText + (defaultText.ends_with('.') ? "" : "."), names);
    out += "Example: \\%\\fB" + escaped(std::string(v.name) + "=" + v.example) + "\\fR.\n";
  }
  return out;
}

std::optional<std::string> manPage(std::string_view pageTemplate,
                                   const std::vector<VariableText>& table) {
  std::string page;
  int markers = 0;
  while (!pageTemplate.empty()) {
    const std::size_t end = pageTemplate.find('\n');
    const std::string_view line = pageTemplate.substr(0, end);
    if (line == kEnvironmentMarker) {
      ++markers;
      page += environmentEntries(table);
    } else {
      page += std::string(line) + "\n";
    }
    if (end == std::string_view::npos) break;
    pageTemplate.remove_prefix(end + 1);
  }
  if (markers != 1) return std::nullopt;
  return page;
}

}  // namespace boards
