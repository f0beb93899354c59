// The plug library's entry points, called as a program's calls reach them once
// it is preloaded: every form of open the C library has answers the named path
// (absolute, or relative to the working directory or to a directory's
// descriptor) with a ppdev device, and passes every other path through; ioctl,
// read, write and close are answered for the device's descriptors only.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

using OpenFunction = int (*)(const char*, int, ...);
using OpenatFunction = int (*)(int, const char*, int, ...);
using Open2Function = int (*)(const char*, int);
using Openat2Function = int (*)(int, const char*, int);
using IoctlFunction = int (*)(int, unsigned long, ...);
using ReadFunction = ssize_t (*)(int, void*, size_t);
using CloseFunction = int (*)(int);

// The library loaded on its own, its functions called by name: what a
// preloaded library's interposers get from the program.
class Plug : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::random_device random;
    dir_ = new fs::path(fs::temp_directory_path() / ("glove-plug-" + std::to_string(random())));
    fs::create_directories(*dir_);
    // Read at the library's first open.
    ::setenv("GLOVE_PLUG_DEVICE", (*dir_ / "parport9").c_str(), 1);
    ::setenv("GLOVE_PLUG_RATE", "0", 1);
    handle_ = ::dlopen(GLOVE_PLUG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  template <typename Function>
  static Function function(const char* name) {
    return reinterpret_cast<Function>(::dlsym(handle_, name));
  }

  // The claim works on a descriptor of the device, and only there.
  static void expectDevice(int fd) {
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const auto ioctl = function<IoctlFunction>("ioctl");
    unsigned char status = 0;
    EXPECT_EQ(ioctl(fd, PPRSTATUS, &status), -1);
    EXPECT_EQ(errno, EINVAL) << "register access before the claim";
    EXPECT_EQ(ioctl(fd, PPCLAIM), 0);
    EXPECT_EQ(ioctl(fd, PPRSTATUS, &status), 0);
    EXPECT_EQ(function<CloseFunction>("close")(fd), 0);
  }

  static void* handle_;
  static fs::path* dir_;
};

void* Plug::handle_ = nullptr;
fs::path* Plug::dir_ = nullptr;

TEST_F(Plug, EveryFormOfOpenAnswersTheDevicesPath) {
  ASSERT_NE(handle_, nullptr) << ::dlerror();
  const std::string path = (*dir_ / "parport9").string();
  const int dir = ::open(dir_->c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  expectDevice(function<OpenFunction>("open")(path.c_str(), O_RDWR));
  expectDevice(function<OpenFunction>("open64")(path.c_str(), O_RDWR | O_CLOEXEC));
  expectDevice(function<OpenatFunction>("openat")(AT_FDCWD, path.c_str(), O_RDWR));
  expectDevice(function<OpenatFunction>("openat64")(dir, "parport9", O_RDWR));
  expectDevice(function<Open2Function>("__open_2")(path.c_str(), O_RDWR));
  expectDevice(function<Open2Function>("__open64_2")(path.c_str(), O_RDWR));
  expectDevice(function<Openat2Function>("__openat_2")(dir, "./parport9", O_RDWR));
  expectDevice(function<Openat2Function>("__openat64_2")(AT_FDCWD, path.c_str(), O_RDWR));
  const fs::path before = fs::current_path();
  fs::current_path(*dir_);
  expectDevice(function<OpenFunction>("open")("parport9", O_RDWR));
  fs::current_path(before);
  ::close(dir);
  EXPECT_FALSE(fs::exists(path)) << "the device is the plug's; nothing is made on disk";
}

TEST_F(Plug, EveryOtherPathAndDescriptorGoesToTheCLibrary) {
  ASSERT_NE(handle_, nullptr) << ::dlerror();
  const fs::path file = *dir_ / "notes.txt";
  const int fd = function<OpenFunction>("open")(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0640);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "the mode reaches the C library";
  ASSERT_EQ(::write(fd, "text", 4), 4);
  ::lseek(fd, 0, SEEK_SET);
  char buffer[8] = {};
  EXPECT_EQ(function<ReadFunction>("read")(fd, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer), "text");
  EXPECT_EQ(function<IoctlFunction>("ioctl")(fd, PPCLAIM), -1);
  EXPECT_EQ(errno, ENOTTY) << "a regular file's answer, from the kernel";
  EXPECT_EQ(function<CloseFunction>("close")(fd), 0);
  EXPECT_EQ(function<OpenatFunction>("openat")(AT_FDCWD, (*dir_ / "missing").c_str(), O_RDONLY),
            -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
