// Helpers for the configuration-store tests: read a file from a string, reach the
// registries' entries, capture the store's messages, and work in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/ini.h"

namespace initest {

// Every registry cell holds a Key*, whatever the object's class.
inline Key* keyAt(std::int16_t i) {
  return static_cast<Key*>(Key::pointers[i]);
}
inline Section* sectionAt(std::int16_t i) {
  return static_cast<Section*>(static_cast<Key*>(Section::pointers[i]));
}
inline InitFile* fileAt(std::int16_t i) {
  return static_cast<InitFile*>(static_cast<Key*>(InitFile::pointers[i]));
}

inline std::int16_t startOf(Key& owner) {
  return owner.getData().getInt();
}
inline std::int16_t countOf(Section& owner) {
  return owner.count.getInt();
}

inline std::vector<std::string> linesOf(PointerArray* list) {
  std::vector<std::string> lines;
  if (list == nullptr) return lines;
  for (std::int16_t i = 0; i < list->getLastIndex(); ++i) {
    lines.emplace_back(static_cast<const char*>((*list)[i]));
  }
  return lines;
}

inline std::unique_ptr<InitFile> readText(const std::string& text, const char* name = "glove.ini") {
  std::istringstream in(text);
  return std::make_unique<InitFile>(name, in);
}

inline std::string dumped(InitFile& file) {
  std::ostringstream out;
  file.dump(out);
  return out.str();
}

// The whole store in registry order: each section with its range, each key with its
// value and comments. Two stores that print alike hold the same model.
inline std::string snapshot() {
  std::ostringstream out;
  for (std::int16_t i = 0; i < InitFile::pointers.getLastIndex(); ++i) {
    InitFile* f = fileAt(i);
    out << "file " << f->nameOf() << " @" << startOf(*f) << "+" << countOf(*f) << "\n";
  }
  for (std::int16_t i = 0; i < Section::pointers.getLastIndex(); ++i) {
    Section* s = sectionAt(i);
    out << "section [" << s->nameOf() << "] @" << startOf(*s) << "+" << countOf(*s) << "\n";
  }
  for (std::int16_t i = 0; i < Key::pointers.getLastIndex(); ++i) {
    Key* k = keyAt(i);
    for (const auto& line : linesOf(k->getComments())) out << "  " << line << "\n";
    out << "key " << k->nameOf() << "=" << k->valueOf() << "\n";
  }
  return out.str();
}

inline std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void putFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string dataFile(const char* name) {
  return fileBytes(std::filesystem::path(GLOVE_TEST_DATA_DIR) / name);
}

// The worked example's write-back: its fourteen lines (worked_example_written.ini), then
// its last line, the comment after the last setting, which the write-back keeps.
inline std::string workedExampleWritten() {
  return dataFile("worked_example_written.ini") + "; last line\n";
}

// One message of the store: its fixed first line, then a line with the detail.
inline std::string message(const std::string& line, const std::string& detail) {
  return line + "\n" + detail + "\n";
}

// The detail that follows "Cannot open ini file." for a file that does not exist.
inline const std::string kMissing =
    "No such file or directory; the defaults are used, and saved as a new file";

// Collects what goes to standard error and standard output while it lives.
class CapturedOutput {
 public:
  CapturedOutput()
      : oldErr_(std::cerr.rdbuf(err_.rdbuf())), oldOut_(std::cout.rdbuf(out_.rdbuf())) {}
  ~CapturedOutput() {
    std::cerr.rdbuf(oldErr_);
    std::cout.rdbuf(oldOut_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::string err() const { return err_.str(); }
  std::string out() const { return out_.str(); }

 private:
  std::ostringstream err_;
  std::ostringstream out_;
  std::streambuf* oldErr_;
  std::streambuf* oldOut_;
};

// A fresh, empty directory that is the working directory while the test runs.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "ini_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(oldCwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Names of the entries of the scratch directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_;
  std::filesystem::path oldCwd_;
};

}  // namespace initest
