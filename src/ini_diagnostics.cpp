// What the configuration store says about a file it reads, and why it would keep
// a file as it is rather than write it back: a malformed header named with its
// line, a line that a write-back would lose or change, a setting given twice, a
// registry that is full. The store writes a file back only when every line of it
// survives.
#include "src/ini_diagnostics.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/options.h"

using namespace ini_detail;

namespace {

constexpr std::size_t kShownLength = 60;  // of a line quoted in a message

int contextSlot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && isWhite(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  while (!line.empty() && isWhite(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  return line;
}

// One non-blank line of a text: its number, and its text without the white space
// around it, which is all of it that the store keeps.
struct Line {
  int number;
  std::string_view text;
};

std::vector<Line> linesOf(const std::string& text) {
  std::vector<Line> lines;
  std::string_view rest = text;
  for (int number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, end));
    if (!line.empty()) lines.push_back({number, line});
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

// A line of the file as a message shows it: escaped, and cut short when long.
std::string quoted(std::string_view line) {
  std::string shown = cli::shown(line.substr(0, kShownLength));
  if (line.size() > kShownLength) shown += "...";
  return "\"" + shown + "\"";
}

std::string lineCalled(int number) {
  return "line " + std::to_string(number);
}

// What is wrong with a header line that the reading refused (it starts with "[").
std::string headerProblem(std::string_view header) {
  if (header.find('\0') != std::string_view::npos) return "holds a NUL byte";
  if (header.size() > kLongestLine) return "is longer than 254 characters";
  return "does not end with \"]\"";
}

// Why a line of the file would not come back from a write-back as it stands.
std::string lostLineProblem(std::string_view line, bool inSection) {
  if (line.find('\0') != std::string_view::npos) return "holds a NUL byte: remove it";
  if (line.substr(0, 3) == "\xEF\xBB\xBF") {
    return "begins with a byte-order mark (the bytes EF BB BF) that hides what follows it: "
           "save the file without one";
  }
  if (line.size() > kLongestLine) {
    return "is longer than 254 characters, so the store reads it as two lines: shorten it";
  }
  if (!inSection && line.front() != '[') {
    return "stands before the first section header, where the store drops it: move it "
           "below a header or remove it";
  }
  if (line.front() == '[') return "is a section header the store cannot read: mend it";
  if (line.front() != ';' && line.find('=') == std::string_view::npos) {
    return "has no \"=\": give it one and a value, or make it a comment with \";\"";
  }
  return "would not be written back as it stands: mend or remove it";
}

// The name of a section header line of a well-formed file, or nothing.
bool headerName(std::string_view line, std::string_view& name) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  name = line.substr(1, line.size() - 2);
  return true;
}

// The numbers of the first two lines of a well-formed file that give the header of
// section (key null) or key in that section; 0 where there is none.
std::pair<int, int> twoLinesOf(const std::string& text, const char* section, const char* key) {
  std::pair<int, int> found{0, 0};
  bool inSection = false;
  for (const Line& line : linesOf(text)) {
    std::string_view name;
    bool match = false;
    if (headerName(line.text, name)) {
      inSection = name == section;
      match = key == nullptr && inSection;
    } else if (key != nullptr && inSection && line.text.front() != ';') {
      match = line.text.substr(0, line.text.find('=')) == key;
    }
    if (!match) continue;
    if (found.first == 0) {
      found.first = line.number;
    } else {
      found.second = line.number;
      break;
    }
  }
  return found;
}

}  // namespace

namespace ini_detail {

LineEnds::LineEnds(const std::string& text) : size_(text.size()) {
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    ends_.push_back(at);
}

int LineEnds::numberAt(std::size_t at) const {
  at = std::min(at, size_);
  return 1 + static_cast<int>(std::lower_bound(ends_.begin(), ends_.end(), at) - ends_.begin());
}

ReadContext* contextOf(std::ios_base& in) {
  return static_cast<ReadContext*>(in.pword(contextSlot()));
}

void setContext(std::ios_base& in, ReadContext* context) {
  in.pword(contextSlot()) = context;
}

void noteKept(std::istream& in) {
  ReadContext* context = contextOf(in);
  if (context != nullptr) context->kept.push_back(std::streamoff(in.tellg()) - 1);
}

void reportHeader(ReadContext& context, std::streamoff at) {
  ++context.headerErrors;
  const std::string& text = *context.text;
  if (at < 0 || static_cast<std::size_t>(at) >= text.size()) return;
  const auto from = static_cast<std::size_t>(at);
  const std::string_view header =
      trimmed(std::string_view(text).substr(from, text.find('\n', from) - from));
  if (!context.lineEnds) context.lineEnds.emplace(text);
  const int number = context.lineEnds->numberAt(from);
  std::cerr << cli::shown(context.fileName) << ':' << number << ": the section header "
            << quoted(header) << ' ' << headerProblem(header)
            << "; the settings under it are not used, and the file is not written back"
               " until the header is mended"
            << std::endl;
  if (context.firstError.empty()) {
    context.firstError =
        lineCalled(number) + " holds a section header that " + headerProblem(header) + ": mend it";
  }
}

}  // namespace ini_detail

void InitFile::keepBecause(const std::string& reason) {
  if (keepReason.empty()) keepReason = reason;
}

// Every line of the file must come back from a write-back, so the model, written
// out now that nothing has been added, must hold exactly the file's lines. The
// lines the reading kept are matched first: where a line the reading dropped reads
// like one it kept, the dropped one is named.
void InitFile::checkEveryLineKept(const std::string& text,
                                  const std::vector<std::streamoff>& keptAt) {
  if (!keepReason.empty()) return;
  std::ostringstream out;
  dump(out);
  const std::string written = out.str();
  std::unordered_map<std::string_view, int> left;
  for (const Line& line : linesOf(written)) ++left[line.text];
  const auto take = [&left](const Line& line) {
    const auto kept = left.find(line.text);
    if (kept == left.end() || kept->second == 0) return false;
    --kept->second;
    return true;
  };
  const LineEnds ends(text);
  std::vector<int> keptLines;
  keptLines.reserve(keptAt.size());
  for (const std::streamoff at : keptAt) {
    keptLines.push_back(ends.numberAt(static_cast<std::size_t>(std::max<std::streamoff>(at, 0))));
  }
  std::sort(keptLines.begin(), keptLines.end());
  const std::vector<Line> lines = linesOf(text);
  std::vector<char> matched(lines.size(), 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (std::binary_search(keptLines.begin(), keptLines.end(), lines[i].number)) {
      matched[i] = take(lines[i]);
    }
  }
  bool inSection = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (!matched[i] && !take(line)) {
      keepBecause(lineCalled(line.number) + " " + lostLineProblem(line.text, inSection));
      return;
    }
    inSection = inSection || line.text.front() == '[';
  }
  for (const Line& line : linesOf(written)) {
    if (left[line.text] > 0) {
      keepBecause("a write-back would add the line " + quoted(line.text) +
                  ", which the file does not hold: mend the file's lines around it");
      return;
    }
  }
}

// Two sections of one name, or two keys of one name in a section, are written back
// in swapped order, and the next run would use the other one: such a file is kept.
void InitFile::checkNoRepeats(const std::string& text) {
  if (!keepReason.empty()) return;
  const std::int16_t start = startOf(this);
  const auto end = static_cast<std::int16_t>(start + countOf(this));
  for (std::int16_t i = start; i < end; ++i) {
    Section* section = sectionIn(sectionRegistry()[i]);
    if (i + 1 < end && Key::compare(section, sectionRegistry()[i + 1]) == 0) {
      const auto lines = twoLinesOf(text, section->nameOf(), nullptr);
      keepBecause(lineCalled(lines.second) + " starts a second section [" +
                  cli::shown(section->nameOf()) + "] (the first is on " + lineCalled(lines.first) +
                  "), and a write-back would swap the two: merge them into one");
      return;
    }
    const std::int16_t keys = startOf(section);
    for (std::int16_t k = keys; k + 1 < keys + countOf(section); ++k) {
      if (Key::compare(keyRegistry()[k], keyRegistry()[k + 1]) != 0) continue;
      const char* name = keyIn(keyRegistry()[k])->nameOf();
      const auto lines = twoLinesOf(text, section->nameOf(), name);
      keepBecause(lineCalled(lines.second) + " gives [" + cli::shown(section->nameOf()) + "] " +
                  cli::shown(name) + " a second time (the first is on " + lineCalled(lines.first) +
                  "), and a write-back would swap the two: remove one of them");
      return;
    }
  }
}

void InitFile::reportIfRefused(std::uint32_t refusalsBefore) {
  if (storeRefusals() == refusalsBefore) return;
  reportOverflow();
  keepBecause(
      "it holds more sections or keys than the store can hold (32767 of each): "
      "remove the ones the program does not use");
}

// A full registry is reported once per file, however much it refused.
void InitFile::reportOverflow() {
  if (overflowReported) return;
  overflowReported = true;
  std::cerr << "Error in ini file." << std::endl;
  std::cerr << cli::shown(nameOf())
            << ": the store holds no more than 32767 sections and 32767 keys; what did not "
               "fit is not used, and its defaults are not saved"
            << std::endl;
}
