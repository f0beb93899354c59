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

class Bus {
 public:
  static constexpr std::uint8_t kOpenBus = 0xFF;
  static constexpr std::size_t kMaxRanges = 16;

  // Decodes ports first .. first+count-1 to device. Ranges must not overlap;
  // the device must outlive the bus or be detached.
  void attach(std::uint16_t first, std::uint16_t count, IoDevice& device);
  void detach(IoDevice& device);

  std::uint8_t read(std::uint16_t port);
  void write(std::uint16_t port, std::uint8_t value);

  void setObserver(BusObserver* observer) { observer_ = observer; }

 private:
  struct Range {
    std::uint16_t first = 0;
    std::uint16_t count = 0;
    IoDevice* device = nullptr;
  };
  IoDevice* decode(std::uint16_t port) const;

  std::array<Range, kMaxRanges> ranges_{};
  std::size_t used_ = 0;
  BusObserver* observer_ = nullptr;
};

}  // namespace machine
