// glove-plot: the SVG it writes renders, holds one path per series, spans the
// recording's time, draws the fingers as the program decodes them, and stays
// small for a long recording; the executable's arguments and files.
#include "tools/plot/plot.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/packets.h"
#include "tools/plot/svg.h"

namespace {

namespace fs = std::filesystem;
using devices::Motion;
using plot::Layout;
using testpc::packet;

constexpr std::int64_t kMs = devices::kNsPerMillisecond;
const std::string kPlot = std::string(GLOVE_BINARY_DIR) + "/tools/plot/glove-plot";

class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/glove-plot-XXXXXX";
    dir_ = ::mkdtemp(name);
  }
  ~Scratch() { fs::remove_all(dir_); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  fs::path dir_;
};

struct Outcome {
  int status;
  std::string errors;
};

// Runs a shell command; its exit status and standard error.
Outcome run(const std::string& command, const Scratch& dir) {
  const fs::path err = dir / "stderr.txt";
  const int raw = std::system((command + " 2>'" + err.string() + "'").c_str());
  std::ifstream in(err);
  std::stringstream s;
  s << in.rdbuf();
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, s.str()};
}

std::string quoted(const fs::path& p) {
  std::string q = "'";
  return q.append(p.string()).append("'");
}

// Every element of the image that starts with open ("<path "), as its text.
std::vector<std::string> elements(const std::string& svg, const std::string& open) {
  std::vector<std::string> found;
  for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    found.push_back(svg.substr(at, svg.find('>', at) - at + 1));
  }
  return found;
}

// The value of an attribute of one element; empty when it has none.
std::string attribute(const std::string& element, const std::string& name) {
  const std::string lead = " " + name + "=\"";
  const std::size_t at = element.find(lead);
  if (at == std::string::npos) return "";
  const std::size_t from = at + lead.size();
  return element.substr(from, element.find('"', from) - from);
}

// The d attribute of every path, by id.
std::map<std::string, std::vector<std::string>> paths(const std::string& svg) {
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string& path : elements(svg, "<path ")) {
    found[attribute(path, "id")].push_back(attribute(path, "d"));
  }
  return found;
}

// The numbers of a path's d, in order (commands dropped).
std::vector<double> numbers(const std::string& d) {
  std::vector<double> out;
  const char* p = d.c_str();
  while (*p) {
    if ((*p >= '0' && *p <= '9') || *p == '-') {
      char* end = nullptr;
      out.push_back(std::strtod(p, &end));
      p = end;
    } else {
      ++p;
    }
  }
  return out;
}

// The text of every <text> element with this class.
std::vector<std::string> texts(const std::string& svg, const std::string& cls) {
  std::vector<std::string> found;
  for (const std::string& text : elements(svg, "<text class=\"" + cls + "\"")) {
    const std::size_t at = svg.find(text);
    const std::size_t from = at + text.size();
    found.push_back(svg.substr(from, svg.find('<', from) - from));
  }
  return found;
}

const std::vector<std::string> kSeries = {"axis-x",    "axis-y",    "axis-z",    "axis-rotation",
                                          "finger-76", "finger-54", "finger-32", "finger-10"};

TEST(GlovePlot, ARecordingRendersWithOnePathPerSeriesAcrossItsWholeTime) {
  Scratch dir;
  dir.write("run.motion",
            "# time x y z rotation fingers keys\n"
            "0 10 20 30 40 0x1B 0xFF\n"
            "100 11 21 31 41 0x00 0xFF\n"
            "350 0xF0 0x80 0x7F 0 0xFF 0x00\n"
            "2750 12 22 32 42 0xFF 0x00\n");
  const Outcome plotted = run(kPlot + " " + quoted(dir / "run.motion") + " -o " + quoted(dir / "run.svg"), dir);
  ASSERT_EQ(plotted.status, 0) << plotted.errors;
  const std::string svg = dir.read("run.svg");
  // It parses and draws: librsvg renders it without an error.
  const Outcome rendered = run("rsvg-convert " + quoted(dir / "run.svg") + " -o " + quoted(dir / "run.png"), dir);
  ASSERT_EQ(rendered.status, 0) << rendered.errors;
  EXPECT_EQ(dir.read("run.png").substr(1, 3), "PNG");

  const auto found = paths(svg);
  EXPECT_EQ(found.size(), kSeries.size());
  for (const std::string& id : kSeries) {
    SCOPED_TRACE(id);
    ASSERT_EQ(found.count(id), 1u);
    ASSERT_EQ(found.at(id).size(), 1u);
    const std::vector<double> n = numbers(found.at(id)[0]);
    ASSERT_GE(n.size(), 3u);
    // From time 0 at the left edge to the last packet at the right.
    EXPECT_EQ(n.front(), Layout::kLeft);
    EXPECT_EQ(id.rfind("axis", 0) == 0 ? n[n.size() - 2] : n.back(), Layout::kRight);
  }
  // The time axis: ticks from 0 up to the last packet's 2.75 s, and that end named.
  EXPECT_EQ(texts(svg, "time-tick"), (std::vector<std::string>{"0.0", "0.5", "1.0", "1.5", "2.0", "2.5"}));
  EXPECT_NE(svg.find("to the last packet at 2.750 s"), std::string::npos);
  // The keypad byte changed once, at 350 ms.
  std::vector<double> changes;
  for (const std::string& line : elements(svg, "<line class=\"key-change\"")) {
    changes.push_back(std::stod(attribute(line, "x1")));
  }
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_NEAR(changes[0], Layout::kLeft + 350.0 / 2750.0 * (Layout::kRight - Layout::kLeft), 0.1);
  // Labelled axes and a legend.
  for (const char* label : {"position and rotation (signed byte)", "finger bends", ">X<", ">Y<", ">Z<",
                            ">rotation<", "keys byte changed", "time since the recording began"}) {
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  }
}

// The value axis spans what the bytes reach, read signed as the sample line
// prints them: never beyond -128 and 127.
TEST(GlovePlot, TheValueAxisTicksStayWithinASignedByte) {
  struct Row {
    const char* what;
    std::vector<std::uint8_t> values;  // each packet's X, Y, Z and rotation
    std::vector<std::string> ticks;
  };
  const Row rows[] = {
      {"the whole range", {0x80, 0x7F}, {"-128", "-96", "-64", "-32", "0", "32", "64", "96", "127"}},
      {"near the top", {100, 120}, {"96", "112", "127"}},
      {"small values", {10, 40}, {"0", "16", "32", "48"}},
      {"negative only", {0xF0, 0xE0}, {"-32", "-16", "0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Motion motion;
    devices::MotionTimes times;
    for (const std::uint8_t v : row.values) {
      motion.push_back(packet(v, v, v, v, 0xFF, 0xFF));
      times.push_back(static_cast<std::int64_t>(times.size()) * 100 * kMs);
    }
    EXPECT_EQ(texts(plot::renderSvg(motion, times, "axis"), "value-tick"), row.ticks);
  }
}

TEST(GlovePlot, TheFingersAreTheProgramsDecodingAsSteps) {
  // 0x00: every field 0, every bend 3; 0xFF: every bend 0; 0x1B = 00 01 10 11:
  // bends 3, 2, 1, 0 from bits 7-6 down.
  const Motion motion{packet(0, 0, 0, 0, 0x00, 0), packet(0, 0, 0, 0, 0xFF, 0),
                      packet(0, 0, 0, 0, 0x1B, 0)};
  const std::string svg = plot::renderSvg(motion, {0, 100 * kMs, 200 * kMs}, "fingers");
  const auto found = paths(svg);
  // Named as glove-view names them, with the bits of the fingers byte.
  EXPECT_EQ(texts(svg, "finger-name"),
            (std::vector<std::string>{"thumb 7-6", "index 5-4", "middle 3-2", "ring 1-0"}));
  struct Lane {
    const char* id;
    std::vector<int> bends;  // at each change, from the first packet on
  };
  const Lane lanes[] = {
      {"finger-76", {3, 0, 3}},
      {"finger-54", {3, 0, 2}},
      {"finger-32", {3, 0, 1}},
      {"finger-10", {3, 0}},  // 0 stays 0: no step
  };
  const double x100 = Layout::kLeft + (Layout::kRight - Layout::kLeft) / 2.0;
  for (int lane = 0; lane < 4; ++lane) {
    const Lane& l = lanes[lane];
    SCOPED_TRACE(l.id);
    // The path's commands, as the drawing writes them.
    std::string d;
    const auto add = [&d](const char* command, double v) {
      d.append(d.empty() ? "" : " ").append(command).append(plot::coord(v));
    };
    add("M", Layout::kLeft);
    d.append(" ").append(plot::coord(Layout::fingerY(lane, l.bends[0])));
    add("H", x100);
    add("V", Layout::fingerY(lane, l.bends[1]));
    if (l.bends.size() == 3) {
      add("H", Layout::kRight);
      add("V", Layout::fingerY(lane, l.bends[2]));
    }
    add("H", Layout::kRight);
    EXPECT_EQ(found.at(l.id).at(0), d);
  }
}

TEST(GlovePlot, AMillionPacketsMakeASmallImageThatStillShowsAOnePacketSpike) {
  Motion motion(devices::kMaxMotionPackets, packet(64, 64, 64, 64, 0xFF, 0xFF));
  motion[654'321].x = 127;  // one packet's excursion
  std::vector<std::int64_t> times(motion.size());
  for (std::size_t k = 0; k < times.size(); ++k) times[k] = static_cast<std::int64_t>(k) * 20 * kMs;
  const std::string svg = plot::renderSvg(motion, times, "long");
  EXPECT_LT(svg.size(), 400'000u);
  const std::vector<double> x = numbers(paths(svg).at("axis-x").at(0));
  double top = 1e9;
  for (std::size_t i = 1; i < x.size(); i += 2) top = std::min(top, x[i]);
  const std::vector<double> y = numbers(paths(svg).at("axis-y").at(0));
  double topY = 1e9;
  for (std::size_t i = 1; i < y.size(); i += 2) topY = std::min(topY, y[i]);
  EXPECT_LT(top, topY - 20) << "the spike of X is drawn";
}

TEST(GlovePlot, AnUntimedFileIsDrawnAtItsRate) {
  std::istringstream in("1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n");
  const devices::MotionParse motion = devices::parseMotion(in);
  EXPECT_EQ(plot::packetTimes(motion, 50), (std::vector<std::int64_t>{0, 20 * kMs, 40 * kMs}));
  EXPECT_EQ(plot::packetTimes(motion, 3), (std::vector<std::int64_t>{0, 333'333'333, 666'666'666}));
  std::istringstream timed("5 1 2 3 4 5 6\n7.5 1 2 3 4 5 6\n");
  EXPECT_EQ(plot::packetTimes(devices::parseMotion(timed), 50),
            (std::vector<std::int64_t>{5 * kMs, 7 * kMs + kMs / 2}));
}

TEST(GlovePlot, TextFromOutsideIsEscaped) {
  const std::string svg = plot::renderSvg({packet(1, 2, 3, 4, 5, 6)}, {0}, "a&b <c> \"d\" \x1b[31m");
  EXPECT_NE(svg.find("a&amp;b &lt;c&gt; &quot;d&quot; \\x1B[31m"), std::string::npos) << svg.substr(0, 600);
  EXPECT_EQ(svg.find('\x1b'), std::string::npos);
}

TEST(GlovePlot, ArgumentsAndFilesThatCannotBeUsedSayWhyAndLoseNothing) {
  Scratch dir;
  dir.write("untimed.motion", "1 2 3 4 5 6\n");
  dir.write("timed.motion", "0 1 2 3 4 5 6\n");
  dir.write("bad.motion", "1 2 3 4 5 6\n0 1 2 3 4 5 6\n");
  dir.write("old.svg", "the old image");
  const std::string in = quoted(dir / "untimed.motion");
  const std::string out = quoted(dir / "old.svg");
  struct Row {
    std::string arguments;
    int status;
    std::string error;
  };
  const Row rows[] = {
      {"", 2, "no FILE to plot"},
      {in, 2, "no -o OUT.svg to write"},
      {in + " -o", 2, "-o needs a value"},
      {in + " -o " + out + " --rate 0", 2, "--rate '0': give packets per second, 1 to 10000"},
      {in + " -o " + out + " --rate fast", 2, "--rate 'fast'"},
      {in + " -o " + out + " --colour", 2, "unknown option '--colour'"},
      {in + " " + in + " -o " + out, 2, "one FILE only"},
      {quoted(dir / "timed.motion") + " -o " + out + " --rate 20", 2, "is timed and is drawn at its own times"},
      {quoted(dir / "bad.motion") + " -o " + out, 1,
       "bad.motion': line 2: expected 6 numbers (x y z rotation fingers keys), found 7"},
      {quoted(dir / "none.motion") + " -o " + out, 1, "cannot open it: No such file or directory"},
      {in + " -o " + quoted(dir / "no dir" / "x.svg"), 1, "cannot write"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    const Outcome r = run(kPlot + " " + row.arguments, dir);
    EXPECT_EQ(r.status, row.status);
    EXPECT_NE(r.errors.find(row.error), std::string::npos) << r.errors;
    EXPECT_EQ(dir.read("old.svg"), "the old image");
  }
  const Outcome help = run(kPlot + " --help >/dev/null", dir);
  EXPECT_EQ(help.status, 0);
  // A good run replaces the old image whole, and leaves nothing beside it.
  ASSERT_EQ(run(kPlot + " " + in + " -o " + out + " --rate 10", dir).status, 0);
  EXPECT_EQ(dir.read("old.svg").rfind("<?xml", 0), 0u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "")) ++files;
  EXPECT_EQ(files, 5u);  // the three motions, the image and stderr.txt
}

}  // namespace

namespace {

bool isRegular(const fs::path& p) {
  return fs::is_regular_file(fs::symlink_status(p));
}

// What -o may name without destroying a file: the image replaces only a regular
// file that is not its own input, never through a link planted at the temporary
// name, keeping the old file's mode, and through a symbolic link to the file it
// names. Each row prepares the directory with a shell command run in it; the
// run's exit status, its message and the files after it are checked.
TEST(PlotExecutable, TheImageNeverDestroysAFile) {
  const bool root = ::geteuid() == 0;
  struct Row {
    const char* what;
    std::string prepare;  // run in the directory, in the shell that then execs glove-plot
    const char* output;
    int status;
    const char* error;
    std::function<void(const Scratch&)> check;
  };
  const std::string kRecording = "0 1 2 3 4 5 6\n";
  const auto recordingKept = [&](const Scratch& dir) {
    EXPECT_EQ(dir.read("run.motion"), kRecording);
    EXPECT_TRUE(isRegular(dir / "run.motion"));
  };
  const auto anImage = [](const Scratch& dir, const char* name) {
    EXPECT_EQ(dir.read(name).rfind("<?xml", 0), 0u) << name;
  };
  const Row rows[] = {
      {"the recording itself", "", "run.motion", 1, "is the file that is being read from",
       recordingKept},
      {"the recording by a second name", "ln run.motion hard.svg", "hard.svg", 1,
       "is the file that is being read from", recordingKept},
      {"the recording through a link", "ln -s run.motion link.svg", "link.svg", 1,
       "is the file that is being read from",
       [&](const Scratch& dir) {
         recordingKept(dir);
         EXPECT_TRUE(fs::is_symlink(dir / "link.svg"));
       }},
      {"a pipe", "mkfifo out.svg", "out.svg", 1, "it is a pipe, not a regular file",
       [](const Scratch& dir) { EXPECT_TRUE(fs::is_fifo(dir / "out.svg")); }},
      {"a device node", root ? "mknod out.svg c 1 3" : "", root ? "out.svg" : nullptr, 1,
       "it is a device, not a regular file",
       [](const Scratch& dir) { EXPECT_TRUE(fs::is_character_file(dir / "out.svg")); }},
      {"a directory", "mkdir out.svg", "out.svg", 1, "it is a directory, not a regular file",
       [](const Scratch& dir) { EXPECT_TRUE(fs::is_directory(dir / "out.svg")); }},
      {"links planted at the temporary names",
       "echo victim >victim; ln -s victim out.svg.tmp-$$; ln -s victim out.svg.tmp-$$-1",
       "out.svg", 0, "",
       [&](const Scratch& dir) {
         EXPECT_EQ(dir.read("victim"), "victim\n");
         EXPECT_TRUE(isRegular(dir / "out.svg"));
         anImage(dir, "out.svg");
       }},
      {"an image only its owner may read", "echo old >out.svg; chmod 600 out.svg", "out.svg", 0,
       "",
       [&](const Scratch& dir) {
         anImage(dir, "out.svg");
         EXPECT_EQ(fs::status(dir / "out.svg").permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"a link to the image", "mkdir images; echo old >images/out.svg; ln -s images/out.svg out.svg",
       "out.svg", 0, "",
       [&](const Scratch& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "out.svg"));
         EXPECT_EQ(fs::read_symlink(dir / "out.svg"), "images/out.svg");
         anImage(dir, "images/out.svg");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.output == nullptr) continue;  // a device node needs root
    const Scratch dir;
    dir.write("run.motion", kRecording);
    const std::string script = "cd " + quoted(dir / "") + " && " +
                               (row.prepare.empty() ? "" : row.prepare + " && ") + "exec " +
                               kPlot + " run.motion -o " + row.output;
    // exec: the shell's $$ is then glove-plot's own process number.
    const Outcome r = run(script, dir);
    EXPECT_EQ(r.status, row.status) << r.errors;
    if (*row.error != '\0') {
      EXPECT_NE(r.errors.find(row.error), std::string::npos) << r.errors;
      EXPECT_NE(r.errors.find(row.output), std::string::npos) << r.errors;  // names the file
    }
    row.check(dir);
  }
}

}  // namespace
