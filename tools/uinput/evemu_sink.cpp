// The evemu recording; see evemu_sink.h.
#include "tools/uinput/evemu_sink.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace uinput {

namespace {

// Writes a libevdev device and the events sent to it as evemu text. The descriptor openRecording
// hands out goes to an EvemuSink, whose constructor writes the header. From then on write passes
// an event to the next sink, adds its line to pending_, and has flush put the lines in the file
// when an EV_SYN event ends a report. A failure is kept in error_: after it flush writes nothing
// more, and write returns false at EV_SYN.
constexpr std::string_view kFormat = "# EVEMU 1.3\n";
constexpr int kBytesPerLine = 8;

// "B: 01 ..." or "P: ...": the bits given, 8 bytes a line, as many lines as
// count bits need.
std::string maskLines(const std::string& lead, int count, bool (*has)(const libevdev*, int, int),
                      const libevdev* device, int type) {
  // Rounded up to whole lines of 64 bits: a count of 32 gives (32 + 63) / 64 * 8 = 8 bytes, one
  // line, and 768 gives 96 bytes, twelve lines.
  const int bytes = (count + 8 * kBytesPerLine - 1) / (8 * kBytesPerLine) * kBytesPerLine;
  std::string out;
  char hex[8];
  for (int byte = 0; byte < bytes; ++byte) {
    if (byte % kBytesPerLine == 0) out += lead;
    unsigned bits = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (byte * 8 + bit < count && has(device, type, byte * 8 + bit)) bits |= 1u << bit;
    std::snprintf(hex, sizeof hex, " %02x", bits);
    out += hex;
    if (byte % kBytesPerLine == kBytesPerLine - 1) out += '\n';
  }
  return out;
}

bool hasCode(const libevdev* device, int type, int code) {
  return libevdev_has_event_code(device, static_cast<unsigned>(type), static_cast<unsigned>(code));
}

bool hasProperty(const libevdev* device, int, int property) {
  return libevdev_has_property(device, static_cast<unsigned>(property));
}

}  // namespace

std::string evemuHeader(const libevdev* device) {
  std::string out(kFormat);
  out += "# Input device name: \"" + std::string(libevdev_get_name(device)) + "\"\n";
  out += std::string("N: ") + libevdev_get_name(device) + "\n";
  char line[96];
  std::snprintf(line, sizeof line, "I: %04x %04x %04x %04x\n",
                static_cast<unsigned>(libevdev_get_id_bustype(device)),
                static_cast<unsigned>(libevdev_get_id_vendor(device)),
                static_cast<unsigned>(libevdev_get_id_product(device)),
                static_cast<unsigned>(libevdev_get_id_version(device)));
  out += line;
  out += maskLines("P:", INPUT_PROP_CNT, hasProperty, device, 0);
  // SYN_REPORT, SYN_CONFIG and SYN_DROPPED, as evemu-record writes them.
  out += "B: 00 0b 00 00 00 00 00 00 00\n";
  for (const unsigned type : {EV_KEY, EV_REL, EV_ABS, EV_MSC}) {
    if (!libevdev_has_event_type(device, type)) continue;
    std::snprintf(line, sizeof line, "B: %02x", type);
    // The maximum is the highest code itself, so the count is one more.
    out += maskLines(line, libevdev_event_type_get_max(type) + 1, hasCode, device,
                     static_cast<int>(type));
  }
  for (unsigned code = 0; code <= ABS_MAX; ++code) {
    if (!libevdev_has_event_code(device, EV_ABS, code)) continue;
    // Not null here: the axis was found enabled just above.
    const input_absinfo* info = libevdev_get_abs_info(device, code);
    std::snprintf(line, sizeof line, "A: %02x %d %d %d %d %d\n", code, info->minimum,
                  info->maximum, info->fuzz, info->flat, info->resolution);
    out += line;
  }
  return out;
}

std::string evemuEvent(std::chrono::microseconds since, unsigned type, unsigned code, int value) {
  const long long us = since.count();
  char line[160];
  if (type == EV_SYN) {
    // Type and code are hexadecimal, the value decimal with its sign counted in the width of four:
    // -10 prints as -010.
    std::snprintf(line, sizeof line, "E: %lld.%06lld %04x %04x %04d\t# ------------ %s (%d) ----------\n",
                  us / 1000000, us % 1000000, type, code, value,
                  libevdev_event_code_get_name(type, code), static_cast<int>(code));
  } else {
    const char* typeName = libevdev_event_type_get_name(type);
    const char* codeName = libevdev_event_code_get_name(type, code);
    std::snprintf(line, sizeof line, "E: %lld.%06lld %04x %04x %04d\t# %s / %-20s %d\n",
                  us / 1000000, us % 1000000, type, code, value, typeName ? typeName : "?",
                  codeName ? codeName : "?", value);
  }
  return line;
}

int openRecording(const std::string& path, std::string& error) {
  const std::string name = "the recording '" + cli::shown(path) + "'";
  // No O_TRUNC: what the file holds must be seen before it is emptied, which is also why it is
  // opened for reading. O_NOFOLLOW turns a link at the path's end into ELOOP.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        0666);
  if (fd < 0) {
    error = "cannot create " + name + ": " + std::strerror(errno) +
            (errno == ELOOP ? " (it is a symbolic link, which is not followed: give the file itself)"
                            : " (give the path of a file in a directory you can write)");
    return -1;
  }
  struct stat status {};
  std::string why;
  // Asked of the open descriptor, not the path, so the answer is about the very file that will be
  // written. A why still empty after these tests means the file may be used.
  if (::fstat(fd, &status) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    why = "it is not a regular file, and is left as it is (give the path of a file)";
  } else if (status.st_size > 0) {
    char head[kFormat.size()];
    // pread leaves the offset at 0, where the header must go once the file is emptied. A file
    // shorter than kFormat's 12 bytes fails the test by its count.
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got != static_cast<ssize_t>(sizeof head) || std::string_view(head, sizeof head) != kFormat)
      why = "it exists and is no evemu recording, so it is left as it is (remove it first if it "
            "may go, or give another name)";
    else if (::ftruncate(fd, 0) != 0)
      why = std::strerror(errno);
  }
  if (!why.empty()) {
    ::close(fd);
    error = "cannot write " + name + ": " + why;
    return -1;
  }
  return fd;
}

// Owns fd from here on, and the destructor closes it. next is only referred to, so it must outlive
// the calls made to this sink; the description is read for the header and not kept.
EvemuSink::EvemuSink(const libevdev* description, int fd, std::string path, EventSink& next)
    : fd_(fd), path_(std::move(path)), next_(next), pending_(evemuHeader(description)) {
  pending_ +=
      "################################\n"
      "#      Waiting for events      #\n"
      "################################\n";
  flush();
}

EvemuSink::~EvemuSink() {
  flush();
  ::close(fd_);
}

bool EvemuSink::flush() {
  // A view into pending_, which must stay unchanged until the loop ends. A short write goes on
  // from where it stopped.
  std::string_view rest = pending_;
  while (!rest.empty() && error_.empty()) {
    const ssize_t put = ::write(fd_, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error_ = "cannot write the recording '" + cli::shown(path_) +
               "': " + std::strerror(put < 0 ? errno : ENOSPC);
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  pending_.clear();
  return error_.empty();
}

bool EvemuSink::write(unsigned type, unsigned code, int value) {
  // The next sink comes first, so an event it refuses is not recorded.
  if (!next_.write(type, code, value)) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!first_) first_ = now;
  pending_ += evemuEvent(std::chrono::duration_cast<std::chrono::microseconds>(now - *first_), type,
                         code, value);
  return type != EV_SYN || flush();
}

}  // namespace uinput
