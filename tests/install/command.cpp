// Child processes, files and a scratch directory for the install tests.
#include "command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace install_test {

namespace fs = std::filesystem;

Outcome run(const std::vector<std::string>& argv) {
  Outcome outcome;
  int out[2];
  int failed[2];  // the child writes here only when exec fails
  if (::pipe(out) != 0) return outcome;
  if (::pipe2(failed, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return outcome;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int none = ::open("/dev/null", O_RDONLY);
    ::dup2(none, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    ::close(failed[0]);
    ::execvp(args[0], args.data());
    const char byte = 1;
    (void)!::write(failed[1], &byte, 1);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(failed[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(failed[0]);
    return outcome;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      outcome.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  char byte;
  outcome.started = ::read(failed[0], &byte, 1) == 0;
  ::close(failed[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TemporaryDir::TemporaryDir() {
  std::string pattern = (fs::temp_directory_path() / "glove-install-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TemporaryDir::~TemporaryDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace install_test
