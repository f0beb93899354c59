// A write-back only ever adds: each file goes through reading, the program's own
// lookups and the write-back; every line of it comes back in its place, or the
// file is left untouched and the message says why.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/ini/store_support.h"

namespace {

using initest::CapturedOutput;
using initest::fileBytes;
using initest::message;
using initest::putFile;

struct Setting {
  const char* section;
  const char* key;
  const char* defaultText;  // null: asked without a default
};

// Every lookup of one run of the program, in its order, with smoothing on.
const Setting kProgramLookups[] = {
    {"Smoothing", "smoothingEnabled", "True"},
    {"Parallel Port", "HexAlternatePort", "0x3BC"},
    {"Timings", "D2BYTES.D", nullptr},
    {"Timings", "D2BYTES.N", nullptr},
    {"Timings", "D2BYTES", "100"},
    {"Timings", "D2BITS.D", nullptr},
    {"Timings", "D2BITS.N", nullptr},
    {"Timings", "D2BITS", "15"},
    {"Timings", "D2SLOW.D", nullptr},
    {"Timings", "D2SLOW.N", nullptr},
    {"Timings", "D2SLOW", "1000"},
    {"Timings", "MillisecsPerSample", "100"},
    {"Smoothing", "XmaxPixelJump", "50"},
    {"Smoothing", "XhystQuanta", "2"},
    {"Smoothing", "XextendTime", "3"},
    {"Smoothing", "XmaxAccel", "8"},
    {"Smoothing", "YmaxPixelJump", "50"},
    {"Smoothing", "YhystQuanta", "2"},
    {"Smoothing", "YextendTime", "3"},
    {"Smoothing", "YmaxAccel", "8"},
    {"Smoothing", "ZmaxPixelJump", "0"},
    {"Smoothing", "ZhystQuanta", "0"},
    {"Smoothing", "ZextendTime", "3"},
    {"Smoothing", "ZmaxAccel", "8"},
    {"Smoothing", "RotMaxPixelJump", "0"},
    {"Smoothing", "RotHystQuanta", "0"},
    {"Smoothing", "RotExtendTime", "3"},
    {"Smoothing", "RotMaxAccel", "2"},
};

// The values a run uses, in lookup order ("-" for no value).
std::vector<std::string> programLookups(InitFile& file) {
  std::vector<std::string> used;
  for (const Setting& s : kProgramLookups) {
    const char* value = file.find(s.section, s.key, s.defaultText);
    used.emplace_back(value != nullptr ? value : "-");
  }
  return used;
}

std::string trimmedLine(const std::string& line) {
  const char* white = "\t\n\v\f\r ";
  const std::size_t from = line.find_first_not_of(white);
  if (from == std::string::npos) return "";
  return line.substr(from, line.find_last_not_of(white) - from + 1);
}

std::vector<std::string> nonBlankLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = trimmedLine(text.substr(from, end - from));
    if (!line.empty()) lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

// A line the write-back may add: a default of the program's lookups, or the header
// of one of its sections.
bool isAddedByTheProgram(const std::string& line) {
  for (const Setting& s : kProgramLookups) {
    if (s.defaultText != nullptr && line == std::string(s.key) + "=" + s.defaultText) return true;
    if (line == std::string("[") + s.section + "]") return true;
  }
  return false;
}

// The original's lines come back in their order (the inputs below are already in
// the store's sort order), and every other line is one the program adds.
void expectEveryLineInItsPlace(const std::string& original, const std::string& written) {
  const auto before = nonBlankLines(original);
  std::size_t next = 0;
  for (const std::string& line : nonBlankLines(written)) {
    if (next < before.size() && line == before[next]) {
      ++next;
    } else {
      EXPECT_TRUE(isAddedByTheProgram(line)) << "a line the file did not have: " << line;
    }
  }
  EXPECT_EQ(next, before.size()) << "lost or moved: " << (next < before.size() ? before[next] : "");
}

std::string numberedKeys(int n) {
  std::string text = "[Smoothing]\n";
  char line[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "k%05d=%d\n", i, i);
    text += line;
  }
  return text;
}

int refuseOpen(const char*, int, mode_t) {
  errno = EACCES;
  return -1;
}

const FileCalls kUnreadable = {refuseOpen,
                               FileCalls::system().read,
                               FileCalls::system().write,
                               FileCalls::system().fsync,
                               FileCalls::system().close,
                               FileCalls::system().rename};

struct KeepCase {
  const char* what;
  std::string input;
  std::string kept;             // empty: written back; else why it is left as it is
  std::string readErrors = {};  // what reading it says on standard error
  std::string writtenEnd = {};  // the end the written file must have
  const FileCalls* calls = &FileCalls::system();
};

class KeepTest : public initest::ScratchDirTest {};

TEST_F(KeepTest, EveryLineSurvivesOrTheFileIsLeftAndTheMessageSaysWhy) {
  const std::string wide(300, 'c');
  const KeepCase cases[] = {
      {"unreadable", "[Timings]\nD2BITS.N=1\n",
       "it could not be read (Permission denied): make it a readable file and run again",
       message("Cannot open ini file.",
               "glove.ini: Permission denied; its settings are not used, and it is not written "
               "back"),
       "", &kUnreadable},
      {"unclosed header", "; smoothing by hand\n[Smoothing\nXmaxAccel=4\n[Timings]\nD2BITS=15\n",
       "line 2 holds a section header that does not end with \"]\": mend it",
       message("Error in ini file.",
               "glove.ini:2: the section header \"[Smoothing\" does not end with \"]\"; the "
               "settings under it are not used, and the file is not written back until the "
               "header is mended")},
      {"40,000 keys", numberedKeys(40000),
       "it holds more sections or keys than the store can hold (32767 of each): remove the ones "
       "the program does not use",
       message("Error in ini file.",
               "glove.ini: the store holds no more than 32767 sections and 32767 keys; what did "
               "not fit is not used, and its defaults are not saved")},
      {"a 300-character comment", "[Timings]\n;" + wide + "\nD2BITS=15\n",
       "line 2 is longer than 254 characters, so the store reads it as two lines: shorten it"},
      {"a 300-character comment whose rest is a header",
       "[Timings]\n;" + std::string(253, 'c') + "[Evil]\nD2BITS=15\n",
       "line 2 is longer than 254 characters, so the store reads it as two lines: shorten it"},
      {"a 300-character key line", "[Timings]\nD2BITS=15\nNote=" + wide + "\n",
       "line 3 is longer than 254 characters, so the store reads it as two lines: shorten it"},
      {"duplicate keys", "[Timings]\nMillisecsPerSample=1\nMillisecsPerSample=2\n",
       "line 3 gives [Timings] MillisecsPerSample a second time (the first is on line 2), and a "
       "write-back would swap the two: remove one of them"},
      {"duplicate sections",
       "[Smoothing]\nXmaxAccel=4\n[Timings]\nD2BITS=1\n[Smoothing]\nYmaxAccel=5\n",
       "line 5 starts a second section [Smoothing] (the first is on line 1), and a write-back "
       "would swap the two: merge them into one"},
      {"NUL bytes", std::string("[Timings]\nD2BITS=15\0 old value 12\n", 34),
       "line 2 holds a NUL byte: remove it"},
      {"a byte-order mark", "\xEF\xBB\xBF[Timings]\nD2BITS=15\n",
       "line 1 begins with a byte-order mark (the bytes EF BB BF) that hides what follows it: "
       "save the file without one"},
      {"a key line without =", "[Timings]\nMillisecsPerSample 5\n",
       "line 2 has no \"=\": give it one and a value, or make it a comment with \";\""},
      {"a setting before the first header", "MillisecsPerSample=5\n[Timings]\nD2BITS=15\n",
       "line 1 stands before the first section header, where the store drops it: move it below "
       "a header or remove it"},
      // The line that is lost is the first; the second reads the same but is kept.
      {"a setting before the first header, again under it", "k=1\n[S]\nk=1\n",
       "line 1 stands before the first section header, where the store drops it: move it below "
       "a header or remove it"},
      {"a setting between the first comments and the first header, again under it",
       "; settings\nk=1\n[S]\nk=1\n",
       "line 2 stands before the first section header, where the store drops it: move it below "
       "a header or remove it"},
      {"comments after the last setting", "[Timings]\nD2BITS=15\n; measured 1996\n; on a 486\n", "",
       "", "\n; measured 1996\n; on a 486\n"},
      {"comments only", "; my own notes\n", "", "", "\n; my own notes\n"},
      {"CRLF line ends",
       "; port\r\n[Parallel Port]\r\nHexAlternatePort=0x278\r\n[Timings]\r\nD2BITS=15\r\n", "", "",
       "MillisecsPerSample=100\n\n"},
      {"an empty file", "", "", "", "MillisecsPerSample=100\n\n"},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.what);
    putFile("glove.ini", c.input);
    {
      CapturedOutput output;
      InitFile file("glove.ini", *c.calls);
      EXPECT_EQ(output.err(), c.readErrors);
      const auto used = programLookups(file);
      EXPECT_EQ(file.modified, 1);
      EXPECT_EQ(file.keptBecause(), c.kept);
      file.write();
      const std::string written = fileBytes("glove.ini");
      EXPECT_EQ(entries(), std::vector<std::string>{"glove.ini"});
      if (!c.kept.empty()) {
        EXPECT_EQ(written, c.input);
        EXPECT_EQ(output.err(), c.readErrors + message("Cannot write ini file.",
                                                       "glove.ini: left as it is, so that none "
                                                       "of its lines is lost: " +
                                                           c.kept +
                                                           "; until then the missing settings "
                                                           "take their defaults"));
        continue;
      }
      EXPECT_EQ(output.err(), c.readErrors);
      expectEveryLineInItsPlace(c.input, written);
      ASSERT_GE(written.size(), c.writtenEnd.size());
      EXPECT_EQ(written.substr(written.size() - c.writtenEnd.size()), c.writtenEnd);

      // The next run reads what the first one used, finds every setting, writes
      // nothing; and the written text is a fixed point of read and write.
      CapturedOutput second;
      InitFile next("glove.ini");
      EXPECT_EQ(programLookups(next), used);
      EXPECT_EQ(next.modified, 0);
      EXPECT_EQ(next.keptBecause(), "");
      EXPECT_EQ(initest::dumped(next), written);
      EXPECT_EQ(second.err(), "");
    }
  }
}

// With a key given twice the run uses one of them; as the file is left as it is, the
// next run uses the same one.
TEST_F(KeepTest, ARepeatedKeyGivesTheSameValueRunAfterRun) {
  putFile("glove.ini", "[Timings]\nMillisecsPerSample=1\nMillisecsPerSample=2\n");
  std::vector<std::string> values;
  for (int run = 0; run < 3; ++run) {
    CapturedOutput output;
    InitFile file("glove.ini");
    values.push_back(programLookups(file)[11]);
    file.write();
  }
  EXPECT_EQ(values, std::vector<std::string>(3, values[0]));
  EXPECT_EQ(fileBytes("glove.ini"), "[Timings]\nMillisecsPerSample=1\nMillisecsPerSample=2\n");
}

}  // namespace
