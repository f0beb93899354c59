// The watchers of a run, which both boards can install without the program
// knowing: a tap on the bus that sees the program's accesses to its candidate
// parallel ports (data-register writes, status-register reads) with their time,
// and what is made of them:
//
//   WireTrace       (GLOVE_TRACE)  a Value Change Dump of the glove lines and the
//                                  two registers, one scope per port
//   PacketRecorder  (GLOVE_RECORD) every packet the program read inside the timer
//                                  interrupt, its six data bytes and its time, as a
//                                  timed motion file
//
// The tap and the watchers' producer halves run wherever the program touches a
// port, the timer interrupt included: they only compute and store into a
// WatchBuffer. Their file halves run in the foreground, at the machine's idle
// points (halt, key test, key read) and at exit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boards/watch_buffer.h"
#include "devices/clock.h"
#include "devices/packet.h"
#include "machine/bus.h"
#include "machine/host.h"
#include "machine/machine.h"

namespace boards {

inline constexpr const char* kTraceVariable = "GLOVE_TRACE";
inline constexpr const char* kRecordVariable = "GLOVE_RECORD";

// What a board's set-up says to watch: the files, empty for none.
struct WatchConfig {
  std::string traceFile;
  std::string recordFile;
  bool any() const { return !traceFile.empty() || !recordFile.empty(); }
};

// What --help and both man pages say of the two variables, in both boards' tables.
inline constexpr const char* kTraceHelp =
    "FILE.vcd: write a wire trace (Value Change Dump) of the parallel ports, one scope per "
    "port (port_0x378): the clock and latch lines (clock_378, latch_378) and the data "
    "register bit by bit (D0_378 to D7_378) as the program writes them, the data line "
    "(data_378) and the status register bit by bit (S0_378 to S7_378) as the program reads "
    "them, each change at its time in nanoseconds. Written while the program waits; when the "
    "buffer is full, the accesses that did not fit are dropped (the run goes on), the signal "
    "dropped is 1 over each gap, and the count is said on standard error and in a comment at "
    "the end of the file. An existing file is written over only when it is a trace or "
    "recording of ours, or empty: any other file, glove.ini, the motion being played, the "
    "other stream's file, a symbolic link, a directory or a device stops the run with status "
    "2. A named pipe needs a reader before the run starts and is never waited for: what a "
    "stalled reader does not take is dropped and counted. It opens in GTKWave and "
    "PulseView; sigrok decodes the bytes the "
    "program read (each packet shows as A0 and its eight bytes) with: sigrok-cli -I "
    "vcd:compress=1000 -i FILE -P spi:clk=clock_378:miso=data_378:cs=latch_378:cpol=1:cpha=0 "
    "-A spi=miso-data";
inline constexpr const char* kRecordHelp =
    "FILE: write every packet read, before smoothing, as a timed motion file that glove-sim "
    "plays back (GLOVE_SIM_MOTION). Each line is the time in milliseconds since the "
    "recording began, then the packet's bytes x y z rotation fingers keys (0 to 255; the "
    "sample line shows them signed, as fingers rotation x y z keys); two comment lines at the "
    "top say "
    "what recorded it. The file is written as the run goes, so a killed run keeps what it "
    "read up to its last moments; packets lost to a full buffer are counted in a comment "
    "line where they were and on standard error. The file is opened as GLOVE_TRACE's is: "
    "only a recording or trace of ours, or an empty file, is written over; glove.ini, the "
    "motion being played and the other stream's file never are.";

// The readers of the two variables, for each board's table of variables: a
// writable file path, else one line in setup.errors.
std::string watchPathProblem(const char* variable, const std::string& value);
template <typename Setup>
void readTraceVariable(const std::string& value, Setup& setup) {
  const std::string problem = watchPathProblem(kTraceVariable, value);
  if (problem.empty()) setup.config.watch.traceFile = value;
  else setup.errors.push_back(problem);
}
template <typename Setup>
void readRecordVariable(const std::string& value, Setup& setup) {
  const std::string problem = watchPathProblem(kRecordVariable, value);
  if (problem.empty()) setup.config.watch.recordFile = value;
  else setup.errors.push_back(problem);
}
// How the set-up descriptions name the watchers: "; wire trace to 'F'; ...", or "".
std::string describeWatch(const WatchConfig& config);

// One access of the program to a watched port.
struct TapEvent {
  enum class Kind : std::uint8_t { kDataWrite, kStatusRead };
  std::int64_t ns = 0;     // since the tap started, strictly increasing; set from TapTime
  std::uint8_t port = 0;   // index into the tap's ports
  Kind kind = Kind::kDataWrite;
  std::uint8_t value = 0;  // the byte written, or the byte the read returned
  bool inInterrupt = false;
};

class PortTap;

// The time of one access, read from the clock only when a listener asks for it:
// a watcher whose buffer is full drops the access without that cost.
class TapTime {
 public:
  explicit TapTime(PortTap& tap) : tap_(tap) {}
  std::int64_t ns() noexcept;

 private:
  PortTap& tap_;
  std::int64_t ns_ = -1;
};

// The producer half of a watcher. Runs on the interrupt path.
class TapListener {
 public:
  virtual ~TapListener() = default;
  virtual void seen(const TapEvent& event, TapTime& time) noexcept = 0;
};

class PortTap final : public machine::BusObserver {
 public:
  static constexpr std::size_t kMaxPorts = 8;
  static constexpr std::size_t kMaxListeners = 2;

  // Watches the parallel ports at these data-register addresses (the first
  // kMaxPorts of them); time counts from the clock's present reading.
  PortTap(const machine::Machine& machine, devices::Clock& clock,
          const std::vector<std::uint16_t>& bases);

  void add(TapListener& listener);
  const std::vector<std::uint16_t>& bases() const { return bases_; }
  std::int64_t start() const { return start_; }

  void onAccess(const machine::PortAccess& access) override;

  // Nanoseconds since the start, later than any time handed out before: two
  // accesses never share a time, or a reader of the trace would see one change
  // where there were two edges.
  std::int64_t next() noexcept;

 private:
  const machine::Machine& machine_;
  devices::Clock& clock_;
  std::vector<std::uint16_t> bases_;
  std::int64_t start_;
  std::int64_t last_ = -1;
  std::array<TapListener*, kMaxListeners> listeners_{};
  std::size_t listenerCount_ = 0;
};

// A watcher's foreground half.
class Watcher : public TapListener {
 public:
  // Writes out what was stored; a drop is said once in the file and on standard
  // error (prefixed with who, "glove-sim: ").
  virtual void drain() = 0;
  // At exit: the last drain and the file's end.
  virtual void finish() = 0;
};

inline constexpr std::size_t kTraceCapacity = std::size_t{1} << 18;   // accesses
inline constexpr std::size_t kRecordCapacity = std::size_t{1} << 16;  // packets

// The VCD: timescale 1 ns; per port a scope "port_0x378" holding clock_378,
// latch_378, data_378 (the glove lines), D0_378..D7_378 (the data register as
// written) and S0_378..S7_378 (the status register as read), and one signal
// "dropped" that is 1 over each stretch whose accesses the full buffer lost.
// Names carry the port because sigrok's reader ignores scopes; registers are bit
// by bit because it takes only 1-bit signals. The data line and status change
// only when the program reads them: the trace shows what the program saw.
class WireTrace final : public Watcher {
 public:
  WireTrace(std::unique_ptr<WatchFile> file, std::string who, const std::string& origin,
            const std::vector<std::uint16_t>& bases, std::size_t capacity = kTraceCapacity);
  void seen(const TapEvent& event, TapTime& time) noexcept override;
  void drain() override;
  void finish() override;
  std::uint64_t dropped() const { return buffer_.dropped(); }

 private:
  void change(char value, int port, int signal);
  void stamp(std::int64_t ns);
  std::string id(int port, int signal) const;

  std::unique_ptr<WatchFile> file_;
  std::string who_;
  WatchBuffer<TapEvent> buffer_;
  std::size_t portCount_;
  std::vector<std::uint8_t> data_;    // per port, as last written (0x100: unknown)
  std::vector<int> status_;           // per port, as last read (-1: unknown)
  std::vector<std::uint8_t> dataKnown_;
  std::int64_t lastNs_ = 0;
  std::uint64_t marked_ = 0;  // drops already marked on the "dropped" signal
  bool reported_ = false;
  bool ending_ = false;  // the last drain: the file may wait for its reader
  bool finished_ = false;
};

// One packet as the program read it.
struct TimedPacket {
  std::int64_t ns = 0;  // when its header was read, since the first packet's
  devices::Packet packet;
};

// Rebuilds the bytes the program reads from its accesses, as the glove presents
// them (devices/virtual_glove.cpp). Inside the timer interrupt, the header 0xA0
// and the eight bytes after it are a packet; bytes read in the foreground
// (probing) never are, so a header the probe found and left starts none.
class PacketRecorder final : public Watcher {
 public:
  PacketRecorder(std::unique_ptr<WatchFile> file, std::string who, const std::string& origin,
                 std::size_t capacity = kRecordCapacity);
  void seen(const TapEvent& event, TapTime& time) noexcept override;
  void drain() override;
  void finish() override;
  std::uint64_t dropped() const { return buffer_.dropped(); }

 private:
  struct PortState {
    bool clock = false;
    bool latch = false;
    int bits = -1;  // bits shifted in since the byte was framed; -1: none framed
    std::uint8_t value = 0;
    int packetAt = -1;  // bytes of the packet read after its header; -1: none
    TimedPacket packet;
  };
  void byteRead(PortState& port, std::uint8_t byte, const TapEvent& event, TapTime& time) noexcept;

  std::unique_ptr<WatchFile> file_;
  std::string who_;
  WatchBuffer<TimedPacket> buffer_;
  std::array<PortState, PortTap::kMaxPorts> ports_{};
  std::int64_t origin_ = -1;  // the tap's time of the first packet's header
  bool reported_ = false;
  bool ending_ = false;
  bool finished_ = false;
};

// The watchers a board's set-up asks for, with their files open: made before the
// program starts, so a file that cannot be created, or that a stream may not
// write (boards/watch_buffer.h StreamRules: glove.ini, the motion being played,
// the other stream's file, a file not of ours), stops the run with status 2.
struct Watch {
  std::unique_ptr<WireTrace> trace;
  std::unique_ptr<PacketRecorder> recorder;
  std::vector<std::string> errors;  // one line per file that cannot be created
  bool ok() const { return errors.empty(); }
};
// who prefixes messages ("glove-sim: "); origin names the recorder in the files
// ("glove-sim 1.1.0").
// motionFile: the motion file the board plays, if any.
Watch openWatch(const WatchConfig& config, const std::string& who, const std::string& origin,
                const std::vector<std::uint16_t>& bases, const std::string& motionFile = "");

// Puts the tap on machine's bus, and adds to hooks the watchers' drains (at each
// foreground moment) and their finish (at the exit); the machine owns them from
// now on. Time is the clock's (null: CLOCK_MONOTONIC). Nothing when there is none.
void installWatch(machine::Machine& machine, Watch watch, const std::vector<std::uint16_t>& bases,
                  std::vector<machine::Hook>& hooks, devices::Clock* clock = nullptr);

}  // namespace boards
