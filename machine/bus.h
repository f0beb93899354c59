// The PC's I/O bus: a byte read or write to an address goes to the device
// decoded for that address. Nothing decoded reads 0xFF and swallows writes, as an
// empty ISA bus does (the data lines float high).
//
// An access is decoded in one step, as the PC emulators do it: a table holds,
// for each of the 65,536 ports, the device that decodes it, filled when a device
// is attached and reset to the empty bus when it is detached. The table has two
// levels of 256 (the port's high byte, then its low byte); a page of ports that
// nothing decodes is one shared page of the empty bus, so a bus costs a page only
// for the pages its devices sit in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace machine {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual std::uint8_t read(std::uint16_t port) = 0;
  virtual void write(std::uint16_t port, std::uint8_t value) = 0;
};

struct PortAccess {
  enum class Kind : std::uint8_t { kRead, kWrite };
  Kind kind;
  std::uint16_t port;
  std::uint8_t value;  // the byte written, or the byte the read returned
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

// Sees every access after it happened; used by tests to record and to react.
class BusObserver {
 public:
  virtual ~BusObserver() = default;
  virtual void onAccess(const PortAccess& access) = 0;
};

class Bus;

// A device's place on a bus: the ports stay decoded to the device while the slot
// lives, and go back to the empty bus when it goes (or is released). A bus that
// goes first leaves its slots empty, so either may go first.
class BusSlot {
 public:
  BusSlot() = default;
  ~BusSlot() { release(); }
  BusSlot(BusSlot&& other) noexcept { *this = std::move(other); }
  BusSlot& operator=(BusSlot&& other) noexcept;
  BusSlot(const BusSlot&) = delete;
  BusSlot& operator=(const BusSlot&) = delete;

  void release() noexcept;
  bool attached() const { return bus_ != nullptr; }

 private:
  friend class Bus;
  Bus* bus_ = nullptr;
  IoDevice* device_ = nullptr;
};

// Ports first .. first+count-1, and what decodes them, for messages ("the
// interval timer").
struct PortRange {
  std::uint16_t first = 0;
  std::uint16_t count = 0;
  const char* name = "";

  unsigned last() const { return first + count - 1u; }
  bool overlaps(const PortRange& other) const {
    return first < unsigned{other.first} + other.count && other.first < unsigned{first} + count;
  }
};

class Bus {
 public:
  static constexpr std::uint8_t kOpenBus = 0xFF;
  static constexpr std::size_t kMaxRanges = 16;

  Bus();
  ~Bus();
  // A bus moved from is empty.
  Bus(Bus&& other) noexcept;
  Bus& operator=(Bus&& other) noexcept;

  // Decodes the ports of range to device for as long as the slot is held.
  // Ranges must not overlap.
  [[nodiscard]] BusSlot attach(const PortRange& range, IoDevice& device);
  [[nodiscard]] BusSlot attach(std::uint16_t first, std::uint16_t count, IoDevice& device) {
    return attach(PortRange{first, count, ""}, device);
  }
  void detach(IoDevice& device);

  // The decoded range that range overlaps, if any.
  const PortRange* decoderOverlapping(const PortRange& range) const;

  // Without an observer an access is a tail call into its device.
  std::uint8_t read(std::uint16_t port) {
    if (observer_) [[unlikely]]
      return readObserved(port);
    return decoder(port).read(port);
  }
  void write(std::uint16_t port, std::uint8_t value) {
    if (observer_) [[unlikely]]
      return writeObserved(port, value);
    decoder(port).write(port, value);
  }

  void setObserver(BusObserver* observer) { observer_ = observer; }

 private:
  static constexpr std::size_t kPageSize = 256;
  static constexpr std::size_t kPages = 65536 / kPageSize;
  using Page = std::array<IoDevice*, kPageSize>;
  friend class BusSlot;
  struct Range {
    PortRange ports;
    IoDevice* device = nullptr;
    BusSlot* slot = nullptr;
  };

  IoDevice& decoder(std::uint16_t port) const { return *(*pages_[port >> 8])[port & 0xFF]; }
  void decode(const PortRange& range, IoDevice& device);
  std::uint8_t readObserved(std::uint16_t port);
  void writeObserved(std::uint16_t port, std::uint8_t value);
  static Page& emptyPage();

  std::array<Page*, kPages> pages_;  // the shared empty page, or one of owned_
  std::array<std::unique_ptr<Page>, kPages> owned_;
  std::array<Range, kMaxRanges> ranges_{};
  std::size_t used_ = 0;
  BusObserver* observer_ = nullptr;
};

}  // namespace machine
