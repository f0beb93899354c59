// A recording of the glove's device in evemu's format (evemu-record's, file
// format 1.3), so that evemu-device can make the device again from it and
// evemu-play replay its events without the glove:
//
//   # EVEMU 1.3
//   N: Power Glove
//   I: 0015 5047 0001 0002          bus, vendor, product, version
//   P: 00 00 00 00 00 00 00 00      the properties' bits
//   B: 03 07 00 00 00 00 00 00 00   an event type, then its codes' bits, 8 bytes a line
//   A: 00 -128 127 0 4 0            an axis: code, min, max, fuzz, flat, resolution
//   E: 0.070412 0003 0000 -010      seconds since the first event, type, code, value
//
// Every event goes on to another sink as well (uinput's, or the dry run's),
// and each report is written out as it ends, so a run cut short keeps what
// it sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tools/uinput/event_sink.h"

struct libevdev;

namespace uinput {

// The recording's lines before its first event.
std::string evemuHeader(const libevdev* description);
// One event's line; since is the time since the first event.
std::string evemuEvent(std::chrono::microseconds since, unsigned type, unsigned code, int value);

// The file at path for a recording: created, or emptied when it is one of ours
// (it begins as evemuHeader does); never through a symbolic link, nor a file
// of another kind. The descriptor, or -1 with error saying what to do.
int openRecording(const std::string& path, std::string& error);

class EvemuSink final : public EventSink {
 public:
  // Takes fd, which has nothing written yet.
  EvemuSink(const libevdev* description, int fd, std::string path, EventSink& next);
  ~EvemuSink() override;
  EvemuSink(const EvemuSink&) = delete;
  EvemuSink& operator=(const EvemuSink&) = delete;

  bool write(unsigned type, unsigned code, int value) override;
  const char* error() const override { return error_.empty() ? next_.error() : error_.c_str(); }

 private:
  bool flush();

  int fd_;
  std::string path_;
  EventSink& next_;
  std::string pending_;
  std::optional<std::chrono::steady_clock::time_point> first_;
  std::string error_;
};

}  // namespace uinput
