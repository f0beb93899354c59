// The loud stop of a chip driven outside its model. The message is put together in
// a fixed buffer and written with one write(2): no allocation, no stdio, so it is
// safe from the tick's signal handler too.
#include "machine/unmodelled.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace machine {

namespace {

class Message {
 public:
  Message& text(const char* s) {
    while (*s && used_ < sizeof(buffer_)) buffer_[used_++] = *s++;
    return *this;
  }
  Message& hex(unsigned value, int digits) {
    text("0x");
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      const char digit[2] = {"0123456789ABCDEF"[(value >> shift) & 0xF], '\0'};
      text(digit);
    }
    return *this;
  }
  [[noreturn]] void stop() {
    text(" by this PC; stopping here rather than guessing what the chip would do\n");
    [[maybe_unused]] const ssize_t written = ::write(2, buffer_, used_);
    std::abort();
  }

 private:
  char buffer_[256];
  std::size_t used_ = 0;
};

}  // namespace

void unmodelled(const char* chip, std::uint16_t port, std::uint8_t value,
                const char* what) noexcept {
  Message m;
  m.text("machine: ").text(chip).text(" at port ").hex(port, 2).text(" was sent ").hex(value, 2);
  m.text(": ").text(what).text(" is not modelled").stop();
}

void unmodelledRead(const char* chip, std::uint16_t port, const char* what) noexcept {
  Message m;
  m.text("machine: ").text(chip).text(" at port ").hex(port, 2).text(" was read: ").text(what);
  m.text(" is not modelled").stop();
}

}  // namespace machine
