// The map of the tree: every #include "..." between directories and every link
// between the build's targets points down the layers, never up and never
// sideways between two layers that stand side by side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace layers_test {
namespace {

namespace fs = std::filesystem;

// The layers, each with those it stands on, from the bottom up. A file may
// include, and a target may link, its own layer and any layer beneath it: one it
// stands on, or one beneath that. Each directory under tools/ is a layer of its
// own, which stands where "tools" does unless it has an entry here; one that
// stands on another tool says so. A directory that is in no layer has no place
// in the map until it is given one here.
struct Layer {
  std::string_view dir;
  std::vector<std::string_view> standsOn;
};
const Layer kLayers[] = {
    {"base", {}},
    {"cli", {"base"}},
    {"machine", {"base"}},
    {"files", {"cli"}},
    {"devices", {"machine", "cli"}},
    {"src", {"machine", "files", "cli"}},
    {"boards", {"devices", "src"}},
    {"tools", {"devices", "src"}},
    {"tools/uinput", {"tools/view", "devices", "src"}},  // glove-view's sample line
    {"tools/web", {"tools/view", "devices", "src"}},  // glove-view's sample line and pace
    {"tools/plug", {"boards", "devices", "src"}},  // glove-sim's set-up of its glove, read as is
    {"fuzz", {"boards", "tools/uinput"}},  // the store, the boards' read-ahead of it, the keymap
    {"tests", {"boards", "tools"}},
    {"bench", {"tests"}},
};

const Layer* findLayer(std::string_view dir) {
  for (const Layer& l : kLayers) {
    if (l.dir == dir) return &l;
  }
  if (dir.starts_with("tools/")) return findLayer("tools");
  return nullptr;
}

// The layer of a path relative to the top of the tree: its first directory, or
// tools/<tool>; empty when it is in none.
std::string layerOf(const fs::path& relative) {
  auto part = relative.begin();
  if (part == relative.end()) return {};
  const std::string first = part->string();
  if (!findLayer(first)) return {};
  if (first == "tools" && std::distance(part, relative.end()) > 2) {
    return first + "/" + std::next(part)->string();
  }
  return first;
}

// Whether lower is beneath upper: "tools" in a list stands for every tool.
bool beneath(std::string_view lower, std::string_view upper, int depth = 0) {
  const Layer* layer = findLayer(upper);
  if (!layer || depth > static_cast<int>(std::size(kLayers))) return false;  // a loop in the map
  return std::any_of(layer->standsOn.begin(), layer->standsOn.end(), [&](std::string_view on) {
    const bool names = on == lower || (on == "tools" && lower.starts_with("tools/"));
    return names || beneath(lower, on, depth + 1);
  });
}

// One arrow of the map: where it is written, and the layers it joins.
struct Arrow {
  std::string where;  // "file: #include ..." or "target -> target"
  std::string from;
  std::string to;
};

bool pointsDown(const Arrow& a) {
  if (a.from.empty() || a.to.empty()) return false;
  return a.from == a.to || beneath(a.to, a.from);
}

std::vector<std::string> notPointingDown(const std::vector<Arrow>& arrows) {
  std::vector<std::string> found;
  for (const Arrow& a : arrows) {
    if (pointsDown(a)) continue;
    const std::string from = a.from.empty() ? "in no layer" : a.from;
    const std::string to = a.to.empty() ? "in no layer" : a.to;
    found.push_back(a.where + " (" + from + " -> " + to + ")");
  }
  return found;
}

// The include directories of the build: a quoted name is looked for beside the
// file, at the top of the tree, then under tests/ (the test support's own).
fs::path resolve(const fs::path& root, const fs::path& file, const std::string& name) {
  for (const fs::path& base : {file.parent_path(), root, root / "tests"}) {
    const fs::path candidate = (base / name).lexically_normal();
    if (fs::is_regular_file(candidate)) return candidate;
  }
  return {};
}

// The name in a line '#include "name"', or empty.
std::string quotedInclude(std::string_view line) {
  const auto skipSpace = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipSpace();
  if (!line.starts_with('#')) return {};
  line.remove_prefix(1);
  skipSpace();
  if (!line.starts_with("include")) return {};
  line.remove_prefix(7);
  skipSpace();
  if (!line.starts_with('"')) return {};
  line.remove_prefix(1);
  const std::size_t end = line.find('"');
  return end == std::string_view::npos ? std::string{} : std::string(line.substr(0, end));
}

// Every quoted #include of the C++ files under root's layers.
std::vector<Arrow> includeArrows(const fs::path& root) {
  std::vector<Arrow> arrows;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::directory_entry& entry = *it;
    const fs::path relative = fs::relative(entry.path(), root);
    const std::string top = relative.begin()->string();
    if (top == "build" || top.front() == '.') {  // what the build made, and git's own
      it.disable_recursion_pending();
      continue;
    }
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      const std::string name = quotedInclude(line);
      if (name.empty()) continue;
      const fs::path target = resolve(root, entry.path(), name);
      const std::string where = relative.string() + ":" + std::to_string(number) + ": " + line;
      arrows.push_back({target.empty() ? where + " names no file in the tree" : where,
                        layerOf(relative),
                        target.empty() ? std::string{} : layerOf(fs::relative(target, root))});
    }
  }
  return arrows;
}

// The build's link graph as CMake wrote it: one line per target, "<its first
// source, relative to the top> <target> <what it links>...". What is not a
// target of the build (the C library, GoogleTest) is outside the map.
std::vector<Arrow> linkArrows(std::istream& graph) {
  std::map<std::string, std::string> layers;  // target -> layer
  std::vector<std::pair<std::string, std::vector<std::string>>> links;
  std::string line;
  while (std::getline(graph, line)) {
    std::istringstream fields(line);
    std::string source, target, dependency;
    if (!(fields >> source >> target)) continue;
    layers[target] = layerOf(fs::path(source));
    auto& deps = links.emplace_back(target, std::vector<std::string>{}).second;
    while (fields >> dependency) deps.push_back(dependency);
  }
  std::vector<Arrow> arrows;
  for (const auto& [target, deps] : links) {
    for (const std::string& dep : deps) {
      if (const auto to = layers.find(dep); to != layers.end())
        arrows.push_back({target + " -> " + dep, layers[target], to->second});
    }
  }
  return arrows;
}

bool joins(const std::vector<Arrow>& arrows, std::string_view from, std::string_view to) {
  return std::any_of(arrows.begin(), arrows.end(),
                     [&](const Arrow& a) { return a.from == from && a.to == to; });
}

std::string lines(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "  " + item + "\n";
  return text;
}

// Down is somewhere: no layer is beneath itself, and each stands on layers that are
// in the map.
TEST(LayerMap, TheLayersHaveNoLoop) {
  for (const Layer& layer : kLayers) {
    EXPECT_FALSE(beneath(layer.dir, layer.dir)) << layer.dir << " is beneath itself";
    for (std::string_view on : layer.standsOn)
      EXPECT_NE(findLayer(on), nullptr)
          << layer.dir << " stands on " << on << ", which is no layer";
  }
}

TEST(LayerMap, EveryIncludeInTheTreePointsDown) {
  const std::vector<Arrow> arrows = includeArrows(GLOVE_SOURCE_DIR);
  // The scan reads the tree: the arrows every executable stands on are there.
  for (const auto& [from, to] : {std::pair{"src", "machine"},
                                 {"devices", "machine"},
                                 {"boards", "devices"},
                                 {"boards", "src"},
                                 {"tests", "src"}}) {
    EXPECT_TRUE(joins(arrows, from, to)) << "no include from " << from << " to " << to;
  }
  const std::vector<std::string> wrong = notPointingDown(arrows);
  EXPECT_TRUE(wrong.empty()) << "includes that do not point down (kLayers in "
                                "tests/layers/layer_map_test.cpp says what each layer stands on):\n"
                             << lines(wrong);
}

TEST(LayerMap, EveryLinkInTheBuildPointsDown) {
  std::ifstream graph(GLOVE_LINK_GRAPH);
  ASSERT_TRUE(graph) << "cannot read " << GLOVE_LINK_GRAPH;
  const std::vector<Arrow> arrows = linkArrows(graph);
  for (const auto& [from, to] : {std::pair{"boards", "src"},
                                 {"boards", "devices"},
                                 {"src", "machine"},
                                 {"tests", "boards"}}) {
    EXPECT_TRUE(joins(arrows, from, to)) << "no link from " << from << " to " << to;
  }
  const std::vector<std::string> wrong = notPointingDown(arrows);
  EXPECT_TRUE(wrong.empty()) << "links that do not point down (kLayers in "
                                "tests/layers/layer_map_test.cpp says what each layer stands on):\n"
                             << lines(wrong);
}

// A scratch tree of a few files, each including one name.
class ScratchTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("layer-map-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* file :
         {"machine/bus.h", "src/ini.h", "devices/clock.h", "boards/sim.h", "tools/plot/plot.h",
          "tools/view/model.h", "tools/uinput/relay.h", "tests/support/pc.h"})
      write(file, "");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& file, const std::string& text) {
    fs::create_directories((root_ / file).parent_path());
    std::ofstream(root_ / file) << text;
  }

  fs::path root_;
};

TEST_F(ScratchTree, AnIncludeThatDoesNotPointDownIsFound) {
  struct Case {
    const char* file;
    const char* includes;
    bool down;
  };
  const Case cases[] = {
      {"boards/sim.cpp", "devices/clock.h", true},
      {"boards/main.cpp", "src/ini.h", true},
      {"boards/watch.cpp", "machine/bus.h", true},  // beneath what it stands on
      {"src/ini.cpp", "src/ini.h", true},
      {"tests/isr/hook_test.cpp", "support/pc.h", true},  // found under tests/
      {"bench/tick.cpp", "support/pc.h", true},
      {"tools/view/model.cpp", "model.h", true},  // found beside the file
      {"machine/bus.cpp", "src/ini.h", false},    // the PC reaching up into the program
      {"devices/port.cpp", "boards/sim.h", false},
      {"src/isr.cpp", "devices/clock.h", false},  // side by side
      {"files/replace.cpp", "src/ini.h", false},
      {"tools/view/main.cpp", "tools/plot/plot.h", false},
      {"tools/uinput/relay.cpp", "tools/view/model.h", true},    // a tool on another, as named
      {"tools/view/screen.cpp", "tools/uinput/relay.h", false},  // and back up
      {"src/hardware.cpp", "tests/support/pc.h", false},
      {"src/smooth.cpp", "src/missing.h", false},  // no such file
      {"extras/x.cpp", "src/ini.h", false},        // a directory that is in no layer
  };
  for (const Case& c : cases) write(c.file, std::string("#include \"") + c.includes + "\"\n");
  const std::vector<Arrow> arrows = includeArrows(root_);
  for (const Case& c : cases) {
    const auto arrow = std::find_if(arrows.begin(), arrows.end(),
                                    [&](const Arrow& a) { return a.where.rfind(c.file, 0) == 0; });
    ASSERT_NE(arrow, arrows.end()) << c.file << " was not read";
    EXPECT_EQ(pointsDown(*arrow), c.down) << arrow->where;
  }
  EXPECT_EQ(notPointingDown(arrows).size(),
            static_cast<std::size_t>(std::count_if(std::begin(cases), std::end(cases),
                                                   [](const Case& c) { return !c.down; })));
}

TEST(LayerMap, ALinkThatDoesNotPointDownIsFound) {
  std::istringstream graph(
      "machine/bus.cpp glove_machine rt\n"
      "src/ini.cpp glove_program glove_machine glove_cli\n"
      "cli/options.cpp glove_cli glove_program\n"        // up
      "devices/clock.cpp glove_devices glove_program\n"  // sideways
      "boards/glove_sim_main.cpp glove-sim glove_devices glove_program\n"
      "tools/view/model.cpp glove_view glove_program\n"
      "tools/plot/plot.cpp glove_plot glove_view\n"  // sideways
      "tests/support/pc.cpp glove_test_support glove_boards GTest::gtest\n");
  const std::vector<std::string> wrong = notPointingDown(linkArrows(graph));
  EXPECT_EQ(wrong, (std::vector<std::string>{
                       "glove_cli -> glove_program (cli -> src)",
                       "glove_devices -> glove_program (devices -> src)",
                       "glove_plot -> glove_view (tools/plot -> tools/view)",
                   }));
}

}  // namespace
}  // namespace layers_test
