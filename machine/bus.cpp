#include "machine/bus.h"

#include <cstdio>
#include <cstdlib>

namespace machine {

void Bus::attach(std::uint16_t first, std::uint16_t count, IoDevice& device) {
  for (std::size_t i = 0; i < used_; ++i) {
    const Range& r = ranges_[i];
    const unsigned lo = first, hi = lo + count, rlo = r.first, rhi = rlo + r.count;
    if (lo < rhi && rlo < hi) {
      std::fprintf(stderr, "bus: ports 0x%X..0x%X are already decoded\n", lo, hi - 1);
      std::abort();
    }
  }
  if (used_ == kMaxRanges) {
    std::fprintf(stderr, "bus: more than %zu port ranges\n", kMaxRanges);
    std::abort();
  }
  ranges_[used_++] = Range{first, count, &device};
}

void Bus::detach(IoDevice& device) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < used_; ++i) {
    if (ranges_[i].device != &device) ranges_[kept++] = ranges_[i];
  }
  for (std::size_t i = kept; i < used_; ++i) ranges_[i] = Range{};
  used_ = kept;
}

IoDevice* Bus::decode(std::uint16_t port) const {
  for (std::size_t i = 0; i < used_; ++i) {
    const Range& r = ranges_[i];
    if (port >= r.first && port - r.first < r.count) return r.device;
  }
  return nullptr;
}

std::uint8_t Bus::read(std::uint16_t port) {
  IoDevice* device = decode(port);
  const std::uint8_t value = device ? device->read(port) : kOpenBus;
  if (observer_) observer_->onAccess({PortAccess::Kind::kRead, port, value});
  return value;
}

void Bus::write(std::uint16_t port, std::uint8_t value) {
  if (IoDevice* device = decode(port)) device->write(port, value);
  if (observer_) observer_->onAccess({PortAccess::Kind::kWrite, port, value});
}

}  // namespace machine
