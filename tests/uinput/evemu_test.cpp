// The evemu recording: its header as evemu-record writes one (the kernel
// tests replay it with evemu-device and evemu-play), its event lines, and the
// file it may write: a new one, or an old recording, never a link or a file
// of someone else's.
#include "tools/uinput/evemu_sink.h"

#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "recording_sink.h"
#include "tools/uinput/glove_device.h"

namespace {

namespace fs = std::filesystem;

// Each line holds eight bytes, 64 bits, so zeros(4, "B: 01") stands for the key codes 0 to 0xFF,
// none of which the device has.
std::string zeros(int lines, const char* lead) {
  std::string out;
  for (int i = 0; i < lines; ++i) out += std::string(lead) + " 00 00 00 00 00 00 00 00\n";
  return out;
}

TEST(Evemu, TheHeaderDescribesTheDeviceAsEvemuRecordDoes) {
  // The key bits fill twelve lines, four empty, one with the buttons and seven empty, since they
  // run to KEY_MAX, 0x2FF: 768 bits are 96 bytes.
  uinput::Settings settings;
  settings.mode = uinput::Mode::kMouse;
  const uinput::GloveDevice mouse(std::move(settings));
  // BTN_LEFT, BTN_RIGHT, BTN_MIDDLE are bits 0x110 to 0x112: byte 0x22 of
  // the key bits, the third of its fifth line; REL_X, REL_Y and REL_WHEEL
  // bits 0, 1 and 8.
  EXPECT_EQ(uinput::evemuHeader(mouse.description()),
            "# EVEMU 1.3\n"
            "# Input device name: \"Power Glove Mouse\"\n"
            "N: Power Glove Mouse\n"
            "I: 0015 5047 0002 0002\n"
            "P: 00 00 00 00 00 00 00 00\n"
            "B: 00 0b 00 00 00 00 00 00 00\n" +
                zeros(4, "B: 01") + "B: 01 00 00 07 00 00 00 00 00\n" + zeros(7, "B: 01") +
                "B: 02 03 01 00 00 00 00 00 00\n"
                "B: 04 10 00 00 00 00 00 00 00\n");
  const uinput::GloveDevice joystick(uinput::Settings{});
  const std::string header = uinput::evemuHeader(joystick.description());
  // The axis bits are 0xE7 and 0x03: bits 0, 1, 2, 5, 6 and 7, then 8 and 9, which are X, Y, Z,
  // RZ, throttle, rudder, wheel and gas. In an A line the 4 is the flat, after the fuzz.
  EXPECT_NE(header.find("B: 03 e7 03 00 00 00 00 00 00\n"
                        "B: 04 10 00 00 00 00 00 00 00\n"
                        "A: 00 -128 127 0 4 0\n"
                        "A: 01 -127 128 0 4 0\n"),
            std::string::npos)
      << header;
  EXPECT_NE(header.find("A: 09 0 6 0 0 0\n"), std::string::npos) << header;
}

TEST(Evemu, EachEventIsALineEvemuPlayReads) {
  using std::chrono::microseconds;
  // Type and code are in hex, the value in decimal padded to four places, of which a minus sign
  // takes one: -10 gives -010. The time is split into seconds and six digits of microseconds.
  EXPECT_EQ(uinput::evemuEvent(microseconds(70412), EV_ABS, ABS_X, -10),
            "E: 0.070412 0003 0000 -010\t# EV_ABS / ABS_X                -10\n");
  EXPECT_EQ(uinput::evemuEvent(microseconds(12000001), EV_KEY, BTN_TRIGGER, 1),
            "E: 12.000001 0001 0120 0001\t# EV_KEY / BTN_TRIGGER          1\n");
  EXPECT_EQ(uinput::evemuEvent(microseconds(0), EV_SYN, SYN_REPORT, 0),
            "E: 0.000000 0000 0000 0000\t# ------------ SYN_REPORT (0) ----------\n");
}

TEST(Evemu, TheSinkRecordsEachReportAndPassesEveryEventOn) {
  const fs::path path = fs::temp_directory_path() / ("glove-evemu-" + std::to_string(::getpid()));
  std::string error;
  const int fd = uinput::openRecording(path.string(), error);
  ASSERT_GE(fd, 0) << error;
  const uinput::GloveDevice glove(uinput::Settings{});
  uinput_test::RecordingSink next;
  {
    // The inner block ends the sink's life before the file is read back.
    uinput::EvemuSink sink(glove.description(), fd, path.string(), next);
    ASSERT_TRUE(sink.write(EV_ABS, ABS_X, 3));
    ASSERT_TRUE(sink.write(EV_SYN, SYN_REPORT, 0));
  }
  EXPECT_EQ(next.events, (std::vector<uinput_test::Event>{{EV_ABS, ABS_X, 3}, uinput_test::kSyn}));
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Searching backwards from position 0 can match only at the start, so this tests that the text
  // begins with the header.
  EXPECT_EQ(text.rfind(uinput::evemuHeader(glove.description()), 0), 0u);
  // The patterns start after the time, which the test does not control.
  EXPECT_NE(text.find(" 0003 0000 0003\t"), std::string::npos) << text;
  EXPECT_NE(text.find(" 0000 0000 0000\t"), std::string::npos) << text;
  fs::remove(path);
}

TEST(Evemu, TheRecordingIsANewFileOrAnOldRecording) {
  const fs::path dir = fs::temp_directory_path() / ("glove-evemu-dir-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directory(dir);
  // Each temporary stream closes at the end of its statement, so the content is in the file before
  // openRecording looks at it.
  std::ofstream(dir / "old.evemu") << "# EVEMU 1.3\nN: something\n";
  std::ofstream(dir / "notes.txt") << "my notes\n";
  fs::create_symlink(dir / "notes.txt", dir / "link.evemu");
  // Opening a fifo to write normally blocks until a reader comes, so this row would hang if
  // openRecording waited for one.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Row {
    fs::path path;
    std::string error;  // empty: it may be written
  };
  // The quote opened here is closed by each row's own text.
  const std::string name = "the recording '" + dir.string();
  const Row rows[] = {
      {dir / "new.evemu", ""},
      {dir / "old.evemu", ""},
      {dir / "notes.txt", "cannot write " + name +
                              "/notes.txt': it exists and is no evemu recording, so it is left as "
                              "it is (remove it first if it may go, or give another name)"},
      {dir / "link.evemu", "cannot create " + name +
                               "/link.evemu': Too many levels of symbolic links (it is a symbolic "
                               "link, which is not followed: give the file itself)"},
      {dir, "cannot create " + name + "': Is a directory (give the path of a file in a directory "
                                      "you can write)"},
      {dir / "fifo", "cannot write " + name +
                         "/fifo': it is not a regular file, and is left as it is (give the path "
                         "of a file)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string());
    std::string error;
    const int fd = uinput::openRecording(row.path.string(), error);
    // A descriptor and an error exclude each other: success must leave the error empty.
    EXPECT_EQ(fd >= 0, row.error.empty());
    EXPECT_EQ(error, row.error);
    if (fd >= 0) {
      EXPECT_EQ(fs::file_size(row.path), 0u);  // an old recording emptied
      ::close(fd);
    }
  }
  // Two rows could have damaged this file, the direct one and the one through the link, so its
  // content is checked after both.
  std::ifstream notes(dir / "notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), std::istreambuf_iterator<char>()),
            "my notes\n");
  fs::remove_all(dir);
}

}  // namespace
