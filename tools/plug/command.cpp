/*
 * Turns the command line of the plug into a Launch: the variables to set and the command to run,
 * or an exit status instead. Option values are gathered under the names of the environment
 * variables that carry them, checked through the plug's own setup reader, and put into the Launch
 * together with an LD_PRELOAD list. Before that list is built, the library path is made fit for
 * LD_PRELOAD, and the command is looked up in PATH and its file inspected for reasons the loader
 * would ignore the library. Nothing here starts the command or changes this process's environment,
 * but a symbolic link to the library may be made on disk.
 */
#include "tools/plug/command.h"

#include <elf.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "tools/plug/plug.h"

namespace plug {

// Nothing ties this text to the parser: a new option needs its lines here and an entry in
// kOptions, or a branch of its own in parseArguments as --allow-unplugged has.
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
    "the path. A program COMMAND starts inherits the plug and a glove of its own;\n"
    "the descriptors of the path it inherits, across fork or exec, answer as the\n"
    "device with the claim and the mode they had, as do those made with dup.\n"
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
    "  --allow-unplugged\n"
    "                   run COMMAND even when the plug cannot be preloaded into it\n"
    "                   (set-ID, statically linked, another architecture); it then\n"
    "                   meets the real device at the path, if there is one\n"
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
    "exit status: COMMAND's; 2 for a bad command line, 126 when COMMAND cannot be\n"
    "plugged in and --allow-unplugged is not given, 127 when COMMAND cannot run.\n"};

namespace {

// Ties an option to the environment variable that carries its value into the command. The table
// serves parsing, error wording and the final settings, so one new entry reaches all three.
struct Option {
  const char* name;  // "--motion"
  const char* variable;
  // When false, the option stores "1" and refuses an "=value".
  bool takesValue;
};

const Option kOptions[] = {
    {"--device", kDeviceVariable, true},     {"--motion", "GLOVE_PLUG_MOTION", true},
    {"--rate", "GLOVE_PLUG_RATE", true},     {"--loop", "GLOVE_PLUG_LOOP", false},
    {"--unplug", "GLOVE_PLUG_UNPLUG", true}, {"--timing", "GLOVE_PLUG_TIMING", true},
};
constexpr std::string_view kAllowUnplugged = "--allow-unplugged";  // the command's own

// Matches the whole name, so abbreviations are unknown options. The caller has already cut off any
// "=value".
const Option* optionNamed(std::string_view name) {
  for (const Option& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// A set-up error names the variable; the user gave an option.
std::string inOptionTerms(std::string error) {
  // Only a variable name with its "=" at the very start is replaced: "GLOVE_PLUG_RATE=x is bad"
  // becomes "--rate x is bad". An error that starts otherwise is returned unchanged.
  for (const Option& o : kOptions) {
    const std::string variable = std::string(o.variable) + "=";
    if (error.rfind(variable, 0) == 0)
      return std::string(o.name) + " " + error.substr(variable.size());
  }
  return error;
}

}  // namespace

// Works in a fixed order: options into values, the values checked as a setup, the library located,
// then the command judged. A bad option is therefore reported before any link is made or the
// command's file is looked at.
std::variant<int, Launch> parseArguments(std::span<char* const> arguments,
                                         const boards::Getenv& getenv,
                                         const std::filesystem::path& library,
                                         const std::vector<std::string>& preload,
                                         const std::filesystem::path& workingDir) {
  std::map<std::string, std::string> values;
  bool allowUnplugged = false;
  // Lives past the loop because it ends up as the index of COMMAND, from which the rest is copied
  // untouched.
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") {
      ++i;
      break;
    }
    // The first argument that does not start with a dash is COMMAND, so later dashes belong to it:
    // in "--loop glove --rate", "--rate" goes to glove. A COMMAND that starts with a dash itself
    // needs "--" before it.
    if (argument.empty() || argument.front() != '-') break;
    if (const auto status = cli::helpOrVersion(kProgram, argument)) return *status;
    if (argument == kAllowUnplugged) {
      allowUnplugged = true;
      continue;
    }
    std::string_view name = argument;
    std::optional<std::string> inline_;
    // Splits at the first "=" only, so "--motion=a=b" gives the value "a=b".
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
        // The next argument is taken as the value whatever it looks like, even with a leading
        // dash, and the increment keeps the loop from reading it again as an option.
        value = arguments[++i];
      } else {
        return cli::usageError(kProgram, std::string(option->name) + " needs a value");
      }
      if (value.empty())
        return cli::usageError(kProgram, std::string(option->name) + " needs a value");
    } else if (inline_) {
      return cli::usageError(kProgram, std::string(option->name) + " takes no value");
    }
    std::string& held = values[option->variable];
    // Repeated devices are joined, so "--device /a --device /b" yields "/a,/b". For the other
    // options the last value given wins.
    if (option->variable == std::string(kDeviceVariable) && !held.empty()) {
      held += "," + value;
    } else {
      held = value;
    }
  }
  if (i == arguments.size()) return cli::usageError(kProgram, "no COMMAND to run");
  // The command may change its directory before it opens anything.
  if (auto motion = values.find("GLOVE_PLUG_MOTION"); motion != values.end()) {
    // Joining with an absolute path yields that path alone, so only relative names are moved:
    // "../m" from "/home/u" becomes "/home/m".
    motion->second = (workingDir / motion->second).lexically_normal().string();
  }

  // Lets the setup reader see the options as if they were already in the environment. An option
  // that was not given reads as unset even when the caller's environment has its variable, which
  // matches the cleared variables in the Launch. The pointers returned point into values, which
  // must stay unchanged while they are in use.
  const auto lookUp = [&](const char* name) -> const char* {
    for (const Option& o : kOptions) {
      if (std::strcmp(o.variable, name) == 0) {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
      }
    }
    return getenv(name);  // the tests' knobs
  };
  const PlugSetup setup = readPlugSetup(lookUp);
  // Only the first error is shown, reworded from the variable to the option.
  if (!setup.ok()) return cli::usageError(kProgram, inOptionTerms(setup.errors.front()));
  if (library.empty()) {
    return cli::usageError(kProgram,
                           "cannot find the plug library libglove-plug.so beside this command "
                           "(is glove-plug installed whole?)");
  }

  Launch launch;
  for (; i < arguments.size(); ++i) launch.command.emplace_back(arguments[i]);
  std::string problem;
  // An empty name means that LD_PRELOAD cannot express the library's path; that reason then
  // stands, and the program itself is not examined.
  const std::string named = preloadable(library, getenv, problem);
  launch.unplugged = named.empty()
                         ? problem
                         : whyUnplugged(findCommand(launch.command[0], getenv("PATH")), library);
  if (!launch.unplugged.empty() && !allowUnplugged) {
    std::cerr << kProgram.name << ": cannot plug '" << cli::shown(launch.command[0])
              << "' in: " << launch.unplugged
              << "; it is not run, so that it cannot meet a real port in the glove's place "
                 "(--allow-unplugged runs it all the same)"
              << std::endl;
    return kUnpluggedStatus;
  }
  // Every glove variable the command takes is set, so none leaks in from outside.
  for (const Option& o : kOptions) {
    const auto found = values.find(o.variable);
    // An empty string marks a variable to be removed, not one to be set empty; whoever applies the
    // Launch has to keep that distinction.
    launch.set[o.variable] = found == values.end() ? "" : found->second;
  }
  // The order is load order: what the library needs first, then the library, then the caller's own
  // list. With preload A, library L and an earlier LD_PRELOAD of B, the result is "A:L:B". If no
  // usable name was found and the command runs all the same, the plain library path is listed.
  std::string preloaded;
  for (const std::string& p : preload) preloaded += p + ":";
  preloaded += named.empty() ? library.string() : named;
  if (const char* before = getenv("LD_PRELOAD"); before && *before)
    preloaded += ":" + std::string(before);
  launch.set["LD_PRELOAD"] = preloaded;
  return launch;
}

// The command's own directory is tried first, so a build tree uses its own library. The error_code
// form makes a missing path count as no match instead of throwing, and normalising folds any ".."
// in the result.
std::filesystem::path findLibrary(const std::filesystem::path& command) {
  const std::filesystem::path dir = command.parent_path();
  for (const std::filesystem::path& candidate :
       {dir / "libglove-plug.so", dir / GLOVE_PLUG_LIBRARY_FROM_BINDIR / "libglove-plug.so"}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
  }
  return {};
}

namespace {

constexpr const char* kUnsafe = " :";  // where the loader splits LD_PRELOAD

bool safeForPreload(const std::string& path) {
  return path.find_first_of(kUnsafe) == std::string::npos;
}

// A name for the library's link that stays the same for the same library.
std::string linkName(const std::string& target) {
  // The hash turns a path of any length into 16 hex digits, so the name holds neither space nor
  // colon and fits the buffer with room to spare. Should two paths share a hash, preloadable still
  // compares the link's target and replaces the link.
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const unsigned char c : target) hash = (hash ^ c) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "libglove-plug-%016llx.so",
                static_cast<unsigned long long>(hash));
  return name;
}

// A directory under base that this user alone can have made and can change.
bool ownDirectory(const std::string& dir) {
  ::mkdir(dir.c_str(), 0700);
  // The result of mkdir is ignored because the directory usually exists from an earlier run; what
  // counts is what is there now. lstat does not follow a symbolic link, so a link in the
  // directory's place is refused. Any group or other permission bit fails the test: 0700 passes,
  // 0750 leaves 050 and does not.
  struct stat status {};
  return ::lstat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// Links of the plug's naming whose library has gone (a build tree removed),
// removed whenever a new link is made, so that the directory does not grow.
void removeDangling(const std::string& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    // is_symlink looks at the link itself while exists follows it, so both tests together pick out
    // links without a target. The prefix also covers the temporary ".new-" names that preloadable
    // makes.
    if (name.starts_with("libglove-plug-") && entry.is_symlink(error) &&
        !std::filesystem::exists(entry.path(), error))
      std::filesystem::remove(entry.path(), error);
  }
}

// A file's first bytes: an ELF header and program headers, or a script's first line.
std::string headOf(const std::filesystem::path& file, std::size_t bytes) {
  std::ifstream in(file, std::ios::binary);
  std::string head(bytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(bytes));
  // A shorter file is cut to the bytes actually read, and one that cannot be opened gives an empty
  // string, so callers must check the size before reading fields.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// What the loader needs of an ELF file: its class, its machine, and whether it
// names an interpreter (the dynamic loader) at all.
struct ElfKind {
  bool elf = false;
  unsigned char elfClass = 0;
  unsigned machine = 0;
  bool dynamic = false;
};

// Written once for both ELF classes, whose headers differ in layout. The caller has checked the
// magic bytes and picked the class.
template <typename Header, typename ProgramHeader>
ElfKind elfKind(const std::string& head) {
  ElfKind kind;
  if (head.size() < sizeof(Header)) return kind;
  Header header;
  // Copied out because the string's bytes need not be aligned for the header type.
  std::memcpy(&header, head.data(), sizeof header);
  kind.elf = true;
  kind.elfClass = header.e_ident[EI_CLASS];
  kind.machine = header.e_machine;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    // With a table at offset 64 and entries of 56 bytes, entry 2 starts at 64 + 2 × 56 = 176. The
    // file's own entry size is the stride, and an entry that does not fit in the bytes read ends
    // the walk.
    const std::size_t at = header.e_phoff + i * std::size_t{header.e_phentsize};
    if (header.e_phentsize < sizeof(ProgramHeader) || at + sizeof(ProgramHeader) > head.size())
      break;
    ProgramHeader program;
    std::memcpy(&program, head.data() + at, sizeof program);
    kind.dynamic = kind.dynamic || program.p_type == PT_INTERP;
  }
  return kind;
}

ElfKind elfKindOf(const std::string& head) {
  // The length test comes first so that the class byte read below is sure to exist. A class other
  // than 64-bit is read with the 32-bit layout.
  if (head.size() < EI_NIDENT || head.compare(0, SELFMAG, ELFMAG) != 0) return {};
  return head[EI_CLASS] == ELFCLASS64 ? elfKind<Elf64_Ehdr, Elf64_Phdr>(head)
                                      : elfKind<Elf32_Ehdr, Elf32_Phdr>(head);
}

constexpr std::size_t kHeadBytes = 64 * 1024;  // the program headers follow the header
constexpr int kInterpreterDepth = 4;           // as the kernel's limit on nested scripts

// An empty answer means either that preloading should work or that nothing can be told. A missing
// file lands here too, which leaves the failure to be reported when the command is executed.
std::string whyUnpluggedAt(const std::filesystem::path& program,
                           const std::filesystem::path& library, int depth) {
  struct stat status {};
  if (::stat(program.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  struct statvfs volume {};
  // A volume mounted nosuid makes the kernel disregard set-ID bits and file capabilities, so the
  // three checks below apply only without that flag.
  const bool idBitsHeld =
      ::statvfs(program.c_str(), &volume) == 0 && (volume.f_flag & ST_NOSUID) == 0;
  const std::string loaderIgnores = ", and the dynamic loader preloads nothing into such a program";
  // A set-user-ID file owned by the current user changes no identity, so the loader still honours
  // LD_PRELOAD there.
  if (idBitsHeld && (status.st_mode & S_ISUID) && status.st_uid != ::geteuid())
    return "it is set-user-ID (to user " + std::to_string(status.st_uid) + ")" + loaderIgnores;
  // Without group execute permission the set-group-ID bit does not change the group on execution,
  // so both bits are required.
  if (idBitsHeld && (status.st_mode & S_ISGID) && (status.st_mode & S_IXGRP) &&
      status.st_gid != ::getegid())
    return "it is set-group-ID (to group " + std::to_string(status.st_gid) + ")" + loaderIgnores;
  // A size of 0 asks only for the attribute's length; the call returns -1 when there is none.
  if (idBitsHeld && ::getxattr(program.c_str(), "security.capability", nullptr, 0) > 0)
    return "it has file capabilities" + loaderIgnores;

  const std::string head = headOf(program, kHeadBytes);
  if (head.starts_with("#!")) {
    // For "#! /bin/sh -e" start is 3 and end is 10, which gives "/bin/sh"; the interpreter's
    // arguments are dropped. A line naming env is judged by env, not by the program env goes on to
    // start.
    const std::size_t start = head.find_first_not_of(" \t", 2);
    const std::size_t end = head.find_first_of(" \t\n", start);
    if (start == std::string::npos || depth >= kInterpreterDepth) return {};
    const std::string interpreter = head.substr(start, end - start);
    // The depth count also ends a chain of scripts that name each other. Each level puts its
    // interpreter in front of the reason, so the message shows the whole path to it.
    const std::string why = whyUnpluggedAt(interpreter, library, depth + 1);
    return why.empty() ? why : "its interpreter " + cli::shown(interpreter) + ": " + why;
  }
  const ElfKind kind = elfKindOf(head);
  if (!kind.elf) return {};
  const ElfKind plug = elfKindOf(headOf(library, kHeadBytes));
  // Compared only when the library itself reads as ELF. This comes before the static check, so a
  // static program of another architecture is reported for its architecture.
  if (plug.elf && (kind.elfClass != plug.elfClass || kind.machine != plug.machine)) {
    return "it is built for another architecture than the plug library, which the dynamic "
           "loader then refuses to preload";
  }
  if (!kind.dynamic) return "it is statically linked, so nothing can be preloaded into it";
  return {};
}

}  // namespace

std::string preloadable(const std::filesystem::path& library, const boards::Getenv& getenv,
                        std::string& problem) {
  const std::string path = library.string();
  // The usual case: the path is used directly and nothing is made on disk.
  if (safeForPreload(path)) return path;
  std::vector<std::string> bases;
  if (const char* runtime = getenv("XDG_RUNTIME_DIR")) bases.emplace_back(runtime);
  bases.emplace_back("/tmp");
  for (const std::string& base : bases) {
    // A base must be absolute and must itself be free of spaces and colons, or the link's name
    // would be split just like the library's path.
    if (base.empty() || base.front() != '/' || !safeForPreload(base)) continue;
    const std::string dir = base + "/glove-plug-" + std::to_string(::geteuid());
    if (!ownDirectory(dir)) continue;
    const std::string link = dir + "/" + linkName(path);
    char target[PATH_MAX + 1];
    // readlink adds no terminating zero, so the string is built from the returned length. A link
    // that already points at this library is reused without touching the directory.
    const ssize_t n = ::readlink(link.c_str(), target, PATH_MAX);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) return link;
    // Made beside it and renamed over it, so that a run at the same moment finds
    // either the old link or the new one.
    removeDangling(dir);
    // symlink fails on an existing name, so a leftover from an earlier process with the same
    // number is removed first. If either step fails, the temporary link is removed and the next
    // base is tried.
    const std::string made = link + ".new-" + std::to_string(::getpid());
    ::unlink(made.c_str());
    if (::symlink(path.c_str(), made.c_str()) == 0 && ::rename(made.c_str(), link.c_str()) == 0)
      return link;
    ::unlink(made.c_str());
  }
  problem = "the path of the plug library, " + cli::shown(path) +
            ", holds a space or a colon, where LD_PRELOAD splits its list, and no link to it "
            "could be made in XDG_RUNTIME_DIR or /tmp: install glove-plug where its path has "
            "neither";
  return {};
}

std::filesystem::path findCommand(const std::string& name, const char* path) {
  if (name.find('/') != std::string::npos) return name;
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // The bound is inclusive so that an empty last entry counts. An empty entry means the current
  // directory: "/a::/b" is searched as "/a", ".", "/b", and "/a:" as "/a", ".".
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end == start ? "." : dirs.substr(start, end - start);
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code error;
    // Directories can pass the execute test as well, hence the check for a regular file.
    if (::access(candidate.c_str(), X_OK) == 0 &&
        std::filesystem::is_regular_file(candidate, error))
      return candidate;
    start = end + 1;
  }
  return {};
}

std::string whyUnplugged(const std::filesystem::path& program,
                         const std::filesystem::path& library) {
  // A command that was not found gives no reason here, so it is not refused as unpluggable and its
  // execution fails with the ordinary error.
  return program.empty() ? std::string() : whyUnpluggedAt(program, library, 0);
}

}  // namespace plug
