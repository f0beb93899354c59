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
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_ini.h"
#include "e2e/spi_trace.h"
#include "support/lab.h"
#include "support/packets.h"

namespace {

using support::Guest;
using support::GuestRun;
using support::lines;

// x y z rotation fingers keys, and the line the program prints for each.
const char* const kMotion = "1 2 3 4 5 6\n7 8 9 10 11 12\n0xF6 0x14 0 5 0x2A 0xFF\n";
const std::vector<devices::Packet> kPackets = {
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
until [ "$(awk '/^[ 0-9-]+$/ && NF == 6' out.txt | wc -l)" -ge "$lines" ] || ! kill -0 $pid 2>/dev/null; do sleep 0.1; done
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

// Every line is one of the motion's, but for at most `spoiled`: where the glove
// gave up a packet its reader left too long, the line read across the cut
// holds bytes of two packets. (The order is the trace's to show: a display held
// up for longer than a sample's ticks misses the sample between.)
void expectMotionLines(const std::vector<std::string>& lines, std::size_t spoiled) {
  ASSERT_FALSE(lines.empty());
  std::size_t misread = 0;
  std::string listing;
  for (const std::string& line : lines) {
    listing += line + "\n";
    if (std::find(kLines.begin(), kLines.end(), line) == kLines.end()) ++misread;
  }
  EXPECT_LE(misread, spoiled) << "lines that are none of the motion's\n" << listing;
  EXPECT_LT(misread, lines.size()) << listing;
}

// The plug's log of the glove behind the first glove port: "NAME COUNT" lines,
// the set-up requests before them.
std::map<std::string, unsigned long> plugCounts(const std::string& log) {
  std::map<std::string, unsigned long> counts;
  for (const std::string& line : lines(log)) {
    const std::size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    const std::string number = line.substr(space + 1);
    if (number.find_first_not_of("0123456789") == std::string::npos && !number.empty())
      counts[line.substr(0, space)] = std::stoul(number);
  }
  return counts;
}

// Packets the glove gave up part way after the one the probe leaves on purpose:
// as many lines at most may be spoiled.
std::size_t givenUpAfterProbe(const std::map<std::string, unsigned long>& counts) {
  const auto given = counts.find("packets given up");
  EXPECT_NE(given, counts.end()) << "the plug's log counts no packets given up";
  EXPECT_GE(given == counts.end() ? 0 : given->second, 1u) << "the probe's packet was not given up";
  return given == counts.end() || given->second == 0 ? 0 : given->second - 1;
}

// A log file on the host for the plug inside QEMU, removed afterwards.
class HostFile {
 public:
  explicit HostFile(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("glove-kernel-" + std::to_string(::getpid()) + "-" + name)) {}
  ~HostFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string text() const {
    std::ifstream in(path_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path path_;
};

// Under a loaded host QEMU's processor can stall for longer than the glove
// waits in the middle of a packet's read; the glove then gives the packet up
// and sends it again, as a real one would. The trace and the plug must agree on
// every packet given up, and only those may spoil a line.
TEST(GloveOnTheKernel, FindsTheGloveOn0x378AndReadsTheMotionInOrderAsTheTraceShows) {
  HostFile log("first.log");
  Guest guest = gloveGuest(
      "GLOVE_TRACE=run.vcd sh drive 12; s=$?; cat out.txt; cat err.txt >&2; "
      "dmesg | grep parport >kernel.txt; exit $s");
  guest.fetch = {"run.vcd", "kernel.txt"};
  guest.environment = {{"GLOVE_PLUG_LOG", log.path().string()}};
  const GuestRun run = support::runGuest(guest);
  expectRan(run);
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::string& kernelLog = run.fetched.at("kernel.txt");
  EXPECT_NE(kernelLog.find("parport0: PC-style at 0x378"), std::string::npos) << kernelLog;
  EXPECT_NE(run.err.find("glove: real parallel ports through ppdev: /dev/parport0 at 0x378; wire "
                         "trace to 'run.vcd'\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("Thank you for using the Power Glove reader"), std::string::npos);

  // The wire as the guest's program drove it: the probe, then the motion's packets.
  const std::filesystem::path vcd = std::filesystem::temp_directory_path() /
                                    ("glove-kernel-" + std::to_string(::getpid()) + ".vcd");
  std::ofstream(vcd, std::ios::binary) << run.fetched.at("run.vcd");
  const e2e::SpiWords decoded = e2e::decodeTrace(vcd, "378");
  std::filesystem::remove(vcd);
  ASSERT_EQ(decoded.problem, "");
  const e2e::TracePackets read = e2e::packetsAfterProbe(decoded.words);
  ASSERT_EQ(read.problem, "");
  for (std::size_t k = 0; k < read.packets.size(); ++k)
    EXPECT_EQ(read.packets[k], kPackets[k % kPackets.size()]) << "packet " << k;
  // The probe leaves its packet after the header on purpose: one more given up.
  const auto counts = plugCounts(log.text());
  EXPECT_EQ(givenUpAfterProbe(counts), read.cut) << log.text();

  const std::vector<std::string> shown = samples(run.out);
  ASSERT_GE(shown.size(), 12u) << run.out;
  // Every line shown is one the program read, in the order the trace shows (a
  // display busy for longer than a sample's ticks misses the one between).
  std::vector<std::string> readLines;
  for (const devices::Packet& packet : e2e::readsAfterProbe(decoded.words))
    readLines.push_back(testpc::sampleLineOf(packet));
  std::size_t next = 0;
  for (const std::string& line : shown) {
    while (next < readLines.size() && readLines[next] != line) ++next;
    ASSERT_LT(next, readLines.size()) << "not read, or not in this order: " << line << "\nshown:\n"
                                      << run.out;
    ++next;
  }
}

// With an empty port at 0x378 and the glove behind the one at 0x278, the kernel
// numbers them parport0 and parport1, glove takes both, and reads the glove on
// the second: its plug saw the mode command and the reads.
TEST(GloveOnTheKernel, FindsTheGloveOnTheSecondPort) {
  HostFile log("second.log");
  Guest guest = gloveGuest(
      "sh drive 6; s=$?; cat out.txt; cat err.txt >&2; dmesg | grep parport >kernel.txt; exit $s");
  guest.ports = {"empty", "glove"};
  guest.fetch = {"kernel.txt"};
  guest.environment = {{"GLOVE_PLUG_LOG", log.path().string()}};
  const GuestRun run = support::runGuest(guest);
  expectRan(run);
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  // The kernel numbers the ports as ACPI lists them, not by address; glove puts
  // each device at the address the kernel found it at.
  const std::string& kernelLog = run.fetched.at("kernel.txt");
  const auto deviceAt = [&](const std::string& address) -> std::string {
    for (const std::string& line : lines(kernelLog)) {
      const std::size_t at = line.find(": PC-style at " + address);
      const std::size_t name = line.find("parport");
      if (at != std::string::npos && name != std::string::npos && name < at)
        return "/dev/" + line.substr(name, at - name);
    }
    return "(none)";
  };
  const std::string first = deviceAt("0x378");
  const std::string second = deviceAt("0x278");
  ASSERT_NE(first, "(none)") << kernelLog;
  ASSERT_NE(second, "(none)") << kernelLog;
  EXPECT_NE(run.err.find("glove: real parallel ports through ppdev: " + first + " at 0x378 and " +
                         second + " at 0x278\n"),
            std::string::npos)
      << run.err << kernelLog;
  const std::vector<std::string> shown = samples(run.out);
  ASSERT_GE(shown.size(), 6u) << run.out;
  const auto counts = plugCounts(log.text());
  expectMotionLines(shown, givenUpAfterProbe(counts));
  EXPECT_EQ(counts.at("commands accepted"), 1u) << log.text();
  EXPECT_GE(counts.at("headers"), shown.size()) << log.text();
}

// What a user's first run meets when the port cannot be had: the message, with
// what to do, and status 1 before the program starts. The guests boot at once.
TEST(GloveOnTheKernel, APortThatCannotBeHadIsNamedWithTheRemedyAndStatus1) {
  struct Row {
    const char* what;
    std::vector<std::string> noModules;
    std::string command;
    std::string message;  // the first line glove prints
  } rows[] = {
      {"held by another ppdev client",
       {},
       // The file made before the holder starts, so the wait never reads one not yet there.
       ": >hold.txt; guest-helper hold /dev/parport0 >hold.txt & "
       "until grep -q holding hold.txt; do sleep 0.1; done; glove",
       "glove: cannot claim /dev/parport0: still in use after 3 s (another program or the "
       "printer driver holds it; end that, then start glove again)"},
      {"not open to the user",
       {},
       "su -s /bin/sh user -c glove",
       "glove: cannot open /dev/parport0: Permission denied (only root may open it (mode 0600, "
       "group root): give it to group lp with a udev rule, KERNEL==\"parport[0-9]*\", "
       "GROUP=\"lp\", MODE=\"0660\", then add the user: sudo usermod -aG lp $USER, and log in "
       "again (FIXTIPS.DOC))"},
      {"no parport_pc",
       {"parport_pc"},
       "glove",
       "glove: no parallel port device: none of /dev/parport0, /dev/parport1 and /dev/parport2 "
       "exists (is the parport_pc module loaded? try: sudo modprobe ppdev parport_pc; or name the "
       "device in GLOVE_PPDEV)"},
  };
  std::vector<std::future<GuestRun>> runs;
  for (const Row& row : rows) {
    Guest guest = gloveGuest(row.command + " </dev/null");
    guest.executables.push_back("tests/guest-helper");
    guest.noModules = row.noModules;
    runs.push_back(std::async(std::launch::async, support::runGuest, guest));
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    const GuestRun run = runs[i].get();
    expectRan(run);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "") << "the program never started";
    const std::vector<std::string> said = lines(run.err);
    ASSERT_GE(said.size(), 2u) << run.err;
    EXPECT_EQ(said[0], rows[i].message);
    EXPECT_EQ(said[1].rfind("glove: no parallel port attached, so no glove could answer", 0), 0u)
        << said[1];
  }
}

// The glove pulled out while glove reads it and put back: the lines stop, and
// come again once the program has set the glove up anew (its mode command
// taken a second time). The timetable is counted from QEMU's start, which is
// before the guest kernel's clock starts, so once the guest's uptime has passed
// the time the glove goes back in, it is back in however slowly the guest ran;
// the lines after that moment are all read after the second set-up.
TEST(GloveOnTheKernel, AGlovePulledOutAndPutBackIsSetUpAgain) {
  HostFile log("unplug.log");
  const char* const watch = R"sh(back=$1
rm -f keys; mkfifo keys
glove <keys >out.txt 2>err.txt &
pid=$!
exec 3>keys
count() { awk '/^[ 0-9-]+$/ && NF == 6' out.txt | wc -l; }
until grep -q 'key to begin' out.txt || ! kill -0 $pid 2>/dev/null; do sleep 0.1; done
printf x >&3
# Until the glove is back in; then five more lines.
while read -r up idle </proc/uptime && [ "${up%.*}" -lt "$back" ]; do sleep 0.1; done
last=$(count)
echo "$last lines before it was back" >back.txt
until [ "$(count)" -ge $((last + 5)) ] || ! kill -0 $pid 2>/dev/null; do sleep 0.1; done
printf q >&3
wait $pid
)sh";
  Guest guest = gloveGuest("sh watch 14; s=$?; cat out.txt; cat err.txt >&2; exit $s");
  guest.files["watch"] = watch;
  guest.plug.push_back("--unplug=12:14");
  guest.fetch = {"back.txt"};
  guest.environment = {{"GLOVE_PLUG_LOG", log.path().string()}};
  const GuestRun run = support::runGuest(guest);
  expectRan(run);
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  // What was read as the cable went may be anything, as on a real port; once
  // the glove is set up again, the motion comes in order.
  const std::vector<std::string> shown = samples(run.out);
  ASSERT_GE(shown.size(), 5u) << run.out;
  const auto counts = plugCounts(log.text());
  expectMotionLines({shown.end() - 5, shown.end()}, givenUpAfterProbe(counts));
  EXPECT_EQ(counts.at("unplugs"), 1u) << log.text();
  // The glove takes the mode command only while plugged in, and glove sends it
  // again only after polls have failed: two taken means one before the cable
  // went, one after it came back.
  EXPECT_EQ(counts.at("commands accepted"), 2u) << "set up at the start and again after\n"
                                                << log.text() << run.fetched.at("back.txt");
  EXPECT_NE(run.fetched.at("back.txt"), "0 lines before it was back\n")
      << "the glove went before glove read it";
}

// Ctrl+C in a terminal inside the guest ends glove as it ends any program
// there, with the terminal's settings as they were, and the port free the
// moment it has gone: another ppdev client claims it at once.
TEST(GloveOnTheKernel, CtrlCInATerminalEndsGloveWithTheTerminalRestoredAndThePortFree) {
  Guest guest = gloveGuest("guest-helper pty /dev/parport0 -- glove");
  guest.executables.push_back("tests/guest-helper");
  const GuestRun run = support::runGuest(guest);
  expectRan(run);
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_EQ(run.out,
            "prompted: yes\n"
            "sampling: yes\n"
            "raw while running: yes\n"
            "ended: by signal 2\n"
            "terminal restored: yes\n"
            "claimed right after: yes\n")
      << run.err;
}

// glove-calibrate inside the guest times the program's delay loop as the guest
// runs it, and its [Timings] give a glove that keeps time (minimums of 5, 30 and
// 300 us) the waits it needs: about three times those, at one unit a
// microsecond. The example's own settings, one loop pass a unit, are far too
// fast for it: it never answers. Both guests boot at once.
TEST(GloveOnTheKernel, GloveCalibrateInTheGuestLetsGloveFindAGloveThatKeepsTime) {
  struct Row {
    const char* what;
    std::string command;
    unsigned long commands;  // the glove took the mode command this often
  } rows[] = {
      {"calibrated",
       "glove-calibrate >calibrate.txt 2>&1 && sh drive 5; s=$?; cat out.txt; exit $s", 1},
      {"as the example has it", "sh drive 5 & sleep 8; kill $! 2>/dev/null; cat out.txt; exit 0",
       0},
  };
  std::vector<std::unique_ptr<HostFile>> logs;
  std::vector<std::future<GuestRun>> runs;
  for (const Row& row : rows) {
    logs.push_back(
        std::make_unique<HostFile>(std::string("timing-") + std::to_string(logs.size())));
    Guest guest = gloveGuest(row.command);
    guest.executables.push_back("tools/calibrate/glove-calibrate");
    guest.plug.push_back("--timing=strict");
    guest.environment = {{"GLOVE_PLUG_LOG", logs.back()->path().string()}};
    runs.push_back(std::async(std::launch::async, support::runGuest, guest));
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    const GuestRun run = runs[i].get();
    expectRan(run);
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    const auto counts = plugCounts(logs[i]->text());
    EXPECT_EQ(counts.at("commands accepted"), rows[i].commands) << logs[i]->text();
    if (rows[i].commands > 0) {
      EXPECT_GE(samples(run.out).size(), 5u) << run.out;
    } else {
      EXPECT_EQ(counts.at("headers"), 0u) << "no packet without the mode command";
    }
  }
}

}  // namespace
