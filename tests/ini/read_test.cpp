// Reading INI text into the store: grammar, comment attachment, malformed headers,
// long lines, odd bytes, and the file-level cases (missing file, broken stream).
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/ini/store_support.h"

namespace {

using initest::CapturedOutput;
using initest::countOf;
using initest::dumped;
using initest::fileAt;
using initest::keyAt;
using initest::linesOf;
using initest::readText;
using initest::sectionAt;
using initest::startOf;

// "Error in ini file." and its detail for the header on line number.
std::string headerError(int number, const std::string& shownHeader,
                        const char* problem = "does not end with \"]\"") {
  // The text must match the reader's message character for character, line number included, so the
  // tables below share this one builder. The default problem is the missing "]"; rows about NUL
  // bytes or length pass their own wording.
  return initest::message("Error in ini file.",
                          "glove.ini:" + std::to_string(number) + ": the section header \"" +
                              shownHeader + "\" " + problem +
                              "; the settings under it are not used, and the file is not "
                              "written back until the header is mended");
}

// The rest matters as much as the stored text: it shows how much of the stream a call used up, and
// so where the next read begins.
struct GetlineCase {
  const char* what;
  std::string input;
  std::string stored;
  std::string rest;  // what the stream still holds
};

TEST(LinePrimitives, GetlineStoresAtMost253CharactersAndTrims) {
  // The buffer takes 253 characters and a NUL. When it fills before the line end is reached, the
  // line end stays in the stream: 253 characters leave "\nn", and 300 leave 300 - 253 = 47
  // characters and the line end. Bytes such as 0xA0, a blank in some character sets, must not be
  // trimmed.
  const GetlineCase cases[] = {
      {"a line and its line end", "abc\nnext", "abc", "next"},
      {"trailing white space removed", "a b \t\v\f\r\nnext", "a b", "next"},
      {"leading white space kept", "  a\n", "  a", ""},
      {"a blank line", " \t \nnext", "", "next"},
      {"an empty line", "\nnext", "", "next"},
      {"end of input", "", "", ""},
      {"253 characters", std::string(253, 'x') + "\nn", std::string(253, 'x'), "\nn"},
      {"300 characters", std::string(300, 'x') + "\nn", std::string(253, 'x'),
       std::string(47, 'x') + "\nn"},
      {"a byte of 128 or more is kept", "a\xA0\x85\n", "a\xA0\x85", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.input);
    char buffer[254];
    char* last = getline(in, buffer);
    EXPECT_EQ(std::string(buffer), c.stored);
    if (c.stored.empty()) {
      // Null means that nothing was left after trimming, so a blank line, an empty line and the
      // end of input look alike to the caller.
      EXPECT_EQ(last, nullptr);
    } else {
      EXPECT_EQ(last, buffer + c.stored.size() - 1);
    }
    // The iterator reads the stream's buffer directly, so it skips no white space and works even
    // after the call has reached the end of input.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.rest);
  }
}

TEST(LinePrimitives, StreamIgnoreDropsOneLineOfAnyLength) {
  // The second line has 253 characters, the length at which getline above leaves the line end
  // behind. streamIgnore must take the line end as well, or the read after it would return an
  // empty line instead of "next".
  std::istringstream in(std::string(100000, 'x') + "\n" + std::string(253, 'y') + "\nnext\nlast");
  streamIgnore(in);
  streamIgnore(in);
  char buffer[254];
  getline(in, buffer);
  EXPECT_STREQ(buffer, "next");
  // "last" has no line end, so the end of input ends the line here.
  streamIgnore(in);
  EXPECT_TRUE(in.eof());
}

TEST(LinePrimitives, GetCommentsReadsOneRun) {
  // Blank lines and indentation do not break a run, and carriage returns are trimmed. The first
  // line of another kind ends it, so "; later" is not collected.
  std::istringstream in("; a  \n  ;b\r\n\n;\nk=v\n; later\n");
  PointerArray* list = getComments(in);
  EXPECT_EQ(linesOf(list), (std::vector<std::string>{"; a", ";b", ";"}));
  // The key line is left whole in the stream for whoever reads next.
  EXPECT_EQ(in.peek(), 'k');
  deleteComments(list);

  std::istringstream none("  k=v\n");
  // Without a comment the result is null, not an empty list, yet the indentation before the key
  // has been used up.
  EXPECT_EQ(getComments(none), nullptr);
  EXPECT_EQ(none.peek(), 'k');
}

TEST(ReadWorkedExample, GivesTheListedRegistries) {
  const std::string path = std::string(GLOVE_TEST_DATA_DIR) + "/worked_example.ini";
  // The capture must stand before the file is read, because messages are printed while the
  // InitFile is being built.
  CapturedOutput output;
  InitFile file(path.c_str());

  ASSERT_EQ(Key::pointers.getLastIndex(), 3);
  EXPECT_STREQ(keyAt(0)->nameOf(), "D2BITS");
  EXPECT_STREQ(keyAt(0)->valueOf(), "15");
  EXPECT_EQ(linesOf(keyAt(0)->getComments()), (std::vector<std::string>{"; bit gap"}));
  EXPECT_STREQ(keyAt(1)->nameOf(), "D2BYTES");
  EXPECT_STREQ(keyAt(1)->valueOf(), "40");
  EXPECT_EQ(keyAt(1)->getComments(), nullptr);
  EXPECT_STREQ(keyAt(2)->nameOf(), "HexAlternatePort");
  EXPECT_STREQ(keyAt(2)->valueOf(), "0x278");
  EXPECT_EQ(keyAt(2)->getComments(), nullptr);

  ASSERT_EQ(Section::pointers.getLastIndex(), 2);
  EXPECT_STREQ(sectionAt(0)->nameOf(), "Parallel Port");
  // This section sorts first but starts at key 2: [Timings] was read earlier and took keys 0 and
  // 1. Sorting moves the sections and leaves their key ranges alone.
  EXPECT_EQ(startOf(*sectionAt(0)), 2);
  EXPECT_EQ(countOf(*sectionAt(0)), 1);
  EXPECT_EQ(linesOf(sectionAt(0)->getComments()), (std::vector<std::string>{"; port choice"}));
  EXPECT_STREQ(sectionAt(1)->nameOf(), "Timings");
  EXPECT_EQ(startOf(*sectionAt(1)), 0);
  EXPECT_EQ(countOf(*sectionAt(1)), 2);
  EXPECT_EQ(linesOf(sectionAt(1)->getComments()), (std::vector<std::string>{"; timing values"}));

  ASSERT_EQ(InitFile::pointers.getLastIndex(), 1);
  // The registry holds the address of the object itself, not of a copy.
  EXPECT_EQ(fileAt(0), &file);
  EXPECT_EQ(file.nameOf(), path);
  EXPECT_EQ(startOf(file), 0);
  EXPECT_EQ(countOf(file), 2);
  EXPECT_EQ(file.modified, 0);
  EXPECT_EQ(file.getComments(), nullptr);
  EXPECT_EQ(output.err(), "");
  EXPECT_EQ(output.out(), "");
}

// A row that leaves out err expects the read to be silent, so an unexpected message fails the test
// as well.
struct ReadCase {
  const char* what;
  std::string input;
  std::string dump;  // the model written back as text
  std::string err = "";
};

void checkReads(const ReadCase& c) {
  SCOPED_TRACE(c.what);
  CapturedOutput output;
  auto file = readText(c.input);
  EXPECT_EQ(dumped(*file), c.dump);
  EXPECT_EQ(output.err(), c.err);
  EXPECT_EQ(output.out(), "");
  EXPECT_EQ(countOf(*file), Section::pointers.getLastIndex());
  // The registries are shared by all files. A count of one here means that the file of the case
  // before took itself out again when it was destroyed.
  EXPECT_EQ(InitFile::pointers.getLastIndex(), 1);
}

TEST(ReadGrammar, SectionHeaders) {
  // In a dump each section ends with a blank line. A malformed header takes the lines below it
  // along until the next well-formed one, so "[bad", k=v, "[good]", x=1 keeps only the last two.
  // Among equal names the later one comes first, and sorting goes by byte value, which puts "B"
  // (66) before "a" (97).
  const ReadCase cases[] = {
      {"empty file", "", ""},
      {"header with trailing blanks", "[Timings]   \nk=v\n", "[Timings]\nk=v\n\n"},
      {"indented header", "   [S]\n", "[S]\n\n"},
      {"blanks inside the brackets stay", "[ Timings ]\n", "[ Timings ]\n\n"},
      {"a name of blanks", "[   ]\n", "[   ]\n\n"},
      {"empty name", "[]\nk=v\n", "[]\nk=v\n\n"},
      {"an inner ] stays", "[a]b]\n", "[a]b]\n\n"},
      {"a [ alone", "[\nk=v\n", "", headerError(1, "[")},
      {"a [ and blanks", "[   \nk=v\n", "", headerError(1, "[")},
      {"no closing ]", "[Timings\nD2BITS=15\n", "", headerError(1, "[Timings")},
      {"a comment after the header", "[Timings] ; c\nk=v\n", "", headerError(1, "[Timings] ; c")},
      {"a [ at the very end", "[S]\nk=v\n[", "[S]\nk=v\n\n", headerError(3, "[")},
      {"each malformed header reported", "[a\n[b\n[c]\n", "[c]\n\n",
       headerError(1, "[a") + headerError(2, "[b")},
      {"last line without a line end", "[S]\nk=v", "[S]\nk=v\n\n"},
      {"header directly after a header", "[A]\n[B]\nk=v\n", "[A]\n\n[B]\nk=v\n\n"},
      {"equal names both kept, the later first", "[T]\na=1\n[T]\nb=2\n",
       "[T]\nb=2\n\n[T]\na=1\n\n"},
      {"sections sorted by byte value", "[b]\n[a]\n[B]\n", "[B]\n\n[a]\n\n[b]\n\n"},
      {"lines before the first header dropped", "junk\n  more=junk\n[S]\n", "[S]\n\n"},
      {"blank lines ignored", "\n\n[S]\n\n \t\nk=v\n\n", "[S]\nk=v\n\n"},
      {"line ends with carriage returns", "; c\r\n[S]\r\nk=v\r\n", "; c\n[S]\nk=v\n\n"},
      {"keys of a malformed section dropped", "[bad\nk=v\n[good]\nx=1\n", "[good]\nx=1\n\n",
       headerError(1, "[bad")},
  };
  for (const auto& c : cases) checkReads(c);
}

TEST(ReadGrammar, CommentAttachment) {
  // A run of comments belongs to what follows it: the next key, the next section, or the end of
  // the file. Before the first well-formed header only one run is kept: in "; a", x, "; b", "[S]"
  // the line x ends the run, and "; b" is lost. A run directly before a malformed header is
  // discarded with it.
  const ReadCase cases[] = {
      {"only comments: kept", "; a\n; b\n", "; a\n; b\n"},
      {"before the first header: the first section", "; c\n[S]\nk=v\n", "; c\n[S]\nk=v\n\n"},
      {"after a header, a key following: the key", "[S]\n; c\nk=v\n", "[S]\n; c\nk=v\n\n"},
      {"between keys: the next key", "[S]\nb=1\n; c1\n; c2\na=2\n",
       "[S]\n; c1\n; c2\na=2\nb=1\n\n"},
      {"after the last key, a header following: the next section", "[A]\na=1\n; c\n[B]\nb=2\n",
       "[A]\na=1\n\n; c\n[B]\nb=2\n\n"},
      {"after a header without keys: the next section", "[A]\n; c\n[B]\n", "[A]\n\n; c\n[B]\n\n"},
      {"after the last key of the last section: kept at the end", "[A]\na=1\n; c\n",
       "[A]\na=1\n\n; c\n"},
      {"before a malformed header: discarded", "; c\n[bad\n[B]\n", "[B]\n\n",
       headerError(2, "[bad")},
      {"no well-formed header: the first run kept", "; c\nk=v\n; d\n", "; c\n"},
      {"only the first run before the first header", "; a\nx\n; b\n[S]\n", "; a\n[S]\n\n"},
      {"indentation and trailing white space removed", "[S]\n \t ; c  \t\r\nk=v\n",
       "[S]\n; c\nk=v\n\n"},
      {"a ; inside a key line is value text", "[S]\nk=v ; note\n", "[S]\nk=v ; note\n\n"},
      {"after a malformed header the first run goes on",
       "[bad\nk=v\n; c1\nj=w\n; c2\n[good]\nx=1\n", "; c1\n[good]\nx=1\n\n",
       headerError(1, "[bad")},
  };
  for (const auto& c : cases) checkReads(c);
}

struct KeyLineCase {
  const char* what;
  std::string line;
  std::string name;
  std::string value;
};

TEST(ReadGrammar, KeyLinesSplitAtTheFirstEquals) {
  // Blanks around "=" are kept on their sides, so that writing name, "=" and value gives the same
  // line back. The rows with a NUL pass an explicit length, since a string built from the bare
  // literal would stop at that byte.
  const KeyLineCase cases[] = {
      {"plain", "D2BITS=15", "D2BITS", "15"},
      {"blanks around = belong to name and value", "D2BITS = 15", "D2BITS ", " 15"},
      {"indentation and trailing blanks go", "  k=v  \t", "k", "v"},
      {"a tab after = begins the value", "k=\tv", "k", "\tv"},
      {"two = signs", "a=b=c", "a", "b=c"},
      {"ends with =", "a=", "a", ""},
      {"begins with =", "=v", "", "v"},
      // No "=": the whole line is the name and the value is empty.
      {"no =", "lonely word", "lonely word", ""},
      {"bytes of 128 and more are not white space", "\xA0k=v\xA0", "\xA0k", "v\xA0"},
      {"a NUL byte ends the line's text", std::string("k=a\0b", 5), "k", "a"},
      {"a NUL byte at the start leaves an empty line", std::string("\0k=v", 4), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedOutput output;
    // The header has to be there, because lines before the first header are dropped.
    auto file = readText("[S]\n" + c.line + "\n");
    // Each row gives exactly one key, even the line that starts with a NUL: it is entered with an
    // empty name and an empty value.
    ASSERT_EQ(Key::pointers.getLastIndex(), 1);
    EXPECT_EQ(keyAt(0)->nameOf(), c.name);
    EXPECT_EQ(keyAt(0)->valueOf(), c.value);
    EXPECT_EQ(countOf(*sectionAt(0)), 1);
    EXPECT_EQ(output.err(), "");
  }
}

TEST(ReadGrammar, OddBytes) {
  // 0xC3 counts as 195 and sorts after "z" (122); as a signed char it would be negative and come
  // before "A". A NUL cuts the text of a line. After the "]" that only drops the junk, but inside
  // the brackets it makes the header malformed, and the message shows it as \x00.
  const ReadCase cases[] = {
      {"keys sorted by unsigned byte value", "[S]\nz=1\n\xC3\xA9=2\nA=3\n",
       "[S]\nA=3\nz=1\n\xC3\xA9=2\n\n"},
      {"a NUL after the ] of a header", std::string("[S]\0junk\nk=v\n", 13), "[S]\nk=v\n\n"},
      {"a NUL inside a header", std::string("[S\0]\nk=v\n", 9), "",
       headerError(1, "[S\\x00]", "holds a NUL byte")},
      {"a NUL inside a comment", std::string("[S]\n; a\0b\nk=v\n", 14), "[S]\n; a\nk=v\n\n"},
  };
  for (const auto& c : cases) checkReads(c);
}

TEST(ReadGrammar, LongLines) {
  // With "k=" in front this makes 254 characters, the longest line that is read as one.
  const std::string v252(252, 'v');
  // A key line of 300 characters keeps "k=" and 252 v's. The other 298 - 252 = 46 are read as a
  // line of their own, a name without "=", which is dumped with "=" added. Comments split in the
  // same way, but an overlong header loses its rest instead, so that no stray key appears. The
  // message shows the first 60 characters of that header, "[" and 59 a's, and then dots.
  const ReadCase cases[] = {
      {"300 characters before the first header: dropped whole",
       std::string(300, 'x') + "\n[S]\nk=v\n", "[S]\nk=v\n\n"},
      {"100000 characters before the first header: dropped whole",
       std::string(100000, 'x') + "\n[S]\nk=v\n", "[S]\nk=v\n\n"},
      {"300-character key line: split at 254, the rest is the next line",
       "[S]\nk=" + std::string(298, 'v') + "\n",
       "[S]\nk=" + v252 + "\n" + std::string(46, 'v') + "=\n\n"},
      {"254 characters: one line", "[S]\nk=" + v252 + "\nz=1\n", "[S]\nk=" + v252 + "\nz=1\n\n"},
      {"indentation does not count", "[S]\n      k=" + v252 + "\nz=1\n",
       "[S]\nk=" + v252 + "\nz=1\n\n"},
      {"255 characters: the last one is the next line", "[S]\nk=" + v252 + "w\nz=1\n",
       "[S]\nk=" + v252 + "\nw=\nz=1\n\n"},
      {"300-character comment: split at 254", "[S]\n;" + std::string(299, 'c') + "\nk=v\n",
       "[S]\n;" + std::string(253, 'c') + "\n" + std::string(46, 'c') + "=\nk=v\n\n"},
      {"254-character header", std::string(1, '[') + std::string(252, 'a') + "]\n",
       std::string(1, '[') + std::string(252, 'a') + "]\n\n"},
      {"300-character header: malformed, its rest dropped",
       std::string(1, '[') + std::string(298, 'a') + "]\nk=v\n[T]\n", "[T]\n\n",
       headerError(1, std::string(1, '[') + std::string(59, 'a') + "...",
                   "is longer than 254 characters")},
  };
  for (const auto& c : cases) checkReads(c);
}

TEST(ReadGrammar, ASectionWithoutKeysSharesTheStartIndexOfTheNext) {
  // [B] has an empty range at index 1, just where the keys of [C] begin. The start index alone
  // cannot tell the two sections apart; the count is needed too.
  auto file = readText("[A]\na=1\n[B]\n[C]\nc=1\nd=2\n");
  ASSERT_EQ(Section::pointers.getLastIndex(), 3);
  EXPECT_STREQ(sectionAt(1)->nameOf(), "B");
  EXPECT_EQ(countOf(*sectionAt(1)), 0);
  EXPECT_EQ(startOf(*sectionAt(1)), 1);
  EXPECT_EQ(startOf(*sectionAt(2)), 1);
  EXPECT_EQ(countOf(*sectionAt(2)), 2);
}

TEST(ReadGrammar, KeyRangesFollowTheFileOrderWhileSectionsAreSorted) {
  // x and y take keys 0 and 1, z takes key 2, and then "a" sorts before "b". A section's range
  // must be read from its own start index, never worked out from its neighbour in the registry.
  auto file = readText("[b]\nx=1\ny=2\n[a]\nz=3\n");
  ASSERT_EQ(Section::pointers.getLastIndex(), 2);
  EXPECT_STREQ(sectionAt(0)->nameOf(), "a");
  EXPECT_EQ(startOf(*sectionAt(0)), 2);
  EXPECT_STREQ(sectionAt(1)->nameOf(), "b");
  EXPECT_EQ(startOf(*sectionAt(1)), 0);
  EXPECT_EQ(countOf(*sectionAt(1)), 2);
}

TEST(ReadFile, AFileThatCannotBeOpenedGivesAnEmptyFile) {
  CapturedOutput output;
  std::filesystem::path self = GLOVE_TEST_DATA_DIR;
  // One path does not exist and the other is a directory. The directory gets a message of its own
  // because it does exist, and it must not be written over.
  const std::string names[] = {(self / "no such file.ini").string(), self.string()};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // The file goes out of scope at the end of each pass, which is why the registry count is 1 in
    // the second pass as well.
    InitFile file(name.c_str());
    EXPECT_EQ(countOf(file), 0);
    EXPECT_EQ(startOf(file), 0);
    EXPECT_EQ(file.modified, 0);
    EXPECT_EQ(file.nameOf(), name);
    EXPECT_EQ(Section::pointers.getLastIndex(), 0);
    EXPECT_EQ(dumped(file), "");
    // Entered all the same, so that other files' lookups keep its range in step.
    ASSERT_EQ(InitFile::pointers.getLastIndex(), 1);
    EXPECT_EQ(fileAt(0), &file);
  }
  // The capture spans both passes, so the two messages are expected one after the other in the
  // order of names.
  EXPECT_EQ(
      output.err(),
      initest::message("Cannot open ini file.", names[0] + ": " + initest::kMissing) +
          initest::message("Cannot open ini file.",
                           names[1] + ": it is not a regular file; its settings are not used, and "
                                      "it is not written back"));
  EXPECT_EQ(output.out(), "");
}

TEST(ReadFile, ABrokenStreamReadsAsEmpty) {
  CapturedOutput output;
  // The text itself is well formed, so an empty result can only come from the state of the stream.
  std::istringstream in("[S]\nk=v\n");
  in.setstate(std::ios::badbit);
  InitFile file("glove.ini", in);
  EXPECT_EQ(countOf(file), 0);
  EXPECT_EQ(Key::pointers.getLastIndex(), 0);
  EXPECT_EQ(output.err(), "");
}

}  // namespace
