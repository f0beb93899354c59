// The view's model: lines split from a byte stream, samples and messages told
// apart, the rate, the time since the last sample and the stale mark.
#include "tools/view/model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kSample = "      42       5     -10      20       0      -1";

TEST(LineSplitter, JoinsLinesAcrossReadsAndKeepsTheLastUnterminatedOne) {
  view::LineSplitter splitter;
  EXPECT_EQ(splitter.feed("Reading GLO"), std::vector<std::string>{});
  EXPECT_EQ(splitter.feed("VE.INI...\n\n      42"),
            (std::vector<std::string>{"Reading GLOVE.INI...", ""}));
  EXPECT_EQ(splitter.feed("       5\nlast"), std::vector<std::string>{"      42       5"});
  EXPECT_EQ(splitter.finish(), "last");
  EXPECT_EQ(splitter.finish(), std::nullopt);
}

TEST(LineSplitter, CutsAnOverlongLineAndGoesOnAfterIt) {
  view::LineSplitter splitter;
  const std::string longLine(view::LineSplitter::kMaxLine + 500, 'x');
  const auto lines = splitter.feed(longLine + "\nnext\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(view::LineSplitter::kMaxLine, 'x') +
                          " [glove-view: cut at 1024 characters]");
  EXPECT_EQ(view::LineSplitter("glove-web").cutNote(), " [glove-web: cut at 1024 characters]");
  EXPECT_EQ(lines[1], "next");
  EXPECT_EQ(splitter.cutLines(), 1u);
  // A line of exactly the longest length is whole.
  const std::string longest(view::LineSplitter::kMaxLine, 'y');
  EXPECT_EQ(splitter.feed(longest + "\n"), std::vector<std::string>{longest});
  EXPECT_EQ(splitter.cutLines(), 1u);
  // A line cut at end of input is not delivered twice.
  splitter.feed(longLine);
  EXPECT_EQ(splitter.finish(), std::nullopt);
}

TEST(Model, SamplesAndMessagesGoTheirWays) {
  view::Model model;
  model.addLine("Reading GLOVE.INI...", 0);
  model.addLine("", 1);
  EXPECT_FALSE(model.latest());
  EXPECT_EQ(model.sinceLastSample(5), std::nullopt);
  EXPECT_FALSE(model.stale(5000)) << "no glove is stale before its first sample";

  model.addLine(kSample, 10);
  ASSERT_TRUE(model.latest());
  EXPECT_EQ(devices::signedValue(model.latest()->x), -10);
  EXPECT_EQ(model.samples(), 1u);
  // A message with an escape sequence in it is shown, not obeyed.
  model.addLine("bad \x1b[2J line\r", 11);
  EXPECT_EQ(model.messages(),
            (std::deque<std::string>{"Reading GLOVE.INI...", "", "bad \\x1B[2J line"}));
}

// The first sample answers the prompt, which leaves the message area with the
// blank lines around it; a prompt that is not the last message, or a later one,
// stays.
TEST(Model, ThePromptLeavesWithTheFirstSample) {
  const std::string prompt = "            Press any keyboard key to begin.";
  view::Model model;
  for (const char* line : {"Waiting for glove....(press any key to exit)", "", ""})
    model.addLine(line, 0);
  model.addLine(prompt, 0);
  model.addLine("", 0);
  ASSERT_EQ(model.messages().size(), 5u);
  model.addLine(kSample, 1);
  EXPECT_EQ(model.messages(),
            std::deque<std::string>{"Waiting for glove....(press any key to exit)"});
  EXPECT_EQ(model.messageCount(), 1u);
  model.addLine(prompt, 2);
  model.addLine(kSample, 3);
  EXPECT_EQ(model.messages().back(), prompt);

  view::Model earlier;
  earlier.addLine(prompt, 0);
  earlier.addLine("glove-sim: a later note", 0);
  earlier.addLine(kSample, 1);
  EXPECT_EQ(earlier.messages().size(), 2u);
}

// The board's messages arrive already escaped: they are shown as the board wrote
// them, not escaped a second time; what is still raw is escaped once.
TEST(Model, AnEscapedMessageIsShownAsItCame) {
  const struct {
    std::string line;
    const char* shown;
  } rows[] = {
      {"glove-sim: GLOVE_SIM_MOTION='\\x1B[2J': no such file",
       "glove-sim: GLOVE_SIM_MOTION='\\x1B[2J': no such file"},
      {"a path C:\\dos\\glove.ini", "a path C:\\dos\\glove.ini"},
      {"raw \x07 bell and \xC2\xB5", "raw \\x07 bell and \\xC2\\xB5"},
  };
  for (const auto& row : rows) {
    view::Model model;
    model.addLine(row.line, 0);
    EXPECT_EQ(model.messages(), std::deque<std::string>{row.shown}) << row.line;
  }
}

TEST(Model, KeepsOnlyTheNewestMessages) {
  view::Model model;
  for (std::size_t i = 0; i < view::Model::kMaxMessages + 10; ++i)
    model.addLine("message " + std::to_string(i), 0);
  ASSERT_EQ(model.messages().size(), view::Model::kMaxMessages);
  EXPECT_EQ(model.messages().front(), "message 10");
  EXPECT_EQ(model.messages().back(), "message " + std::to_string(view::Model::kMaxMessages + 9));
}

// What the view leaves on the main screen at the end: the lines after the last
// sample, the program's farewell.
TEST(Model, TheLinesAfterTheLastSampleAreTheFarewell) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> farewell;
  };
  const Case cases[] = {
      {"a whole run",
       {"Reading GLOVE.INI...", kSample, kSample, "Thank you", "", "bye"},
       {"Thank you", "", "bye"}},
      {"messages between samples do not count", {kSample, "unplugged", kSample}, {}},
      {"no sample at all: every line",
       {"Cannot open ini file.", "All timing parameters"},
       {"Cannot open ini file.", "All timing parameters"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view::Model model;
    for (const std::string& line : c.lines) model.addLine(line, 0);
    EXPECT_EQ(model.linesAfterLastSample(), c.farewell);
  }
  // A farewell longer than the model keeps: its last kMaxMessages lines.
  view::Model model;
  model.addLine(kSample, 0);
  for (std::size_t i = 0; i < view::Model::kMaxMessages + 5; ++i)
    model.addLine("line " + std::to_string(i), 0);
  const std::vector<std::string> kept = model.linesAfterLastSample();
  ASSERT_EQ(kept.size(), view::Model::kMaxMessages);
  EXPECT_EQ(kept.front(), "line 5");
}

TEST(Model, RateTimeSinceLastSampleAndStaleMark) {
  view::Model model;
  // 14 samples a second, as the program gives them by default: one per 70 ms.
  for (int i = 0; i < 50; ++i) model.addLine(kSample, i * 70);
  const view::Millis last = 49 * 70;
  ASSERT_TRUE(model.rate(last));
  EXPECT_NEAR(*model.rate(last), 1000.0 / 70.0, 0.01);
  EXPECT_EQ(model.sinceLastSample(last + 250), 250);
  EXPECT_FALSE(model.stale(last + view::Model::kStaleAfter - 1));
  EXPECT_TRUE(model.stale(last + view::Model::kStaleAfter));
  EXPECT_EQ(model.rate(last + view::Model::kStaleAfter), std::nullopt);

  // The glove comes back: the rate counts only the new samples, not the gap.
  const view::Millis back = last + 5000;
  model.addLine(kSample, back);
  EXPECT_EQ(model.rate(back), std::nullopt) << "one sample gives no rate";
  model.addLine(kSample, back + 20);
  model.addLine(kSample, back + 40);
  ASSERT_TRUE(model.rate(back + 40));
  EXPECT_NEAR(*model.rate(back + 40), 50.0, 0.01);
  EXPECT_FALSE(model.stale(back + 40));
  EXPECT_EQ(model.samples(), 53u);
}

// A saved run: messages come at once, each sample kPace after the one before,
// and a sample that comes late is not made up for by the next.
TEST(PacedLines, PlaysMessagesAtOnceAndSamplesAtThePace) {
  view::PacedLines paced;
  for (const std::string& line :
       {std::string("Waiting for glove...."), kSample, kSample, std::string("bye"), kSample})
    paced.push(line);
  using Lines = std::vector<std::string>;
  EXPECT_EQ(paced.due(0), (Lines{"Waiting for glove....", kSample}));
  EXPECT_EQ(paced.nextAt(), view::PacedLines::kPace);
  EXPECT_EQ(paced.due(view::PacedLines::kPace - 1), Lines{});
  EXPECT_EQ(paced.due(view::PacedLines::kPace), (Lines{kSample, "bye"}));
  EXPECT_EQ(paced.due(1000), Lines{kSample}) << "late, it comes at once";
  EXPECT_TRUE(paced.empty());
  EXPECT_EQ(paced.nextAt(), std::nullopt);
  paced.push(kSample);
  EXPECT_EQ(paced.due(1000 + view::PacedLines::kPace - 1), Lines{}) << "paced from the late one";
  EXPECT_TRUE(paced.wantsMore());
}

}  // namespace
