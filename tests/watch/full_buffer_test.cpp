// The watchers when their buffers fill up on the interrupt path: the driver on a
// manual PC keeps reading every packet, the watchers count what they could not
// store, and their files and standard error say so.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "boards/watch.h"
#include "driver/driver_fixture.h"
#include "support/manual_clock.h"

namespace {

namespace fs = std::filesystem;
using drivertest::fastTimings;
using drivertest::kAlternate;
using drivertest::kLpt1;
using drivertest::kLpt2;

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<boards::WatchFile> fileAt(const fs::path& path) {
  auto file = std::make_unique<boards::WatchFile>();
  std::string error;
  EXPECT_TRUE(file->open(path.string(), error)) << error;
  return file;
}

class FullBufferTest : public drivertest::DriverTest {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "glove-watch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    savedErr_ = std::cerr.rdbuf(err_.rdbuf());

    plugGloveInto(lpt1);
    driver_ = std::make_unique<gloveDriver>(settings(fastTimings(1)));
    ASSERT_EQ(driver_->driverReady(), 1);
    packets.setRepeat(false);
    packets.expireCurrent();  // the probe left a packet after its header
    for (int x = 1; x <= kPackets; ++x) packets.queue(devices::Packet{static_cast<std::uint8_t>(x), 0, 0, 0, 0, 0x83});

    const std::vector<std::uint16_t> bases{kLpt1, kLpt2, kAlternate};
    auto trace = std::make_unique<boards::WireTrace>(fileAt(dir_ / "t.vcd"), "test: ", "test",
                                                     bases, kTraceSlots);
    auto recorder = std::make_unique<boards::PacketRecorder>(fileAt(dir_ / "r.motion"), "test: ",
                                                             "test", kRecordSlots);
    trace_ = trace.get();
    recorder_ = recorder.get();
    boards::Watch watch;
    watch.trace = std::move(trace);
    watch.recorder = std::move(recorder);
    boards::installWatch(pc.machine(), std::move(watch), bases, hooks_, &clock_);
  }
  void TearDown() override {
    std::cerr.rdbuf(savedErr_);
    fs::remove_all(dir_);
  }

  // Ticks until the driver has taken n more samples, checking each one: the
  // watchers must not change what the program reads.
  void sample(int n) {
    for (int taken = 0; taken < n;) {
      const int before = driver_->samplesReady;
      pc.ticks(1);
      clock_.advance(1000);
      if (driver_->samplesReady == before) continue;
      ++taken;
      ++x_;
      ASSERT_EQ(driver_->getX(), x_) << "sample " << x_;
    }
  }

  // The watchers' drain, as a host runs it when the program waits.
  void atHalt() {
    for (const machine::Hook& hook : hooks_) hook(machine::Moment::kHalt);
  }

  static constexpr int kPackets = 40;
  static constexpr std::size_t kRecordSlots = 3;
  static constexpr std::size_t kTraceSlots = 300;  // about one sample's accesses

  fs::path dir_;
  std::ostringstream err_;
  std::streambuf* savedErr_ = nullptr;
  testpc::ManualClock clock_;
  std::vector<machine::Hook> hooks_;
  std::unique_ptr<gloveDriver> driver_;
  boards::WireTrace* trace_ = nullptr;
  boards::PacketRecorder* recorder_ = nullptr;
  int x_ = 0;
};

TEST_F(FullBufferTest, TheRecordingSaysWhereAndHowManyPacketsWereDropped) {
  sample(10);  // nothing drains meanwhile: 3 stored, 7 dropped
  EXPECT_EQ(recorder_->dropped(), 7u);
  recorder_->drain();
  EXPECT_NE(err_.str().find("test: GLOVE_RECORD: the buffer was full; 7 packets dropped so far"),
            std::string::npos)
      << err_.str();
  sample(2);
  atHalt();  // the drain at the program's next wait
  sample(5);            // 3 more stored, 2 dropped after the last one
  recorder_->finish();

  std::vector<std::string> lines;
  std::istringstream in(slurp(dir_ / "r.motion"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# recorded by", 0) == 0 || line.rfind("# milliseconds", 0) == 0) continue;
    lines.push_back(line[0] == '#' ? line : line.substr(line.find(' ') + 1));
  }
  const std::vector<std::string> expected = {
      "1 0 0 0 0 131", "2 0 0 0 0 131", "3 0 0 0 0 131",
      "# 7 packets dropped here: the recording buffer was full",
      "11 0 0 0 0 131", "12 0 0 0 0 131",
      "13 0 0 0 0 131", "14 0 0 0 0 131", "15 0 0 0 0 131",
      "# 9 packets were dropped in all: the recording buffer was full",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_NE(err_.str().find("test: GLOVE_RECORD: 9 packets dropped in all"), std::string::npos)
      << err_.str();
}

TEST_F(FullBufferTest, TheTraceMarksEachGapAndEndsWithTheCount) {
  sample(3);
  atHalt();
  sample(3);
  trace_->finish();
  const std::uint64_t dropped = trace_->dropped();
  ASSERT_GT(dropped, 0u);
  const std::string vcd = slurp(dir_ / "t.vcd");
  // The "dropped" signal (identifier '!') goes to 1 after the last access kept
  // and back to 0 at the first one after the gap: two gaps here, the second
  // running to the end.
  std::size_t rises = 0;
  std::size_t falls = 0;
  std::istringstream in(vcd.substr(vcd.find("$end\n", vcd.find("$dumpvars")) + 5));
  for (std::string line; std::getline(in, line);) {
    if (line == "1!") ++rises;
    if (line == "0!") ++falls;
  }
  EXPECT_EQ(rises, 2u);
  EXPECT_EQ(falls, 1u);
  const std::string end = "$comment " + std::to_string(dropped) +
                          " port accesses were dropped: the trace buffer was full $end\n";
  ASSERT_GE(vcd.size(), end.size());
  EXPECT_EQ(vcd.substr(vcd.size() - end.size()), end) << "the count is the file's last word";
  EXPECT_NE(err_.str().find("test: GLOVE_TRACE: the buffer was full;"), std::string::npos)
      << err_.str();
}

}  // namespace
