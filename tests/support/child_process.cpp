// Runs an executable as a child process to its end, its output kept in files.
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace support {

std::map<std::string, std::filesystem::path> programList(const std::string& list) {
  std::map<std::string, std::filesystem::path> found;
  std::istringstream entries(list);
  for (std::string entry; std::getline(entries, entry, '|');) {
    const std::size_t equals = entry.find('=');
    found[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return found;
}

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<int> Finished::exitStatus() const {
  if (!ended || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

Finished runToEnd(const Child& child) {
  std::random_device random;
  const fs::path stem = fs::temp_directory_path() / ("glove-child-" + std::to_string(random()));
  const fs::path out = stem.string() + ".out";
  const fs::path err = stem.string() + ".err";
  std::vector<std::string> argv{child.program.string()};
  argv.insert(argv.end(), child.arguments.begin(), child.arguments.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  Finished result;
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0) ::_exit(127);
    if (!child.dir.empty() && ::chdir(child.dir.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    for (const std::string& name : child.unset) ::unsetenv(name.c_str());
    for (const auto& [name, value] : child.set) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  const auto deadline = started + child.timeout;
  while (::waitpid(pid, &result.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &result.status, 0);
      result.ended = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.took = std::chrono::steady_clock::now() - started;
  result.out = readAll(out);
  result.err = readAll(err);
  std::error_code ignored;
  fs::remove(out, ignored);
  fs::remove(err, ignored);
  return result;
}

}  // namespace support
