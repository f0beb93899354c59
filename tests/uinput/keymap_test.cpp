// The keymap file: what it maps, and for each kind of fault the file, the line
// and what is wrong.
#include "tools/uinput/keymap.h"

#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace {

using uinput::Keymap;

// The build must define GLOVE_TEST_DATA_DIR. The tests add a slash and a file name to it, and the
// last test passes it bare, as a path that is a directory.
const std::string kData = GLOVE_TEST_DATA_DIR;

TEST(Keymap, ReadsEachMappingOfAFile) {
  std::string error;
  const auto keymap = Keymap::load(kData + "/example.keymap", error);
  ASSERT_TRUE(keymap) << error;
  // 0x0C and 0x0D both give KEY_SPACE, since several scan codes may share one key. The last three
  // rows have no mapping and must give kNone, 0x00 among them.
  const std::pair<unsigned, int> rows[] = {
      {0x0A, BTN_TRIGGER},   {0x0B, BTN_THUMB},     {0x0C, KEY_SPACE},
      {0x08, BTN_SOUTH},     {0xFF, KEY_ESC},       {0x0D, KEY_SPACE},
      {0x00, Keymap::kNone}, {0x09, Keymap::kNone}, {0xA0, Keymap::kNone},
  };
  // scan is held as unsigned, not as a byte, so that a failure prints a number and not a
  // character.
  for (const auto& [scan, key] : rows)
    EXPECT_EQ(keymap->keyFor(static_cast<unsigned char>(scan)), key) << scan;
  // The keys come in ascending order of their codes, each once: KEY_SPACE is listed a single time
  // though two scan codes map to it.
  EXPECT_EQ(keymap->keys(),
            (std::vector<unsigned>{KEY_ESC, KEY_SPACE, BTN_TRIGGER, BTN_THUMB, BTN_SOUTH}));
}

// A carriage return kept as part of the name would make it an unknown key, and the load would
// already fail at the ASSERT.
TEST(Keymap, ReadsDosLineEnds) {
  std::string error;
  const auto keymap = Keymap::load(kData + "/dos.keymap", error);
  ASSERT_TRUE(keymap) << error;
  EXPECT_EQ(keymap->keyFor(0x01), KEY_A);
  EXPECT_EQ(keymap->keyFor(0x02), KEY_B);
}

// Comments and blank lines alone are no fault: read gives a keymap that is empty, which callers
// can tell from the failure of a bad file.
TEST(Keymap, AnEmptyFileMapsNothing) {
  std::istringstream in("# nothing yet\n\n");
  std::string error;
  const auto keymap = Keymap::read(in, "k", error);
  ASSERT_TRUE(keymap) << error;
  EXPECT_TRUE(keymap->empty());
}

// Each text holds one fault, and the whole message is compared, so any change of wording in the
// keymap reader must be made here too. The name given to read appears only in the message; no such
// file is opened.
TEST(Keymap, AFaultNamesTheFileTheLineAndWhatIsWrong) {
  struct Row {
    std::string text;
    std::string error;
  };
  const Row rows[] = {
      {"0x0A BTN_TRIGGER\n",
       "my.keymap line 1: '0x0A BTN_TRIGGER' is no mapping: write SCANCODE = NAME, such as 0x0A = "
       "BTN_TRIGGER"},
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
  for (const Row& row : rows) {
    std::istringstream in(row.text);
    std::string error;
    EXPECT_FALSE(Keymap::read(in, "my.keymap", error)) << row.text;
    EXPECT_EQ(error, row.error) << row.text;
  }
}

TEST(Keymap, AFileThatCannotBeReadIsNamed) {
  std::string error;
  EXPECT_FALSE(Keymap::load(kData + "/missing.keymap", error));
  EXPECT_EQ(error, "cannot open keymap '" + kData + "/missing.keymap': No such file or directory");
  // On Linux a directory can be opened for reading and fails only when read, so it needs a message
  // of its own.
  EXPECT_FALSE(Keymap::load(kData, error));
  EXPECT_EQ(error, "cannot read keymap '" + kData + "': it is a directory (give the keymap file)");
}

}  // namespace
