// What the tests of the plug that run programs share: a directory of a test's
// own, and a child started with the plug library preloaded.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace plug_test {

// A fresh directory under the system's temporary one, holding file.txt, a
// regular file of kText; removed afterwards.
class PlugDir {
 public:
  static constexpr const char* kText = "regular\n";  // 8 bytes

  explicit PlugDir(const char* kind) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            (std::string("glove-plug-") + kind + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
    std::ofstream(path_ / "file.txt") << kText;
  }
  ~PlugDir() { std::filesystem::remove_all(path_); }
  PlugDir(const PlugDir&) = delete;
  PlugDir& operator=(const PlugDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// program with the plug library preloaded (ahead of a sanitizer's runtime,
// which must then not insist on coming first) and these variables set.
inline support::Child preloaded(const std::filesystem::path& program,
                                std::vector<std::string> arguments,
                                std::map<std::string, std::string> set) {
  support::Child child;
  child.program = program;
  child.arguments = std::move(arguments);
  std::string asan = "verify_asan_link_order=0";
  if (const char* options = std::getenv("ASAN_OPTIONS")) asan = std::string(options) + ":" + asan;
  set.insert({{"LD_PRELOAD", GLOVE_PLUG_LIBRARY}, {"ASAN_OPTIONS", asan}});
  child.set = std::move(set);
  child.timeout = std::chrono::seconds(20);
  return child;
}

}  // namespace plug_test
