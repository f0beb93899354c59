// The file update: read glove.ini with the program's store, set six values, and
// let the store write it back; refuse wherever the store could not keep the file.
#include "tools/calibrate/update.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>

#include "cli/options.h"
#include "src/hardware.h"
#include "src/ini.h"

namespace calibrate {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kShownLineLength = 60;  // of a line named in a message

// What the store says on standard error while it works, kept to be passed on and
// to tell whether it met something it cannot keep.
class StoreMessages {
 public:
  StoreMessages() : saved_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~StoreMessages() { release(); }
  StoreMessages(const StoreMessages&) = delete;
  StoreMessages& operator=(const StoreMessages&) = delete;

  // Stops collecting, passes what was said on to standard error, and returns it.
  std::string release() {
    if (saved_ != nullptr) {
      std::cerr.rdbuf(saved_);
      saved_ = nullptr;
      std::cerr << text_.str() << std::flush;
    }
    return text_.str();
  }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
};

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string textOf(InitFile& file) {
  std::ostringstream out;
  file.dump(out);
  return out.str();
}

// Why the file at path cannot be read and kept, if it cannot.
std::optional<std::string> unreadable(const std::string& path, bool& exists) {
  std::error_code ec;
  const fs::file_status link = fs::symlink_status(path, ec);
  exists = fs::exists(link);
  if (!exists) return std::nullopt;
  const fs::file_status target = fs::status(path, ec);
  if (!fs::exists(target)) return "it is a symbolic link to a file that does not exist";
  if (!fs::is_regular_file(target)) return "it is not a regular file";
  std::ifstream in(path);
  if (!in.is_open()) {
    return std::string("it cannot be read (") + std::strerror(errno) +
           "); give your user read and write access to it";
  }
  return std::nullopt;
}

// A link is written through: the file it points to gets the calibration and the
// link stays (a write-back replaces the file it is given by a new one).
std::string fileBehind(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  const fs::path target = fs::canonical(path, ec);
  return ec ? path : target.string();
}

std::string keyOf(const Wait& wait, const char* suffix) {
  return std::string(wait.name) + suffix;
}

std::string_view trimmed(std::string_view line) {
  constexpr std::string_view kWhite = " \t\r\n\v\f";
  const std::size_t first = line.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kWhite) - first + 1);
}

// The first line of before, but the settings being set, that after lacks (as many
// times as it stood there; blanks around a line do not count): what a write-back
// of after would lose.
std::optional<std::string> firstLost(const std::string& before, const std::string& after,
                                     const std::vector<Setting>& settings) {
  std::multiset<std::string, std::less<>> kept;
  std::istringstream in(after);
  for (std::string line; std::getline(in, line);) kept.emplace(trimmed(line));
  std::istringstream was(before);
  for (std::string line; std::getline(was, line);) {
    const std::string_view text = trimmed(line);
    if (text.empty()) continue;
    const std::string_view key = text.substr(0, text.find('='));
    const bool setting = std::any_of(settings.begin(), settings.end(),
                                     [&](const Setting& s) { return s.key == key; });
    if (setting) continue;
    const auto found = kept.find(text);
    if (found == kept.end()) return std::string(text);
    kept.erase(found);
  }
  return std::nullopt;
}

}  // namespace

Update updateIni(const std::string& named, const Ratio& ratio, bool dryRun) {
  Update update;
  const std::string shownPath = cli::shown(named);
  if (const auto why = unreadable(named, update.existed)) {
    update.problem = shownPath + ": " + *why + "; nothing was written";
    return update;
  }
  const std::string path = fileBehind(named);

  StoreMessages reading;
  std::unique_ptr<InitFile> file;
  if (update.existed) {
    file = std::make_unique<InitFile>(path.c_str());
  } else {
    std::istringstream nothing;  // a file still to be created starts empty
    file = std::make_unique<InitFile>(path.c_str(), nothing);
  }
  if (const std::string said = reading.release(); !said.empty()) {
    update.problem = shownPath +
                     ": the settings store could not read all of it (see its message above), "
                     "so a write-back could lose lines; nothing was written. Mend the file "
                     "and run again";
    return update;
  }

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
  if (!changes && update.existed && !dryRun) {
    update.outcome = Outcome::kUnchanged;
    return update;
  }

  // Set in the model even for a dry run, so it too tells whether the file could be
  // written; only writing the model changes the file.
  for (const Setting& s : update.settings) {
    setValue(*file, section, s.key.c_str(), s.value.c_str());
    const char* now = file->find(section, s.key.c_str(), nullptr);
    if (now == nullptr || s.value != now) {
      update.problem = shownPath + ": the settings store could not take " + s.key +
                       " (it is full); nothing was written";
      return update;
    }
  }
  if (update.existed) {
    if (const auto lost = firstLost(bytesOf(path), textOf(*file), update.settings)) {
      update.problem = shownPath + ": the settings store would not keep the line '" +
                       cli::shown(lost->substr(0, kShownLineLength)) +
                       "' when it wrote the file back; nothing was written. Move or shorten " +
                       "that line and run again";
      return update;
    }
  }
  if (dryRun) {
    update.outcome = Outcome::kDryRun;
    return update;
  }

  StoreMessages writing;
  file->write();
  const std::string said = writing.release();
  // The store replaces the file whole or not at all; what is on disk tells which.
  if (!said.empty() || bytesOf(path) != textOf(*file)) {
    update.problem = shownPath + ": the settings store did not write it" +
                     (said.empty() ? "" : " (see its message above)") + "; the file is as it was";
    return update;
  }
  update.outcome = update.existed ? Outcome::kWritten : Outcome::kCreated;
  return update;
}

}  // namespace calibrate
