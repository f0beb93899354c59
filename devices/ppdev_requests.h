// The ppdev requests by name (linux/ppdev.h), for messages and logs: one table
// that the bridge to a real port and the virtual glove behind a ppdev path both
// read. Lookups are async-signal-safe: a failed register access is reported
// from inside the timer interrupt.
#pragma once

#include <linux/ppdev.h>
#include <sys/ioctl.h>  // the _IOR and _IOW that the request numbers expand to
#include <sys/time.h>   // PPGETTIME and PPSETTIME carry a timeval

namespace devices {

// "PPCLAIM", "PPWDATA", ...; nullptr for a request ppdev does not have.
const char* ppdevRequestName(unsigned long request) noexcept;

// The request of that name, or 0 for none (no ppdev request is 0).
unsigned long ppdevRequestNamed(const char* name) noexcept;

}  // namespace devices
