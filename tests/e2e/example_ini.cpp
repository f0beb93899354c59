// examples/glove.ini with settings changed, for the tests of whole runs.
#include "example_ini.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace e2e {

std::string exampleIni(const std::map<std::string, std::string>& changes) {
  // tests/e2e/data, taken apart by name: the directory need not exist.
  const std::filesystem::path top =
      std::filesystem::path(GLOVE_TEST_DATA_DIR).parent_path().parent_path().parent_path();
  const std::string path = (top / "examples" / "glove.ini").string();
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::set<std::string> changed;
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && line[0] != ';') {
      const auto it = changes.find(line.substr(0, eq));
      if (it != changes.end()) {
        line = it->first + "=" + it->second;
        changed.insert(it->first);
      }
    }
    out += line + "\n";
  }
  for (const auto& [key, value] : changes) {
    if (!changed.count(key)) throw std::runtime_error("examples/glove.ini has no " + key);
  }
  return out;
}

}  // namespace e2e
