// The input split into sample lines and messages: every message byte goes on
// as it came, however the input is cut into reads.
#include "tools/uinput/line_relay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using uinput::LineRelay;

// What the relay handed over, as one text: each sample as "<S x>" (its X),
// each message's bytes as they are.
class Collected final : public LineRelay::Handler {
 public:
  void sample(const devices::Packet& sample) override {
    text += "<S " + std::to_string(devices::signedValue(sample.x)) + ">";
  }
  void message(std::string_view bytes) override { text += bytes; }
  std::string text;
};

const std::string kSample = "      42       5     -10      20       0      -1";  // X -10

std::string relayed(const std::vector<std::string>& reads) {
  Collected collected;
  LineRelay relay(collected);
  for (const std::string& bytes : reads) relay.feed(bytes);
  relay.finish();
  return collected.text;
}

TEST(LineRelay, SamplesAreTakenAndEverythingElseGoesOnUntouched) {
  const std::string longLine(5000, 'x');
  struct Row {
    const char* name;
    std::vector<std::string> reads;
    std::string expected;
  };
  const Row rows[] = {
      {"messages around samples",
       {"Reading GLOVE.INI...\n" + kSample + "\n\n" + kSample + "\r\nbye\n"},
       "Reading GLOVE.INI...\n<S -10>\n<S -10>bye\n"},
      {"a sample cut into single bytes",
       [] {
         std::vector<std::string> bytes;
         for (const char c : kSample + "\n") bytes.emplace_back(1, c);
         return bytes;
       }(),
       "<S -10>"},
      {"a message far longer than any sample, cut anywhere",
       {"  " + longLine.substr(0, 30), longLine.substr(30) + "\nafter", "\n" + kSample + "\n"},
       "  " + longLine + "\nafter\n<S -10>"},
      {"a line of a sample's length that is none, with its carriage return",
       {kSample.substr(0, 47) + "x\r\n"},
       kSample.substr(0, 47) + "x\r\n"},
      {"a sample with text after it is a message", {kSample + " \n"}, kSample + " \n"},
      {"control bytes and blanks stay as they are",
       {"\x1b[2J\tkeys\x7f \n"},
       "\x1b[2J\tkeys\x7f \n"},
      {"the last line without its line end: a sample", {"hi\n" + kSample}, "hi\n<S -10>"},
      {"the last line without its line end: a message", {"hi\nbye"}, "hi\nbye"},
      {"a long last line without its line end", {longLine}, longLine},
  };
  for (const Row& row : rows) EXPECT_EQ(relayed(row.reads), row.expected) << row.name;
}

}  // namespace
