// The shared command line: what --help, --version and a bad argument print and
// the status each asks for; how outside text is shown in a message.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// Calls the shared command-line functions inside the test process and captures what they print.
// Each answers with an optional status: 0 once help or version is printed, 2 when an argument is
// refused, and nullopt when the caller should carry on. The expected messages are built from the
// name and usage line of kTool.
const cli::Program kTool{"glove-tool", "a tool for tests", "glove-tool [FILE]",
                         "  FILE   what it reads\n"};

TEST(Options, HelpAndVersionPrintAndSucceed) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(cli::helpOrVersion(kTool, "--help"), 0);
  const std::string help = testing::internal::GetCapturedStdout();
  EXPECT_NE(help.find("glove-tool - a tool for tests"), std::string::npos) << help;
  EXPECT_NE(help.find("usage: glove-tool [FILE]"), std::string::npos) << help;
  EXPECT_NE(help.find("FILE   what it reads"), std::string::npos) << help;

  testing::internal::CaptureStdout();
  EXPECT_EQ(cli::helpOrVersion(kTool, "--version"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "glove-tool " + std::string(cli::version()) + "\n");

  // An argument that is neither option gives nullopt, so a tool that takes files can treat it as
  // its own.
  EXPECT_EQ(cli::helpOrVersion(kTool, "file.motion"), std::nullopt);
}

TEST(Options, NoArgumentsRefusesEachKindOfArgument) {
  struct Row {
    std::string argument;
    std::optional<int> status;
    std::string error;  // expected in standard error, empty when none
  };
  const Row rows[] = {
      {"--help", 0, ""},
      {"--version", 0, ""},
      {"--frobnicate", 2, "glove-tool: unknown option '--frobnicate'"},
      {"glove.ini", 2, "glove-tool: takes no arguments, but was given 'glove.ini'"},
      {"\x1b[2J", 2, "given '\\x1B[2J'"},
  };
  for (const Row& row : rows) {
    // A writable copy, because the rows are const and the array holds plain char* as argv does.
    std::string argument = row.argument;
    std::array<char*, 1> arguments{argument.data()};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(cli::noArguments(kTool, arguments), row.status) << row.argument;
    // The text is dropped, but the capture must be ended before the next row can start another.
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    if (row.error.empty()) {
      EXPECT_EQ(errors, "") << row.argument;
    } else {
      EXPECT_NE(errors.find(row.error), std::string::npos) << row.argument << ": " << errors;
      EXPECT_NE(errors.find("usage: glove-tool [FILE]"), std::string::npos) << errors;
    }
  }
  EXPECT_EQ(cli::noArguments(kTool, {}), std::nullopt);
}

TEST(Options, ShownEscapesEverythingButPrintableAscii) {
  EXPECT_EQ(cli::shown("my.motion"), "my.motion");
  // The length is given because the literal alone would end at its zero byte.
  EXPECT_EQ(cli::shown(std::string("a\0b", 3)), "a\\x00b");
  EXPECT_EQ(cli::shown("\x1b]0;x\x07\n\\\xff"), "\\x1B]0;x\\x07\\x0A\\x5C\\xFF");
  // Cut at the limit, counted in bytes of the text, never inside an escape.
  EXPECT_EQ(cli::shown("abcdef", 6), "abcdef");
  EXPECT_EQ(cli::shown("abcdefg", 6), "abcdef...");
  // The limit takes a, b and one escape byte, which still prints as four characters; the dots
  // stand for the other two bytes.
  EXPECT_EQ(cli::shown("ab\x1b\x1b\x1b", 3), "ab\\x1B...");
  EXPECT_EQ(cli::shown("", 0), "");
}

}  // namespace

namespace {

// "--name=value" splits at its first '='; anything else is a name alone, whose
// value (if it takes one) is the next argument.
TEST(Options, AnOptionSplitsAtItsFirstEquals) {
  const struct {
    const char* argument;
    const char* name;
    const char* value;  // null: none
  } rows[] = {
      {"--listen=127.0.0.1:8414", "--listen", "127.0.0.1:8414"},
      {"--keymap=a=b.keymap", "--keymap", "a=b.keymap"},
      {"--gain=", "--gain", ""},
      {"--mouse", "--mouse", nullptr},
      {"-x=1", "-x=1", nullptr},
      {"run=1.txt", "run=1.txt", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argument);
    const cli::Option option = cli::splitOption(row.argument);
    EXPECT_EQ(option.name, row.name);
    EXPECT_EQ(option.value.has_value(), row.value != nullptr);
    if (row.value) {
      EXPECT_EQ(*option.value, row.value);
    }
  }
}

}  // namespace
