// The files glove-web serves, every one held in memory: the page's own, built
// into the executable, and three.js, read once at start from Debian's
// libjs-three. A request's path is only ever looked up in this table, so none
// reaches the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace web {

struct Asset {
  std::string_view path;  // "/", "/glove.js"
  std::string_view type;  // its Content-Type
  std::string_view body;
};

// The page's own files (generated from tools/web/page at build time).
extern const Asset kPageFiles[];
extern const std::size_t kPageFileCount;

// Where three.js is read from unless GLOVE_WEB_THREE names another file.
std::string_view defaultThreePath();
inline constexpr std::string_view kThreeVariable = "GLOVE_WEB_THREE";
inline constexpr std::string_view kThreePath = "/three.min.js";
inline constexpr std::string_view kStreamPath = "/stream";  // the WebSocket

class Assets {
 public:
  explicit Assets(std::string three);

  // The file a request target names (a query after '?' is ignored), or nullptr.
  const Asset* find(std::string_view target) const;

 private:
  std::string three_;
  std::vector<Asset> files_;
};

// Reads three.js from path; false with error saying what to do when it cannot.
bool readThree(const std::string& path, std::string& text, std::string& error);

}  // namespace web
