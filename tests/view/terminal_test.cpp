// glove-view in a real terminal (tmux): what a scripted input shows, the stale
// mark, colour and NO_COLOR, a resize, Ctrl+Z and fg, and the terminal exactly as
// it was after the end of input and after each signal that ends the view; then
// glove-sim piped into the view as tools/run-sim --view runs them, its start-up
// line kept and its farewell left on the main screen.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "screen_text.h"
#include "tmux.h"

namespace {

using namespace std::chrono_literals;
using view_test::Rows;
using view_test::Tmux;

const std::filesystem::path kBuild = GLOVE_BINARY_DIR;
const std::filesystem::path kView = kBuild / "tools/view/glove-view";
const std::filesystem::path kSim = kBuild / "glove-sim";
const std::filesystem::path kSource =
    std::filesystem::path(GLOVE_TEST_DATA_DIR).parent_path().parent_path().parent_path();
const char* const kPrompt = "            Press any keyboard key to begin.";
const char* const kMainMark = "MAIN SCREEN BEFORE THE VIEW";

std::string lineOf(int fingers, int rotation, int x, int y, int z, int keys) {
  char text[64];
  std::snprintf(text, sizeof text, "%8d%8d%8d%8d%8d%8d\n", fingers, rotation, x, y, z, keys);
  return text;
}

std::string dump(const Rows& rows) {
  std::string text = "\n";
  for (const std::string& row : rows) text += row + "|\n";
  return text;
}

// A fresh directory under the system's temporary directory; empty on failure.
std::filesystem::path scratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "glove-view-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

bool shows(const Rows& rows, const std::string& text) {
  return view_test::rowWith(rows, text).has_value();
}

// A directory of its own with a FIFO that the view reads as its standard input;
// the test writes the program's lines into it and closes it for end of input.
class ScriptedView : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratchDir();
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // Read-write, so that opening never waits for the reader; not inherited by
    // tmux, so that closing it ends the input.
    fifo_ = ::open((dir_ / "fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo_, 0);
    ASSERT_EQ(std::system("tmux -V >/dev/null 2>&1"), 0) << "tmux is needed (tools/deps installs it)";
  }
  void TearDown() override {
    if (fifo_ >= 0) ::close(fifo_);
    std::filesystem::remove_all(dir_);
  }

  // Starts the view in tmux; environment is put before it (for NO_COLOR). The
  // script records stty before and after, the view's pid and its exit status;
  // it lives through the signals it passes on (trap).
  // input is the view's FILE argument or its standard input's redirection.
  std::unique_ptr<Tmux> start(const std::string& environment = "", bool jobControl = false,
                              const std::string& input = "< fifo") {
    const std::string d = view_test::quoted(dir_.string());
    // With job control the view is a job of its own, in a process group that a
    // stop signal can stop (as under an interactive shell); once stopped, the
    // script waits for the test to make the file "resume", then runs fg.
    const std::string script =
        std::string(jobControl ? "set -m; " : "") + "trap true INT QUIT; ulimit -c 0; cd " + d +
        " && stty -g > before && printf '%s\\n' '" + kMainMark +
        "' && bash -c 'echo $$ > pid; exec env -u NO_COLOR " + environment + " " + kView.string() +
        " " + input + "'; s=$?; while [ $s -eq 148 ]; do echo stopped >> stops; "
        "while [ ! -e resume ]; do sleep 0.05; done; rm resume; fg >/dev/null; s=$?; done; "
        "echo $s > status; stty -g > after; exec sleep 600";
    auto tmux = std::make_unique<Tmux>("exec bash -c " + view_test::quoted(script));
    EXPECT_TRUE(tmux->waitFor([](const Rows& rows) { return shows(rows, "glove-view"); }))
        << dump(tmux->capture());
    return tmux;
  }

  void write(const std::string& text) {
    ASSERT_EQ(::write(fifo_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void endInput() {
    ::close(fifo_);
    fifo_ = -1;
  }
  int viewPid() const { return std::stoi(*view_test::waitForLine(dir_ / "pid")); }

  // After the view has ended: its exit status, and the terminal as it was.
  void expectTerminalRestored(const Tmux& tmux, int status) {
    const auto got = view_test::waitForLine(dir_ / "status");
    ASSERT_TRUE(got) << dump(tmux.capture());
    EXPECT_EQ(std::stoi(*got), status);
    const auto before = view_test::waitForLine(dir_ / "before");
    const auto after = view_test::waitForLine(dir_ / "after");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*after, *before) << "stty -g";
    // tmux may still be reading the view's last output from the terminal.
    EXPECT_TRUE(tmux.waitFor([&](const Rows& rows) {
      return !tmux.alternateOn() && shows(rows, kMainMark) && !shows(rows, "glove-view   samples");
    })) << "main screen back" << dump(tmux.capture());
  }

  std::filesystem::path dir_;
  int fifo_ = -1;
};

TEST_F(ScriptedView, ShowsMarkerFingersPromptAndStaleMarkThenRestoresTheTerminal) {
  const auto tmux = start();
  EXPECT_TRUE(tmux->alternateOn());
  write("Waiting for glove....(press any key to exit)\n\n\n" + std::string(kPrompt) + "\n\n");
  EXPECT_TRUE(tmux->waitFor([](const Rows& rows) {
    // The prompt is in the message area, under its rule.
    bool underRule = false;
    for (const std::string& row : rows) {
      if (row.find("messages") != std::string::npos) underRule = true;
      if (underRule && row == kPrompt) return true;
    }
    return false;
  })) << dump(tmux->capture());

  struct Row {
    int fingers;  // the byte
    int bends[4];
    int x, y;
    char column, row;  // where in the box: l/c/r, t/m/b
  };
  const Row rows[] = {
      {0x00, {3, 3, 3, 3}, -128, 127, 'l', 't'},
      {0xFF, {0, 0, 0, 0}, 127, -128, 'r', 'b'},
      {0x1B, {3, 2, 1, 0}, 0, 0, 'c', 'm'},
  };
  const char* const names[] = {"thumb", "index", "middle", "ring"};
  // Before the last sample is written: the view cannot have read it sooner.
  std::chrono::steady_clock::time_point lastWritten;
  for (const Row& row : rows) {
    lastWritten = std::chrono::steady_clock::now();
    write(lineOf(static_cast<signed char>(row.fingers), 0, row.x, row.y, 0, -1));
    const bool drawn = tmux->waitFor([&](const Rows& screen) {
      const auto box = view_test::findBox(screen, " X/Y ");
      if (!box) return false;
      if (view_test::findInside(screen, *box, '@') != view_test::markerCell(*box, row.column, row.row))
        return false;
      for (int f = 0; f < 4; ++f) {
        const auto text = view_test::rowWith(screen, names[f]);
        if (!text) return false;
        const auto bar = view_test::barOf(text->substr(text->find(names[f])));
        if (!bar || bar->filled * 3 != row.bends[f] * bar->cells) return false;
      }
      return true;
    });
    EXPECT_TRUE(drawn) << "fingers 0x" << std::hex << row.fingers << dump(tmux->capture());
  }

  // The input stops: a second after the last sample the glove is marked stale,
  // never sooner (a loaded host only makes it later).
  EXPECT_TRUE(tmux->waitFor([](const Rows& screen) { return shows(screen, "STALE"); }, 5s))
      << dump(tmux->capture());
  EXPECT_GE(std::chrono::steady_clock::now() - lastWritten, 1s);

  endInput();
  expectTerminalRestored(*tmux, 0);
}

TEST_F(ScriptedView, ASavedRunPlaysAtTheProgramsPaceAndEnds) {
  constexpr int kSamples = 30;  // about two seconds at 14 a second
  {
    std::ofstream saved(dir_ / "saved.txt");
    saved << kPrompt << "\n\n";
    for (int i = 0; i < kSamples; ++i) saved << lineOf(0, 0, i, 0, 0, 0);
    saved << "Thank you\n";
  }
  const auto start_ = std::chrono::steady_clock::now();
  const auto tmux = start("", false, "saved.txt");
  // Part-way through, some samples are shown and some are still to come.
  EXPECT_TRUE(tmux->waitFor([](const Rows& screen) {
    for (int n = 5; n < kSamples - 5; ++n)
      if (shows(screen, "samples " + std::to_string(n) + " ")) return true;
    return false;
  })) << dump(tmux->capture());
  expectTerminalRestored(*tmux, 0);
  // 29 gaps of 70 ms on the view's clock of whole milliseconds, so over 69 ms
  // each: never quicker (a loaded host only makes it slower).
  const auto took = std::chrono::steady_clock::now() - start_;
  EXPECT_GT(took, 29 * 69ms);
}

TEST_F(ScriptedView, DrawsOnTheTerminalWhenStandardOutputIsNot) {
  const auto tmux = start("", false, "< fifo > stdout.txt");
  write(lineOf(0x1B, 0, 0, 0, 0, -1));
  EXPECT_TRUE(tmux->waitFor([](const Rows& screen) { return shows(screen, "fingers 0x1B"); }))
      << dump(tmux->capture());
  endInput();
  expectTerminalRestored(*tmux, 0);
  EXPECT_EQ(std::filesystem::file_size(dir_ / "stdout.txt"), 0u);
}

TEST_F(ScriptedView, ColourUnlessNoColourIsSet) {
  for (const bool noColour : {false, true}) {
    SCOPED_TRACE(noColour ? "NO_COLOR=1" : "NO_COLOR unset");
    const auto tmux = start(noColour ? "NO_COLOR=1" : "");
    write(lineOf(0x1B, 40, 10, 10, 10, -1));
    ASSERT_TRUE(tmux->waitFor([](const Rows& screen) { return shows(screen, "fingers 0x1B"); }))
        << dump(tmux->capture());
    // Let the stale mark come too: it is drawn in colour when colour is allowed.
    ASSERT_TRUE(tmux->waitFor([](const Rows& screen) { return shows(screen, "STALE"); }));
    const std::string escapes = tmux->captureWithEscapes();
    EXPECT_EQ(view_test::setsColour(escapes), !noColour) << escapes;
    endInput();
    expectTerminalRestored(*tmux, 0);
    TearDown();
    SetUp();
  }
}

TEST_F(ScriptedView, FollowsTheTerminalsSize) {
  const auto tmux = start();
  write(lineOf(0, 0, 127, 0, 0, 0));
  auto ruleSpans = [](int width) {
    return [width](const Rows& screen) {
      const auto rule = view_test::rowWith(screen, " messages ");
      const auto box = view_test::findBox(screen, " X/Y ");
      return rule && static_cast<int>(rule->size()) == width && box &&
             view_test::findInside(screen, *box, '@') == view_test::markerCell(*box, 'r', 'm');
    };
  };
  EXPECT_TRUE(tmux->waitFor(ruleSpans(80))) << dump(tmux->capture());
  tmux->resize(120, 40);
  EXPECT_TRUE(tmux->waitFor(ruleSpans(120))) << dump(tmux->capture());
  tmux->resize(80, 24);
  EXPECT_TRUE(tmux->waitFor(ruleSpans(80))) << dump(tmux->capture());
  endInput();
  expectTerminalRestored(*tmux, 0);
}

TEST_F(ScriptedView, StopLeavesTheScreenAndFgComesBack) {
  const auto tmux = start("", true);
  write(lineOf(0, 0, 0, 0, 0, 0));
  ASSERT_TRUE(tmux->waitFor([](const Rows& screen) { return shows(screen, "samples 1"); }));
  // What Ctrl+Z sends to the job in the terminal's foreground.
  ASSERT_EQ(::kill(viewPid(), SIGTSTP), 0);
  EXPECT_TRUE(view_test::waitForLine(dir_ / "stops")) << dump(tmux->capture());
  EXPECT_TRUE(tmux->waitFor([&](const Rows& screen) {
    return !tmux->alternateOn() && shows(screen, kMainMark);
  })) << dump(tmux->capture());
  std::ofstream(dir_ / "resume") << "\n";
  EXPECT_TRUE(tmux->waitFor([&](const Rows& screen) {
    return tmux->alternateOn() && shows(screen, "samples 1");
  })) << dump(tmux->capture());
  write(lineOf(0, 0, 0, 0, 0, 0));
  EXPECT_TRUE(tmux->waitFor([](const Rows& screen) { return shows(screen, "samples 2"); }));
  endInput();
  expectTerminalRestored(*tmux, 0);
}

TEST_F(ScriptedView, EverySignalThatEndsTheViewRestoresTheTerminal) {
  struct Row {
    const char* name;
    const char* keys;  // sent to the terminal, or
    int signal;        // sent to the view
  };
  const Row rows[] = {
      {"Ctrl+C", "C-c", SIGINT}, {"Ctrl+\\", "'C-\\'", SIGQUIT}, {"SIGTERM", nullptr, SIGTERM},
      {"SIGHUP", nullptr, SIGHUP}, {"SIGPIPE", nullptr, SIGPIPE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto tmux = start();
    write(lineOf(0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(tmux->waitFor([](const Rows& screen) { return shows(screen, "samples 1"); }));
    if (row.keys != nullptr)
      tmux->sendKeys(row.keys);
    else
      ASSERT_EQ(::kill(viewPid(), row.signal), 0);
    // The shell reports a death by signal n as status 128 + n.
    expectTerminalRestored(*tmux, 128 + row.signal);
    TearDown();
    SetUp();
  }
}

TEST(RunSimView, AKeyStartsTheSamplesAndAKeyEndsTheProgramAndTheView) {
  ASSERT_EQ(std::system("tmux -V >/dev/null 2>&1"), 0) << "tmux is needed (tools/deps installs it)";
  const std::filesystem::path dir = scratchDir();
  ASSERT_FALSE(dir.empty());
  std::filesystem::copy_file(kSource / "examples/glove.ini", dir / "glove.ini");
  // The pipeline of tools/run-sim --view, on the binaries already built.
  const std::string script = "cd " + view_test::quoted(dir.string()) +
                             " && stty -g > before && printf '%s\\n' '" + kMainMark + "' && " +
                             "env -u NO_COLOR -u GLOVE_SIM_PORT -u GLOVE_SIM_MOTION "
                             "-u GLOVE_SIM_RATE -u GLOVE_SIM_UNPLUG " +
                             kSim.string() + " 2>&1 | " + kView.string() +
                             "; echo $? > status; stty -g > after; exec sleep 600";
  {
    Tmux tmux("exec bash -c " + view_test::quoted(script));
    EXPECT_TRUE(tmux.waitFor([](const Rows& screen) {
      return shows(screen, "samples 0") && shows(screen, kPrompt);
    })) << dump(tmux.capture());
    EXPECT_TRUE(tmux.alternateOn());
    {
      // At 80x24 the board's start-up line stays on top of the messages, wrapped
      // to its end; and the console's hint that the prompt is not shown is not
      // shown beside the prompt.
      const Rows screen = tmux.capture();
      EXPECT_TRUE(shows(screen, "glove-sim: virtual PC")) << dump(screen);
      EXPECT_TRUE(shows(screen, "packets/s")) << dump(screen);
      EXPECT_FALSE(shows(screen, "waiting for a key")) << dump(screen);
    }
    tmux.sendKeys("Space");
    EXPECT_TRUE(tmux.waitFor([](const Rows& screen) {
      const auto box = view_test::findBox(screen, " X/Y ");
      return box && view_test::findInside(screen, *box, '@') && shows(screen, "rate ") &&
             !shows(screen, "rate --") && !shows(screen, "samples 0 ");
    })) << dump(tmux.capture());
    // Answered, the prompt has left the message area.
    EXPECT_FALSE(shows(tmux.capture(), kPrompt)) << dump(tmux.capture());
    tmux.sendKeys("Space");
    const auto status = view_test::waitForLine(dir / "status");
    ASSERT_TRUE(status) << dump(tmux.capture());
    EXPECT_EQ(*status, "0");
    EXPECT_EQ(view_test::waitForLine(dir / "after"), view_test::waitForLine(dir / "before"))
        << "stty -g";
    // The program's farewell banner stays on the main screen, under what was
    // there before the view.
    EXPECT_TRUE(tmux.waitFor([&](const Rows& screen) {
      const auto mark = view_test::rowWith(screen, kMainMark);
      return !tmux.alternateOn() && mark &&
             shows(screen, "Thank you for using the Power Glove reader") &&
             shows(screen, "watch your hand move in numbers") && !shows(screen, "glove-view   samples");
    })) << dump(tmux.capture());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
