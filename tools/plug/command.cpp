/*
 * Turns a command line into a Launch: the program to run and the environment that gives it a
 * virtual glove. Options are first collected as values of GLOVE_PLUG_ variables, then checked by
 * handing them to readPlugSetup through a lookup that stands in for the environment. If that
 * passes and the library was found, the values and an LD_PRELOAD list go into the Launch;
 * otherwise the caller gets an exit status. The caller finds the library with findLibrary
 * beforehand, and applies the variables before it runs the command.
 */
#include "tools/plug/command.h"

#include <cstring>
#include <optional>

#include "tools/plug/plug.h"

namespace plug {

const cli::Program kProgram{
    "glove-plug", "run a program with a virtual Power Glove behind a ppdev parallel port",
    "glove-plug [options] [--] COMMAND [ARGUMENTS...]",
    "Runs COMMAND with a virtual glove behind each ppdev device path named: the\n"
    "plug library, preloaded into COMMAND, answers the path as the kernel's ppdev\n"
    "driver answers /dev/parportN with a glove on the port (claim, modes, the data,\n"
    "status and control registers), and passes every other file through. Any\n"
    "program that drives a port through ppdev can use it: glove, or QEMU's\n"
    "parallel port in its hardware mode (-chardev parallel,path=PATH), which then\n"
    "gives a guest kernel a real port with the glove on it. The glove is\n"
    "glove-sim's; its motion and its unplug schedule start when COMMAND first opens\n"
    "the path. A program COMMAND starts inherits the plug and a glove of its own.\n"
    "\n"
    "options:\n"
    "  --device PATH    the path to answer (default /dev/parport0); again for\n"
    "                   another, each with a glove of its own\n"
    "  --motion FILE    a motion file, untimed or timed (default: the built-in demo)\n"
    "  --rate N         packets per second, 1 to 10000, or 0: each poll finds the\n"
    "                   next packet ready (default 50)\n"
    "  --loop           play a timed motion file in a loop\n"
    "  --unplug A:B     pull the glove out A seconds after the first open, put it\n"
    "                   back at B seconds\n"
    "  --timing strict[:BIT_US:BYTE_US:SLOW_US]\n"
    "                   the glove keeps time and misses what comes too fast; at\n"
    "                   exit it says on standard error what it missed\n"
    "  --help           this help\n"
    "  --version        the version\n"
    "\n"
    "The values mean what glove-sim's GLOVE_SIM_MOTION, GLOVE_SIM_RATE,\n"
    "GLOVE_SIM_LOOP, GLOVE_SIM_UNPLUG and GLOVE_SIM_TIMING mean (glove-sim --help).\n"
    "\n"
    "examples:\n"
    "  glove-plug --rate 0 -- glove\n"
    "  glove-plug --device /tmp/glove-port -- qemu-system-x86_64 ... \\\n"
    "      -chardev parallel,id=P,path=/tmp/glove-port -device isa-parallel,chardev=P\n"
    "\n"
    "exit status: COMMAND's; 2 for a bad command line, 127 when COMMAND cannot run.\n"};

namespace {

// One command-line option and the variable that carries its value to the plug library; an option
// that takes no value stores 1.
struct Option {
  const char* name;  // "--motion"
  const char* variable;
  bool takesValue;
};

// Parsing, the set-up lookup, the launch environment and inOptionTerms all walk this table, so a
// row added here reaches all four.
const Option kOptions[] = {
    {"--device", kDeviceVariable, true},     {"--motion", "GLOVE_PLUG_MOTION", true},
    {"--rate", "GLOVE_PLUG_RATE", true},     {"--loop", "GLOVE_PLUG_LOOP", false},
    {"--unplug", "GLOVE_PLUG_UNPLUG", true}, {"--timing", "GLOVE_PLUG_TIMING", true},
};

const Option* optionNamed(std::string_view name) {
  for (const Option& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// A set-up error names the variable; the user gave an option.
std::string inOptionTerms(std::string error) {
  for (const Option& o : kOptions) {
    // The = is part of the match, so only a whole variable name counts: an error that begins
    // GLOVE_PLUG_RATE=x comes back beginning --rate x.
    const std::string variable = std::string(o.variable) + "=";
    if (error.rfind(variable, 0) == 0)
      return std::string(o.name) + " " + error.substr(variable.size());
  }
  return error;
}

}  // namespace

std::variant<int, Launch> parseArguments(std::span<char* const> arguments,
                                         const boards::Getenv& getenv,
                                         const std::filesystem::path& library,
                                         const std::vector<std::string>& preload,
                                         const std::filesystem::path& workingDir) {
  std::map<std::string, std::string> values;
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") {
      ++i;
      break;
    }
    // The first argument that is empty or does not begin with a dash is COMMAND; what follows
    // belongs to it even when it looks like an option.
    if (argument.empty() || argument.front() != '-') break;
    if (const auto status = cli::helpOrVersion(kProgram, argument)) return *status;
    std::string_view name = argument;
    std::optional<std::string> inline_;
    if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      inline_ = std::string(argument.substr(equals + 1));
    }
    const Option* option = optionNamed(name);
    if (!option) return cli::usageError(kProgram, "unknown option '" + cli::shown(argument) + "'");
    std::string value = "1";
    if (option->takesValue) {
      if (inline_) {
        value = *inline_;
      } else if (i + 1 < arguments.size()) {
        // Takes the next argument whatever it looks like and moves i past it, so it is not read
        // again as an option or as COMMAND.
        value = arguments[++i];
      } else {
        return cli::usageError(kProgram, std::string(option->name) + " needs a value");
      }
      // An empty value could not be told from an option not given: in the Launch an empty string
      // marks a variable to unset.
      if (value.empty())
        return cli::usageError(kProgram, std::string(option->name) + " needs a value");
    } else if (inline_) {
      return cli::usageError(kProgram, std::string(option->name) + " takes no value");
    }
    std::string& held = values[option->variable];
    // A repeated --device extends a comma-separated list, /a then /b giving /a,/b; a repeat of
    // another option replaces the earlier value.
    if (option->variable == std::string(kDeviceVariable) && !held.empty()) {
      held += "," + value;
    } else {
      held = value;
    }
  }
  if (i == arguments.size()) return cli::usageError(kProgram, "no COMMAND to run");
  // The command may change its directory before it opens anything.
  if (auto motion = values.find("GLOVE_PLUG_MOTION"); motion != values.end()) {
    // Joining an absolute path discards workingDir, so only a relative one is resolved: m.txt
    // under /home/u becomes /home/u/m.txt.
    motion->second = (workingDir / motion->second).lexically_normal().string();
  }

  // An option's variable is answered from the command line alone, null when not given, so a value
  // in the caller's environment cannot affect the check. The pointers stay good because values no
  // longer changes.
  const auto lookUp = [&](const char* name) -> const char* {
    for (const Option& o : kOptions) {
      if (std::strcmp(o.variable, name) == 0) {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
      }
    }
    return getenv(name);  // the tests' knobs
  };
  // A trial reading, made so that a bad value is reported before COMMAND starts; only the verdict
  // and the first error are used.
  const PlugSetup setup = readPlugSetup(lookUp);
  if (!setup.ok()) return cli::usageError(kProgram, inOptionTerms(setup.errors.front()));
  if (library.empty()) {
    return cli::usageError(kProgram,
                           "cannot find the plug library libglove-plug.so beside this command "
                           "(is glove-plug installed whole?)");
  }

  Launch launch;
  // Every glove variable the command takes is set, so none leaks in from outside.
  for (const Option& o : kOptions) {
    const auto found = values.find(o.variable);
    launch.set[o.variable] = found == values.end() ? "" : found->second;
  }
  // The order matters to the loader: the preload entries first, then the plug library, then
  // whatever LD_PRELOAD already held, joined by colons.
  std::string preloaded;
  for (const std::string& p : preload) preloaded += p + ":";
  preloaded += library.string();
  if (const char* before = getenv("LD_PRELOAD"); before && *before)
    preloaded += ":" + std::string(before);
  launch.set["LD_PRELOAD"] = preloaded;
  for (; i < arguments.size(); ++i) launch.command.emplace_back(arguments[i]);
  return launch;
}

// Tries the command's own directory before the installed place and returns the first regular file.
// The error_code form keeps a failed lookup from throwing.
std::filesystem::path findLibrary(const std::filesystem::path& command) {
  const std::filesystem::path dir = command.parent_path();
  for (const std::filesystem::path& candidate :
       {dir / "libglove-plug.so", dir / GLOVE_PLUG_LIBRARY_FROM_BINDIR / "libglove-plug.so"}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
  }
  return {};
}

}  // namespace plug
