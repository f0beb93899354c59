// glove-sim in a directory without glove.ini: the example settings come from
// beside the executable, installed or in a build tree, and are copied whole; a
// glove.ini of any kind is never touched; what cannot be done is said with what
// to do.
#include "boards/first_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Binary mode makes the comparisons byte for byte. A file that can't be opened reads as an empty
// string, not as an error.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent directories first, so a test can name a deep path under an empty root. An
// existing file is replaced whole.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Gives each test a fresh root_ holding work_, the directory the program is run in. The tests
// build their install and build trees beside work_, under the same root.
class FirstRun : public ::testing::Test {
 protected:
  FirstRun() {
    std::string pattern = (fs::temp_directory_path() / "glove-first-run-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's writable
    // buffer.
    root_ = ::mkdtemp(pattern.data());
    work_ = root_ / "work";
    fs::create_directory(work_);
  }
  ~FirstRun() override { fs::remove_all(root_); }

  // Files in the working directory.
  std::vector<std::string> workFiles() const {
    // Directory order is unspecified, but the tests expect at most one name, so no sorting is
    // needed. A dangling link is listed too.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.push_back(e.path().filename());
    return names;
  }

  fs::path root_;
  fs::path work_;
  const std::string example_ = "; the example\n[Timings]\nD2BITS.N=1\n";
};

TEST_F(FirstRun, TheExampleBesideTheExecutableIsCopiedOnceAndNamed) {
  // Each row pairs an executable with the place its example must be found: usr/bin leads to
  // usr/share/doc/powerglove, and src/build/release leads two levels up to src/examples.
  const struct {
    const char* layout;
    fs::path executable;
    fs::path example;
    fs::path documents;  // where FIXTIPS.DOC is
    std::string said;    // how the line says where
  } layouts[] = {
      {"installed", root_ / "usr/bin/glove-sim", root_ / "usr/share/doc/powerglove/glove.ini",
       root_ / "usr/share/doc/powerglove", "are beside it"},
      {"a build tree", root_ / "src/build/release/glove-sim", root_ / "src/examples/glove.ini",
       root_ / "src", "are in " + (root_ / "src").string()},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.layout);
    put(layout.example, example_);
    put(layout.documents / "FIXTIPS.DOC", "tips\n");
    const std::string said = boards::offerExampleSettings(layout.executable, work_);
    EXPECT_EQ(contents(work_ / "glove.ini"), example_);
    EXPECT_NE(said.find("copied the example settings"), std::string::npos) << said;
    // The message must give the path in its plain form; one such as usr/bin/../share/doc would not
    // match.
    EXPECT_NE(said.find(layout.example.lexically_normal().string()), std::string::npos) << said;
    EXPECT_NE(said.find("FIXTIPS.DOC and DRVNOTES.DOC, which the program names, " + layout.said),
              std::string::npos)
        << said;
    EXPECT_EQ(workFiles(), std::vector<std::string>{"glove.ini"});  // no temporary left
    // The next run keeps what the user made of it.
    put(work_ / "glove.ini", "mine\n");
    EXPECT_EQ(boards::offerExampleSettings(layout.executable, work_), "");
    EXPECT_EQ(contents(work_ / "glove.ini"), "mine\n");
    // With glove.ini still in work_, the next layout's first call would return an empty string and
    // copy nothing.
    fs::remove(work_ / "glove.ini");
    fs::remove(layout.example);
    fs::remove(layout.documents / "FIXTIPS.DOC");
  }
}

TEST_F(FirstRun, AGloveIniOfAnyKindIsLeftToTheProgram) {
  const fs::path executable = root_ / "usr/bin/glove-sim";
  // With an example ready to copy, an empty answer can only come from the glove.ini already there.
  put(root_ / "usr/share/doc/powerglove/glove.ini", example_);
  const struct {
    const char* what;
    void (*make)(const fs::path& glove);
  } kinds[] = {
      {"a link to nothing", [](const fs::path& g) { fs::create_symlink("missing.ini", g); }},
      {"a directory", [](const fs::path& g) { fs::create_directory(g); }},
      {"an empty file", [](const fs::path& g) { std::ofstream{g}; }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    kind.make(work_ / "glove.ini");
    EXPECT_EQ(boards::offerExampleSettings(executable, work_), "");
    EXPECT_EQ(workFiles(), std::vector<std::string>{"glove.ini"});
    // A copy written through the dangling link would have created its target, missing.ini, in
    // work_.
    EXPECT_FALSE(fs::exists(work_ / "missing.ini"));
    fs::remove_all(work_ / "glove.ini");
  }
}

TEST_F(FirstRun, WithoutAnExampleOrAPlaceToCopyItTheLineSaysWhatToDo) {
  const std::string alone = boards::offerExampleSettings(root_ / "opt/bin/glove-sim", work_);
  EXPECT_NE(alone.find("no example settings"), std::string::npos) << alone;
  EXPECT_NE(alone.find("copy a glove.ini for the virtual PC here"), std::string::npos) << alone;
  EXPECT_TRUE(workFiles().empty());

  put(root_ / "usr/share/doc/powerglove/glove.ini", example_);
  // This time the example exists and the target directory doesn't, so the copy itself fails.
  const std::string nowhere =
      boards::offerExampleSettings(root_ / "usr/bin/glove-sim", root_ / "no-such-dir");
  EXPECT_NE(nowhere.find("could not be copied"), std::string::npos) << nowhere;
  EXPECT_NE(nowhere.find("check that its directory exists"), std::string::npos) << nowhere;
}

// This build's own glove-sim finds the source tree's example.
TEST_F(FirstRun, ThisBuildsGloveSimFindsTheSourceTreesExample) {
  const auto example = boards::exampleSettingsFor(fs::path(GLOVE_BINARY_DIR) / "glove-sim");
  // Stops the test here when nothing is found, since the lines below dereference the optional.
  ASSERT_TRUE(example.has_value());
  EXPECT_EQ(example->filename(), "glove.ini");
  EXPECT_NE(contents(*example).find("[Timings]"), std::string::npos);
}

}  // namespace
