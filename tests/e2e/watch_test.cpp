// The watchers of a run, end to end: glove-sim run with GLOVE_TRACE and
// GLOVE_RECORD, the trace decoded by sigrok-cli's SPI decoder, the recording read
// back with the motion parser, and the set-up's refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/motion.h"
#include "sample_lines.h"
#include "sim_process.h"
#include "spi_trace.h"
#include "support/packets.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const char* const kPrompt = "            Press any keyboard key to begin.";

// Smoothing off, so each sample line is a packet as read; a short interval.
const char* const kIni =
    "[Smoothing]\nsmoothingEnabled=False\n\n[Timings]\n"
    "D2BITS=15\nD2BITS.D=1\nD2BITS.N=1\n"
    "D2BYTES=100\nD2BYTES.D=1\nD2BYTES.N=1\n"
    "D2SLOW=1000\nD2SLOW.D=1\nD2SLOW.N=1\n"
    "MillisecsPerSample=5\n";

// Bit order and sign show in these; a data byte equal to the header must not
// start a packet.
const std::vector<devices::Packet> kMotion = {
    {1, 2, 3, 4, 5, 6},
    {0x81, 0x7F, 0x00, 0xFF, 0x1B, 0x83},
    {0xA0, 0xA0, 0x5F, 0x01, 0x80, 0xFE},
    {9, 8, 7, 6, 5, 4},
};

std::string motionFile(const std::vector<devices::Packet>& motion = kMotion) {
  std::string s = "# x y z rotation fingers keys\n";
  for (const devices::Packet& p : motion) {
    for (int v : p.data()) s += std::to_string(v) + " ";
    s += "\n";
  }
  return s;
}

// Starts a run on the motion, watched into file (in the run's directory) by
// variable, and starts the samples.
struct WatchedRun {
  WatchedRun(const char* variable, const char* file, const std::string& motion = motionFile(),
             const char* rate = "0") {
    dir.write("glove.ini", kIni);
    dir.write("motion.txt", motion);
    std::map<std::string, std::string> env{
        {variable, (dir.path() / file).string()},
        {"GLOVE_SIM_MOTION", (dir.path() / "motion.txt").string()}};
    if (rate) env["GLOVE_SIM_RATE"] = rate;
    sim = std::make_unique<SimProcess>(dir.path(), env);
    EXPECT_TRUE(sim->readUntil(kPrompt).has_value()) << sim->errors();
    EXPECT_EQ(sim->readLine(), "");
    sim->pressKey();
  }
  // The next n sample lines, or those that come before none has for a while.
  std::vector<std::string> samples(std::size_t n, std::chrono::milliseconds quiet = 10s) {
    std::vector<std::string> lines;
    while (lines.size() < n) {
      auto line = sim->readLine(quiet);
      if (!line) break;
      lines.push_back(*line);
    }
    return lines;
  }
  void end() {
    sim->pressKey();
    ASSERT_EQ(sim->wait(), std::optional<int>(0)) << sim->errors();
  }

  ScratchDir dir;
  std::unique_ptr<SimProcess> sim;
};

// The packets of a recording, its time column cut off and the rest read by the
// motion parser; the times into times.
devices::Motion recordedPackets(const std::string& text, std::vector<long>* times = nullptr) {
  std::istringstream in(text);
  std::string untimed;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    long ms = -1;
    fields >> ms;
    if (times) times->push_back(ms);
    std::string rest;
    std::getline(fields, rest);
    untimed += rest + "\n";
  }
  std::istringstream rest(untimed);
  devices::MotionParse parse = devices::parseMotion(rest);
  EXPECT_TRUE(parse.ok()) << parse.error << "\n" << text;
  return parse.packets;
}

TEST(Watch, TheTraceDecodesBySpiToTheMotionsPacketsInOrder) {
  WatchedRun r("GLOVE_TRACE", "run.vcd");
  const std::vector<std::string> shown = r.samples(12);
  r.end();
  ASSERT_EQ(shown.size(), 12u);

  const SpiWords decoded = decodeTrace(r.dir.path() / "run.vcd", "378");
  ASSERT_EQ(decoded.problem, "");
  const TracePackets read = packetsAfterProbe(decoded.words);
  ASSERT_EQ(read.problem, "");
  ASSERT_EQ(read.cut, 0u) << "packets given up part way";
  ASSERT_GE(read.packets.size(), shown.size());
  for (std::size_t k = 0; k < read.packets.size(); ++k) {
    EXPECT_EQ(read.packets[k], kMotion[k % kMotion.size()]) << "packet " << k;
  }
  // What the program showed is what the trace says it read.
  const auto first = std::find(shown.begin(), shown.end(), testpc::sampleLineOf(kMotion[0]));
  ASSERT_NE(first, shown.end());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    bool found = false;
    for (const devices::Packet& b : kMotion) found = found || shown[i] == testpc::sampleLineOf(b);
    EXPECT_TRUE(found) << shown[i];
  }
}

TEST(Watch, TheRecordingHoldsThePacketsReadInOrderWithTheirTimes) {
  WatchedRun r("GLOVE_RECORD", "run.motion");
  const std::vector<std::string> shown = r.samples(12);
  r.end();
  const std::string text = r.dir.read("run.motion");
  EXPECT_EQ(text.rfind("# recorded by glove-sim ", 0), 0u) << text;
  std::vector<long> times;
  const devices::Motion packets = recordedPackets(text, &times);
  ASSERT_GE(packets.size(), shown.size());
  for (std::size_t k = 0; k < packets.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(packets[k], kMotion[k % kMotion.size()]);
    EXPECT_GE(times[k], k == 0 ? 0 : times[k - 1]);
  }
  // The sample lines shown are recorded packets, in the order read.
  std::vector<std::string> lines;
  for (const devices::Packet& p : packets) lines.push_back(testpc::sampleLineOf(p));
  expectInOrderWithin(shown, lines);
}

TEST(Watch, ARecordingReplaysToTheSamePacketsAndSampleLines) {
  // Every line different, so that a sample line tells which packet it shows.
  std::vector<devices::Packet> motion;
  const auto b = [](int value) { return static_cast<std::uint8_t>(value); };
  for (int k = 0; k < 40; ++k)
    motion.push_back({b(k + 1), b(200 - k), b(3 * k), b(k ^ 0x55), b(7 * k), b(0x80 + k)});
  WatchedRun first("GLOVE_RECORD", "run.motion", motionFile(motion));
  const std::vector<std::string> firstShown = first.samples(25);
  first.end();
  ASSERT_EQ(firstShown.size(), 25u);
  const std::string recording = first.dir.read("run.motion");
  const devices::Motion packets = recordedPackets(recording);
  ASSERT_GE(packets.size(), firstShown.size());
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < packets.size(); ++k) {
    ASSERT_EQ(packets[k], motion[k % motion.size()]) << k;
    lines.push_back(testpc::sampleLineOf(packets[k]));
  }
  expectInOrderWithin(firstShown, lines);

  // Played back on demand: the same packets are read in the same order (on
  // demand glove-sim plays a timed file in a loop), so the same sample lines show.
  WatchedRun replay("GLOVE_RECORD", "again.motion", recording);
  const std::vector<std::string> replayShown = replay.samples(2 * packets.size());
  replay.end();
  const devices::Motion again = recordedPackets(replay.dir.read("again.motion"));
  ASSERT_GE(again.size(), replayShown.size());
  std::vector<std::string> replayLines;
  for (std::size_t k = 0; k < again.size(); ++k) {
    ASSERT_EQ(again[k], packets[k % packets.size()]) << "packet " << k << " of the replay";
    replayLines.push_back(lines[k % lines.size()]);
  }
  expectInOrderWithin(replayShown, replayLines);

  // Played at its recorded times: the packets still come in order. The
  // recording may hold the motion more than once, so each line is looked for
  // after the one before.
  WatchedRun timed("GLOVE_TRACE", "t.vcd", recording, nullptr);
  const std::vector<std::string> timedShown = timed.samples(packets.size() + 1, 1s);
  timed.end();
  ASSERT_FALSE(timedShown.empty());
  auto after = lines.begin();
  for (std::size_t i = 0; i < timedShown.size(); ++i) {
    const auto it = std::find(after, lines.end(), timedShown[i]);
    ASSERT_NE(it, lines.end()) << "sample " << i << " out of order: " << timedShown[i];
    after = it + 1;
  }
}

TEST(Watch, AKilledRunLeavesARecordingThatParses) {
  WatchedRun r("GLOVE_RECORD", "run.motion");
  const std::size_t seen = r.samples(20).size();
  // The recording is written as the program waits; once the file holds the
  // packets shown, the kill must lose none of them.
  auto dataLines = [&] {  // whole lines of packets
    const std::string text = r.dir.read("run.motion");
    std::size_t n = 0;
    for (std::size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos;
         from = end + 1) {
      if (end > from && text[from] != '#') ++n;
    }
    return n;
  };
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  while (dataLines() < seen) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the packets shown were never written";
    std::this_thread::sleep_for(10ms);
  }
  r.sim->signal(SIGKILL);
  const std::optional<int> status = r.sim->wait();
  ASSERT_TRUE(status && WIFSIGNALED(*status));
  const devices::Motion packets = recordedPackets(r.dir.read("run.motion"));
  EXPECT_GE(packets.size(), seen) << "packets written before the kill are gone";
  for (std::size_t k = 0; k < packets.size(); ++k)
    EXPECT_EQ(packets[k], kMotion[k % kMotion.size()]) << k;
}

TEST(Watch, AFileThatCannotBeWrittenStopsTheRunBeforeTheProgramStarts) {
  struct Row {
    const char* executable;
    const char* variable;
    const char* value;  // under the scratch directory
    const char* says;
  };
  const Row rows[] = {
      {"glove-sim", "GLOVE_TRACE", "sub", "is a directory"},
      {"glove-sim", "GLOVE_RECORD", "missing/run.motion", "does not exist"},
      {"glove-sim", "GLOVE_RECORD", "sub/", "names a directory"},
      // A pipe nobody reads would hold the start up for ever.
      {"glove-sim", "GLOVE_TRACE", "fifo", "cannot create it"},
      {"glove", "GLOVE_TRACE", "missing/run.vcd", "does not exist"},
      {"glove", "GLOVE_RECORD", "sub", "is a directory"},
      {"glove", "GLOVE_RECORD", "fifo", "cannot create it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.executable << " " << row.variable << "=" << row.value);
    ScratchDir dir;
    dir.write("glove.ini", kIni);
    std::filesystem::create_directory(dir.path() / "sub");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    SimProcess sim(dir.path(), {{row.variable, (dir.path() / row.value).string()},
                                {"GLOVE_PPDEV", (dir.path() / "no-such-parport").string()}},
                   row.executable);
    const std::optional<int> status = sim.wait();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_EQ(sim.restOfOutput(), "") << "the program never started";
    const std::string errors = sim.errors();
    EXPECT_NE(errors.find(std::string(row.variable) + "='"), std::string::npos) << errors;
    EXPECT_NE(errors.find(row.says), std::string::npos) << errors;
  }
}


// What a stream may write over. Each row prepares the run's directory (glove.ini
// and motion.txt, the motion played, are always there) and names the files; a
// refused run stops before the program starts with status 2, names the file, and
// leaves every file as it was; an allowed one writes the stream.
TEST(Watch, AStreamNeverDestroysAFileThatIsNotItsOwn) {
  const std::string recording = "# recorded by glove-sim 1.0 (GLOVE_RECORD): an old run\n0 1 2 3 4 5 6\n";
  struct Row {
    const char* what;
    std::map<std::string, std::string> files;  // written first (a value "->x": a link to x)
    std::map<std::string, std::string> env;    // variable -> file in the directory
    const char* refusal;                       // null: the run goes on
  };
  const Row rows[] = {
      {"glove.ini", {}, {{"GLOVE_RECORD", "glove.ini"}}, "is glove.ini, the program's settings"},
      {"the motion being played", {{"motion.txt", recording}}, {{"GLOVE_RECORD", "motion.txt"}},
       "is the motion file being played (GLOVE_SIM_MOTION)"},
      {"the other stream's file", {}, {{"GLOVE_TRACE", "both"}, {"GLOVE_RECORD", "both"}},
       "is the wire trace's file (GLOVE_TRACE)"},
      {"a file that is not ours", {{"notes.txt", "my notes\n"}}, {{"GLOVE_TRACE", "notes.txt"}},
       "exists and is not a wire trace or recording of ours, so it is left as it is"},
      {"a link planted at the stream's name", {{"victim", "keep me\n"}, {"run.vcd", "->victim"}},
       {{"GLOVE_TRACE", "run.vcd"}}, "is a symbolic link, which a stream does not follow"},
      {"a recording of ours", {{"old.motion", recording}}, {{"GLOVE_RECORD", "old.motion"}},
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    dir.write("glove.ini", kIni);
    dir.write("motion.txt", motionFile());
    for (const auto& [name, text] : row.files) {
      if (text.rfind("->", 0) == 0) {
        std::filesystem::create_symlink(text.substr(2), dir.path() / name);
      } else {
        dir.write(name, text);
      }
    }
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.is_regular_file()) before[entry.path().filename()] = dir.read(entry.path().filename());
    }
    std::map<std::string, std::string> env{
        {"GLOVE_SIM_MOTION", (dir.path() / "motion.txt").string()}};
    for (const auto& [variable, name] : row.env) env[variable] = (dir.path() / name).string();
    SimProcess sim(dir.path(), env);
    sim.closeInput();  // the key that starts the samples, and the one that ends them
    const std::optional<int> status = sim.wait();
    ASSERT_TRUE(status && WIFEXITED(*status));
    const std::string errors = sim.errors();
    if (row.refusal == nullptr) {
      EXPECT_EQ(WEXITSTATUS(*status), 0) << errors;
      EXPECT_EQ(dir.read("old.motion").rfind("# recorded by glove-sim", 0), 0u);
      EXPECT_EQ(dir.read("old.motion").find("an old run"), std::string::npos);
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(*status), 2) << errors;
    EXPECT_EQ(sim.restOfOutput(), "") << "the program never started";
    EXPECT_NE(errors.find(row.refusal), std::string::npos) << errors;
    EXPECT_NE(errors.find("='" + (dir.path() / row.env.rbegin()->second).string() + "'"),
              std::string::npos)
        << errors;
    for (const auto& [name, text] : before) EXPECT_EQ(dir.read(name), text) << name;
  }
}

// A trace into a pipe whose reader has stopped reading never holds the program
// up: the samples go on, the key ends the run, and what could not be written is
// counted and reported.
TEST(Watch, AStalledReaderOfATracePipeNeverBlocksTheProgram) {
  ScratchDir dir;
  dir.write("glove.ini", kIni);
  dir.write("motion.txt", motionFile());
  const std::filesystem::path fifo = dir.path() / "trace.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // opened, never read
  ASSERT_GE(reader, 0);
  SimProcess sim(dir.path(), {{"GLOVE_TRACE", fifo.string()},
                              {"GLOVE_SIM_MOTION", (dir.path() / "motion.txt").string()},
                              {"GLOVE_SIM_RATE", "0"}});
  // (Standard error is read only once the run has ended: reading it waits for the end.)
  ASSERT_TRUE(sim.readUntil(kPrompt).has_value());
  sim.pressKey();
  // Far more trace text than a pipe holds: a blocking write would have stopped
  // the samples long before.
  for (int k = 0; k < 1000; ++k) {
    ASSERT_TRUE(sim.readLine(10s).has_value()) << "no sample line " << k << " within ten seconds";
  }
  sim.pressKey();
  const std::optional<int> status = sim.wait(20s);
  ::close(reader);
  ASSERT_TRUE(status.has_value()) << "the key did not end the run";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_NE(sim.errors().find("GLOVE_TRACE: the reader of '" + fifo.string() +
                              "' stopped reading; its last "),
            std::string::npos)
      << sim.errors();
}

// A reader of the trace's pipe that goes away costs the trace, not the run: the
// samples go on, the key ends the run with status 0, and the trace's end says
// that it could not be written.
TEST(Watch, AReaderOfATracePipeThatGoesAwayCostsTheTraceNotTheRun) {
  ScratchDir dir;
  dir.write("glove.ini", kIni);
  dir.write("motion.txt", motionFile());
  const std::filesystem::path fifo = dir.path() / "trace.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  SimProcess sim(dir.path(), {{"GLOVE_TRACE", fifo.string()},
                              {"GLOVE_SIM_MOTION", (dir.path() / "motion.txt").string()},
                              {"GLOVE_SIM_RATE", "0"}});
  ASSERT_TRUE(sim.readUntil(kPrompt).has_value());
  sim.pressKey();
  ASSERT_TRUE(sim.readLine(10s).has_value());
  ::close(reader);
  for (int k = 0; k < 200; ++k) {
    ASSERT_TRUE(sim.readLine(10s).has_value()) << "no sample line " << k << " after the reader left";
  }
  sim.pressKey();
  const std::optional<int> status = sim.wait(20s);
  ASSERT_TRUE(status.has_value()) << "the key did not end the run";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << sim.errors();
  EXPECT_NE(sim.errors().find("GLOVE_TRACE: cannot write '" + fifo.string() + "': Broken pipe"),
            std::string::npos)
      << sim.errors();
}

}  // namespace
}  // namespace e2e
