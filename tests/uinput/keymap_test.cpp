// The keymap file: what it maps, and for each kind of fault the file, the line
// and what is wrong.
#include "tools/uinput/keymap.h"

#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using uinput::Keymap;

// The build supplies the macro as a string literal. Holding it as a std::string lets the tests
// append file names with +, and the last test also passes it bare as an example of a directory.
const std::string kData = GLOVE_TEST_DATA_DIR;

// A keymap's text and the message that refuses it.
struct Fault {
  // The whole content of a keymap, so a row may hold several lines to check which line number is
  // reported.
  std::string text;
  // Compared in full, prefix included, so it must begin with the file name that the caller gives
  // expectFaults.
  std::string error;
};

// Each text is refused with its message, the file called name.
void expectFaults(std::span<const Fault> rows, std::string_view name) {
  for (const Fault& row : rows) {
    // The stream and the error string are made anew for every row, so a message left by one row
    // cannot satisfy the next. EXPECT rather than ASSERT lets the remaining rows run after a
    // mismatch, and the printed text tells which row failed.
    std::istringstream in(row.text);
    std::string error;
    EXPECT_FALSE(Keymap::read(in, name, error)) << row.text;
    EXPECT_EQ(error, row.error) << row.text;
  }
}

TEST(Keymap, ReadsEachMappingOfAFile) {
  std::string error;
  const auto keymap = Keymap::load(kData + "/example.keymap", error);
  ASSERT_TRUE(keymap) << error;
  // The table must stay in step with example.keymap. Two codes, 0x0C and 0x0D, share KEY_SPACE,
  // and the last three rows are codes that give kNone. The code is held as unsigned so that a
  // failure prints it as a number; an unsigned char would print as a character.
  const std::pair<unsigned, int> rows[] = {
      {0x0A, BTN_TRIGGER},   {0x0B, BTN_THUMB},     {0x0C, KEY_SPACE},
      {0x08, BTN_SOUTH},     {0xFF, KEY_ESC},       {0x0D, KEY_SPACE},
      {0x00, Keymap::kNone}, {0x09, Keymap::kNone}, {0xA0, Keymap::kNone},
  };
  for (const auto& [scan, key] : rows)
    EXPECT_EQ(keymap->keyFor(static_cast<unsigned char>(scan)), key) << scan;
  // The keys come in ascending order of their code, not in file order, and without repeats:
  // KEY_SPACE stands here once although two scan codes map to it.
  EXPECT_EQ(keymap->keys(),
            (std::vector<unsigned>{KEY_ESC, KEY_SPACE, BTN_TRIGGER, BTN_THUMB, BTN_SOUTH}));
}

TEST(Keymap, ReadsDosLineEnds) {
  std::string error;
  // A carriage return left at the end of a line would become part of the name, and KEY_A would
  // then be unknown.
  const auto keymap = Keymap::load(kData + "/dos.keymap", error);
  ASSERT_TRUE(keymap) << error;
  EXPECT_EQ(keymap->keyFor(0x01), KEY_A);
  EXPECT_EQ(keymap->keyFor(0x02), KEY_B);
}

TEST(Keymap, AnEmptyFileMapsNothing) {
  // A comment and a blank line are skipped, and having no mapping at all is no fault: read
  // succeeds and gives a keymap whose empty() is true.
  std::istringstream in("# nothing yet\n\n");
  std::string error;
  const auto keymap = Keymap::read(in, "k", error);
  ASSERT_TRUE(keymap) << error;
  EXPECT_TRUE(keymap->empty());
}

TEST(Keymap, AFaultNamesTheFileTheLineAndWhatIsWrong) {
  const Fault rows[] = {
      {"0x0A BTN_TRIGGER\n",
       "my.keymap line 1: '0x0A BTN_TRIGGER' is no mapping: write SCANCODE = NAME, POSE = NAME "
       "or GESTURE = NAME, such as 0x0A = BTN_TRIGGER, fist = KEY_SPACE or flick-left = "
       "KEY_LEFT"},
      {"= KEY_A\n",
       "my.keymap line 1: no scan code, pose or gesture before '=': write SCANCODE = NAME, POSE "
       "= NAME or GESTURE = NAME"},
      {"# fine\n0x01 = KEY_A\n10 = KEY_B\n",
       "my.keymap line 3: '10' is not a scan code: give the keys byte in hex, 0x00 to 0xFF"},
      {"0x = KEY_B\n",
       "my.keymap line 1: '0x' is not a scan code: give the keys byte in hex, 0x00 to 0xFF"},
      {"0xG1 = KEY_B\n",
       "my.keymap line 1: '0xG1' is not a scan code: give the keys byte in hex, 0x00 to 0xFF"},
      {"0x100 = KEY_B\n", "my.keymap line 1: scan code '0x100' is not a byte: give 0x00 to 0xFF"},
      {"0x0A = KEY_FOO\n",
       "my.keymap line 1: unknown key name 'KEY_FOO': give a KEY_ or BTN_ name of "
       "linux/input-event-codes.h, such as KEY_SPACE or BTN_TRIGGER"},
      {"0x0A = key_a\n",
       "my.keymap line 1: unknown key name 'key_a': give a KEY_ or BTN_ name of "
       "linux/input-event-codes.h, such as KEY_SPACE or BTN_TRIGGER"},
      // Names of the header that are no key a device may send.
      {"0x0A = KEY_RESERVED\n",
       "my.keymap line 1: unknown key name 'KEY_RESERVED': give a KEY_ or BTN_ name of "
       "linux/input-event-codes.h, such as KEY_SPACE or BTN_TRIGGER"},
      {"0x0A = KEY_MAX\n",
       "my.keymap line 1: unknown key name 'KEY_MAX': give a KEY_ or BTN_ name of "
       "linux/input-event-codes.h, such as KEY_SPACE or BTN_TRIGGER"},
      {"0x0A = ABS_X\n",
       "my.keymap line 1: unknown key name 'ABS_X': give a KEY_ or BTN_ name of "
       "linux/input-event-codes.h, such as KEY_SPACE or BTN_TRIGGER"},
      {"0x0A =   # the name is still to come\n",
       "my.keymap line 1: no key name: give a KEY_ or BTN_ name of "
       "linux/input-event-codes.h, such as KEY_SPACE or BTN_TRIGGER"},
      {"0x0A = KEY_A\n\n0x0a = KEY_B\n",
       "my.keymap line 3: scan code 0x0A is mapped twice (first on line 1): keep one"},
      {"0x0A = KEY_\x1b[2J\n",
       "my.keymap line 1: unknown key name 'KEY_\\x1B[2J': give a KEY_ or BTN_ name of "
       "linux/input-event-codes.h, such as KEY_SPACE or BTN_TRIGGER"},
  };
  expectFaults(rows, "my.keymap");
}

TEST(Keymap, ReadsPoseLines) {
  // The lines cover a built-in name, a scan code among the poses, bends with extra blanks around
  // them, and an equals sign without blanks.
  std::istringstream in(
      "fist = BTN_TRIGGER\n"
      "0x0A = BTN_TRIGGER   # a code and a pose on one key\n"
      "  pose  any 0 2-3 3 = KEY_ENTER\n"
      "open=KEY_O\n");
  std::string error;
  const auto keymap = Keymap::read(in, "k", error);
  ASSERT_TRUE(keymap) << error;
  // The first list holds the lowest bend allowed for thumb, index, middle and ring finger, the
  // second the highest. So "any 0 2-3 3" becomes 0 to 3, 0 to 0, 2 to 3 and 3 to 3.
  const uinput::Pose custom{{0, 0, 2, 3}, {3, 0, 3, 3}};
  // Four lines give three poses, because the 0x0A line is reached through keyFor instead. ASSERT
  // stops the test before the indexing below could run past the end.
  ASSERT_EQ(keymap->poses().size(), 3u);
  // Poses keep the order of the file's lines. The indices rely on the order of kBuiltInPoses,
  // where fist is 1 and open is 0.
  EXPECT_EQ(keymap->poses()[0].pose, uinput::kBuiltInPoses[1].pose);
  EXPECT_EQ(keymap->poses()[0].key, static_cast<unsigned>(BTN_TRIGGER));
  EXPECT_EQ(keymap->poses()[1].pose, custom);
  EXPECT_EQ(keymap->poses()[1].key, static_cast<unsigned>(KEY_ENTER));
  EXPECT_EQ(keymap->poses()[2].pose, uinput::kBuiltInPoses[0].pose);
  EXPECT_EQ(keymap->keyFor(0x0A), BTN_TRIGGER);
  // Keys of scan codes and poses are merged: BTN_TRIGGER is used by one of each and is listed
  // once.
  EXPECT_EQ(keymap->keys(), (std::vector<unsigned>{KEY_O, KEY_ENTER, BTN_TRIGGER}));
}

// The built-in poses are told apart by their bends alone: no hand fits two,
// so which one a hand holds never depends on the order of a keymap's lines.
TEST(Keymap, NoHandFitsTwoBuiltInPoses) {
  // Four fingers with four possible bends make 256 hands, so the loop tries them all.
  for (int hand = 0; hand < 256; ++hand) {
    // Two bits of the counter stand for one finger, the thumb in the highest pair, and each is
    // subtracted from 3. Hand 0 is therefore {3, 3, 3, 3}, and hand 27, in bits 00 01 10 11, is
    // {3, 2, 1, 0}.
    const std::array<int, 4> bends = {3 - (hand >> 6 & 3), 3 - (hand >> 4 & 3),
                                      3 - (hand >> 2 & 3), 3 - (hand & 3)};
    std::string fitting;
    for (const uinput::BuiltInPose& pose : uinput::kBuiltInPoses)
      if (pose.pose.fits(bends)) fitting += std::string(fitting.empty() ? "" : " ") + pose.name;
    // Names are joined by a space, so a space in the result means that at least two poses fit. No
    // fit, or one, passes. This holds as long as no built-in name contains a space itself.
    EXPECT_EQ(fitting.find(' '), std::string::npos) << "fingers " << hand << ": " << fitting;
  }
}

TEST(Keymap, EachFaultOfAPoseLineIsNamed) {
  // These tails are shared by the rows below. They list the pose and movement names, so a change
  // to the built-in names has to be followed here.
  const std::string give =
      "give the keys byte in hex (0x00 to 0xFF), a pose (open, fist, point, pinch, index, "
      "thumb) or pose and four bends, or a movement (flick-left, flick-right, flick-up, "
      "flick-down, push, pull) alone or after a pose";
  const std::string four =
      " is no pose: give pose and four bends, thumb, index, middle and ring finger, such as "
      "pose any 0 2-3 2-3";
  const std::string bend = " is no bend: give 0 (straight) to 3 (bent), a range such as 2-3, or any";
  // A wrong count of bends quotes the whole pose, while with four bends just the bad one is
  // quoted, as '4' in "pose 3 4 0 0". A reversed range such as 3-2 has valid ends and gets its own
  // message. Names are case-sensitive, so Fist is unknown. A repeated pose is refused even if both
  // lines give the same key, as the two pinch lines do.
  const Fault rows[] = {
      {"grab = KEY_A\n", "k line 1: 'grab' is neither a scan code, a pose nor a gesture: " + give},
      {"Fist = KEY_A\n", "k line 1: 'Fist' is neither a scan code, a pose nor a gesture: " + give},
      {"fist 3 = KEY_A\n",
       "k line 1: 'fist 3' is neither a scan code, a pose nor a gesture: " + give},
      {"pose 3 3 = KEY_A\n", "k line 1: 'pose 3 3'" + four},
      {"pose 3 3 3 3 3 = KEY_A\n", "k line 1: 'pose 3 3 3 3 3'" + four},
      {"pose\t= KEY_A\n", "k line 1: 'pose'" + four},
      {"pose 3 4 0 0 = KEY_A\n", "k line 1: '4'" + bend},
      {"pose 3 x 0 0 = KEY_A\n", "k line 1: 'x'" + bend},
      {"pose 3 -1 0 0 = KEY_A\n", "k line 1: '-1'" + bend},
      {"pose 3 1-4 0 0 = KEY_A\n", "k line 1: '1-4'" + bend},
      {"pose 3 3-2 0 0 = KEY_A\n",
       "k line 1: '3-2' is no range of bends: give the lower bend first, such as 2-3"},
      {"fist = KEY_NOPE\n",
       "k line 1: unknown key name 'KEY_NOPE': give a KEY_ or BTN_ name of "
       "linux/input-event-codes.h, such as KEY_SPACE or BTN_TRIGGER"},
      {"fist =\n",
       "k line 1: no key name: give a KEY_ or BTN_ name of linux/input-event-codes.h, such as "
       "KEY_SPACE or BTN_TRIGGER"},
      // The same bends by another name are the same pose.
      {"fist = KEY_A\n# two\npose any 2-3 2-3 2-3 = KEY_B\n",
       "k line 3: pose 'pose any 2-3 2-3 2-3' is mapped twice (first on line 1): keep one"},
      {"pinch = KEY_A\npinch = KEY_A\n",
       "k line 2: pose 'pinch' is mapped twice (first on line 1): keep one"},
  };
  expectFaults(rows, "k");
}

TEST(Keymap, ReadsGestureLines) {
  std::istringstream in(
      "flick-left = KEY_LEFT       # the open hand\n"
      "point  push = KEY_ENTER\n"
      "pose any 0 2-3 any flick-up = KEY_UP\n"
      "point = KEY_P               # the pose alone is a pose line of its own\n"
      "fist flick-left = KEY_LEFT  # and a gesture may share a key\n");
  std::string error;
  const auto keymap = Keymap::read(in, "k", error);
  ASSERT_TRUE(keymap) << error;
  // A keymap stores a gesture's movement as an index into kMovements. The row holds the name
  // instead, so the test does not depend on that table's order.
  struct Row {
    uinput::Pose pose;
    std::string movement;
    int key;
  };
  // A movement alone takes the open hand, which is why the first row expects pose 0. In the third,
  // "any 0 2-3 any" gives the lowest bends {0, 0, 2, 0} and the highest {3, 0, 3, 3}.
  const Row rows[] = {
      {uinput::kBuiltInPoses[0].pose, "flick-left", KEY_LEFT},
      {uinput::kBuiltInPoses[2].pose, "push", KEY_ENTER},
      {{{0, 0, 2, 0}, {3, 0, 3, 3}}, "flick-up", KEY_UP},
      {uinput::kBuiltInPoses[1].pose, "flick-left", KEY_LEFT},
  };
  // The sizes must agree before the loop indexes gestures() by the row number.
  ASSERT_EQ(keymap->gestures().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const uinput::GestureKey& gesture = keymap->gestures()[i];
    EXPECT_EQ(gesture.pose, rows[i].pose) << i;
    EXPECT_EQ(uinput::kMovements[gesture.movement].name, rows[i].movement) << i;
    EXPECT_EQ(gesture.key, static_cast<unsigned>(rows[i].key)) << i;
  }
  // "point = KEY_P" lands among the poses although "point push" uses the same bends: a pose and a
  // gesture made with it do not count as duplicates.
  ASSERT_EQ(keymap->poses().size(), 1u);
  // Keys of poses and gestures are merged in ascending order, with KEY_LEFT once for its two
  // gestures.
  EXPECT_EQ(keymap->keys(), (std::vector<unsigned>{KEY_P, KEY_ENTER, KEY_UP, KEY_LEFT}));
}

TEST(Keymap, EachFaultOfAGestureLineIsNamed) {
  const std::string movements =
      "give flick-left, flick-right, flick-up, flick-down, push or pull after the pose";
  // A known movement is split from the end before the pose is judged, so "pose 3 3 push" is
  // reported as 'pose 3 3', without the movement. In the duplicate rows the message quotes the
  // later line's spelling, and 0-0 is a valid range equal to 0.
  const Fault rows[] = {
      {"fist left = KEY_A\n", "k line 1: 'left' is no movement: " + movements},
      {"open flick-lft = KEY_A\n", "k line 1: 'flick-lft' is no movement: " + movements},
      {"pose 3 3 3 3 shove = KEY_A\n", "k line 1: 'shove' is no movement: " + movements},
      {"Flick-Left = KEY_A\n",
       "k line 1: 'Flick-Left' is neither a scan code, a pose nor a gesture: give the keys byte "
       "in hex (0x00 to 0xFF), a pose (open, fist, point, pinch, index, thumb) or pose and four "
       "bends, or a movement (flick-left, flick-right, flick-up, flick-down, push, pull) alone "
       "or after a pose"},
      {"pose 3 3 push = KEY_A\n",
       "k line 1: 'pose 3 3' is no pose: give pose and four bends, thumb, index, middle and ring "
       "finger, such as pose any 0 2-3 2-3"},
      {"pose 3 9 0 0 pull = KEY_A\n",
       "k line 1: '9' is no bend: give 0 (straight) to 3 (bent), a range such as 2-3, or any"},
      {"push = KEY_NOPE\n",
       "k line 1: unknown key name 'KEY_NOPE': give a KEY_ or BTN_ name of "
       "linux/input-event-codes.h, such as KEY_SPACE or BTN_TRIGGER"},
      {"point pull\n",
       "k line 1: 'point pull' is no mapping: write SCANCODE = NAME, POSE = NAME or GESTURE = "
       "NAME, such as 0x0A = BTN_TRIGGER, fist = KEY_SPACE or flick-left = KEY_LEFT"},
      // The open hand's bends, by name or alone, are one gesture; the same
      // movement of another pose is another.
      {"flick-up = KEY_A\nfist flick-up = KEY_B\nopen flick-up = KEY_C\n",
       "k line 3: gesture 'open flick-up' is mapped twice (first on line 1): keep one"},
      {"pose 0 0 0 0 push = KEY_A\npose 0-0 0 0 0 push = KEY_B\n",
       "k line 2: gesture 'pose 0-0 0 0 0 push' is mapped twice (first on line 1): keep one"},
  };
  expectFaults(rows, "k");
}

// A keymap is text: a NUL byte would cut the name libevdev is asked for, so
// "BTN_TRIGGER\0junk" must not pass as BTN_TRIGGER.
TEST(Keymap, ANulByteIsRefused) {
  // The explicit length is needed, since a string built from the literal alone would end at its
  // first NUL. In the second text the NUL stands behind a #, which shows that even a comment may
  // not hold one.
  for (const std::string& text : {std::string("0x0A = BTN_TRIGGER\0junk\n", 25),
                                 std::string("# fine\n0x0A = BTN_TRIGGER # \0\n", 30)}) {
    std::istringstream in(text);
    std::string error;
    EXPECT_FALSE(Keymap::read(in, "my.keymap", error)) << text;
    EXPECT_EQ(error.substr(0, error.find(':')), "my.keymap line " +
                                                    std::string(text[0] == '#' ? "2" : "1"))
        << error;
    EXPECT_NE(error.find("NUL byte"), std::string::npos) << error;
  }
}

// Only a regular file of a keymap's size is read: a device, a pipe nobody
// writes or a directory is refused at once, as is a file far larger than any
// keymap, each with the file's name and what to do.
TEST(Keymap, OnlyARegularFileOfBoundedSizeIsRead) {
  // The process number in the name keeps test processes running at the same time apart, and
  // removing the directory first clears what an earlier run with that number may have left.
  const auto scratch = std::filesystem::temp_directory_path() /
                       ("glove-keymap-" + std::to_string(::getpid()));
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directory(scratch);
  const std::string fifo = (scratch / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = (scratch / "huge.keymap").string();
  // The content is a valid mapping, so size is the sole reason for refusal. The temporary stream
  // closes at the end of this statement, so the text is on file before the resize.
  std::ofstream(huge) << "0x01 = KEY_A\n";
  // One byte over the limit is the smallest size that must be refused.
  std::filesystem::resize_file(huge, uinput::kLargestKeymap + 1);  // sparse: no disk used
  struct Row {
    std::string path;
    std::string error;
  };
  const std::string notRegular =
      "': it is not a regular file (give the path of a keymap file, not a directory, a device "
      "or a pipe)";
  // Reading /dev/zero would never reach an end, and a plain open of the pipe for reading would
  // wait for a writer, so a load that did either would hang here instead of failing. The missing
  // file carries the system's own error text.
  const Row rows[] = {
      {"/dev/zero", "cannot read keymap '/dev/zero" + notRegular},
      {fifo, "cannot read keymap '" + fifo + notRegular},
      {kData, "cannot read keymap '" + kData + notRegular},
      {huge, "cannot read keymap '" + huge +
                 "': it is larger than 1 MiB, which no keymap is (give the path of a keymap "
                 "file)"},
      {kData + "/missing.keymap", "cannot read keymap '" + kData +
                                      "/missing.keymap': No such file or directory (give the "
                                      "path of a keymap file)"},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_FALSE(Keymap::load(row.path, error)) << row.path;
    EXPECT_EQ(error, row.error) << row.path;
  }
  std::filesystem::remove_all(scratch);
}

}  // namespace
