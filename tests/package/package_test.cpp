// The Debian package of this build, as a user gets it: built by CPack from the
// install rules, clean under lintian, holding exactly what the install rules
// install (with Debian's compressed manual pages and changelog), and, unpacked
// into a throwaway root by dpkg, working from there without the build tree.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace package_test {
namespace {

namespace fs = std::filesystem;
using support::Child;
using support::Finished;

// A directory of its own under the system's temporary directory, removed at the end.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "glove-package-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Finished run(std::vector<std::string> command, const fs::path& dir = {},
             std::map<std::string, std::string> set = {}) {
  Child child;
  child.program = command.front();  // looked up in PATH: tools/deps installs each
  child.arguments.assign(command.begin() + 1, command.end());
  child.dir = dir;
  child.set = std::move(set);
  child.timeout = std::chrono::milliseconds(120000);
  Finished finished = runToEnd(child);
  if (!finished.started)
    ADD_FAILURE() << command.front() << " could not be run: tools/deps installs it";
  return finished;
}

std::string described(const Finished& f) {
  return "status " + std::to_string(f.exitStatus().value_or(-1)) + "\nout:\n" + f.out + "\nerr:\n" +
         f.err;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A field of the sample line: spaces, then a signed decimal number that ends at
// the field's end.
bool isField(const std::string& text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  if (text[i] == '-') ++i;
  return i < text.size() && text.find_first_not_of("0123456789", i) == std::string::npos;
}

// Every file (not directory) under root, relative to it.
std::set<std::string> filesUnder(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// One package, built once for every case of the program.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new Scratch;
    const Finished built =
        run({GLOVE_CPACK_COMMAND, "--config", GLOVE_BINARY_DIR "/CPackConfig.cmake", "-B",
             (scratch_->path() / "out").string()});
    buildReport_ = new std::string(described(built));
    for (const auto& entry : fs::directory_iterator(scratch_->path() / "out")) {
      if (entry.path().extension() == ".deb") deb_ = new fs::path(entry.path());
    }
  }
  static void TearDownTestSuite() {
    delete deb_;
    delete buildReport_;
    delete scratch_;
  }
  void SetUp() override { ASSERT_NE(deb_, nullptr) << "cpack made no .deb:\n" << *buildReport_; }

  static const fs::path& deb() { return *deb_; }

 private:
  static Scratch* scratch_;
  static std::string* buildReport_;
  static fs::path* deb_;
};

Scratch* Package::scratch_ = nullptr;
std::string* Package::buildReport_ = nullptr;
fs::path* Package::deb_ = nullptr;

TEST_F(Package, IsNamedAndDescribedFromTheProject) {
  EXPECT_EQ(deb().filename().string().rfind("powerglove_" GLOVE_VERSION "_", 0), 0u) << deb();
  const Finished fields = run({"dpkg-deb", "--field", deb().string(), "Package", "Version",
                               "Depends", "Maintainer", "Description"});
  ASSERT_EQ(fields.exitStatus(), 0) << described(fields);
  EXPECT_NE(fields.out.find("Package: powerglove\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Version: " GLOVE_VERSION "\n"), std::string::npos) << fields.out;
  // Read off the binaries by dpkg-shlibdeps: the C and C++ runtimes at least.
  EXPECT_NE(fields.out.find("libc6 (>="), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("libstdc++6"), std::string::npos) << fields.out;
  // And the one file read at run time: glove-web's three.js.
  EXPECT_NE(fields.out.find("libjs-three"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Maintainer: "), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Power Glove"), std::string::npos) << fields.out;
}

TEST_F(Package, LintianReportsNoErrorAndNoWarning) {
  const Finished lint = run({"lintian", "--no-cfg", deb().string()});
  ASSERT_TRUE(lint.exitStatus().has_value()) << "lintian is missing: tools/deps installs it";
  std::vector<std::string> faults;
  for (const std::string& line : linesOf(lint.out + lint.err)) {
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) faults.push_back(line);
  }
  EXPECT_TRUE(faults.empty()) << described(lint);
  EXPECT_EQ(lint.exitStatus(), 0) << described(lint);
}

TEST_F(Package, HoldsExactlyWhatTheInstallRulesInstall) {
  Scratch staged;
  const Finished install =
      run({GLOVE_CMAKE_COMMAND, "--install", GLOVE_BINARY_DIR, "--prefix", "/usr"}, {},
          {{"DESTDIR", staged.path().string()}});
  ASSERT_EQ(install.exitStatus(), 0) << described(install);
  std::set<std::string> expected;
  for (std::string file : filesUnder(staged.path())) {
    // Debian's policy: manual pages compressed; the package adds its changelog.
    if (file.rfind("usr/share/man/", 0) == 0) file += ".gz";
    expected.insert("./" + file);
  }
  expected.insert("./usr/share/doc/powerglove/changelog.gz");
  ASSERT_GT(expected.size(), 5u);

  const Finished listing = run({"dpkg-deb", "--contents", deb().string()});
  ASSERT_EQ(listing.exitStatus(), 0) << described(listing);
  std::set<std::string> packaged;
  for (const std::string& line : linesOf(listing.out)) {
    // drwxr-xr-x root/root 0 2026-01-01 00:00 ./usr/bin/
    if (line.empty() || line[0] == 'd') continue;
    std::istringstream fields(line);
    std::string mode, owner, size, day, time, path;
    fields >> mode >> owner >> size >> day >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    packaged.insert(path);
  }
  EXPECT_EQ(packaged, expected);
}

// Unpacked and registered by dpkg into a root of its own: the programs, their
// pages and the example settings work from there.
class Installed : public Package {
 protected:
  void SetUp() override {
    Package::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "dpkg --root needs root to give files their owner";
    const fs::path admin = root_.path() / "var/lib/dpkg";
    fs::create_directories(admin / "info");
    fs::create_directories(admin / "updates");
    std::ofstream(admin / "status").flush();
    std::ofstream(admin / "available").flush();
    // The throwaway root has no libc of its own for dpkg to find: the binaries
    // run against this machine's, which the package's dependencies name.
    const Finished unpacked = dpkg("--install", deb().string());
    ASSERT_EQ(unpacked.exitStatus(), 0) << described(unpacked);
  }
  fs::path usr() const { return root_.path() / "usr"; }
  Finished dpkg(const std::string& action, const std::string& what) {
    return run({"dpkg", "--root=" + root_.path().string(), "--force-depends", "--log=/dev/null",
                action, what});
  }

 private:
  Scratch root_;
};

TEST_F(Installed, RemovalLeavesNoFileBehind) {
  ASSERT_FALSE(filesUnder(usr()).empty());
  const Finished removed = dpkg("--purge", "powerglove");
  ASSERT_EQ(removed.exitStatus(), 0) << described(removed);
  EXPECT_TRUE(!fs::exists(usr()) || filesUnder(usr()).empty()) << *filesUnder(usr()).begin();
}

TEST_F(Installed, ProgramsAnswerTheirVersionAndPagesRender) {
  const std::set<std::string> programs = filesUnder(usr() / "bin");
  EXPECT_TRUE(programs.contains("glove-sim") && programs.contains("glove")) << programs.size();
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    const fs::path binary = usr() / "bin" / program;
    const Finished version = run({binary.string(), "--version"});
    EXPECT_EQ(version.exitStatus(), 0) << described(version);
    EXPECT_NE(version.out.find(GLOVE_VERSION), std::string::npos) << version.out;
  }
  for (const std::string& page : filesUnder(usr() / "share/man/man1")) {
    SCOPED_TRACE(page);
    const Finished shown = run({"man", "-l", (usr() / "share/man/man1" / page).string()}, {},
                               {{"MANPAGER", "cat"}, {"MANWIDTH", "80"}});
    EXPECT_EQ(shown.exitStatus(), 0) << described(shown);
    EXPECT_EQ(shown.err, "") << "man warned";
    EXPECT_NE(shown.out.find("NAME"), std::string::npos) << shown.out;
  }
}

// The installed program between its two keys: found the glove, shows sample
// lines, ends with its banner, status 0.
void expectARunBetweenTwoKeys(Child child) {
  child.in = support::kPipe;
  support::ChildProcess program(child);
  ASSERT_TRUE(program.started());
  // Reads standard output until text has come, or the output ends.
  std::string out;
  const auto readUntil = [&](const std::string& text) {
    while (out.find(text) == std::string::npos && support::readSome(program.out(), out, 10000)) {
    }
    return out.find(text) != std::string::npos;
  };
  ASSERT_TRUE(readUntil("Press any keyboard key to begin.\n\n")) << out;
  ASSERT_EQ(::write(program.in(), " ", 1), 1);
  // A sample line: six numbers of eight columns after the prompt's empty line.
  const std::size_t samples = out.size();
  while (out.size() - samples < 49 && support::readSome(program.out(), out, 10000)) {
  }
  ASSERT_GE(out.size() - samples, 49u) << out;
  EXPECT_EQ(out[samples + 48], '\n') << out;
  for (std::size_t n = 0; n < 6; ++n) {
    EXPECT_TRUE(isField(out.substr(samples + 8 * n, 8)))
        << "field " << n << " of " << out.substr(samples, 49);
  }
  ASSERT_EQ(::write(program.in(), " ", 1), 1);
  EXPECT_TRUE(readUntil("Please read the source and GLOVE.INI for more information.")) << out;
  program.closeInput();
  const std::optional<int> status = program.waitFor(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << out;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << out;
}

// Started in an empty directory, it copies the installed example first.
TEST_F(Installed, GloveSimRunsInAnEmptyDirectoryFromTheInstalledExample) {
  Scratch work;
  Child child;
  child.program = usr() / "bin/glove-sim";
  child.dir = work.path();
  expectARunBetweenTwoKeys(child);
  std::ifstream copied(work.path() / "glove.ini"), example(usr() / "share/doc/powerglove/glove.ini");
  const std::string copiedText{std::istreambuf_iterator<char>(copied), {}};
  const std::string exampleText{std::istreambuf_iterator<char>(example), {}};
  EXPECT_FALSE(exampleText.empty());
  EXPECT_EQ(copiedText, exampleText);
}

// glove-plug finds its library where the package put it, and the installed
// glove reads the virtual glove through it.
TEST_F(Installed, GloveReadsThePluggedGloveWithTheInstalledExample) {
  Scratch work;
  fs::copy_file(usr() / "share/doc/powerglove/glove.ini", work.path() / "glove.ini");
  Child child;
  child.program = usr() / "bin/glove-plug";
  child.arguments = {"--rate", "0", "--", (usr() / "bin/glove").string()};
  child.dir = work.path();
  expectARunBetweenTwoKeys(child);
}

}  // namespace
}  // namespace package_test
