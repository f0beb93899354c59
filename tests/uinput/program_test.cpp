// glove-uinput as a user runs it, without a kernel's uinput: the dry run's
// events and the messages passed on untouched, a missing or wrong uinput
// device, a bad keymap or option, and every way the run ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "piped_child.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using uinput_test::PipedChild;

// Built from the build directory the tests were configured with, so they run the executable of
// this build and not an installed one.
const std::string kProgram = std::string(GLOVE_BINARY_DIR) + "/tools/uinput/glove-uinput";

// A line that is no sample, so it belongs on standard error. Its line end counts where a test
// counts the lines there.
const std::string kBanner =
    "Edit GLOVE.INI to change startup parameters if you experience trouble.\n";
// Fingers 0xA7 (bends 1, 1, 2, 0: no pose), rotation 5, X -10, Y 20, Z 0, keys
// 0xFF; then X 3 and keys 0x0A.
const std::string kFirst = "     -89       5     -10      20       0      -1\n";
// -89 as a byte is 0xA7, or 10 10 01 11 in bits. A bend is 3 less its two bits, the thumb's on
// top, which gives 1, 1, 2, 0. Against kFirst only X and the keys differ, so the second report in
// kEvents holds just ABS_X and MSC_SCAN.
const std::string kSecond = "     -89       5       3      20       0      10\n";

// What the dry run prints before its first event. Y runs from -127 to 128 because it is sent
// negated: -128 to 127 turned over. ABS_GAS is described here but has no line in kEvents, as that
// finger's bend is 0 and an axis still at 0 is not sent.
const std::string kJoystickDescription =
    "name \"Power Glove\"\n"
    "bus 0x15 vendor 0x5047 product 0x1 version 0x2\n"
    "EV_ABS ABS_X min -128 max 127 fuzz 0 flat 4\n"
    "EV_ABS ABS_Y min -127 max 128 fuzz 0 flat 4\n"
    "EV_ABS ABS_Z min -128 max 127 fuzz 0 flat 4\n"
    "EV_ABS ABS_RZ min -128 max 127 fuzz 0 flat 0\n"
    "EV_ABS ABS_THROTTLE min 0 max 6 fuzz 0 flat 0\n"
    "EV_ABS ABS_RUDDER min 0 max 6 fuzz 0 flat 0\n"
    "EV_ABS ABS_WHEEL min 0 max 6 fuzz 0 flat 0\n"
    "EV_ABS ABS_GAS min 0 max 6 fuzz 0 flat 0\n"
    "EV_MSC MSC_SCAN\n"
    "EV_KEY BTN_TRIGGER\nEV_KEY BTN_THUMB\nEV_KEY BTN_THUMB2\n";

// Y negated, each finger twice its bend.
const std::string kEvents =
    "EV_ABS ABS_X -10\nEV_ABS ABS_Y -20\nEV_ABS ABS_RZ 5\nEV_ABS ABS_THROTTLE 2\n"
    "EV_ABS ABS_RUDDER 2\nEV_ABS ABS_WHEEL 4\nEV_MSC MSC_SCAN 255\nEV_SYN SYN_REPORT 0\n"
    "EV_ABS ABS_X 3\nEV_MSC MSC_SCAN 10\nEV_SYN SYN_REPORT 0\n";

// A directory for one test's files, gone with the object. The path depends on the process alone,
// so a process may hold only one at a time: a second would empty the first.
class ScratchDir {
 public:
  ScratchDir() : path_(fs::temp_directory_path() / ("glove-uinput-" + std::to_string(::getpid()))) {
    // Process numbers come round again, so a run that was cut short may have left this directory.
    // Its files must not reach this test, nor may create_directory find it there.
    fs::remove_all(path_);
    fs::create_directory(path_);
  }
  ~ScratchDir() {
    // With an error code remove_all reports a failure here instead of throwing; an exception
    // leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path file(const std::string& name, const std::string& text) const {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // text is in the file before a child can be given the path.
    std::ofstream(path_ / name, std::ios::binary) << text;
    return path_ / name;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// How a run ended. The status is the raw wait status, to be read through exitCode or the W macros,
// or -1 when the child had to be killed after the time-out.
struct Ended {
  int status;
  std::string out;
  std::string err;
};

// Runs the program once over a fixed input. Tests that need it alive in between, to signal it or
// to close its output, use PipedChild themselves.
Ended runWith(const std::vector<std::string>& arguments, const std::string& input,
              const std::map<std::string, std::string>& variables = {}) {
  PipedChild child(kProgram, arguments, variables);
  child.write(input);
  // The program reads until its input ends; with the pipe left open it would wait for more until
  // finish kills it.
  child.closeInput();
  // This has to come before out and err are taken: finish reads both streams to their end, so they
  // are complete only afterwards.
  const int status = child.finish(20s);
  return {status, child.out, child.err};
}

// Gives -1 for every end that is not an exit, so a crash cannot pass for a status of 0, 1 or 2. A
// wait status of 256 gives 1. The -1 of a killed child gives -1 too, since its low seven bits are
// not 0.
int exitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, DryRunSendsTheEventsAndPassesMessagesOnUntouched) {
  // Escape sequences, a tab and a carriage return: bytes that a relay which trimmed or rewrote
  // lines would change.
  const std::string odd = "\x1b[1mnot a sample\x1b[0m\t\r\n";
  // The last message has no line end, so it shows up only if the program hands on what it still
  // holds when the input ends.
  const Ended ended = runWith({"--dry-run"}, kBanner + kFirst + odd + kSecond + "Thank you");
  EXPECT_EQ(exitCode(ended.status), 0) << ended.err;
  EXPECT_EQ(ended.out, kJoystickDescription + kEvents);
  EXPECT_EQ(ended.err, kBanner + odd + "Thank you");
}

TEST(Program, ReadsAFileAsItReadsAPipe) {
  const ScratchDir dir;
  const fs::path saved = dir.file("run.txt", kBanner + kFirst + kSecond);
  for (const std::string& argument : {saved.string(), std::string("-")}) {
    SCOPED_TRACE(argument);
    // For the file, standard input is empty, so the events can have come from nowhere else; "-"
    // gets its samples on standard input.
    const Ended ended = runWith({"--dry-run", argument}, argument == "-" ? kFirst + kSecond : "");
    EXPECT_EQ(exitCode(ended.status), 0) << ended.err;
    EXPECT_EQ(ended.out, kJoystickDescription + kEvents);
  }
}

TEST(Program, TheOptionsReachTheDevice) {
  const ScratchDir dir;
  const fs::path keymap = dir.file("my.keymap", "0x0A = BTN_RIGHT\n");
  // One option has its value as the next argument, another after "=". The expected 36 needs both
  // numbers to arrive: with the defaults, a zone of 2 and 4 units a count, the 13 counts would
  // give 44.
  const Ended ended =
      runWith({"--mouse", "--gain", "3", "--dead-zone=1", "--keymap", keymap.string(), "--dry-run"},
              kFirst + kSecond);
  EXPECT_EQ(exitCode(ended.status), 0) << ended.err;
  EXPECT_EQ(ended.out,
            "name \"Power Glove Mouse\"\n"
            "bus 0x15 vendor 0x5047 product 0x2 version 0x2\n"
            "EV_REL REL_X\nEV_REL REL_Y\nEV_REL REL_WHEEL\nEV_MSC MSC_SCAN\n"
            "EV_KEY BTN_LEFT\nEV_KEY BTN_RIGHT\nEV_KEY BTN_MIDDLE\n"
            "EV_MSC MSC_SCAN 255\nEV_SYN SYN_REPORT 0\n"
            // X from -10 to 3 past a zone of 1: 12 counts, 36 units, in one step
            // (the lines came together, so there is no time to spread them over).
            "EV_REL REL_X 36\nEV_MSC MSC_SCAN 10\nEV_KEY BTN_RIGHT 1\nEV_SYN SYN_REPORT 0\n");
}

// The keymap's gesture gives the device its key, and a flick presses and
// releases it (the lines come together: 30 counts right well within 250 ms).
TEST(Program, AGestureReachesTheDevice) {
  const ScratchDir dir;
  const fs::path keymap = dir.file("my.keymap", "flick-right = KEY_RIGHT\n");
  const Ended ended = runWith({"--keymap", keymap.string(), "--dry-run"},
                              "      -1       0       0       0       0      -1\n"
                              "      -1       0      30       0       0      -1\n");
  EXPECT_EQ(exitCode(ended.status), 0) << ended.err;
  // The key has to be in the description as well: the kernel drops events for a code that a device
  // did not declare.
  EXPECT_NE(ended.out.find("EV_KEY KEY_RIGHT\nEV_KEY BTN_TRIGGER\n"), std::string::npos)
      << ended.out;
  // Press and release are two reports. A reader that takes the state at each SYN_REPORT would
  // never see the key down if both were in one.
  EXPECT_NE(ended.out.find("EV_ABS ABS_X 30\nEV_KEY KEY_RIGHT 1\nEV_SYN SYN_REPORT 0\n"
                           "EV_KEY KEY_RIGHT 0\nEV_SYN SYN_REPORT 0\n"),
            std::string::npos)
      << ended.out;
}

// Both options send Y as the glove gives it, 20 and not -20, with the range -128 to 127 that goes
// with that. They differ in the IDs: only layout 1 changes vendor, product and version.
TEST(Program, LayoutOneAndUpPositiveReachTheDevice) {
  struct Row {
    std::vector<std::string> arguments;
    std::string lead;  // how the output begins
  };
  const Row rows[] = {
      {{"--layout", "1"},
       "name \"Power Glove\"\nbus 0x15 vendor 0x0 product 0x0 version 0x1\n"
       "EV_ABS ABS_X min -128 max 127 fuzz 0 flat 4\n"
       "EV_ABS ABS_Y min -128 max 127 fuzz 0 flat 4\n"},
      {{"--y-up-positive"},
       "name \"Power Glove\"\nbus 0x15 vendor 0x5047 product 0x1 version 0x2\n"
       "EV_ABS ABS_X min -128 max 127 fuzz 0 flat 4\n"
       "EV_ABS ABS_Y min -128 max 127 fuzz 0 flat 4\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> arguments = row.arguments;
    arguments.push_back("--dry-run");
    const Ended ended = runWith(arguments, kFirst);
    EXPECT_EQ(exitCode(ended.status), 0) << ended.err;
    // Only the beginning is compared. A shorter output is no special case: substr then gives what
    // there is, and the comparison fails.
    EXPECT_EQ(ended.out.substr(0, row.lead.size()), row.lead);
    // The default's "ABS_Y -20" does not contain this text, so a negated Y fails here.
    EXPECT_NE(ended.out.find("EV_ABS ABS_Y 20\n"), std::string::npos) << ended.out;
  }
}

// The three paths fail at different steps: the missing one and the directory cannot be opened,
// while the plain file opens and is refused only when the device is to be created through it.
TEST(Program, AMissingOrWrongUinputDeviceIsOneMessageAndStatus1) {
  const ScratchDir dir;
  const fs::path plain = dir.file("not-uinput", "");
  struct Row {
    std::string path;
    std::string message;  // what the message starts with
  };
  const Row rows[] = {
      {(dir.path() / "uinput").string(),
       "glove-uinput: cannot open " + (dir.path() / "uinput").string() +
           ": No such file or directory: load the kernel's uinput module (sudo modprobe uinput); "
           "the udev "
           "rule 60-powerglove-uinput.rules gives group input access to it (install it in "
           "/etc/udev/rules.d, then: sudo usermod -aG input $USER, and log in again; see "
           "FIXTIPS.DOC)\n"},
      {dir.path().string(),
       "glove-uinput: cannot open " + dir.path().string() + ": Is a directory: "},
      {plain.string(),
       "glove-uinput: cannot create the glove's device through " + plain.string() + ": "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // The variable puts the row's path in place of the machine's own uinput device, so the outcome
    // does not depend on whether that one exists or may be opened.
    const Ended ended = runWith({}, kBanner + kFirst, {{"GLOVE_UINPUT", row.path}});
    EXPECT_EQ(exitCode(ended.status), 1);
    EXPECT_EQ(ended.out, "");
    // Searching backwards from position 0 can match only there, so this asks whether the text
    // starts with the message.
    EXPECT_EQ(ended.err.rfind(row.message, 0), 0u) << ended.err;
    // The banner in the input has a line end of its own. A count of 1 therefore also shows that
    // the program gave up before passing any message on.
    EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
    // It names the module the device file should come from.
    EXPECT_TRUE(ended.err.find("uinput module") != std::string::npos ||
                ended.err.find("module uinput") != std::string::npos)
        << ended.err;
  }
}

TEST(Program, PermissionDeniedNamesTheGroupAndTheRule) {
  const ScratchDir dir;
  const fs::path locked = dir.file("uinput", "");
  // Mode 0 refuses the file's owner too, so an ordinary user needs no second account here. The
  // file can still be removed, as that takes rights on the directory and not on the file.
  fs::permissions(locked, fs::perms::none);
  // Root opens any file: as root the child runs as nobody.
  PipedChild child(kProgram, {}, {{"GLOVE_UINPUT", locked.string()}}, uinput_test::kAsUser);
  child.write(kFirst);
  child.closeInput();
  const int status = child.finish(20s);
  const Ended ended{status, child.out, child.err};
  EXPECT_EQ(exitCode(ended.status), 1);
  EXPECT_EQ(
      ended.err,
      "glove-uinput: cannot open " + locked.string() +
          ": Permission denied: the udev rule 60-powerglove-uinput.rules gives group input "
          "access to it (install it in /etc/udev/rules.d, then: sudo usermod -aG input $USER, "
          "and log in again; see FIXTIPS.DOC); the kernel's uinput module must be loaded "
          "(sudo modprobe uinput)\n");
}

TEST(Program, BadKeymapOrOptionIsStatus2BeforeAnyDevice) {
  const ScratchDir dir;
  const fs::path keymap =
      dir.file("glove.keymap", "# mine\n0x0A = BTN_TRIGGER\n0x0B = BTN_TRIGER\n");
  const fs::path gestures =
      dir.file("gestures.keymap", "flick-left = KEY_LEFT\nfist flick-sideways = KEY_A\n");
  // Nothing is at this path. Had the program tried the device first, the run would end with status
  // 1 and "cannot open"; status 2 shows that options and keymap are checked before it.
  const fs::path missing = dir.path() / "uinput";
  struct Row {
    std::vector<std::string> arguments;
    std::string err;  // what standard error starts with
  };
  const Row rows[] = {
      {{"--keymap", gestures.string()},
       "glove-uinput: keymap '" + gestures.string() +
           "' line 2: 'flick-sideways' is no movement: give flick-left, flick-right, flick-up, "
           "flick-down, push or pull after the pose\n"},
      {{"--keymap", keymap.string()},
       "glove-uinput: keymap '" + keymap.string() +
           "' line 3: unknown key name 'BTN_TRIGER': give a KEY_ or BTN_ name of "
           "linux/input-event-codes.h, "
           "such as KEY_SPACE or BTN_TRIGGER\n"},
      {{"--keymap", (dir.path() / "none").string()},
       "glove-uinput: cannot read keymap '" + (dir.path() / "none").string() +
           "': No such file or directory (give the path of a keymap file)\n"},
      {{"--keymap", "/dev/zero"},
       "glove-uinput: cannot read keymap '/dev/zero': it is not a regular file"},
      {{"--keymap"}, "glove-uinput: --keymap needs a value\nusage: glove-uinput"},
      {{"--gain", "2"}, "glove-uinput: --gain is for --mouse\n"},
      {{"--no-glide"}, "glove-uinput: --no-glide is for --mouse\n"},
      {{"--mouse", "--y-up-positive"},
       "glove-uinput: --y-up-positive is for the joystick, not --mouse\n"},
      {{"--layout", "3"}, "glove-uinput: --layout takes 1 to 2, not '3'\n"},
      {{"--hold", "1001"}, "glove-uinput: --hold takes 0 to 1000, not '1001'\n"},
      {{"--evemu"}, "glove-uinput: --evemu needs a value\n"},
      {{"--mouse", "--gain", "0"}, "glove-uinput: --gain takes 1 to 64, not '0'\n"},
      {{"--mouse", "--dead-zone", "65"}, "glove-uinput: --dead-zone takes 0 to 64, not '65'\n"},
      {{"--mouse", "--gain=x"}, "glove-uinput: --gain takes 1 to 64, not 'x'\n"},
      {{"--mouse=yes"}, "glove-uinput: --mouse takes no value\n"},
      {{"a.txt", "b.txt"}, "glove-uinput: takes at most one FILE\n"},
  };
  for (const Row& row : rows) {
    // Every row needs at least one argument, since front() on an empty vector is undefined.
    SCOPED_TRACE(row.arguments.front());
    const Ended ended = runWith(row.arguments, kFirst, {{"GLOVE_UINPUT", missing.string()}});
    EXPECT_EQ(exitCode(ended.status), 2);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err.rfind(row.err, 0), 0u) << ended.err;
  }
}

// A standard stream the caller closed is not left for the first descriptor
// the run makes (its signal descriptor once took 0 and waited on itself):
// standard input as the input, or standard output for the dry run, is refused
// at once with status 2; FILE as the input does without standard input.
TEST(Program, ClosedStandardStreamsAreSaidOrStoodIn) {
  const ScratchDir dir;
  const fs::path saved = dir.file("run.txt", kFirst);
  struct Row {
    const char* name;
    int closed;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  };
  const Row rows[] = {
      {"standard input closed", STDIN_FILENO, {"--dry-run"}, 2, "",
       "glove-uinput: standard input is closed: give FILE, or the program's output on "
       "standard input\n"},
      {"standard output closed, for the dry run", STDOUT_FILENO, {"--dry-run", saved.string()}, 2,
       "", "glove-uinput: standard output is closed: the dry run prints there\n"},
      {"standard input closed, FILE given", STDIN_FILENO, {"--dry-run", saved.string()}, 0,
       kJoystickDescription + "EV_ABS ABS_X -10\nEV_ABS ABS_Y -20\nEV_ABS ABS_RZ 5\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    support::Child child;
    child.program = kProgram;
    child.arguments = row.arguments;
    // A program that waits on itself would never end; the time-out turns that into a failed
    // assertion.
    child.timeout = 10s;
    const int closed = row.closed;
    // POSIX gives out the lowest free number, so once this one is closed the program's next
    // descriptor would take its place. The close is meant for the child's copy, not for the stream
    // of the test itself.
    child.beforeExec = [closed] { ::close(closed); };
    const support::Finished ended = support::runToEnd(child);
    // Stops this test at once, because a run cut off by the time-out has no exit status worth
    // comparing.
    ASSERT_TRUE(ended.ended) << "it did not end";
    EXPECT_EQ(ended.exitStatus(), row.status) << ended.err;
    EXPECT_EQ(ended.out.substr(0, row.out.size()), row.out);
    EXPECT_EQ(ended.err, row.err);
  }
}

TEST(Program, AnEndingSignalEndsTheRunByThatSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    PipedChild child(kProgram, {"--dry-run"});
    child.write(kFirst);
    // The report shows that the program is past its start and at work, so the signal meets it in
    // mid-run. It also has to come through the pipe while the input is still open, not only at the
    // end.
    ASSERT_TRUE(child.waitForOutput("SYN_REPORT", 20s)) << child.out;
    child.signal(signal);
    const int status = child.finish(20s);
    // The run must really die of the signal. An exit with 128 plus its number, such as 143 for
    // SIGTERM, looks alike in a shell but fails here, as does the -1 of a child killed after the
    // time-out.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
  }
}

TEST(Program, AReaderThatGoesAwayEndsTheRun) {
  // The dry run's output closed: its next event write raises SIGPIPE.
  PipedChild child(kProgram, {"--dry-run"});
  child.write(kFirst);
  ASSERT_TRUE(child.waitForOutput("SYN_REPORT", 20s));
  // Closed only after the first report has arrived, so the write that fails is one made in
  // mid-run.
  child.closeOutput();
  // Its X and keys differ from the first sample's, so there are events to write. The input stays
  // open, which leaves the lost reader as the only reason to end.
  child.write(kSecond);
  const int status = child.finish(20s);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
}

}  // namespace
