// The PC's I/O bus: a byte read or write to an address goes to the device
// decoded for that address. Nothing decoded reads 0xFF and swallows writes, as an
// empty ISA bus does (the data lines float high).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

  // Decodes the ports of range to device. Ranges must not overlap; the device
  // must outlive the bus or be detached.
  void attach(const PortRange& range, IoDevice& device);
  void attach(std::uint16_t first, std::uint16_t count, IoDevice& device) {
    attach(PortRange{first, count, ""}, device);
  }
  void detach(IoDevice& device);

  // The decoded range that range overlaps, if any.
  const PortRange* decoderOverlapping(const PortRange& range) const;

  std::uint8_t read(std::uint16_t port);
  void write(std::uint16_t port, std::uint8_t value);

  void setObserver(BusObserver* observer) { observer_ = observer; }

 private:
  struct Range {
    PortRange ports;
    IoDevice* device = nullptr;
  };
  IoDevice* decode(std::uint16_t port) const;

  std::array<Range, kMaxRanges> ranges_{};
  std::size_t used_ = 0;
  BusObserver* observer_ = nullptr;
};

}  // namespace machine
