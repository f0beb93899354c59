// glove-plug run as a user runs it: installed in a directory whose name has a
// space or a colon (where LD_PRELOAD splits its list), it still plugs the
// command in; a command it cannot plug in (set-user-ID, statically linked) is
// named and not run unless --allow-unplugged says so; a motion file that is a
// FIFO with no writer is refused at once, by the command and by the library.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugged.h"
#include "support/child_process.h"
#include "tools/plug/command.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PlugLaunch : public ::testing::Test {
 protected:
  fs::path device() const { return dir_ / "parport9"; }

  // glove-plug (the build's, or another copy) running plug-probe's simplest way
  // on the device: the probe's status says whether the plug was in it.
  support::Finished plugProbe(const fs::path& command, std::vector<std::string> before,
                              const fs::path& probe = GLOVE_PLUG_PROBE) const {
    support::Child child;
    child.program = command;
    child.arguments = std::move(before);
    for (const std::string& a :
         {std::string("--device"), device().string(), std::string("--"), probe.string(),
          std::string("close"), device().string(), (dir_ / "file.txt").string()})
      child.arguments.push_back(a);
    child.unset = {"LD_PRELOAD"};
    child.timeout = 10s;
    return support::runToEnd(child);
  }

  static fs::path built() { return fs::path(GLOVE_BINARY_DIR) / "tools/plug/glove-plug"; }

  plug_test::PlugDir scratch_{"launch"};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(PlugLaunch, ADirectoryWithASpaceOrAColonStillPlugsTheCommandIn) {
  for (const char* name : {"with space", "with:colon", "both: of them"}) {
    SCOPED_TRACE(name);
    const fs::path bin = dir_ / name;
    fs::create_directories(bin);
    fs::copy_file(built(), bin / "glove-plug");
    fs::copy_file(GLOVE_PLUG_LIBRARY, bin / "libglove-plug.so");
    const support::Finished run = plugProbe(bin / "glove-plug", {});
    EXPECT_EQ(run.exitStatus(), std::optional<int>(0)) << run.err;
    EXPECT_NE(run.out.find("read 8\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("cannot be preloaded"), std::string::npos) << run.err;
  }
}

// Run as root, a copy of the probe owned by another user and set-user-ID runs
// as that user, with LD_PRELOAD ignored; as anyone else, a set-user-ID program
// of root's does. Only the root case runs it (with --allow-unplugged).
TEST_F(PlugLaunch, ASetIdCommandIsNamedAndNotRunUnlessAllowed) {
  fs::path program;
  if (::geteuid() == 0) {
    program = dir_ / "set-id-probe";
    fs::copy_file(GLOVE_PLUG_PROBE, program);
    ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(program.c_str(), 04755), 0);
  } else {
    program = "/usr/bin/passwd";
    struct stat status {};
    if (::stat(program.c_str(), &status) != 0 || !(status.st_mode & S_ISUID))
      GTEST_SKIP() << "no set-user-ID program of another user's to try";
  }
  struct statvfs volume {};
  if (::statvfs(program.c_str(), &volume) == 0 && (volume.f_flag & ST_NOSUID))
    GTEST_SKIP() << program << " is on a nosuid file system, where set-ID bits mean nothing";

  const support::Finished refused = plugProbe(built(), {}, program);
  EXPECT_EQ(refused.exitStatus(), std::optional<int>(plug::kUnpluggedStatus)) << refused.err;
  EXPECT_EQ(refused.out, "") << "the command ran";
  EXPECT_EQ(
      refused.err.rfind(
          "glove-plug: cannot plug '" + program.string() + "' in: it is set-user-ID (to user ", 0),
      0u)
      << refused.err;
  EXPECT_NE(refused.err.find("(--allow-unplugged runs it all the same)"), std::string::npos);
  if (::geteuid() != 0) return;

  const support::Finished allowed = plugProbe(built(), {"--allow-unplugged"}, program);
  EXPECT_EQ(allowed.err.rfind("glove-plug: '" + program.string() +
                                  "' runs without the plug (--allow-unplugged): it is set-user-ID",
                              0),
            0u)
      << allowed.err;
  EXPECT_NE(allowed.err.find("is no device"), std::string::npos)
      << "it ran, and found no device at the path: " << allowed.err;
}

// A FIFO nobody writes would hold an open that blocks for ever.
TEST_F(PlugLaunch, AMotionThatIsAFifoIsRefusedAtOnce) {
  const fs::path fifo = dir_ / "motion.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string why =
      "cannot open it: it is a pipe, not a regular file; give the path of a "
      "motion file";

  const support::Finished command = plugProbe(built(), {"--motion", fifo.string()});
  ASSERT_TRUE(command.ended) << "glove-plug waited on the FIFO";
  EXPECT_EQ(command.exitStatus(), std::optional<int>(2));
  EXPECT_NE(command.err.find("glove-plug: --motion '" + fifo.string() + "': " + why),
            std::string::npos)
      << command.err;

  // The library reads its set-up itself, at the program's first open of the path.
  const support::Finished library = support::runToEnd(plug_test::preloaded(
      GLOVE_PLUG_PROBE, {"close", device().string(), (dir_ / "file.txt").string()},
      {{"GLOVE_PLUG_DEVICE", device().string()}, {"GLOVE_PLUG_MOTION", fifo.string()}}));
  ASSERT_TRUE(library.ended) << "the plugged program waited on the FIFO";
  EXPECT_NE(library.err.find("glove-plug: GLOVE_PLUG_MOTION='" + fifo.string() + "': " + why),
            std::string::npos)
      << library.err;
  EXPECT_NE(library.err.find("is no device: Invalid argument"), std::string::npos)
      << "the open of the path fails: " << library.err;
}

// --- what the loader would do with a program, told from the file -------------

// An ELF file of this machine with program headers of the given types.
std::string elfWith(std::initializer_list<std::uint32_t> types,
                    unsigned char elfClass = ELFCLASS64) {
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = elfClass;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = EM_X86_64;
  header.e_phoff = sizeof header;
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = static_cast<Elf64_Half>(types.size());
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  for (const std::uint32_t type : types) {
    Elf64_Phdr program{};
    program.p_type = type;
    bytes.append(reinterpret_cast<const char*>(&program), sizeof program);
  }
  return bytes;
}

TEST_F(PlugLaunch, WhatTheLoaderWouldRefuseIsToldFromTheFile) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the ELF files here are made for x86-64";
#endif
  struct Row {
    const char* name;
    std::string contents;
    std::string why;  // the start of the reason; empty: plugged in
  };
  const std::string staticProgram = (dir_ / "static").string();
  const Row rows[] = {
      {"dynamic", elfWith({PT_LOAD, PT_INTERP, PT_DYNAMIC}), ""},
      {"static", elfWith({PT_LOAD, PT_TLS}), "it is statically linked"},
      {"32-bit", elfWith({PT_INTERP}, ELFCLASS32), "it is built for another architecture"},
      {"script of a static interpreter", "#! " + staticProgram + " -x\necho\n",
       "its interpreter " + staticProgram + ": it is statically linked"},
      {"script of a dynamic one", "#!" + (dir_ / "dynamic").string() + "\n", ""},
      {"text, which a shell runs", "echo hello\n", ""},
  };
  for (const Row& row : rows) {
    std::ofstream(dir_ / row.name, std::ios::binary) << row.contents;
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string why = plug::whyUnplugged(dir_ / row.name, GLOVE_PLUG_LIBRARY);
    if (row.why.empty()) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_EQ(why.rfind(row.why, 0), 0u) << why;
    }
  }
}

}  // namespace
