// The three registers of a PC parallel port, at its base address and the two
// after it. Every port here (the virtual one and the ppdev bridge) decodes these,
// and the boards' set-up keeps them clear of everything else on the bus.
#pragma once

#include <cstdint>

namespace devices::parallel {

inline constexpr std::uint16_t kData = 0;     // base+0, read/write
inline constexpr std::uint16_t kStatus = 1;   // base+1, read only
inline constexpr std::uint16_t kControl = 2;  // base+2, read/write
inline constexpr std::uint16_t kRegisterCount = 3;

}  // namespace devices::parallel
