// What a chip does when it is driven outside what it models: it says so and stops
// the program, in every build, rather than doing something else in silence.
#pragma once

#include <cstdint>

namespace machine {

// Writes "machine: <chip> at port 0xPPPP was sent 0xVV: <what> is not modelled ..."
// to standard error and aborts. Async-signal-safe, since a tick may be the caller.
[[noreturn]] void unmodelled(const char* chip, std::uint16_t port, std::uint8_t value,
                             const char* what) noexcept;

// The same for a read, which carries no value.
[[noreturn]] void unmodelledRead(const char* chip, std::uint16_t port, const char* what) noexcept;

}  // namespace machine
