// glove-plug: runs a program with a virtual glove behind a ppdev path.
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "tools/plug/command.h"

namespace {

// The sanitizer runtimes this command was built with: the plug library, built
// with it, needs them loaded ahead of everything in a program that lacks them.
std::vector<std::string> sanitizerRuntimes() {
  std::vector<std::string> found;
  // The callback is a plain C function pointer and cannot capture, so the vector travels through
  // the data pointer. Returning 0 keeps the walk going over every loaded object.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        const std::string base = std::filesystem::path(name).filename().string();
        // Matching by prefix accepts any version suffix after ".so". The full name is kept, as
        // LD_PRELOAD needs the path that was really loaded.
        if (base.starts_with("libasan.so") || base.starts_with("libubsan.so"))
          static_cast<std::vector<std::string>*>(data)->push_back(name);
        return 0;
      },
      &found);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  // The link names the real executable even when the command was started through PATH or a
  // symbolic link, so the library is looked for beside the installed file.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto parsed = plug::parseArguments(
      std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
      [](const char* name) { return std::getenv(name); }, plug::findLibrary(self),
      sanitizerRuntimes(), std::filesystem::current_path(error));
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const plug::Launch& launch = std::get<plug::Launch>(parsed);
  if (!launch.unplugged.empty()) {
    std::cerr << plug::kProgram.name << ": '" << cli::shown(launch.command[0])
              << "' runs without the plug (--allow-unplugged): " << launch.unplugged << std::endl;
  }
  // The changes are made to this process's own environment, which execvp hands on, so they must
  // come before it.
  for (const auto& [name, value] : launch.set) {
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  std::vector<char*> command;
  // execvp wants pointers to non-const characters. They point into the strings held by parsed,
  // which outlives the call.
  for (const std::string& a : launch.command) command.push_back(const_cast<char*>(a.c_str()));
  command.push_back(nullptr);
  ::execvp(command[0], command.data());
  // Reached only when execvp fails, since on success it does not return.
  std::cerr << plug::kProgram.name << ": cannot run '" << cli::shown(launch.command[0])
            << "': " << std::strerror(errno) << std::endl;
  return 127;
}
