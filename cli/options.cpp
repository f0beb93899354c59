#include "cli/options.h"

#include <algorithm>
#include <iostream>

#ifndef GLOVE_VERSION
#error "GLOVE_VERSION comes from the build (the project's version)"
#endif

namespace cli {

std::string_view version() {
  return GLOVE_VERSION;
}

namespace {

// limit counts bytes of text, not of the result: an escaped byte takes four characters.
std::string escaped(std::string_view text, std::size_t limit, bool backslashToo) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(std::min(text.size(), limit));
  for (const char c : text.substr(0, limit)) {
    // Unsigned, since a negative char would index kHex out of range below.
    const auto byte = static_cast<unsigned char>(c);
    // With backslashToo, a typed \x1B comes out as \x5Cx1B, distinct from a real escape byte,
    // 0x1B, shown as \x1B.
    if (byte >= 0x20 && byte < 0x7F && (byte != '\\' || !backslashToo)) {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

}  // namespace

std::string shown(std::string_view text, std::size_t limit) {
  return escaped(text, limit, true);
}

std::string shownAgain(std::string_view message) {
  return escaped(message, message.size(), false);
}

namespace {

void printUsage(std::ostream& out, const Program& program) {
  out << "usage: " << program.usage << '\n';
}

}  // namespace

std::optional<int> helpOrVersion(const Program& program, std::string_view argument) {
  if (argument == "--help" || argument == "-h") {
    std::cout << program.name << " - " << program.summary << "\n\n";
    printUsage(std::cout, program);
    if (!program.details.empty()) std::cout << '\n' << program.details;
    std::cout << std::flush;
    return 0;
  }
  if (argument == "--version") {
    std::cout << program.name << ' ' << version() << std::endl;
    return 0;
  }
  return std::nullopt;
}

// problem is printed as it comes, so outside text in it must be escaped beforehand.
int usageError(const Program& program, std::string_view problem) {
  std::cerr << program.name << ": " << problem << '\n';
  printUsage(std::cerr, program);
  std::cerr << "Try '" << program.name << " --help' for more." << std::endl;
  return kUsageStatus;
}

std::optional<int> noArguments(const Program& program, std::span<char* const> arguments) {
  if (arguments.empty()) return std::nullopt;
  const std::string_view first = arguments.front();
  if (const auto status = helpOrVersion(program, first)) return status;
  // An empty argument has no front() to read and falls to the last refusal; a lone "-" counts as
  // an option.
  if (!first.empty() && first.front() == '-')
    return usageError(program, "unknown option '" + shown(first) + "'");
  return usageError(program, "takes no arguments, but was given '" + shown(first) + "'");
}

Option splitOption(std::string_view argument) {
  const std::size_t equals = argument.find('=');
  if (!argument.starts_with("--") || equals == std::string_view::npos) return {argument, {}};
  return {argument.substr(0, equals), argument.substr(equals + 1)};
}

std::optional<int> takeFile(const Program& program, std::string_view argument,
                            std::optional<std::string>& file) {
  if (argument.size() > 1 && argument.front() == '-')
    return usageError(program, "unknown option '" + shown(argument) + "'");
  if (file) return usageError(program, "takes at most one FILE");
  file = std::string(argument);
  return std::nullopt;
}

}  // namespace cli
