// The watchers of a run, end to end: glove-sim run with GLOVE_TRACE and
// GLOVE_RECORD, the trace decoded by sigrok-cli's SPI decoder, the recording read
// back with the motion parser, and the set-up's refusals. What a trace or a
// recording holds is checked whole on the virtual host, where it follows from
// the motion and the keys; what a stream does to the process (a kill, a pipe's
// reader that goes away) on the default host, in real time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/motion.h"
#include "example_ini.h"
#include "program_output.h"
#include "sim_process.h"
#include "spi_trace.h"
#include "support/packets.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Smoothing off, so each sample line is a packet as read; MillisecsPerSample as
// given, the example's 100 by default (samplesBy's rhythm).
std::string ini(const char* millisecsPerSample = "100") {
  return exampleIni({{"smoothingEnabled", "False"}, {"MillisecsPerSample", millisecsPerSample}});
}

// Bit order and sign show in these; a data byte equal to the header must not
// start a packet.
const devices::Motion kMotion = {
    {1, 2, 3, 4, 5, 6},
    {0x81, 0x7F, 0x00, 0xFF, 0x1B, 0x83},
    {0xA0, 0xA0, 0x5F, 0x01, 0x80, 0xFE},
    {9, 8, 7, 6, 5, 4},
};

// The start key before the first sample, the end key after the twelfth: on
// demand the display is the motion's first twelve packets of a loop.
const char* const kKeys = "0.1,0.95";

// A run on the virtual host of motion (on demand unless rate is null: then a
// timed motion plays at its times), with these variables naming files in dir.
support::Finished watchedRun(const ScratchDir& dir, const std::map<std::string, std::string>& files,
                             const std::string& keys,
                             const std::string& motion = motionText(kMotion),
                             const char* rate = "0") {
  dir.write("glove.ini", ini());
  dir.write("motion.txt", motion);
  std::map<std::string, std::string> env{
      {"GLOVE_SIM_MOTION", (dir.path() / "motion.txt").string()}};
  if (rate) env["GLOVE_SIM_RATE"] = rate;
  for (const auto& [variable, name] : files) env[variable] = (dir.path() / name).string();
  support::Finished run = runVirtual(dir.path(), env, keys);
  EXPECT_TRUE(run.ended) << run.err;
  EXPECT_EQ(run.exitStatus(), 0) << run.err;
  return run;
}

// Starts a run on the default host, watched into file (in the run's directory)
// by variable, and starts the samples with a key on its input.
struct WatchedRun {
  WatchedRun(const char* variable, const char* file) {
    dir.write("glove.ini", ini("5"));
    dir.write("motion.txt", motionText(kMotion));
    sim = std::make_unique<SimProcess>(
        dir.path(), std::map<std::string, std::string>{
                        {variable, (dir.path() / file).string()},
                        {"GLOVE_SIM_MOTION", (dir.path() / "motion.txt").string()},
                        {"GLOVE_SIM_RATE", "0"}});
    EXPECT_TRUE(sim->readUntil(kPrompt).has_value()) << sim->errors();
    EXPECT_EQ(sim->readLine(), "");
    sim->pressKey();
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

std::vector<std::string> linesOf(const devices::Motion& packets) {
  std::vector<std::string> lines;
  for (const devices::Packet& p : packets) lines.push_back(testpc::sampleLineOf(p));
  return lines;
}

TEST(Watch, TheTraceDecodesBySpiToTheMotionsPacketsInOrder) {
  ScratchDir dir;
  const support::Finished run = watchedRun(dir, {{"GLOVE_TRACE", "run.vcd"}}, kKeys);
  const std::vector<std::string> lines = loopLines(kMotion, samplesBy(0.95));
  EXPECT_EQ(run.out, displayText(lines));

  // The probe's header, then a whole packet for every sample line, no more.
  const SpiWords decoded = decodeTrace(dir.path() / "run.vcd", "378");
  ASSERT_EQ(decoded.problem, "");
  const TracePackets read = packetsAfterProbe(decoded.words);
  ASSERT_EQ(read.problem, "");
  EXPECT_EQ(read.cut, 0u) << "packets given up part way";
  EXPECT_EQ(linesOf(read.packets), lines);
}

// Each sample is 100 ticks of 704 us after the one before: 70.4 ms, which the
// recording's whole milliseconds make 70 or 71.
TEST(Watch, TheRecordingHoldsThePacketsReadInOrderWithTheirTimes) {
  ScratchDir dir;
  const support::Finished run = watchedRun(dir, {{"GLOVE_RECORD", "run.motion"}}, kKeys);
  const std::vector<std::string> lines = loopLines(kMotion, samplesBy(0.95));
  EXPECT_EQ(run.out, displayText(lines));
  const std::string text = dir.read("run.motion");
  EXPECT_EQ(text.rfind("# recorded by glove-sim ", 0), 0u) << text;
  std::vector<long> times;
  EXPECT_EQ(linesOf(recordedPackets(text, &times)), lines);
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times[0], 0);
  for (std::size_t k = 1; k < times.size(); ++k) {
    EXPECT_TRUE(times[k] - times[k - 1] == 70 || times[k] - times[k - 1] == 71)
        << "packet " << k << " at " << times[k] << " ms, the one before at " << times[k - 1];
  }
}

// A recording played back gives what was recorded: on demand its packets in
// order, each at a poll, so the same keys show the same lines; at its recorded
// times each packet once (70 or 71 ms apart, at the program's own sampling
// interval of 70.4 ms: a sample reads the next packet, or the program polls at
// every tick until it comes), after packet 0, read over and over while the
// prompt waits.
TEST(Watch, ARecordingReplaysToTheSamePacketsAndSampleLines) {
  // Every line different, so that a sample line tells which packet it shows.
  devices::Motion motion;
  const auto b = [](int value) { return static_cast<std::uint8_t>(value); };
  for (int k = 0; k < 40; ++k)
    motion.push_back({b(k + 1), b(200 - k), b(3 * k), b(k ^ 0x55), b(7 * k), b(0x80 + k)});
  const std::string keys = "0.1,1.865";
  const std::vector<std::string> lines = loopLines(motion, samplesBy(1.865));
  ASSERT_EQ(lines.size(), 25u);

  ScratchDir first;
  const support::Finished recorded =
      watchedRun(first, {{"GLOVE_RECORD", "run.motion"}}, keys, motionText(motion));
  EXPECT_EQ(recorded.out, displayText(lines));
  const std::string recording = first.read("run.motion");
  EXPECT_EQ(linesOf(recordedPackets(recording)), lines);

  ScratchDir onDemand;
  const support::Finished again =
      watchedRun(onDemand, {{"GLOVE_RECORD", "again.motion"}}, keys, recording);
  EXPECT_EQ(again.out, recorded.out);
  EXPECT_EQ(onDemand.read("again.motion"), recording);

  // The play starts with the start key and lasts as long as the recording.
  std::vector<long> times;
  recordedPackets(recording, &times);
  ASSERT_FALSE(times.empty());
  const std::string timedKeys = "0.5," + std::to_string(0.5 + times.back() / 1000.0 + 0.035);
  ScratchDir timed;
  const support::Finished atTimes = watchedRun(timed, {}, timedKeys, recording, nullptr);
  EXPECT_EQ(atTimes.out, recorded.out);
}

// The recording is written as the program waits, in real time: once the file
// holds some packets, a kill loses none of them, and what it holds parses.
TEST(Watch, AKilledRunLeavesARecordingThatParses) {
  WatchedRun r("GLOVE_RECORD", "run.motion");
  for (int k = 0; k < 20; ++k) ASSERT_TRUE(r.sim->readLine()) << "no sample line " << k;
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
  std::size_t written = 0;
  while ((written = dataLines()) < 20) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the packets shown were never written";
    std::this_thread::sleep_for(10ms);
  }
  r.sim->signal(SIGKILL);
  const std::optional<int> status = r.sim->wait();
  ASSERT_TRUE(status && WIFSIGNALED(*status));
  const devices::Motion packets = recordedPackets(r.dir.read("run.motion"));
  EXPECT_GE(packets.size(), written) << "packets written before the kill are gone";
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
    dir.write("glove.ini", ini());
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
    dir.write("glove.ini", ini());
    dir.write("motion.txt", motionText(kMotion));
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
// counted and reported. Eight seconds of samples make far more trace text than a
// pipe holds: a blocking write would hang the run.
TEST(Watch, AStalledReaderOfATracePipeNeverBlocksTheProgram) {
  ScratchDir dir;
  const std::filesystem::path fifo = dir.path() / "trace.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // opened, never read
  ASSERT_GE(reader, 0);
  const support::Finished run = watchedRun(dir, {{"GLOVE_TRACE", "trace.fifo"}}, "0.1,8");
  ::close(reader);
  EXPECT_EQ(run.out, displayText(loopLines(kMotion, samplesBy(8))));
  EXPECT_NE(run.err.find("GLOVE_TRACE: the reader of '" + fifo.string() +
                         "' stopped reading; its last "),
            std::string::npos)
      << run.err;
}

// A reader of the trace's pipe that goes away costs the trace, not the run: the
// samples go on, the key ends the run with status 0, and the trace's end says
// that it could not be written.
TEST(Watch, AReaderOfATracePipeThatGoesAwayCostsTheTraceNotTheRun) {
  ScratchDir dir;
  dir.write("glove.ini", ini("5"));
  dir.write("motion.txt", motionText(kMotion));
  const std::filesystem::path fifo = dir.path() / "trace.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  SimProcess sim(dir.path(), {{"GLOVE_TRACE", fifo.string()},
                              {"GLOVE_SIM_MOTION", (dir.path() / "motion.txt").string()},
                              {"GLOVE_SIM_RATE", "0"}});
  ASSERT_TRUE(sim.readUntil(kPrompt).has_value());
  sim.pressKey();
  ASSERT_TRUE(sim.readLine().has_value());
  ::close(reader);
  for (int k = 0; k < 200; ++k) {
    ASSERT_TRUE(sim.readLine().has_value()) << "no sample line " << k << " after the reader left";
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
