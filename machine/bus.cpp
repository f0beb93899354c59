/*
 * Routes port reads and writes through a two-level table of device pointers, while a list of
 * ranges records which slot holds which ports. Attaching checks the list, adds a range and fills
 * the table; releasing a slot goes through detach, which undoes both. Ranges and slots point at
 * each other, so each move or destruction on either side must mend the other's pointer.
 */
#include "machine/bus.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace machine {

namespace {

// What answers where nothing is decoded.
class EmptyBus final : public IoDevice {
 public:
  std::uint8_t read(std::uint16_t) override { return Bus::kOpenBus; }
  void write(std::uint16_t, std::uint8_t) override {}
};

constinit EmptyBus emptyBus;

}  // namespace

// Never written: a page is copied out of it before a device goes in.
Bus::Page& Bus::emptyPage() {
  static Page page = [] {
    Page empty;
    empty.fill(&emptyBus);
    return empty;
  }();
  return page;
}

Bus::Bus() {
  pages_.fill(&emptyPage());
}

Bus::~Bus() {
  for (std::size_t i = 0; i < used_; ++i) {
    if (BusSlot* slot = ranges_[i].slot) slot->bus_ = nullptr;
  }
}

// Starts from an empty bus, because the assignment walks this bus's ranges before it takes over
// the other's.
Bus::Bus(Bus&& other) noexcept : Bus() {
  *this = std::move(other);
}

Bus& Bus::operator=(Bus&& other) noexcept {
  if (this == &other) return *this;
  for (std::size_t i = 0; i < used_; ++i) {
    if (BusSlot* slot = ranges_[i].slot) slot->bus_ = nullptr;
  }
  pages_ = other.pages_;  // the owned pages move with owned_
  owned_ = std::move(other.owned_);
  ranges_ = other.ranges_;
  used_ = other.used_;
  observer_ = other.observer_;
  // The other bus no longer owns these pages, so its table must stop pointing at them.
  other.pages_.fill(&emptyPage());
  other.ranges_ = {};
  other.used_ = 0;
  other.observer_ = nullptr;
  for (std::size_t i = 0; i < used_; ++i) {
    if (BusSlot* slot = ranges_[i].slot) slot->bus_ = this;
  }
  return *this;
}

BusSlot& BusSlot::operator=(BusSlot&& other) noexcept {
  if (this == &other) return *this;
  release();
  bus_ = std::exchange(other.bus_, nullptr);
  device_ = std::exchange(other.device_, nullptr);
  if (bus_) {
    // The range still holds the old slot's address; left so, the bus would later write through a
    // dangling pointer.
    for (std::size_t i = 0; i < bus_->used_; ++i) {
      if (bus_->ranges_[i].slot == &other) bus_->ranges_[i].slot = this;
    }
  }
  return *this;
}

// Clearing bus_ first makes a second release do nothing.
void BusSlot::release() noexcept {
  if (Bus* bus = std::exchange(bus_, nullptr)) bus->detach(*device_);
  device_ = nullptr;
}

BusSlot Bus::attach(const PortRange& range, IoDevice& device) {
  if (decoderOverlapping(range)) {
    std::fprintf(stderr, "bus: ports 0x%X..0x%X are already decoded\n", unsigned{range.first},
                 range.last());
    std::abort();
  }
  if (used_ == kMaxRanges) {
    std::fprintf(stderr, "bus: more than %zu port ranges\n", kMaxRanges);
    std::abort();
  }
  BusSlot slot;
  slot.bus_ = this;
  slot.device_ = &device;
  ranges_[used_++] = Range{range, &device, &slot};
  decode(range, device);
  return slot;  // a move tells the range where its slot went
}

// The range's ports in the table, a page of their own for those that have none.
void Bus::decode(const PortRange& range, IoDevice& device) {
  // The counter is wider than a port, so a range ending at 0xFFFF stops at 0x10000 instead of
  // wrapping to 0. Port 0x378 lands in page 3, entry 0x78.
  for (unsigned port = range.first; port < unsigned{range.first} + range.count; ++port) {
    const unsigned high = port >> 8;
    if (!owned_[high]) {
      owned_[high] = std::make_unique<Page>(*pages_[high]);
      pages_[high] = owned_[high].get();
    }
    (*owned_[high])[port & 0xFF] = &device;
  }
}

std::uint8_t Bus::readObserved(std::uint16_t port) {
  const std::uint8_t value = decoder(port).read(port);
  if (observer_) observer_->onAccess({PortAccess::Kind::kRead, port, value});
  return value;
}

void Bus::writeObserved(std::uint16_t port, std::uint8_t value) {
  decoder(port).write(port, value);
  if (observer_) observer_->onAccess({PortAccess::Kind::kWrite, port, value});
}

// The result points into the bus's own list, so a later detach can change what it shows.
const PortRange* Bus::decoderOverlapping(const PortRange& range) const {
  for (std::size_t i = 0; i < used_; ++i) {
    if (ranges_[i].ports.overlaps(range)) return &ranges_[i].ports;
  }
  return nullptr;
}

// Matches by device, so a device attached over several ranges loses them all in one call. Kept
// ranges slide down in place, in their old order.
void Bus::detach(IoDevice& device) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < used_; ++i) {
    if (ranges_[i].device != &device) {
      ranges_[kept++] = ranges_[i];
    } else {
      if (BusSlot* slot = ranges_[i].slot) slot->bus_ = nullptr;
      // Attaching already gave these ports a page of their own, so nothing is allocated here,
      // which the noexcept release relies on.
      decode(ranges_[i].ports, emptyBus);
    }
  }
  for (std::size_t i = kept; i < used_; ++i) ranges_[i] = Range{};
  used_ = kept;
}

}  // namespace machine
