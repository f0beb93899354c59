/*
 * Finds the example settings from the executable's own path and copies them into the working
 * directory when nothing there is called glove.ini. Failures are not thrown or signalled by a
 * status: each becomes part of the one returned line, which the caller prints, and an empty string
 * means there is nothing to say. An existing entry is left as it is, whether it was there at the
 * start or appeared during the copy.
 */
#include "boards/first_run.h"

#include <sys/stat.h>

#include <system_error>

#include "cli/options.h"
#include "files/replace.h"

namespace boards {

namespace fs = std::filesystem;

std::optional<fs::path> exampleSettingsFor(const fs::path& executable) {
  // Lexically: /proc/self/exe has every link resolved already.
  const fs::path dir = executable.parent_path();
  // The installed place is tried first. /usr/bin/glove-sim gives
  // /usr/share/doc/powerglove/glove.ini; /src/build/dev/glove-sim gives /src/examples/glove.ini by
  // the second.
  for (const fs::path& candidate :
       {dir / ".." / kInstalledExample, dir / ".." / ".." / kSourceExample}) {
    std::error_code error;
    const fs::path path = candidate.lexically_normal();
    if (fs::is_regular_file(path, error)) return path;
  }
  return std::nullopt;
}

fs::path thisExecutable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : path;
}

std::string offerExampleSettings(const fs::path& executable, const fs::path& workingDir) {
  const fs::path target = workingDir / "glove.ini";
  struct stat status {};
  // lstat does not follow links, so even a dangling link named glove.ini counts as present and is
  // not replaced.
  if (::lstat(target.c_str(), &status) == 0) return {};
  const std::optional<fs::path> example = exampleSettingsFor(executable);
  const std::string none =
      "no glove.ini in this directory, so the program will stop at its missing calibration";
  if (!example) {
    return none + ", and no example settings beside this glove-sim (" + kInstalledExample +
           " under its installation): copy a glove.ini for the virtual PC here";
  }
  const std::string from = cli::shown(example->string());
  std::string text;
  int error = 0;
  // The example is read whole into memory before the target is touched, so a failed read leaves no
  // glove.ini behind.
  if (files::readRegular(files::Calls::system(), example->c_str(), files::kLargestSettingsFile,
                         text, error) != files::ReadResult::kRead) {
    return none + ": the example settings " + from + " cannot be read: copy a glove.ini for " +
           "the virtual PC here";
  }
  std::string problem;
  files::Replacement how;
  how.create = true;
  if (!files::replaceWhole(target.string(), text, problem, how)) {
    // Made meanwhile by someone else: the program reads that one.
    if (::lstat(target.c_str(), &status) == 0) return {};
    return none + ": the example settings " + from + " could not be copied here (" + problem +
           "): copy them by hand";
  }
  // The documents the program names sit beside the installed example, and at
  // the top of a source tree.
  std::string documents = "; FIXTIPS.DOC and DRVNOTES.DOC, which the program names, are ";
  const fs::path dir = example->parent_path();
  std::error_code missing;
  // The second test looks one level up, which from examples/ is the top of the source tree. When
  // neither place has the file, the sentence is dropped.
  if (fs::is_regular_file(dir / "FIXTIPS.DOC", missing)) {
    documents += "beside it";
  } else if (fs::is_regular_file(dir.parent_path() / "FIXTIPS.DOC", missing)) {
    documents += "in " + cli::shown(dir.parent_path().string());
  } else {
    documents = "";
  }
  return "no glove.ini in this directory: copied the example settings for the virtual PC from " +
         from + documents;
}

}  // namespace boards
