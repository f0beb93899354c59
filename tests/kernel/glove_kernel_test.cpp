// The real `glove` binary inside a guest of the kernel lab: Debian's kernel with
// its own parport_pc and ppdev drivers, QEMU's parallel port in hardware mode,
// and the virtual glove behind it (glove-plug). Everything between the program
// and the glove is what a user's PC runs: the kernel's probe of the port, its
// claim, its permissions, its modules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/example_ini.h"
#include "e2e/spi_trace.h"
#include "support/lab.h"

namespace {

using support::Guest;
using support::GuestRun;
using support::lines;

// x y z rotation fingers keys, and the line the program prints for each.
const char* const kMotion = "1 2 3 4 5 6\n7 8 9 10 11 12\n0xF6 0x14 0 5 0x2A 0xFF\n";
const std::vector<e2e::PacketBytes> kPackets = {
    {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {0xF6, 0x14, 0, 5, 0x2A, 0xFF}};
const std::vector<std::string> kLines = {
    "       5       4       1       2       3       6",
    "      11      10       7       8       9      12",
    "      42       5     -10      20       0      -1",
};

// Runs glove as a user at a console would, through a pipe: waits for the
// prompt, presses a key, waits for LINES sample lines, presses another. The
// program's output goes to out.txt and err.txt, its status is the script's.
const char* const kDrive = R"sh(lines=$1
rm -f keys; mkfifo keys
glove <keys >out.txt 2>err.txt &
pid=$!
exec 3>keys
until grep -q 'key to begin' out.txt || ! kill -0 $pid 2>/dev/null; do sleep 0.1; done
printf x >&3
until [ "$(awk 'NF == 6' out.txt | wc -l)" -ge "$lines" ] || ! kill -0 $pid 2>/dev/null; do sleep 0.1; done
printf q >&3
wait $pid
)sh";

Guest gloveGuest(const std::string& command) {
  Guest guest;
  guest.executables = {"glove"};
  guest.files = {{"glove.ini", e2e::exampleIni({{"smoothingEnabled", "False"}})},
                 {"drive", kDrive}};
  guest.plug = {"--rate=0"};  // a packet ready at every poll: the lines are the motion's
  guest.motion = kMotion;
  guest.command = command;
  return guest;
}

void expectRan(const GuestRun& run) {
  if (run.cannotRun) GTEST_SKIP() << run.err;
}

// The sample lines (six numbers) of the program's output.
std::vector<std::string> samples(const std::string& out) {
  std::vector<std::string> found;
  for (const std::string& line : lines(out)) {
    int numbers = 0;
    bool inNumber = false;
    for (const char c : line) {
      const bool part = (c >= '0' && c <= '9') || c == '-';
      if (part && !inNumber) ++numbers;
      inNumber = part;
    }
    if (numbers == 6 && line.find_first_not_of(" -0123456789") == std::string::npos)
      found.push_back(line);
  }
  return found;
}

// Every line is the motion's next one, from wherever the first is.
void expectMotionInOrder(const std::vector<std::string>& lines) {
  ASSERT_FALSE(lines.empty());
  const auto first = std::find(kLines.begin(), kLines.end(), lines[0]);
  ASSERT_NE(first, kLines.end()) << lines[0];
  std::size_t at = static_cast<std::size_t>(first - kLines.begin());
  for (std::size_t i = 0; i < lines.size(); ++i, ++at)
    EXPECT_EQ(lines[i], kLines[at % kLines.size()]) << "line " << i;
}

TEST(GloveOnTheKernel, FindsTheGloveOn0x378AndReadsTheMotionInOrderAsTheTraceShows) {
  Guest guest = gloveGuest(
      "GLOVE_TRACE=run.vcd sh drive 12; s=$?; cat out.txt; cat err.txt >&2; "
      "dmesg | grep parport >kernel.txt; exit $s");
  guest.fetch = {"/work/run.vcd", "/work/kernel.txt"};
  const GuestRun run = support::runGuest(guest);
  expectRan(run);
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::string& kernelLog = run.fetched.at("/work/kernel.txt");
  EXPECT_NE(kernelLog.find("parport0: PC-style at 0x378"), std::string::npos) << kernelLog;
  EXPECT_NE(run.err.find("glove: real parallel ports through ppdev: /dev/parport0 at 0x378; wire "
                         "trace to 'run.vcd'\n"),
            std::string::npos)
      << run.err;
  const std::vector<std::string> shown = samples(run.out);
  ASSERT_GE(shown.size(), 12u) << run.out;
  expectMotionInOrder(shown);
  EXPECT_NE(run.out.find("Thank you for using the Power Glove reader"), std::string::npos);

  // The wire as the guest's program drove it: the probe, then the motion's packets.
  const std::filesystem::path vcd = std::filesystem::temp_directory_path() /
                                    ("glove-kernel-" + std::to_string(::getpid()) + ".vcd");
  std::ofstream(vcd, std::ios::binary) << run.fetched.at("/work/run.vcd");
  const e2e::SpiWords decoded = e2e::decodeTrace(vcd, "378");
  std::filesystem::remove(vcd);
  ASSERT_EQ(decoded.problem, "");
  const e2e::TracePackets read = e2e::packetsAfterProbe(decoded.words);
  ASSERT_EQ(read.problem, "");
  ASSERT_GE(read.packets.size(), shown.size());
  for (std::size_t k = 0; k < read.packets.size(); ++k)
    EXPECT_EQ(read.packets[k], kPackets[k % kPackets.size()]) << "packet " << k;
  std::cerr << run.timesLine << std::endl;
}

}  // namespace
