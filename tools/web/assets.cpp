// The served files; see assets.h.
#include "tools/web/assets.h"

#include <cstring>

#include "cli/options.h"
#include "files/replace.h"

namespace web {

namespace {

// Builds the list of served files, the built-in pages followed by the three.js text, and finds the
// entry for a request target. readThree loads such a text from disk, refusing anything over this
// limit of 16,777,216 bytes.
constexpr std::size_t kLargestThree = std::size_t{16} << 20;  // r111 is 0.85 MB

}  // namespace

std::string_view defaultThreePath() {
  return GLOVE_WEB_THREE_JS;
}

Assets::Assets(std::string three) : three_(std::move(three)) {
  files_.assign(kPageFiles, kPageFiles + kPageFileCount);
  files_.push_back({kThreePath, "text/javascript; charset=utf-8", three_});
}

const Asset* Assets::find(std::string_view target) const {
  // Without a '?' find gives npos and substr keeps the whole target; "/a.js?v=2" is looked up as
  // "/a.js".
  const std::string_view path = target.substr(0, target.find('?'));
  // The pointer returned leads into files_, so it must not outlive this object.
  for (const Asset& file : files_)
    if (file.path == path) return &file;
  return nullptr;
}

bool readThree(const std::string& path, std::string& text, std::string& error) {
  int code = 0;
  switch (files::readRegular(files::Calls::system(), path.c_str(), kLargestThree, text, code)) {
    case files::ReadResult::kRead:
      return true;
    case files::ReadResult::kFailed:
      error = std::strerror(code);
      break;
    case files::ReadResult::kNotRegular:
      error = "not a regular file";
      break;
    case files::ReadResult::kTooLarge:
      error = "larger than 16 MiB";
      break;
  }
  // The right side is built before the assignment, so the short reason set above ends up inside
  // the full message.
  error = "cannot read three.js from '" + cli::shown(path) + "': " + error +
          " (install Debian's libjs-three, or set " + std::string(kThreeVariable) +
          " to a three.min.js)";
  return false;
}

}  // namespace web
