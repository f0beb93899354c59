// What code that may run inside a signal handler uses to say something: a line
// put together in a fixed buffer, and a write of all of it. No allocation, no
// stdio, no locale: the tick's handler, an ending signal's way out and a port
// that dies mid-run all speak through these.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base {

// Writes all of text to fd, again after EINTR. False when a write fails (errno
// then says why) or takes nothing.
inline bool writeAll(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A line of at most Size - 1 characters and its line end: what does not fit is
// cut, and the line end always fits.
template <std::size_t Size>
class SafeLine {
  static_assert(Size >= 2);

 public:
  SafeLine& text(std::string_view s) noexcept {
    for (const char c : s) {
      if (used_ + 1 >= Size) break;
      buffer_[used_++] = c;
    }
    return *this;
  }

  SafeLine& decimal(std::int64_t value) noexcept {
    // Negated as unsigned, so that the most negative value has its digits too.
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) magnitude = std::uint64_t{0} - magnitude;
    char digits[20];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) text("-");
    while (count > 0) text(std::string_view(&digits[--count], 1));
    return *this;
  }

  // "0x" and exactly digits upper-case hex digits of value's low bits.
  SafeLine& hex(std::uint64_t value, int digits) noexcept {
    text("0x");
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      text(std::string_view(&"0123456789ABCDEF"[(value >> shift) & 0xF], 1));
    return *this;
  }

  // The line end, in the place text() keeps for it.
  SafeLine& end() noexcept {
    if (used_ < Size) buffer_[used_++] = '\n';
    return *this;
  }

  std::string_view view() const noexcept { return {buffer_, used_}; }

  // The line to fd; errno is left as it was.
  bool writeTo(int fd) const noexcept {
    const int saved = errno;
    const bool written = writeAll(fd, view());
    errno = saved;
    return written;
  }

 private:
  char buffer_[Size];
  std::size_t used_ = 0;
};

}  // namespace base
