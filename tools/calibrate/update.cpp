// The file update: read glove.ini with the program's store, set six values, and
// let the store write it back; where the store keeps a file as it is (it could
// not write it back whole), nothing is written and its reason is given.
#include "tools/calibrate/update.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "cli/options.h"
#include "src/hardware.h"
#include "src/ini.h"

namespace calibrate {

namespace {

namespace fs = std::filesystem;

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string textOf(InitFile& file) {
  std::ostringstream out;
  file.dump(out);
  return out.str();
}

std::string keyOf(const Wait& wait, const char* suffix) {
  return std::string(wait.name) + suffix;
}

// The file at path as the store reads it (empty when there is none); nothing, and
// the problem, when it must not be written.
std::unique_ptr<InitFile> readIni(const std::string& path, bool& existed, std::string& problem) {
  const std::string shownPath = cli::shown(path);
  std::error_code ec;
  existed = fs::exists(fs::symlink_status(path, ec));
  // The store would create the file a dangling link names, wherever that is.
  if (existed && !fs::exists(fs::status(path, ec))) {
    problem = shownPath + ": it is a symbolic link to a file that does not exist; " +
              "nothing was written";
    return nullptr;
  }
  std::unique_ptr<InitFile> file;
  if (existed) {
    file = std::make_unique<InitFile>(path.c_str());
  } else {
    std::istringstream nothing;  // a file still to be created starts empty
    file = std::make_unique<InitFile>(path.c_str(), nothing);
  }
  if (!file->keptBecause().empty()) {
    problem = shownPath +
              ": nothing was written: the settings store keeps this file as it is, because " +
              file->keptBecause();
    return nullptr;
  }
  return file;
}

}  // namespace

std::optional<std::string> problemWith(const std::string& path) {
  bool existed = false;
  std::string problem;
  if (readIni(path, existed, problem) == nullptr) return problem;
  return std::nullopt;
}

Update updateIni(const std::string& path, const Ratio& ratio, bool dryRun) {
  Update update;
  const std::string shownPath = cli::shown(path);
  const std::unique_ptr<InitFile> file = readIni(path, update.existed, update.problem);
  if (file == nullptr) return update;

  const char* section = gloveDriver::title;
  const std::string numerator = std::to_string(ratio.numerator);
  const std::string denominator = std::to_string(ratio.denominator);
  for (const Wait& wait : kWaits) {
    for (const auto& [suffix, value] : {std::pair{".N", numerator}, std::pair{".D", denominator}}) {
      Setting s{keyOf(wait, suffix), value, std::nullopt};
      if (const char* text = file->find(section, s.key.c_str(), nullptr)) s.was = text;
      update.settings.push_back(std::move(s));
    }
    // Asked without a default first, so a missing count is reported, not added.
    const bool present = file->find(section, wait.name, nullptr) != nullptr;
    const auto units =
        present ? static_cast<std::uint16_t>(file->find(section, wait.name, 0)) : wait.defaultUnits;
    update.units.push_back(UnitCount{wait.name, units, present});
  }

  bool changes = false;
  for (const Setting& s : update.settings) changes = changes || s.changes();
  if (dryRun) {
    update.outcome = Outcome::kDryRun;
    return update;
  }
  if (!changes && update.existed) {
    update.outcome = Outcome::kUnchanged;
    return update;
  }

  for (const Setting& s : update.settings) {
    setValue(*file, section, s.key.c_str(), s.value.c_str());
    const char* now = file->find(section, s.key.c_str(), nullptr);
    if (now == nullptr || s.value != now) {
      update.problem = shownPath + ": the settings store could not take " + s.key +
                       " (it is full); nothing was written";
      return update;
    }
  }
  file->write();
  // The store replaces the file whole or not at all, and says why when not; what
  // is on disk tells which.
  if (bytesOf(path) != textOf(*file)) {
    update.problem = shownPath + ": the settings store did not write it (see its message " +
                     "above); the file is as it was";
    return update;
  }
  update.outcome = update.existed ? Outcome::kWritten : Outcome::kCreated;
  return update;
}

}  // namespace calibrate
