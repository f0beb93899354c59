// glove-uinput in a real kernel: a guest of the kernel lab with uinput, evdev
// and joydev loaded, where evtest, jstest and evemu-record read the device
// back as any program would: its description, each sample's events in order,
// the joystick interface's axes and buttons, the mouse, glove-sim's run, the
// messages for a missing or locked /dev/uinput, and the device gone again on
// every way out. And as a desktop takes it: udev's input_id calls it a
// joystick, SDL opens it as a game would, and evemu replays its recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/lab.h"

namespace {

using support::Guest;
using support::GuestRun;
using support::lines;

// Starts glove-uinput on a fifo, then the reader TOOL on its device, sends the
// lines of SAMPLES and ends the input once the reader has shown SHOWN of its
// lines for them (reports for evtest and evemu-record, events for jstest):
// evdev gives a reader whose device is gone "No such device", not the events
// it still had queued, so a slow reader would lose them. The reader's output
// goes to TOOL.out, glove-uinput's standard error to uinput.err; the script
// says each one's status and, at the end, what is left in /dev/input.
const char* const kReadBack = R"sh(tool=$1 samples=$2 shown=$3
shift 3
rm -f feed; mkfifo feed
glove-uinput "$@" <feed 2>uinput.err &
pid=$!
exec 3>feed
until grep -q ' is /dev/input/event' uinput.err || ! kill -0 $pid 2>/dev/null; do sleep 0.05; done
node=$(sed -n 's|.* is \(/dev/input/event[0-9]*\);.*|\1|p' uinput.err)
[ -n "$node" ] || { cat uinput.err; exit 1; }
echo "device $node"
ls /dev/input | tr '\n' ' '; echo
# The reader must not hold the fifo open: glove-uinput waits for its end.
case $tool in
  evtest) evtest $node >evtest.out 2>&1 3>&- & line='SYN_REPORT' ;;
  jstest) jstest --event /dev/input/js0 >jstest.out 2>&1 3>&- & line='^Event: ' ;;
  evemu) evemu-record $node >evemu.out 2>&1 3>&- & line='^E: [0-9.]* 0000 0000 0000' ;;
esac
reader=$!
until ls -l /proc/$reader/fd 2>/dev/null | grep -q /dev/input/ || ! kill -0 $reader 2>/dev/null; do sleep 0.05; done
cat $samples >&3
until [ "$(grep -c "$line" $tool.out)" -ge $shown ] || ! kill -0 $reader 2>/dev/null; do sleep 0.05; done
exec 3>&-
wait $pid; echo "glove-uinput status $?"
wait $reader; echo "$tool status $?"
ls /dev/input | tr '\n' ' '; echo
)sh";

// Fingers, rotation, X, Y, Z, keys, as the program prints them.
const char* const kSamples =
    "      27       5     -10      20       0      -1\n"   // fingers 0x1B, keys 0xFF
    "      27       5       3      20       0      10\n"   // X, keys 0x0A
    "     -64       5       3      20       1      11\n";  // fingers 0xC0, Z, keys 0x0B

const char* const kKeymap = "0x0A = BTN_TRIGGER\n0x0B = BTN_THUMB\n";

// SHOWN as the script takes it: how many of its lines the reader shows before
// the input ends.
Guest readBack(const std::string& tool, int shown, const std::string& options) {
  Guest guest;
  guest.ports = {"none"};
  guest.modules = {"uinput", "evdev", "joydev"};
  guest.executables = {"tools/uinput/glove-uinput"};
  guest.otherExecutables = {"/usr/bin/evtest", "/usr/bin/jstest", "/usr/bin/evemu-record"};
  guest.files = {{"read-back", kReadBack}, {"samples", kSamples}, {"keymap", kKeymap}};
  guest.fetch = {tool + ".out", "uinput.err"};
  guest.command = "sh read-back " + tool + " samples " + std::to_string(shown) + " " + options;
  return guest;
}

// What the script said, and the reader's output.
struct ReadBack {
  std::vector<std::string> said;
  std::string tool;
  std::string uinputErr;
};

// The samples' first two hold a pinch: the longest hold keeps it from pressing
// however far apart a loaded guest reads lines written at once.
ReadBack run(const std::string& tool, int shown, const std::string& options, GuestRun& guest) {
  guest = support::runGuest(readBack(tool, shown, "--hold 1000 " + options));
  return {lines(guest.out), guest.fetched[tool + ".out"], guest.fetched["uinput.err"]};
}

#define SKIP_IF_NO_LAB(guest) \
  if ((guest).cannotRun) GTEST_SKIP() << (guest).err

// The device came as eventN with js0 beside it, glove-uinput ended at the end
// of its input, the reader saw the device go, and nothing of it is left.
void expectCameAndWent(const ReadBack& back, const std::string& tool, bool joystick) {
  ASSERT_EQ(back.said.size(), 5u) << testing::PrintToString(back.said);
  const std::string lead = "device /dev/input/";
  ASSERT_EQ(back.said[0].rfind(lead + "event", 0), 0u) << back.said[0];
  const std::string device = back.said[0].substr(lead.size());  // eventN
  EXPECT_NE(back.said[1].find(device + " "), std::string::npos) << back.said[1];
  EXPECT_EQ(back.said[1].find("js0") != std::string::npos, joystick) << back.said[1];
  EXPECT_EQ(back.said[2], "glove-uinput status 0");
  // Each reader ends when its device goes away under it.
  EXPECT_EQ(back.said[3].rfind(tool + " status ", 0), 0u) << back.said[3];
  EXPECT_EQ(back.said[4].find(device + " "), std::string::npos) << back.said[4];
  EXPECT_EQ(back.said[4].find("js"), std::string::npos) << back.said[4];
  EXPECT_EQ(back.uinputErr,
            "glove-uinput: \"" + std::string(joystick ? "Power Glove" : "Power Glove Mouse") +
                "\" is /dev/input/" + device + "; it goes away at the end of the input\n");
}

// The kernel lets go of a button still held as the device goes, and queues
// that release to the readers; but evdev and joydev answer a reader whose
// device is gone with "No such device", not with what it still had queued, so
// a reader that comes late misses it. That release, the last `tail` events, is
// all that may be missing.
void expectEventsUpToTheRelease(const std::vector<std::string>& seen,
                                const std::vector<std::string>& expected, std::size_t tail,
                                const std::string& output) {
  const std::vector<std::string> beforeIt(expected.begin(),
                                          expected.end() - static_cast<std::ptrdiff_t>(tail));
  if (seen != beforeIt) {
    EXPECT_EQ(seen, expected) << output;
  }
}

// evtest's "Event: time T, type 3 (EV_ABS), code 0 (ABS_X), value -10" as
// "EV_ABS ABS_X -10", and its SYN_REPORT line as "SYN".
std::vector<std::string> evtestEvents(const std::string& out) {
  std::vector<std::string> events;
  for (const std::string& line : lines(out)) {
    char type[32], code[32], value[32];
    if (std::sscanf(line.c_str(),
                    "Event: time %*[0-9.], type %*d (%31[^)]), code %*d (%31[^)]), value %31s",
                    type, code, value) == 3)
      events.push_back(std::string(type) + " " + code + " " + value);
    else if (line.find("-------------- SYN_REPORT ------------") != std::string::npos)
      events.push_back("SYN");
  }
  return events;
}

// The dry run's events as evtest shows them: MSC_SCAN in hex, a report as SYN.
std::vector<std::string> dryRunEvents(const std::string& out) {
  std::vector<std::string> events;
  for (const std::string& line : lines(out)) {
    char type[32], code[32];
    int value;
    // The description's lines have no value.
    if (std::sscanf(line.c_str(), "EV_%31s %31s %d", type, code, &value) != 3) continue;
    if (line == "EV_SYN SYN_REPORT 0") {
      events.push_back("SYN");
    } else if (std::string(code) == "MSC_SCAN") {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02x", value);
      events.push_back(std::string("EV_MSC MSC_SCAN ") + hex);
    } else {
      events.push_back(line);
    }
  }
  return events;
}

// The lines of evtest's description, from the device's ID to "Properties:".
std::string evtestDescription(const std::string& out) {
  const std::size_t from = out.find("Input device ID");
  const std::size_t to = out.find("Properties:");
  if (from == std::string::npos || to == std::string::npos) return out;
  return out.substr(from, to - from);
}

// The joystick as evtest describes it, its axes with fuzz and flat only when
// not 0; with the keymap of these tests, or none, the built-in poses' buttons.
std::string joystickDescription() {
  std::string axes;
  for (const char* axis : {"0 (ABS_X)", "1 (ABS_Y)", "2 (ABS_Z)"})
    axes += std::string("    Event code ") + axis + "\n      Value      0\n      Min     " +
            (axis[0] == '1' ? "-127\n      Max      128\n" : "-128\n      Max      127\n") +
            "      Flat       4\n";
  axes += "    Event code 5 (ABS_RZ)\n      Value      0\n      Min     -128\n      Max      127\n";
  for (const char* axis : {"6 (ABS_THROTTLE)", "7 (ABS_RUDDER)", "8 (ABS_WHEEL)", "9 (ABS_GAS)"})
    axes += std::string("    Event code ") + axis +
            "\n      Value      0\n      Min        0\n      Max        6\n";
  return "Input device ID: bus 0x15 vendor 0x5047 product 0x1 version 0x2\n"
         "Input device name: \"Power Glove\"\n"
         "Supported events:\n"
         "  Event type 0 (EV_SYN)\n"
         "  Event type 1 (EV_KEY)\n"
         "    Event code 288 (BTN_TRIGGER)\n"
         "    Event code 289 (BTN_THUMB)\n"
         "    Event code 290 (BTN_THUMB2)\n"
         "  Event type 3 (EV_ABS)\n" +
         axes +
         "  Event type 4 (EV_MSC)\n"
         "    Event code 4 (MSC_SCAN)\n";
}

TEST(Evtest, SeesTheGloveAndEachSamplesEventsInOrder) {
  GuestRun guest;
  const ReadBack back = run("evtest", 3, "--keymap keymap", guest);
  SKIP_IF_NO_LAB(guest);
  ASSERT_EQ(guest.status, 0) << guest.out << guest.err;
  expectCameAndWent(back, "evtest", true);
  // Each axis with its range; evtest lists fuzz and flat only when not 0.
  EXPECT_EQ(evtestDescription(back.tool),
            joystickDescription());
  const std::vector<std::string> expected = {
      // 0x1B: thumb 3, index 2, middle 1, ring 0 (not sent: it was 0), twice
      // each; Y negated. The lines came at once: no pose is held.
      "EV_ABS ABS_X -10", "EV_ABS ABS_Y -20", "EV_ABS ABS_RZ 5", "EV_ABS ABS_THROTTLE 6",
      "EV_ABS ABS_RUDDER 4", "EV_ABS ABS_WHEEL 2", "EV_MSC MSC_SCAN ff", "SYN", "EV_ABS ABS_X 3",
      "EV_MSC MSC_SCAN 0a", "EV_KEY BTN_TRIGGER 1", "SYN",
      // 0xC0: thumb 0, the others 3.
      "EV_ABS ABS_Z 1", "EV_ABS ABS_THROTTLE 0", "EV_ABS ABS_RUDDER 6", "EV_ABS ABS_WHEEL 6",
      "EV_ABS ABS_GAS 6", "EV_MSC MSC_SCAN 0b", "EV_KEY BTN_TRIGGER 0", "EV_KEY BTN_THUMB 1", "SYN",
      // The device goes at the end of the input, and the kernel lets go of
      // the button it held.
      "EV_KEY BTN_THUMB 0", "SYN"};
  expectEventsUpToTheRelease(evtestEvents(back.tool), expected, 2, back.tool);
}

// jstest --event's "Event: type 2, time 123, number 0, value -1653" as
// "2 0 -1653" (type 1 a button, 2 an axis, 0x80 added for the state at open).
std::vector<std::string> jstestEvents(const std::string& out) {
  std::vector<std::string> events;
  for (const std::string& line : lines(out)) {
    int type, number, value;
    if (std::sscanf(line.c_str(), "Event: type %d, time %*d, number %d, value %d", &type, &number,
                    &value) == 3)
      events.push_back(std::to_string(type) + " " + std::to_string(number) + " " +
                       std::to_string(value));
  }
  return events;
}

TEST(Jstest, SeesTheAxesAndTheMappedButtons) {
  GuestRun guest;
  // The 11 events at open and the 14 of the samples; one more comes as the device goes.
  const ReadBack back = run("jstest", 25, "--keymap keymap", guest);
  SKIP_IF_NO_LAB(guest);
  ASSERT_EQ(guest.status, 0) << guest.out << guest.err;
  expectCameAndWent(back, "jstest", true);
  EXPECT_NE(back.tool.find(
                "Joystick (Power Glove) has 8 axes (X, Y, Z, Rz, Throttle, Rudder, Wheel, Gas)\n"
                "and 3 buttons (Trigger, ThumbBtn, ThumbBtn2).\n"),
            std::string::npos)
      << back.tool;
  // joydev scales each axis to -32767..32767 about the middle of its range,
  // the flat a dead zone there: X -10 with a flat of 4 is (-10 + 4) of 119.
  // A finger's 0..6 has its middle at 3: the bends 0 to 3 read -32767,
  // -10923, 10922 and 32767.
  const std::vector<std::string> expected = {
      // At open: the buttons up, every axis where the device has it.
      "129 0 0", "129 1 0", "129 2 0", "130 0 0", "130 1 0", "130 2 0", "130 3 0", "130 4 -32767",
      "130 5 -32767", "130 6 -32767", "130 7 -32767",
      // 0x1B: X -10, Y -20 (up 20), rotation 5, thumb 3, index 2, middle 1.
      "2 0 -1653", "2 1 -4406", "2 3 1290", "2 4 32767", "2 5 10922", "2 6 -10923",
      // X 3 (in the flat), and the trigger.
      "2 0 0", "1 0 1",
      // 0xC0 and Z 1 (in the flat): thumb 0, the others 3; trigger up, thumb button down.
      "2 4 -32767", "2 5 32767", "2 6 32767", "2 7 32767", "1 0 0", "1 1 1",
      // The device goes, and the kernel lets go of the button.
      "1 1 0"};
  expectEventsUpToTheRelease(jstestEvents(back.tool), expected, 1, back.tool);
}

TEST(EvemuRecord, DescribesTheDevice) {
  GuestRun guest;
  const ReadBack back = run("evemu", 3, "", guest);
  SKIP_IF_NO_LAB(guest);
  ASSERT_EQ(guest.status, 0) << guest.out << guest.err;
  expectCameAndWent(back, "evemu", true);
  std::vector<std::string> described;  // its N:, I: and A: lines
  std::vector<std::string> events;     // its E: lines without the time
  for (const std::string& line : lines(back.tool)) {
    char type[8], code[8], value[16];
    if (line.rfind("N: ", 0) == 0 || line.rfind("I: ", 0) == 0 || line.rfind("A: ", 0) == 0)
      described.push_back(line);
    else if (std::sscanf(line.c_str(), "E: %*s %7s %7s %15s", type, code, value) == 3)
      events.push_back(std::string(type) + " " + code + " " + value);
  }
  EXPECT_EQ(described,
            (std::vector<std::string>{
                "N: Power Glove", "I: 0015 5047 0001 0002", "A: 00 -128 127 0 4 0",
                "A: 01 -127 128 0 4 0", "A: 02 -128 127 0 4 0", "A: 05 -128 127 0 0 0",
                "A: 06 0 6 0 0 0", "A: 07 0 6 0 0 0", "A: 08 0 6 0 0 0", "A: 09 0 6 0 0 0"}))
      << back.tool;
  // The first sample's axes, its keys byte and its report.
  ASSERT_GE(events.size(), 8u) << back.tool;
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 8),
            (std::vector<std::string>{"0003 0000 -010", "0003 0001 -020", "0003 0005 0005",
                                      "0003 0006 0006", "0003 0007 0004", "0003 0008 0002",
                                      "0004 0004 0255", "0000 0000 0000"}))
      << back.tool;
}

TEST(Evtest, MouseModeMovesThePointerAndHoldsTheButton) {
  GuestRun guest;
  // A hold of 0 and no glide: the lines come at once, with no time between
  // them to hold a pose for, and how far apart a loaded guest reads them
  // would decide how a glide splits a movement (the glide is the unit tests').
  Guest mouse = readBack("evtest", 3, "--mouse --hold 0 --no-glide");
  mouse.files["samples"] =
      "      -1       0       0       0       0      -1\n"   // where the hand starts
      "     -33       0      10      10       0      -1\n"   // right and up; index finger bent 2
                                                             // (0xDF)
      "      -1       0      10      10      30      -1\n";  // Z 30: one notch; the finger straight
  guest = support::runGuest(mouse);
  SKIP_IF_NO_LAB(guest);
  ASSERT_EQ(guest.status, 0) << guest.out << guest.err;
  const ReadBack back{lines(guest.out), guest.fetched["evtest.out"], guest.fetched["uinput.err"]};
  expectCameAndWent(back, "evtest", false);
  EXPECT_EQ(evtestDescription(back.tool),
            "Input device ID: bus 0x15 vendor 0x5047 product 0x2 version 0x2\n"
            "Input device name: \"Power Glove Mouse\"\n"
            "Supported events:\n"
            "  Event type 0 (EV_SYN)\n"
            "  Event type 1 (EV_KEY)\n"
            "    Event code 272 (BTN_LEFT)\n"
            "    Event code 273 (BTN_RIGHT)\n"
            "    Event code 274 (BTN_MIDDLE)\n"
            "  Event type 2 (EV_REL)\n"
            "    Event code 0 (REL_X)\n"
            "    Event code 1 (REL_Y)\n"
            "    Event code 8 (REL_WHEEL)\n"
            "  Event type 4 (EV_MSC)\n"
            "    Event code 4 (MSC_SCAN)\n");
  // 10 counts past a dead zone of 2, 4 units each; the pointer's Y grows down.
  EXPECT_EQ(evtestEvents(back.tool),
            (std::vector<std::string>{"EV_MSC MSC_SCAN ff", "SYN", "EV_REL REL_X 32",
                                      "EV_REL REL_Y -32", "EV_KEY BTN_LEFT 1", "SYN",
                                      "EV_REL REL_WHEEL 1", "EV_KEY BTN_LEFT 0", "SYN"}))
      << back.tool;
}

// glove-sim piped into glove-uinput as a user runs it, evtest on the device:
// a key starts the samples, another ends the program once 20 have come. The
// same lines go through glove-uinput's dry run, and its input ends only once
// evtest has shown as many reports as that run has: evdev gives a reader whose
// device is gone "No such device", not the events it still had queued. Poses
// press at once (--hold 0): a hold is timed by when lines arrive, which the dry
// run of a file cannot know.
const char* const kSimRun = R"sh(rm -f keys sim.done fed; mkfifo keys
glove-sim <keys 2>sim.err | tee sim.out |
  { cat; : >sim.done; until [ -e fed ]; do sleep 0.05; done; } | glove-uinput --hold 0 2>uinput.err &
pid=$!
exec 3>keys
until grep -q ' is /dev/input/event' uinput.err || ! kill -0 $pid 2>/dev/null; do sleep 0.05; done
node=$(sed -n 's|.* is \(/dev/input/event[0-9]*\);.*|\1|p' uinput.err)
[ -n "$node" ] || { cat sim.err uinput.err; exit 1; }
evtest $node >evtest.out 2>&1 3>&- &
reader=$!
until ls -l /proc/$reader/fd 2>/dev/null | grep -q /dev/input/ || ! kill -0 $reader 2>/dev/null; do sleep 0.05; done
until grep -q 'key to begin' uinput.err || ! kill -0 $pid 2>/dev/null; do sleep 0.05; done
printf x >&3
until [ "$(awk 'length($0) == 48' sim.out | wc -l)" -ge 20 ] || ! kill -0 $pid 2>/dev/null; do sleep 0.1; done
printf q >&3
exec 3>&-
until [ -e sim.done ] || ! kill -0 $pid 2>/dev/null; do sleep 0.05; done
glove-uinput --hold 0 --dry-run <sim.out >dry.out 2>/dev/null; dry=$?
reports=$(grep -c '^EV_SYN SYN_REPORT 0$' dry.out)
until [ "$(grep -c SYN_REPORT evtest.out)" -ge $reports ] || ! kill -0 $reader 2>/dev/null; do sleep 0.05; done
: >fed
wait $pid; echo "glove-uinput status $?"
wait $reader; echo "evtest status $?"
echo "dry run status $dry"
)sh";

std::string exampleIni() {
  // The tree's example: GLOVE_TEST_DATA_DIR is this area's data/, under tests/.
  const std::filesystem::path top =
      std::filesystem::path(GLOVE_TEST_DATA_DIR).parent_path().parent_path().parent_path();
  std::ifstream in(top / "examples" / "glove.ini", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Evtest, GloveSimsRunComesThroughAsTheDryRunSaysAndItsMessagesToStandardError) {
  Guest sim;
  sim.ports = {"none"};
  sim.modules = {"uinput", "evdev", "joydev"};
  sim.executables = {"tools/uinput/glove-uinput", "glove-sim"};
  sim.otherExecutables = {"/usr/bin/evtest"};
  sim.files = {{"sim-run", kSimRun}, {"glove.ini", exampleIni()}};
  sim.fetch = {"evtest.out", "dry.out", "uinput.err", "sim.out"};
  sim.command = "sh sim-run";
  const GuestRun guest = support::runGuest(sim);
  SKIP_IF_NO_LAB(guest);
  ASSERT_EQ(guest.status, 0) << guest.out << guest.err;
  EXPECT_EQ(lines(guest.out), (std::vector<std::string>{"glove-uinput status 0", "evtest status 1",
                                                        "dry run status 0"}));
  const std::vector<std::string> dry = dryRunEvents(guest.fetched.at("dry.out"));
  const std::vector<std::string> seen = evtestEvents(guest.fetched.at("evtest.out"));
  EXPECT_GE(std::count(seen.begin(), seen.end(), "SYN"), 10) << guest.fetched.at("evtest.out");
  // A pose still held at the end of the input: the kernel lets go of its
  // button as the device goes, which the dry run does not say and a reader
  // may or may not still see.
  std::vector<std::string> lived = seen;
  if (lived.size() == dry.size() + 2 && lived.back() == "SYN" &&
      lived[lived.size() - 2].rfind("EV_KEY BTN_", 0) == 0 &&
      lived[lived.size() - 2].ends_with(" 0")) {
    lived.resize(dry.size());
  }
  EXPECT_EQ(lived, dry) << guest.fetched.at("evtest.out");
  // Every line glove-sim printed that is not a sample is on glove-uinput's
  // standard error, as it was; no sample line is.
  const std::string& err = guest.fetched.at("uinput.err");
  std::string messages;
  const auto sampleLine = [](const std::string& line) {
    int values[6], end = 0;
    return line.size() == 48 &&
           std::sscanf(line.c_str(), "%d%d%d%d%d%d%n", &values[0], &values[1], &values[2],
                       &values[3], &values[4], &values[5], &end) == 6 &&
           end == 48;
  };
  for (const std::string& line : lines(guest.fetched.at("sim.out")))
    if (!sampleLine(line)) messages += line + "\n";
  EXPECT_NE(messages.find("Press any keyboard key to begin."), std::string::npos) << messages;
  EXPECT_NE(err.find(messages), std::string::npos) << err;
  EXPECT_EQ(err.size(), err.find('\n') + 1 + messages.size()) << err;  // its own line, then those
}

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The glove as a desktop takes it: udev's daemon running its input_id rule on
// the new device, SDL (through libudev, as a game on a desktop) opening the
// first joystick, and jstest beside it, while the hand moves up (Y 50), bends
// its fingers 0, 2, 1, 3 (thumb to ring: no pose of the joystick's), then
// makes a fist for 300 ms and opens again. Samples come 100 ms apart, so the
// fist is held past the hold time.
const char* const kGame = R"sh(mkdir -p /run/udev
ln -sf udevadm /bin/systemd-udevd
systemd-udevd --daemon 2>udevd.err || { cat udevd.err; exit 1; }
line() { printf '%8d%8d%8d%8d%8d%8d\n' "$@"; }
rm -f feed; mkfifo feed
glove-uinput <feed 2>uinput.err &
pid=$!
exec 3>feed
until grep -q ' is /dev/input/event' uinput.err || ! kill -0 $pid 2>/dev/null; do sleep 0.05; done
node=$(sed -n 's|.* is \(/dev/input/event[0-9]*\);.*|\1|p' uinput.err)
[ -n "$node" ] || { cat uinput.err; exit 1; }
udevadm settle
udevadm info --query=property --name=$node >udev.out
sdl-joystick >sdl.out 2>&1 3>&- &
sdl=$!
until grep -q '^ready' sdl.out || ! kill -0 $sdl 2>/dev/null; do sleep 0.05; done
jstest --event /dev/input/js0 >jstest.out 2>&1 3>&- &
js=$!
until ls -l /proc/$js/fd 2>/dev/null | grep -q /dev/input/ || ! kill -0 $js 2>/dev/null; do sleep 0.05; done
for fingers_y in "-1 0" "-1 50" "-40 50" "-64 50" "-64 50" "-64 50" "-1 50"; do
  set -- $fingers_y
  line $1 0 0 $2 0 -1 >&3
  sleep 0.1
done
until grep -q '^button 0 0' sdl.out || ! kill -0 $sdl 2>/dev/null; do sleep 0.05; done
until [ "$(grep -c '^Event: type 1,' jstest.out)" -ge 2 ] || ! kill -0 $js 2>/dev/null; do sleep 0.05; done
exec 3>&-
wait $pid; echo "glove-uinput status $?"
wait $sdl; echo "sdl status $?"
wait $js; echo "jstest status $?"
)sh";

TEST(Desktop, UdevCallsItAJoystickAndAGameLibraryReadsIt) {
  const std::filesystem::path udevadm = "/usr/bin/udevadm";
  const std::filesystem::path rules = "/usr/lib/udev/rules.d/60-input-id.rules";
  // SDL loads libudev when it starts, so ldd does not bring it to the guest.
  const std::filesystem::path libudev = "/lib/x86_64-linux-gnu/libudev.so.1";
  for (const auto& path : {udevadm, rules, libudev})
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: tools/deps installs udev";
  Guest game;
  game.ports = {"none"};
  game.modules = {"uinput", "evdev", "joydev"};
  game.executables = {"tools/uinput/glove-uinput", "tests/sdl-joystick"};
  game.otherExecutables = {udevadm, "/usr/bin/jstest"};
  game.files = {{"game", kGame},
                {"/etc/udev/rules.d/60-input-id.rules", contents(rules)},
                {libudev.string(), contents(libudev)}};
  game.fetch = {"udev.out", "sdl.out", "jstest.out"};
  game.command = "sh game";
  const GuestRun guest = support::runGuest(game);
  SKIP_IF_NO_LAB(guest);
  ASSERT_EQ(guest.status, 0) << guest.out << guest.err;
  EXPECT_EQ(lines(guest.out), (std::vector<std::string>{"glove-uinput status 0", "sdl status 0",
                                                        "jstest status 1"}));

  // udev's input_id: a joystick, and no accelerometer (which sensor services
  // would take for the screen's rotation).
  const std::vector<std::string> udev = lines(guest.fetched.at("udev.out"));
  EXPECT_NE(std::find(udev.begin(), udev.end(), "ID_INPUT_JOYSTICK=1"), udev.end())
      << guest.fetched.at("udev.out");
  for (const std::string& property : udev)
    EXPECT_EQ(property.find("ID_INPUT_ACCELEROMETER"), std::string::npos) << property;

  // SDL: the name, the axes and buttons, a GUID that names bus 0x15, vendor
  // 0x5047, product 1 and version 2 for a mapping (bytes 2 and 3 are SDL's
  // own check of the name); up is negative, every bend a value of its own,
  // the fist button 0 for as long as it is held.
  const std::string& sdl = guest.fetched.at("sdl.out");
  const std::vector<std::string> said = lines(sdl);
  ASSERT_GE(said.size(), 4u) << sdl;
  EXPECT_EQ(said[0], "name Power Glove");
  EXPECT_EQ(said[1], "axes 8 buttons 3 hats 0");
  EXPECT_EQ(said[2].substr(0, 9) + said[2].substr(13), "guid 1500475000000100000002000000")
      << said[2];
  std::map<int, std::vector<int>> axes;  // each axis' values, as they came
  std::vector<std::string> buttons;
  for (const std::string& line : said) {
    int number, value;
    if (std::sscanf(line.c_str(), "axis %d %d", &number, &value) == 2) axes[number].push_back(value);
    if (line.rfind("button ", 0) == 0) buttons.push_back(line);
  }
  // Y 50 of 128, up (0 again, -129 to SDL, as the device goes).
  ASSERT_FALSE(axes[1].empty()) << sdl;
  EXPECT_LT(*std::min_element(axes[1].begin(), axes[1].end()), -8000) << sdl;
  // The fingers' values at 0, 2, 1, 3: SDL's full scale, a third, less a third.
  EXPECT_NE(std::find(axes[5].begin(), axes[5].end(), 10922), axes[5].end()) << sdl;
  EXPECT_NE(std::find(axes[6].begin(), axes[6].end(), -10923), axes[6].end()) << sdl;
  EXPECT_NE(std::find(axes[7].begin(), axes[7].end(), 32767), axes[7].end()) << sdl;
  EXPECT_EQ(buttons, (std::vector<std::string>{"button 0 1", "button 0 0"})) << sdl;
  EXPECT_EQ(said.back(), "removed");

  // jstest through joydev: 8 axes and the three buttons; Y negative; the four
  // bends four values through joydev's default correction; the fist's trigger.
  const std::string& js = guest.fetched.at("jstest.out");
  EXPECT_NE(js.find("Joystick (Power Glove) has 8 axes (X, Y, Z, Rz, Throttle, Rudder, Wheel, Gas)\n"
                    "and 3 buttons (Trigger, ThumbBtn, ThumbBtn2).\n"),
            std::string::npos)
      << js;
  const std::vector<std::string> events = jstestEvents(js);
  const std::vector<std::string> expected = {
      // At open: every button up, every axis where the device has it.
      "129 0 0", "129 1 0", "129 2 0", "130 0 0", "130 1 0", "130 2 0", "130 3 0", "130 4 -32767",
      "130 5 -32767", "130 6 -32767", "130 7 -32767",
      // Y 50, up: -(50 - 4) of 119, the range's half less twice the flat.
      "2 1 -12667",
      // Thumb 0 (no change), index 2, middle 1, ring 3.
      "2 5 10922", "2 6 -10923", "2 7 32767",
      // The fist: index and middle 3; its button once held; then open again.
      "2 5 32767", "2 6 32767", "1 0 1", "2 5 -32767", "2 6 -32767", "2 7 -32767", "1 0 0"};
  EXPECT_EQ(events, expected) << js;
}

// A recording made by glove-uinput's dry run (no device needed) replayed by
// evemu: evemu-device makes the device again from it, evemu-play plays its
// events into it, and evtest sees the device glove-uinput describes and the
// events the dry run sent, a file's 70 ms apart.
const char* const kReplay = R"sh(line() { printf '%8d%8d%8d%8d%8d%8d\n' "$@"; }
{ line -1 0 0 0 0 -1; line -1 0 5 50 0 -1; line -40 0 5 50 3 10; line -64 0 5 50 3 10
  line -64 0 5 50 3 10; line -1 0 5 50 3 -1; } >samples
glove-uinput --dry-run --evemu rec.evemu samples >dry.out 2>dry.err; echo "dry run status $?"
evemu-device rec.evemu >device.out 2>&1 &
dev=$!
until grep -q '/dev/input/event' device.out || ! kill -0 $dev 2>/dev/null; do sleep 0.05; done
node=$(sed -n 's|.*\(/dev/input/event[0-9]*\).*|\1|p' device.out)
[ -n "$node" ] || { cat device.out; exit 1; }
evtest $node >evtest.out 2>&1 &
reader=$!
until ls -l /proc/$reader/fd 2>/dev/null | grep -q /dev/input/ || ! kill -0 $reader 2>/dev/null; do sleep 0.05; done
evemu-play $node <rec.evemu; echo "evemu-play status $?"
reports=$(grep -c '^EV_SYN SYN_REPORT 0$' dry.out)
until [ "$(grep -c SYN_REPORT evtest.out)" -ge $reports ] || ! kill -0 $reader 2>/dev/null; do sleep 0.05; done
kill $dev; wait $dev
wait $reader; echo "evtest status $?"
)sh";

TEST(Evemu, EvemuPlayReplaysARecordingAndEvtestSeesTheSameEvents) {
  Guest replay;
  replay.ports = {"none"};
  replay.modules = {"uinput", "evdev"};
  replay.executables = {"tools/uinput/glove-uinput"};
  replay.otherExecutables = {"/usr/bin/evemu-device", "/usr/bin/evemu-play", "/usr/bin/evtest"};
  replay.files = {{"replay", kReplay}};
  replay.fetch = {"dry.out", "evtest.out", "device.out"};
  replay.command = "sh replay";
  const GuestRun guest = support::runGuest(replay);
  SKIP_IF_NO_LAB(guest);
  ASSERT_EQ(guest.status, 0) << guest.out << guest.err;
  EXPECT_EQ(lines(guest.out), (std::vector<std::string>{"dry run status 0", "evemu-play status 0",
                                                        "evtest status 1"}));
  EXPECT_EQ(guest.fetched.at("device.out").substr(0, 13), "Power Glove: ");
  const std::string& out = guest.fetched.at("evtest.out");
  // The device as glove-uinput makes it.
  EXPECT_EQ(evtestDescription(out),
            joystickDescription());
  const std::vector<std::string> dry = dryRunEvents(guest.fetched.at("dry.out"));
  // Its fist held past the hold time: the file's samples are 70 ms apart.
  EXPECT_NE(std::find(dry.begin(), dry.end(), "EV_KEY BTN_TRIGGER 1"), dry.end());
  EXPECT_EQ(evtestEvents(out), dry) << out;
}

// glove-uinput in the foreground (so SIGINT is not ignored as a background
// job's is), ended by SIG after a sample: its status, and /dev/input before and
// after. The input stays open, so only the signal ends it.
const char* const kEnds = R"sh(printf '%8d%8d%8d%8d%8d%8d\n' 27 5 -10 20 0 -1 >s
for sig in TERM HUP INT PIPE KILL; do
  rm -f feed uinput.err; mkfifo feed
  (
    exec 3>feed
    until grep -q ' is /dev/input/event' uinput.err 2>/dev/null; do sleep 0.05; done
    cat s >&3
    echo "$sig before: $(ls /dev/input | tr '\n' ' ')"
    kill -$sig $(pidof glove-uinput)
    exec sleep 3
  ) &
  holder=$!
  glove-uinput <feed 2>uinput.err
  echo "$sig status $?"
  echo "$sig after: $(ls /dev/input | tr '\n' ' ')"
  kill $holder 2>/dev/null
  wait
done
)sh";

TEST(Lifetime, EveryEndingSignalRemovesTheDevice) {
  Guest ends;
  ends.ports = {"none"};
  ends.modules = {"uinput", "evdev", "joydev"};
  ends.executables = {"tools/uinput/glove-uinput"};
  ends.files = {{"ends", kEnds}};
  ends.command = "sh ends";
  const GuestRun guest = support::runGuest(ends);
  SKIP_IF_NO_LAB(guest);
  ASSERT_EQ(guest.status, 0) << guest.out << guest.err;
  const std::vector<std::string> said = lines(guest.out);
  const std::pair<const char*, int> signals[] = {
      {"TERM", 15}, {"HUP", 1}, {"INT", 2}, {"PIPE", 13}, {"KILL", 9}};
  ASSERT_EQ(said.size(), 3 * std::size(signals)) << guest.out;
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    const std::string name = signals[i].first;
    SCOPED_TRACE(name);
    // The device and its joystick node while it runs; neither after.
    EXPECT_EQ(said[3 * i], name + " before: event0 event1 js0 mice ");
    EXPECT_EQ(said[3 * i + 1], name + " status " + std::to_string(128 + signals[i].second));
    EXPECT_EQ(said[3 * i + 2], name + " after: event0 mice ");
  }
}

TEST(Lifetime, MissingOrLockedUinputIsOneMessageAndStatus1) {
  const std::string sample = "printf '%8d%8d%8d%8d%8d%8d\\n' 27 5 -10 20 0 -1 >s; ";
  struct Row {
    const char* name;
    std::vector<std::string> modules;
    std::string command;
    std::string message;
  };
  const Row rows[] = {
      {"no uinput module",
       {"evdev"},
       sample + "glove-uinput <s; echo \"status $?\"",
       "glove-uinput: cannot open /dev/uinput: No such file or directory: load the kernel's uinput "
       "module (sudo "
       "modprobe uinput); the udev rule 60-powerglove-uinput.rules gives group input access to it "
       "(install it in "
       "/etc/udev/rules.d, then: sudo usermod -aG input $USER, and log in again; see "
       "FIXTIPS.DOC)\n"},
      // The kernel's /dev/uinput is root's alone until a rule says otherwise.
      {"a user without the rule",
       {"uinput", "evdev"},
       sample + "su user -c 'glove-uinput <s'; echo \"status $?\"",
       "glove-uinput: cannot open /dev/uinput: Permission denied: the udev rule "
       "60-powerglove-uinput.rules gives "
       "group input access to it (install it in /etc/udev/rules.d, then: sudo usermod -aG input "
       "$USER, and log "
       "in again; see FIXTIPS.DOC); the kernel's uinput module must be loaded (sudo modprobe "
       "uinput)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Guest guest;
    guest.ports = {"none"};
    guest.modules = row.modules;
    guest.executables = {"tools/uinput/glove-uinput"};
    guest.command = row.command + "; ls /dev/input | tr '\\n' ' '";
    const GuestRun run = support::runGuest(guest);
    SKIP_IF_NO_LAB(run);
    EXPECT_EQ(run.out, "status 1\nevent0 mice ");
    EXPECT_EQ(run.err.substr(0, row.message.size()), row.message) << run.err;
  }
}

}  // namespace
