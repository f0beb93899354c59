// The dry run's events as lines; see event_sink.h.
#include <libevdev/libevdev.h>

#include <cstdio>

#include "tools/uinput/event_sink.h"

namespace uinput {

// Names libevdev does not know come back null and print as "?", because a null char pointer must
// not be streamed.
bool PrintSink::write(unsigned type, unsigned code, int value) {
  const char* typeName = libevdev_event_type_get_name(type);
  const char* codeName = libevdev_event_code_get_name(type, code);
  out_ << (typeName != nullptr ? typeName : "?") << ' ' << (codeName != nullptr ? codeName : "?")
       << ' ' << value << '\n';
  // EV_SYN closes a group of events, so a reader on a pipe gets whole groups promptly. The flush
  // also brings out a write error that the buffer had hidden.
  if (type == EV_SYN) out_.flush();
  // A failed stream stays failed, so later calls return false as well.
  return static_cast<bool>(out_);
}

}  // namespace uinput

namespace uinput {

void describe(const libevdev* device, std::ostream& out) {
  // Room enough: 38 fixed characters and four numbers of at most 8 hex digits make 70, plus the
  // null.
  char ids[96];
  std::snprintf(ids, sizeof ids, "bus 0x%x vendor 0x%x product 0x%x version 0x%x",
                static_cast<unsigned>(libevdev_get_id_bustype(device)),
                static_cast<unsigned>(libevdev_get_id_vendor(device)),
                static_cast<unsigned>(libevdev_get_id_product(device)),
                static_cast<unsigned>(libevdev_get_id_version(device)));
  out << "name \"" << libevdev_get_name(device) << "\"\n" << ids << '\n';
  for (const unsigned type : {EV_ABS, EV_REL, EV_MSC, EV_KEY}) {
    if (!libevdev_has_event_type(device, type)) continue;
    const int last = libevdev_event_type_get_max(type);
    for (int code = 0; code <= last; ++code) {
      if (!libevdev_has_event_code(device, type, static_cast<unsigned>(code))) continue;
      const char* name = libevdev_event_code_get_name(type, static_cast<unsigned>(code));
      out << libevdev_event_type_get_name(type) << ' ' << (name != nullptr ? name : "?");
      if (type == EV_ABS) {
        // Not null here, as the device was just found to have this axis.
        const input_absinfo* info = libevdev_get_abs_info(device, static_cast<unsigned>(code));
        out << " min " << info->minimum << " max " << info->maximum << " fuzz " << info->fuzz
            << " flat " << info->flat;
      }
      out << '\n';
    }
  }
}

}  // namespace uinput
