// Motion files and the built-in demo motion.
#include "devices/motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <istream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/packets.h"

namespace {

using devices::Motion;
using devices::MotionParse;
using testpc::packet;

// The build has to define this macro as a string; the file names are appended with their own
// slash.
const std::string kData = GLOVE_TEST_DATA_DIR;

// The stream takes the string by its length, so a zero byte inside the text reaches parseMotion
// like any other.
MotionParse parse(const std::string& text) {
  std::istringstream in(text);
  return devices::parseMotion(in);
}

TEST(MotionFile, AGoodFileGivesItsPacketsInOrder) {
  const MotionParse r = devices::loadMotion(kData + "/good.motion");
  ASSERT_TRUE(r.ok()) << r.error;
  const Motion expected{
      packet(1, 2, 3, 4, 5, 6),
      packet(0x10, 0x1F, 0xFF, 0, 255, 0),       // hex in both cases, trailing comment
      packet(7, 8, 9, 10, 11, 12),               // tabs; leading zeros are decimal
      packet(128, 127, 0x80, 0x7F, 0x1B, 0x83),  // a comment straight after a number
      packet(200, 201, 202, 203, 204, 205),      // CR LF line end
      packet(9, 8, 7, 6, 5, 4),                  // last line without a line end
  };
  EXPECT_EQ(r.packets, expected);
  // A line has no column for the two trailing bytes, so they must come out as 0.
  for (const auto& p : r.packets) {
    EXPECT_EQ(p.trailing0, 0);
    EXPECT_EQ(p.trailing1, 0);
  }
}

// Line v holds the value v six times, so the packet at index v must be made of v alone, and a
// wrong digit or letter case shows which value broke.
TEST(MotionFile, EveryByteValueInBothNotations) {
  std::string decimal;
  std::string hex;
  for (int v = 0; v < 256; ++v) {
    char line[80];  // room for six ints of any value
    std::snprintf(line, sizeof line, "%d %d %d %d %d %d\n", v, v, v, v, v, v);
    decimal += line;
    // The six columns vary prefix, letter case and leading zeros: 10 is written 0xa 0xA 0x0a 0X0A
    // 0x00a 0xa.
    std::snprintf(line, sizeof line, "0x%x 0x%X 0x%02x 0X%02X 0x%03x 0x%x\n", v, v, v, v, v, v);
    hex += line;
  }
  for (const std::string* text : {&decimal, &hex}) {
    const MotionParse r = parse(*text);
    ASSERT_TRUE(r.ok()) << r.error;
    // An ASSERT, since the loop below indexes up to 255.
    ASSERT_EQ(r.packets.size(), 256u);
    for (int v = 0; v < 256; ++v) {
      const auto b = static_cast<std::uint8_t>(v);
      EXPECT_EQ(r.packets[static_cast<std::size_t>(v)], packet(b, b, b, b, b, b)) << "value " << v;
    }
  }
}

TEST(MotionFile, ErrorsNameTheLineAndWhatIsWrong) {
  struct Row {
    std::string text;
    std::string error;
  };
  // Before any packet is read, a wrong count offers both the six- and the seven-number form; after
  // a six-number line it offers six alone. Blank and comment lines count in the line number. The
  // row with a zero byte gives its length, 12, because a plain literal would end at that byte.
  const Row rows[] = {
      {"1 2 3 4 5\n",
       "line 1: expected 6 numbers (x y z rotation fingers keys) or 7 (time x y z rotation "
       "fingers keys), found 5"},
      {"1 2 3 4 5 6\n\n# c\n1 2 3 4 5 6 7\n",
       "line 4: expected 6 numbers (x y z rotation fingers keys), found 7"},
      {"1 2 3 4 5 6 a comment without its hash\n", "line 1: expected 6 numbers"},
      {"1 2 3 4 5 6\n1 2 3", "line 2: expected 6 numbers (x y z rotation fingers keys), found 3"},
      {"1 2 3 4 5 256\n", "line 1: keys: 256 is out of range (0 to 255)"},
      {"\n\n0x100 0 0 0 0 0\n", "line 3: x: 0x100 is out of range (0 to 255)"},
      {"1 1000 3 4 5 6\n", "line 1: y: 1000 is out of range (0 to 255)"},
      {"1 2 -3 4 5 6\n", "line 1: z: \"-3\" is not a number"},
      {"1 2 3 +4 5 6\n", "line 1: rotation: \"+4\" is not a number"},
      {"1 2 3 4 0x 6\n", "line 1: fingers: \"0x\" is not a number"},
      {"1 2 3 4 5 0xG1\n", "line 1: keys: \"0xG1\" is not a number"},
      {"1 2 3 4 5 6.0\n", "line 1: keys: \"6.0\" is not a number"},
      {"1 2 3 4 5 0b1\n", "line 1: keys: \"0b1\" is not a number"},
      {"1,2,3,4,5,6\n", "line 1: x: \"1,2,3,4,5,6\" is not a number"},
      {"1 2 3 4 5 6\n7 8 9 10 11 twelve\n", "line 2: keys: \"twelve\" is not a number"},
      {std::string("1 2 \0 4 5 6\n", 12),
       "line 1: byte \\x00 is a control character; a motion file is text, one packet a line"},
      {"", "no packets: every line is blank or a comment"},
      {"# nothing\n\n \t \r\n", "no packets: every line is blank or a comment"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "motion: \"" << row.text << "\"");
    const MotionParse r = parse(row.text);
    EXPECT_FALSE(r.ok());
    // Good lines ahead of the bad one are dropped too: "1 2 3 4 5 6" followed by "1 2 3" gives no
    // packet at all.
    EXPECT_TRUE(r.packets.empty());
    // The expected text is compared as a prefix, so a row may stop before the end of a long
    // message.
    EXPECT_EQ(r.error.substr(0, row.error.size()), row.error) << "got: " << r.error;
  }
}

// Seven numbers on the first packet line make the file timed, with the time in front; from then on
// the times run parallel to the packets.
TEST(MotionFile, ATimedFileGivesItsPacketsWithTheirTimes) {
  const MotionParse r = parse(
      "# a recording\n"
      "0 1 2 3 4 5 6\n"
      "\n"
      "20 0x10 0x1F 0xFF 0 255 0  # hex after the time\n"
      "20 7 8 9 10 11 12\n"  // two packets at one time
      "12345.5\t128 127 0x80 0x7F 0x1B 0x83\r\n"
      "1000000000.0000019 9 8 7 6 5 4");  // the latest time; digits below 1 ns dropped
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.timed());
  const Motion expected{packet(1, 2, 3, 4, 5, 6), packet(0x10, 0x1F, 0xFF, 0, 255, 0),
                        packet(7, 8, 9, 10, 11, 12), packet(128, 127, 0x80, 0x7F, 0x1B, 0x83),
                        packet(9, 8, 7, 6, 5, 4)};
  EXPECT_EQ(r.packets, expected);
  // Times are written in milliseconds and kept in whole nanoseconds: 12345.5 becomes
  // 12,345,500,000, and 1000000000.0000019 is 10^15 ns plus 1.9, cut to 1 and not rounded to 2.
  const devices::MotionTimes times{0, 20'000'000, 20'000'000, 12'345'500'000,
                                   1'000'000'000'000'001};
  EXPECT_EQ(r.timesNs, times);
  EXPECT_FALSE(parse("1 2 3 4 5 6\n").timed());
}

TEST(MotionFile, TimedFileErrorsNameTheLineAndWhatIsWrong) {
  struct Row {
    std::string text;
    std::string error;
  };
  // The first packet line fixes the kind of the file, and a later line of the other kind is told
  // which line did so. A bad token is reported ahead of a wrong count: "5 1,2,3,4,5,6" is two
  // tokens, yet the message is about x. A time is decimal with digits on both sides of its point,
  // and may equal the one before it but not fall below it.
  const Row rows[] = {
      {"0 1 2 3 4 5 6\n# c\n1 2 3 4 5 6\n",
       "line 3: expected 7 numbers (time x y z rotation fingers keys), found 6: the first "
       "packet (line 1) is timed, and a file is either all timed or all untimed"},
      {"\n1 2 3 4 5 6\n0 1 2 3 4 5 6\n",
       "line 3: expected 6 numbers (x y z rotation fingers keys), found 7: the first packet "
       "(line 2) is untimed, and a file is either all timed or all untimed"},
      {"0 1 2 3 4 5 6\n10 1 2 3 4 5\n",
       "line 2: expected 7 numbers (time x y z rotation fingers keys), found 6: the first"},
      {"0 1 2 3 4 5 6\n10 1 2 3\n",
       "line 2: expected 7 numbers (time x y z rotation fingers keys), found 4"},
      {"0 1 2 3 4 5 6\n10 1 2 3 4 5 6 7\n",
       "line 2: expected 7 numbers (time x y z rotation fingers keys), found 8"},
      {"100 1 2 3 4 5 6\n99.5 1 2 3 4 5 6\n",
       "line 2: time: 99.5 ms is before the previous packet's 100 ms (times must not decrease)"},
      {"-1 1 2 3 4 5 6\n", "line 1: time: \"-1\" is not a time"},
      {"0x10 1 2 3 4 5 6\n", "line 1: time: \"0x10\" is not a time"},
      {"1.5.2 1 2 3 4 5 6\n", "line 1: time: \"1.5.2\" is not a time"},
      {"1. 1 2 3 4 5 6\n", "line 1: time: \"1.\" is not a time"},
      {".5 1 2 3 4 5 6\n", "line 1: time: \".5\" is not a time"},
      {"1000000001 1 2 3 4 5 6\n",
       "line 1: time: 1000000001 is out of range (0 to 1000000000 ms)"},
      {"0 1 2 3 4 5 256\n", "line 1: keys: 256 is out of range (0 to 255)"},
      {"0 1 2 3 4 5 6\n5 1 2 3 4 5 x\n", "line 2: keys: \"x\" is not a number"},
      {"0 1 2 3 4 5 6\n5 1,2,3,4,5,6\n", "line 2: x: \"1,2,3,4,5,6\" is not a number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "motion: \"" << row.text << "\"");
    const MotionParse r = parse(row.text);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.packets.empty());
    // The times are cleared along with the packets, so a failed parse never leaves one list
    // without the other.
    EXPECT_TRUE(r.timesNs.empty());
    EXPECT_EQ(r.error.substr(0, row.error.size()), row.error) << "got: " << r.error;
  }
}

TEST(MotionFile, TheFirstErrorStopsTheReading) {
  const MotionParse r = parse("1 2 3 4 5 6\n1 2 3 4 5 999\n1 2\n");
  EXPECT_EQ(r.error, "line 2: keys: 999 is out of range (0 to 255)");
}

TEST(MotionFile, LinesOfAnyLengthAreSafe) {
  // A long comment and a long run of blanks are skipped without complaint.
  std::string text = "# " + std::string(4'000'000, 'c') + "\n" + std::string(1'000'000, ' ') +
                     "1 2 3 4 5 6" + std::string(1'000'000, '\t') + "\n";
  MotionParse r = parse(text);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.packets, Motion{packet(1, 2, 3, 4, 5, 6)});

  // Huge numbers are out of range, huge junk is junk; the message stays short.
  struct Row {
    std::string token;
    // Empty here means that the token is accepted.
    const char* what;
  };
  // A value built up digit by digit would overflow on these tokens, so it must stick at "too
  // large" and not wrap back into 0 to 255. Length alone is no ground for refusal, as the rows of
  // leading zeros show, and a single z after two million digits still makes the token junk.
  const Row rows[] = {
      {std::string(2'000'000, '9'), "is out of range"},
      {"0x" + std::string(2'000'000, 'F'), "is out of range"},
      {std::string(2'000'000, '0') + "7", ""},  // leading zeros: still 7
      {"0x" + std::string(2'000'000, '0') + "1", ""},
      {std::string(2'000'000, '1') + "z", "is not a number"},
  };
  for (const Row& row : rows) {
    // The trace gives four characters and the length; the whole token would fill the log with
    // megabytes.
    SCOPED_TRACE(row.token.substr(0, 4) + "... " + std::to_string(row.token.size()) + " chars");
    r = parse("1 2 3 4 5 " + row.token + "\n");
    if (*row.what == '\0') {
      ASSERT_TRUE(r.ok()) << r.error;
      // The accepted hex token ends in 1 and the decimal one in 7; its second character tells them
      // apart.
      EXPECT_EQ(r.packets.at(0).keys, row.token[1] == 'x' ? 1 : 7);
    } else {
      EXPECT_NE(r.error.find(row.what), std::string::npos) << r.error;
      EXPECT_EQ(r.error.rfind("line 1: keys: ", 0), 0u) << r.error;
      // The token is two million characters long, so this holds only if the message quotes a cut
      // piece of it.
      EXPECT_LT(r.error.size(), 200u);
    }
  }
}

// std::string's fill constructor repeats a single character, while an escaped byte such as \xFF
// takes four.
std::string repeated(const std::string& text, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += text;
  return s;
}

// Bytes of the file in a message are escaped, so that none reaches the terminal
// raw; a control byte outside a comment is named at once, as the sign of a file
// that is no motion (a device, a binary); in a comment any byte is fine.
TEST(MotionFile, BytesFromTheFileAreEscapedInMessages) {
  struct Row {
    std::string text;
    std::string error;  // empty: read
  };
  // The control byte wins over the token it stands in: the first row is not reported as a bad
  // number for keys. A backslash is escaped as \x5C, so an escape in a message cannot be mistaken
  // for text of the file. Of the 30 bytes 0xFF, 24 are shown, at four characters each, and then
  // three dots.
  const Row rows[] = {
      {"1 2 3 4 5 \x1B[31m6\n",
       "line 1: byte \\x1B is a control character; a motion file is text, one packet a line"},
      {"1 2 3 4 5 6\n1 2 3 4 5 6\x07\n",
       "line 2: byte \\x07 is a control character; a motion file is text, one packet a line"},
      {"1 2 3 \xC3\xA9 5 6\n",
       "line 1: rotation: \"\\xC3\\xA9\" is not a number (write decimal 0 to 255 or hex 0x00 to "
       "0xFF)"},
      {"1 2 3 4 5 x\\y\n",
       "line 1: keys: \"x\\x5Cy\" is not a number (write decimal 0 to 255 or hex 0x00 to 0xFF)"},
      {"1 2 3 4 5 " + std::string(30, '\xFF') + "\n",
       "line 1: keys: \"" + repeated("\\xFF", 24) + "...\" is not a number"},
      {"# \x1B[2J \x07 \xC3\xA9\n1 2 3 4 5 6 # \x1B]0;title\x07\n", ""},
  };
  for (const Row& row : rows) {
    // The trace names the row by its index, because the texts hold raw control bytes. The
    // subtraction works since row is a reference into the array.
    SCOPED_TRACE(::testing::Message() << "row " << (&row - rows));
    const MotionParse r = parse(row.text);
    if (row.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error;
      continue;
    }
    EXPECT_EQ(r.error.substr(0, row.error.size()), row.error) << "got: " << r.error;
    // This holds whether char is signed or not: a raw 0xC3 is negative and fails the first test,
    // or is 195 and fails the second.
    for (const char c : r.error) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "raw byte in: " << r.error;
  }
}

// Produces size bytes: the pattern once, then blanks; the size may be endless.
class EndlessStream final : public std::streambuf {
 public:
  // The size counts the pattern too, so a size shorter than the pattern cuts it off.
  EndlessStream(std::string pattern, std::uint64_t size)
      : pattern_(std::move(pattern)), left_(size) {}

 protected:
  // The stream calls this when its buffer is used up. A chunk is filled with blanks, what is left
  // of the pattern is laid over its start and then erased, so a pattern longer than a chunk would
  // go on in the next one. Memory stays at one chunk whatever the size.
  int_type underflow() override {
    if (left_ == 0) return traits_type::eof();
    // The minimum is taken in 64 bits and narrowed afterwards, so an endless size gives 65,536
    // even where size_t is smaller.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, sizeof chunk_));
    std::fill_n(chunk_, n, ' ');
    const std::size_t head = std::min(n, pattern_.size());
    std::copy_n(pattern_.begin(), head, chunk_);
    pattern_.erase(0, head);
    left_ -= n;
    setg(chunk_, chunk_, chunk_ + n);
    // to_int_type keeps a byte 0xFF from looking like the end of the stream.
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  std::string pattern_;
  std::uint64_t left_;
  char chunk_[1 << 16];
};

// A stream that never ends (a device) is refused at the limit instead of read for
// ever; a file up to the limit is read whole.
TEST(MotionFile, TheSizeIsBounded) {
  struct Row {
    const char* name;
    std::uint64_t size;
    bool ok;
  };
  const Row rows[] = {
      {"at the limit", devices::kMaxMotionBytes, true},
      {"one byte more", devices::kMaxMotionBytes + 1, false},
      {"endless", ~std::uint64_t{0}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One packet line and then blanks: the content is valid at any length, so the size alone
    // decides. The buffer is declared before the stream that reads from it and so outlives it.
    EndlessStream buf("1 2 3 4 5 6\n", row.size);
    std::istream in(&buf);
    const MotionParse r = devices::parseMotion(in);
    if (row.ok) {
      EXPECT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.packets, Motion{packet(1, 2, 3, 4, 5, 6)});
    } else {
      // Compared whole: unlike the errors in a line's content, this one carries no line number.
      EXPECT_EQ(r.error,
                "more than 64 MiB, which no motion file is: give a file of packet lines "
                "(a device such as /dev/zero never ends)");
    }
  }
}

TEST(MotionFile, ThePacketCountIsBounded) {
  std::string text;
  // A packet line is 12 characters with its line end, so the loop below appends without regrowing
  // the string.
  text.reserve(12 * (devices::kMaxMotionPackets + 1));
  for (std::size_t i = 0; i < devices::kMaxMotionPackets; ++i) text += "1 2 3 4 5 6\n";
  MotionParse r = parse(text);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.packets.size(), devices::kMaxMotionPackets);

  text += "# one packet more\n6 5 4 3 2 1\n";
  r = parse(text);
  EXPECT_EQ(r.error, "line " + std::to_string(devices::kMaxMotionPackets + 2) + ": more than " +
                         std::to_string(devices::kMaxMotionPackets) + " packets");
}

TEST(MotionFile, FilesThatCannotBeUsedSayWhy) {
  struct Row {
    std::string path;
    std::string error;
  };
  // /dev/zero opens without trouble and is stopped by its first byte, long before the size limit.
  // The first row holds the system's own wording for a file that is not there.
  const Row rows[] = {
      {kData + "/no such file.motion", "cannot open it: No such file or directory"},
      {kData, "cannot open it: it is a directory"},
      {kData + "/comments_only.motion", "no packets: every line is blank or a comment"},
      {kData + "/bad_range.motion", "line 4: fingers: 300 is out of range (0 to 255)"},
      {"/dev/zero",
       "line 1: byte \\x00 is a control character; a motion file is text, one packet a line"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const MotionParse r = devices::loadMotion(row.path);
    // The whole message is compared, which also shows that it leaves the path for the caller to
    // add.
    EXPECT_EQ(r.error, row.error);
    EXPECT_TRUE(r.packets.empty());
  }
}

// --- the demo ----------------------------------------------------------------

std::uint8_t axisOf(const devices::Packet& p, int axis) {
  // The order matches names[] in the smoothness test; axis must be 0 to 3, as nothing checks it.
  const std::uint8_t axes[] = {p.x, p.y, p.z, p.rotation};
  return axes[axis];
}

// Four fields of two bits, finger 0 in the top pair. With 0x1B, binary 00 01 10 11, finger 1
// shifts by 4 and gives 1, and finger 3 shifts by 0 and gives 3.
int field(std::uint8_t fingers, int finger) {
  return (fingers >> (6 - 2 * finger)) & 3;
}

TEST(DemoMotion, TheHandMovesSmoothlyInAllAxesWithoutWrapping) {
  const Motion demo = devices::demoMotion();
  ASSERT_EQ(demo.size(), devices::kDemoPackets);
  const char* names[] = {"x", "y", "z", "rotation"};
  for (int axis = 0; axis < 4; ++axis) {
    SCOPED_TRACE(names[axis]);
    int low = 255;
    int high = 0;
    for (std::size_t i = 0; i < demo.size(); ++i) {
      const int v = axisOf(demo[i], axis);
      // Inside 1..126: no wrap between 127 and -128 (signed), nor 255 and 0 (unsigned).
      ASSERT_GE(v, 1) << "packet " << i;
      ASSERT_LE(v, 126) << "packet " << i;
      low = std::min(low, v);
      high = std::max(high, v);
      // Small steps, also from the last packet back to the first.
      const int next = axisOf(demo[(i + 1) % demo.size()], axis);
      EXPECT_LE(std::abs(next - v), 3) << "packet " << i;
    }
    // An axis that stood still would pass the range and step checks above; this span is what rules
    // it out.
    EXPECT_GE(high - low, 60) << "the axis hardly moves";
  }
}

TEST(DemoMotion, TheFingersBendAndStraightenStepByStep) {
  const Motion demo = devices::demoMotion();
  for (int finger = 0; finger < 4; ++finger) {
    SCOPED_TRACE(::testing::Message() << "finger field " << finger);
    std::set<int> seen;
    int changes = 0;
    for (std::size_t i = 0; i < demo.size(); ++i) {
      const int bend = field(demo[i].fingers, finger);
      const int next = field(demo[(i + 1) % demo.size()].fingers, finger);
      seen.insert(bend);
      // A jump from 0 to 2 fails, also between the last packet and the first, since the demo is
      // judged as a loop.
      EXPECT_LE(std::abs(next - bend), 1) << "packet " << i;
      if (next != bend) ++changes;
    }
    EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3})) << "straight to fully bent";
    EXPECT_GE(changes, 6) << "bends and straightens more than once a loop";
  }
  // The fingers do not all move together.
  std::set<std::uint8_t> bytes;
  for (const auto& p : demo) bytes.insert(p.fingers);
  // Were the four fields always equal, the byte could take just four values: 0x00, 0x55, 0xAA and
  // 0xFF. A fifth proves that they differ somewhere.
  EXPECT_GT(bytes.size(), 4u);
}

TEST(DemoMotion, TheKeypadByteDropsToZeroOnlyBriefly) {
  const Motion demo = devices::demoMotion();
  std::vector<std::size_t> zeroRuns;
  std::size_t run = 0;
  for (std::size_t i = 0; i < 2 * demo.size(); ++i) {  // twice round, for a run across the loop
    if (demo[i % demo.size()].keys == 0) {
      ++run;
    } else {
      // A run is stored when a nonzero byte closes it in the second round, so zeros at the start
      // of the demo are not taken for a short run of their own. With three zeros at the end and
      // two at the start, the run closes at i = size + 2 with its full length of 5.
      if (run > 0 && i > demo.size()) zeroRuns.push_back(run);
      run = 0;
    }
  }
  // Without a run the loop below would check nothing and pass.
  ASSERT_FALSE(zeroRuns.empty()) << "the keypad byte is never 0";
  for (const std::size_t r : zeroRuns) {
    EXPECT_GE(r, 4u) << "too short for a program sampling every few packets to see";
    EXPECT_LE(r, demo.size() / 20) << "not brief";
  }
  // The runs are brief one by one; this bounds their sum to under a tenth of the loop. count_if
  // returns a signed number, hence the cast of the size.
  EXPECT_LT(std::count_if(demo.begin(), demo.end(), [](auto& p) { return p.keys == 0; }),
            static_cast<long>(demo.size() / 10));
}

}  // namespace
