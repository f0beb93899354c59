// The loud stop of a chip driven outside its model: one line, safe from the
// tick's signal handler too.
#include "machine/unmodelled.h"

#include <unistd.h>

#include <cstdlib>

#include "base/signal_safe.h"

namespace machine {

namespace {

using Message = base::SafeLine<256>;

[[noreturn]] void stop(Message& m) {
  m.text(" by this PC; stopping here rather than guessing what the chip would do").end();
  m.writeTo(STDERR_FILENO);
  std::abort();
}

}  // namespace

void unmodelled(const char* chip, std::uint16_t port, std::uint8_t value,
                const char* what) noexcept {
  Message m;
  m.text("machine: ").text(chip).text(" at port ").hex(port, 2).text(" was sent ").hex(value, 2);
  m.text(": ").text(what).text(" is not modelled");
  stop(m);
}

void unmodelledRead(const char* chip, std::uint16_t port, const char* what) noexcept {
  Message m;
  m.text("machine: ").text(chip).text(" at port ").hex(port, 2).text(" was read: ").text(what);
  m.text(" is not modelled");
  stop(m);
}

}  // namespace machine
