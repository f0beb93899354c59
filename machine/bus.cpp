#include "machine/bus.h"

#include <cstdio>
#include <cstdlib>

namespace machine {

void Bus::attach(const PortRange& range, IoDevice& device) {
  if (decoderOverlapping(range)) {
    std::fprintf(stderr, "bus: ports 0x%X..0x%X are already decoded\n", unsigned{range.first},
                 range.last());
    std::abort();
  }
  if (used_ == kMaxRanges) {
    std::fprintf(stderr, "bus: more than %zu port ranges\n", kMaxRanges);
    std::abort();
  }
  ranges_[used_++] = Range{range, &device};
}

const PortRange* Bus::decoderOverlapping(const PortRange& range) const {
  for (std::size_t i = 0; i < used_; ++i) {
    if (ranges_[i].ports.overlaps(range)) return &ranges_[i].ports;
  }
  return nullptr;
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
    const PortRange& r = ranges_[i].ports;
    if (port >= r.first && port - r.first < r.count) return ranges_[i].device;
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
