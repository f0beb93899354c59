// The watchers of a run: the tap, the wire trace, the packet recorder, and their
// set-up and installation on a board's machine.
#include "boards/watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#include "boards/setup_values.h"
#include "cli/options.h"
#include "devices/motion.h"
#include "devices/parallel_port.h"
#include "devices/virtual_glove.h"

namespace boards {

namespace {

// How our two kinds of file begin: a stream overwrites only a file that begins so.
// Plain constants: the files are opened before static constructors have run.
constexpr const char* kTraceBegins = "$comment wire trace of the parallel ports by ";
constexpr const char* kRecordingBegins = "# recorded by ";

}  // namespace

// --- set-up --------------------------------------------------------------------

std::string watchPathProblem(const char* variable, const std::string& value) {
  const auto fail = [&](const std::string& what) {
    return problem(variable, value, what + "; give the path of a file in a directory you can write");
  };
  struct stat st {};
  // back() needs at least one character, so the caller must not pass an empty value.
  if (value.back() == '/') return fail("names a directory, not a file");
  // A path that already exists needs only to be writable itself; its directory matters only when
  // the file has yet to be created.
  if (::stat(value.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail("is a directory");
    if (::access(value.c_str(), W_OK) != 0) return fail("cannot be written (" + std::string(std::strerror(errno)) + ")");
    return "";
  }
  const std::size_t slash = value.rfind('/');
  // "trace.vcd" gives ".", "/trace.vcd" gives "/", and "logs/trace.vcd" gives "logs".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : value.substr(0, slash);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("its directory '" + cli::shown(dir) + "' does not exist");
  }
  // Creating a file takes both write and search permission on its directory, hence the two flags.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return fail("its directory '" + cli::shown(dir) + "' cannot be written (" + std::strerror(errno) + ")");
  }
  return "";
}

// Each part opens with "; " so that the result can be put straight after other text; it is empty
// when neither file is set.
std::string describeWatch(const WatchConfig& config) {
  std::string s;
  if (!config.traceFile.empty()) s += "; wire trace to '" + cli::shown(config.traceFile) + "'";
  if (!config.recordFile.empty()) s += "; recording packets to '" + cli::shown(config.recordFile) + "'";
  return s;
}

// --- the tap ---------------------------------------------------------------------

PortTap::PortTap(const machine::Machine& machine, devices::Clock& clock,
                 const std::vector<std::uint16_t>& bases)
    : machine_(machine),
      clock_(clock),
      bases_(bases.begin(), bases.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(bases.size(), kMaxPorts))),
      start_(clock.now()) {}

// The tap keeps a plain pointer, so the listener must outlive it. One beyond kMaxListeners is left
// out without a word.
void PortTap::add(TapListener& listener) {
  if (listenerCount_ < kMaxListeners) listeners_[listenerCount_++] = &listener;
}

// A write to a port's base address is a data event and a read of base + 1 a status event; other
// accesses match nothing and are passed over. The listeners are called in the order they were
// added, inside the access itself, so what they do there delays the program.
void PortTap::onAccess(const machine::PortAccess& access) {
  using Kind = machine::PortAccess::Kind;
  for (std::size_t i = 0; i < bases_.size(); ++i) {
    TapEvent event;
    if (access.kind == Kind::kWrite && access.port == bases_[i]) {
      event.kind = TapEvent::Kind::kDataWrite;
    } else if (access.kind == Kind::kRead && access.port == bases_[i] + 1u) {
      event.kind = TapEvent::Kind::kStatusRead;
    } else {
      continue;
    }
    event.port = static_cast<std::uint8_t>(i);
    event.value = access.value;
    event.inInterrupt = machine_.inInterruptRoutine();
    // One TapTime serves all listeners of this access: the clock is read at most once, and the
    // trace and the recording give the access the same time.
    TapTime time(*this);
    for (std::size_t l = 0; l < listenerCount_; ++l) listeners_[l]->seen(event, time);
    return;
  }
}

// Times handed out strictly increase even if the clock stands still between two accesses: after
// 500, a second reading of 500 becomes 501. The trace relies on this for its stamps.
std::int64_t PortTap::next() noexcept {
  std::int64_t ns = clock_.now() - start_;
  if (ns <= last_) ns = last_ + 1;
  last_ = ns;
  return ns;
}

// A negative value means the clock has not been asked yet. An access for which no listener wants a
// time thus costs no clock reading.
std::int64_t TapTime::ns() noexcept {
  if (ns_ < 0) ns_ = tap_.next();
  return ns_;
}

// --- the wire trace --------------------------------------------------------------

namespace {

// The glove's three lines by name, then every bit of the data and status registers.
enum Signal { kClock, kLatch, kData, kDataBit0, kStatusBit0 = kDataBit0 + 8, kPortSignals = kStatusBit0 + 8 };

// A 16-bit address has at most four hex digits, so eight characters are enough; 0x378 gives "378".
std::string portTag(std::uint16_t base) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", unsigned{base});
  return text;
}

// The flag belongs to the calling watcher, so each tells of its first loss once while running and
// leaves the total to reportEnd.
void reportDrop(bool& reported, const std::string& who, const char* variable, std::uint64_t dropped,
                const char* what, const char* where) {
  if (reported || dropped == 0) return;
  reported = true;
  std::cerr << who << variable << ": the buffer was full; " << dropped << " " << what
            << " dropped so far (" << where << "); the run goes on" << std::endl;
}

// At a watcher's end, on standard error: what was dropped in all (buffer names
// the buffer), and a file that could not be written.
void reportEnd(const std::string& who, const char* variable, std::uint64_t dropped,
               const char* what, const char* buffer, const WatchFile& file) {
  if (dropped > 0) {
    std::cerr << who << variable << ": " << dropped << " " << what << " dropped in all (the "
              << buffer << " buffer was full)" << std::endl;
  }
  if (file.lastError() != 0) {
    std::cerr << who << variable << ": cannot write '" << cli::shown(file.path())
              << "': " << std::strerror(file.lastError()) << std::endl;
  }
  if (file.unwritten() > 0) {
    std::cerr << who << variable << ": the reader of '" << cli::shown(file.path())
              << "' stopped reading; its last " << file.unwritten() << " bytes were not written"
              << std::endl;
  }
}

}  // namespace

// VCD identifiers: printable characters '!' to '~', base 94; 0 is "dropped".
std::string WireTrace::id(int port, int signal) const {
  // Each port takes 19 numbers (3 lines, 8 data bits, 8 status bits) after the 0 of "dropped". The
  // latch of port 1 is 1 + 19 + 1 = 21, written '6'. From 94 on, a second character follows,
  // lowest digit first.
  int n = port < 0 ? 0 : 1 + port * kPortSignals + signal;
  std::string s;
  do {
    s += static_cast<char>('!' + n % 94);
    n /= 94;
  } while (n > 0);
  return s;
}

// The whole header is written here, before any event, because VCD declares its signals ahead of
// the value changes. A status of -1 and a dataKnown_ of 0 mark registers not seen yet, so their
// first access writes out every bit.
WireTrace::WireTrace(std::unique_ptr<WatchFile> file, std::string who, const std::string& origin,
                     const std::vector<std::uint16_t>& bases, std::size_t capacity)
    : file_(std::move(file)),
      who_(std::move(who)),
      buffer_(capacity),
      portCount_(std::min(bases.size(), PortTap::kMaxPorts)),
      data_(portCount_, 0),
      status_(portCount_, -1),
      dataKnown_(portCount_, 0) {
  std::string h;
  h += std::string(kTraceBegins) + origin +
       " (GLOVE_TRACE): the glove lines and registers as the program drove and read them $end\n";
  h += "$version " + origin + " $end\n";
  h += "$timescale 1ns $end\n";
  h += "$var wire 1 " + id(-1, 0) + " dropped $end\n";
  for (std::size_t p = 0; p < portCount_; ++p) {
    const int port = static_cast<int>(p);
    const std::string tag = portTag(bases[p]);
    h += "$scope module port_0x" + tag + " $end\n";
    h += "$var wire 1 " + id(port, kClock) + " clock_" + tag + " $end\n";
    h += "$var wire 1 " + id(port, kLatch) + " latch_" + tag + " $end\n";
    h += "$var wire 1 " + id(port, kData) + " data_" + tag + " $end\n";
    for (int b = 0; b < 8; ++b)
      h += "$var wire 1 " + id(port, kDataBit0 + b) + " D" + std::to_string(b) + "_" + tag + " $end\n";
    for (int b = 0; b < 8; ++b)
      h += "$var wire 1 " + id(port, kStatusBit0 + b) + " S" + std::to_string(b) + "_" + tag + " $end\n";
    h += "$upscope $end\n";
  }
  // At time 0 "dropped" is 0 and the port signals are 'x', unknown, since no access has shown
  // their levels.
  h += "$enddefinitions $end\n#0\n$dumpvars\n0" + id(-1, 0) + "\n";
  for (std::size_t p = 0; p < portCount_; ++p) {
    for (int s = 0; s < kPortSignals; ++s) {
      h += 'x';
      h += id(static_cast<int>(p), s);
      h += '\n';
    }
  }
  h += "$end\n";
  file_->append(h);
  file_->flush();
}

// Runs within the program's port access, so it only stamps and stores; the text is made later in
// drain(). A full buffer is checked first, so a dropped event does not ask for a time.
void WireTrace::seen(const TapEvent& event, TapTime& time) noexcept {
  if (buffer_.full()) {
    buffer_.drop();
    return;
  }
  TapEvent stamped = event;
  stamped.ns = time.ns();
  buffer_.push(stamped);
}

void WireTrace::change(char value, int port, int signal) {
  file_->append(std::string_view(&value, 1));
  file_->append(id(port, signal));
  file_->append("\n");
}

void WireTrace::stamp(std::int64_t ns) {
  file_->append("#");
  file_->append(std::to_string(ns));
  file_->append("\n");
}

// Turns the stored events into value changes. It is called again and again during the run and once
// more by finish(), after which it does nothing.
void WireTrace::drain() {
  if (finished_) return;
  // Text left from earlier goes out first, so that the backlog test below sees whether the reader
  // has caught up.
  file_->flush(ending_);
  // While a slow reader has not taken the text yet, the events wait in the buffer,
  // which counts what it must drop.
  const std::size_t taken = (file_->backlogged() && !ending_) ? 0 : buffer_.drain([this](const TapEvent& e, std::uint64_t droppedBefore) {
    const int port = e.port;
    // marked_ sums the losses that a later event has revealed; finish() compares it with the
    // buffer's total to find a gap at the very end.
    marked_ += droppedBefore;
    // The gap is drawn from 1 ns after the last event to the next one: with events at 100 and 250,
    // "dropped" rises at 101 and falls at 250. With the next event at 101 there is no room
    // between, and neither change is written, which keeps the stamps increasing.
    if (droppedBefore > 0 && lastNs_ + 1 < e.ns) {
      stamp(lastNs_ + 1);
      change('1', -1, 0);
    }
    stamp(e.ns);
    if (droppedBefore > 0 && lastNs_ + 1 < e.ns) change('0', -1, 0);
    lastNs_ = e.ns;
    const auto bit = [&](std::uint8_t v, int b) { return (v >> b & 1) ? '1' : '0'; };
    const auto line = [&](std::uint8_t v, std::uint8_t mask) { return (v & mask) ? '1' : '0'; };
    using devices::VirtualGlove;
    if (e.kind == TapEvent::Kind::kDataWrite) {
      // Only bits that differ from the last write are put out: 0x01 followed by 0x03 differs in
      // 0x02, so D1 changes, along with a glove line if its mask is that bit.
      const std::uint8_t old = data_[e.port];
      const bool known = dataKnown_[e.port];
      if (!known || ((old ^ e.value) & VirtualGlove::kClockBit))
        change(line(e.value, VirtualGlove::kClockBit), port, kClock);
      if (!known || ((old ^ e.value) & VirtualGlove::kLatchBit))
        change(line(e.value, VirtualGlove::kLatchBit), port, kLatch);
      for (int b = 0; b < 8; ++b)
        if (!known || ((old ^ e.value) >> b & 1)) change(bit(e.value, b), port, kDataBit0 + b);
      data_[e.port] = e.value;
      dataKnown_[e.port] = 1;
    } else {
      const int old = status_[e.port];
      // No earlier read counts as all eight bits differing. The stored status is an int so that -1
      // cannot be mistaken for a register value.
      const int diff = old < 0 ? 0xFF : (old ^ e.value);
      if (diff & VirtualGlove::kDataLineBit)
        change(line(e.value, VirtualGlove::kDataLineBit), port, kData);
      for (int b = 0; b < 8; ++b)
        if (diff >> b & 1) change(bit(e.value, b), port, kStatusBit0 + b);
      status_[e.port] = e.value;
    }
  });
  if (taken > 0) file_->flush(ending_);
  reportDrop(reported_, who_, kTraceVariable, buffer_.dropped(), "port accesses",
             "the trace's 'dropped' signal is 1 over each gap");
}

void WireTrace::finish() {
  if (finished_) return;
  // Set before the last drain() so that it empties the buffer even when the reader is behind;
  // finished_ must wait until after it, or drain() would return at once.
  ending_ = true;
  drain();
  finished_ = true;
  if (const std::uint64_t dropped = buffer_.dropped(); dropped > 0) {
    // Losses after the last stored event have no later event to reveal them: with 8 dropped and 5
    // marked, 3 remain, and the signal is raised and left at 1.
    if (dropped > marked_) {  // a gap that runs to the end
      stamp(lastNs_ + 1);
      change('1', -1, 0);
    }
    // Last in the file: some readers stop at a comment among the value changes.
    file_->append("$comment " + std::to_string(dropped) +
                  " port accesses were dropped: the trace buffer was full $end\n");
    file_->flush(true);
  }
  // Comes after the last flush, so that a failure in it is reported too.
  reportEnd(who_, kTraceVariable, buffer_.dropped(), "port accesses", "trace", *file_);
}

// --- the packet recorder -----------------------------------------------------------

PacketRecorder::PacketRecorder(std::unique_ptr<WatchFile> file, std::string who,
                               const std::string& origin, std::size_t capacity)
    : file_(std::move(file)), who_(std::move(who)), buffer_(capacity) {
  file_->append(std::string(kRecordingBegins) + origin +
                " (GLOVE_RECORD): every packet the program read, before smoothing\n"
                "# milliseconds since the recording began, then x y z rotation fingers keys\n");
  file_->flush();
}

// Rebuilds the glove's bytes from the port traffic alone: data writes show the clock and latch the
// program drives, and status reads bring in the bits. State is kept per port, so bytes from
// different ports do not mix.
void PacketRecorder::seen(const TapEvent& event, TapTime& time) noexcept {
  PortState& p = ports_[event.port];
  if (event.kind == TapEvent::Kind::kDataWrite) {
    const bool clock = event.value & devices::VirtualGlove::kClockBit;
    const bool latch = event.value & devices::VirtualGlove::kLatchBit;
    // The rising edge is found against the latch of the previous write, so p.latch may be updated
    // only after this test.
    if (latch && !p.latch && clock) {  // the latch rising with the clock high frames a byte
      p.bits = 0;
      p.value = 0;
    }
    p.clock = clock;
    p.latch = latch;
    return;
  }
  // Negative means no byte has been framed yet, and 8 that the current one is complete; status
  // reads in either state are not glove bits.
  if (p.bits < 0 || p.bits >= 8) return;
  const bool bit = event.value & devices::VirtualGlove::kDataLineBit;
  // The first bit read ends up highest: 1, 0, 1, 0, 0, 0, 0, 0 gives 0xA0.
  p.value = static_cast<std::uint8_t>(p.value << 1 | (bit ? 1 : 0));
  if (++p.bits == 8) byteRead(p, p.value, event, time);
}

// Joins bytes into packets. packetAt is -1 while waiting for a header, and afterwards the index of
// the next byte behind it.
void PacketRecorder::byteRead(PortState& p, std::uint8_t byte, const TapEvent& event,
                              TapTime& time) noexcept {
  constexpr std::uint8_t kHeader = devices::VirtualGlove::kHeader;
  // Bytes read outside the interrupt routine are not recorded, and one of them abandons a packet
  // already begun on that port.
  if (!event.inInterrupt) {
    p.packetAt = -1;
    return;
  }
  // The header is looked for only between packets, so a data byte of the same value inside one is
  // kept as data.
  if (p.packetAt < 0) {
    if (byte == kHeader) {
      p.packetAt = 0;
      // The recording begins with the first packet read (time 0).
      if (origin_ < 0) origin_ = time.ns();
      // A packet is dated by its header byte, not its last. Both calls to ns() return the same
      // stamp, so the first packet is at exactly 0.
      p.packet.ns = time.ns() - origin_;
    }
    return;
  }
  // Bytes from kDataBytes on are counted to find the packet's end but not stored.
  if (p.packetAt < devices::Packet::kDataBytes) p.packet.packet.setByte(p.packetAt, byte);
  if (++p.packetAt == devices::Packet::kBytes) {
    buffer_.push(p.packet);
    p.packetAt = -1;
  }
}

// Works like the trace's drain(): old text first, then the stored packets, unless the reader is
// still behind and the run is not ending.
void PacketRecorder::drain() {
  if (finished_) return;
  file_->flush(ending_);
  const std::size_t taken = (file_->backlogged() && !ending_) ? 0 : buffer_.drain([this](const TimedPacket& packet, std::uint64_t droppedBefore) {
    // The note goes ahead of the packet that follows the gap, so it stands where the lost ones
    // would have been.
    if (droppedBefore > 0) {
      file_->append("# " + std::to_string(droppedBefore) +
                    " packets dropped here: the recording buffer was full\n");
    }
    file_->append(devices::timedMotionLine(packet.ns / devices::kNsPerMillisecond, packet.packet) +
                  "\n");
  });
  if (taken > 0) file_->flush(ending_);
  reportDrop(reported_, who_, kRecordVariable, buffer_.dropped(), "packets",
             "the recording says where");
}

void PacketRecorder::finish() {
  if (finished_) return;
  // The same order as in the trace: ending_ before the last drain(), finished_ after it.
  ending_ = true;
  drain();
  finished_ = true;
  // The total, which also covers packets dropped after the last one stored.
  if (const std::uint64_t dropped = buffer_.dropped(); dropped > 0) {
    file_->append("# " + std::to_string(dropped) +
                  " packets were dropped in all: the recording buffer was full\n");
    file_->flush(true);
  }
  reportEnd(who_, kRecordVariable, buffer_.dropped(), "packets", "recording", *file_);
}

// --- opening and installing --------------------------------------------------------

Watch openWatch(const WatchConfig& config, const std::string& who, const std::string& origin,
                const std::vector<std::uint16_t>& bases, const std::string& motionFile) {
  Watch watch;
  StreamRules rules;
  // These are the very words the two constructors write first, so a file from an earlier run is
  // recognised and may be overwritten.
  rules.ours = {kTraceBegins, kRecordingBegins};
  rules.oursCalled = "a wire trace or recording of ours";
  rules.others = {{"glove.ini", "glove.ini, the program's settings"},
                  {motionFile, "the motion file being played (GLOVE_SIM_MOTION)"}};
  const auto open = [&](const char* variable, const std::string& path) -> std::unique_ptr<WatchFile> {
    auto file = std::make_unique<WatchFile>();
    std::string error;
    if (file->open(path, error, rules)) return file;
    // A failed open leaves its watcher null and is noted, and the other file is still tried, so
    // one run can report both.
    watch.errors.push_back(problem(variable, path, error));
    return nullptr;
  };
  // The trace is opened first so that its path can be barred before the recording is opened.
  if (!config.traceFile.empty()) {
    if (auto file = open(kTraceVariable, config.traceFile)) {
      // The recording may not write into the trace: the two would interleave.
      rules.others.push_back({config.traceFile, "the wire trace's file (GLOVE_TRACE)"});
      watch.trace = std::make_unique<WireTrace>(std::move(file), who, origin, bases);
    }
  }
  if (!config.recordFile.empty()) {
    if (auto file = open(kRecordVariable, config.recordFile))
      watch.recorder = std::make_unique<PacketRecorder>(std::move(file), who, origin);
  }
  return watch;
}

// Takes over the watchers and connects them: the bus tells the tap, the tap tells the watchers,
// and the hooks make them write out what they stored.
void installWatch(machine::Machine& machine, Watch watch, const std::vector<std::uint16_t>& bases,
                  std::vector<machine::Hook>& hooks, devices::Clock* clock) {
  // With nothing to watch, no tap is made and the bus keeps the observer it has.
  if (!watch.trace && !watch.recorder) return;
  // A clock passed in stays the caller's and must live as long as the tap; otherwise the machine
  // owns a new one.
  devices::Clock& time = clock ? *clock : machine.own(std::make_unique<devices::MonotonicClock>());
  PortTap& tap = machine.own(std::make_unique<PortTap>(machine, time, bases));
  // The casts give both pointers one type for the list. The plain pointers stay good after the
  // moves below, because moving a unique_ptr does not move the object it holds.
  for (Watcher* w : {static_cast<Watcher*>(watch.trace.get()), static_cast<Watcher*>(watch.recorder.get())}) {
    if (!w) continue;
    tap.add(*w);
    // The hook holds a plain pointer to a watcher the machine will own, so it must not be run once
    // the machine is gone.
    hooks.push_back([w](machine::Moment moment) {
      if (moment == machine::Moment::kExit) {
        w->finish();
      } else {
        w->drain();
      }
    });
  }
  if (watch.trace) machine.own(std::move(watch.trace));
  if (watch.recorder) machine.own(std::move(watch.recorder));
  // Done last, when the listeners are in place and owned by the machine.
  machine.bus().setObserver(&tap);
}

}  // namespace boards
