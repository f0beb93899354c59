/*
 * Translates ppdev request numbers to names and back by scanning one constant table, so both
 * directions agree and a lookup needs no allocation or lock.
 */
#include "devices/ppdev_requests.h"

#include <cstring>

namespace devices {

namespace {

struct NamedRequest {
  unsigned long request;
  const char* name;
};

// Every request of linux/ppdev.h but the obsolete ones, which the kernel refuses.
constexpr NamedRequest kRequests[] = {
    {PPSETMODE, "PPSETMODE"},   {PPRSTATUS, "PPRSTATUS"},     {PPRCONTROL, "PPRCONTROL"},
    {PPWCONTROL, "PPWCONTROL"}, {PPFCONTROL, "PPFCONTROL"},   {PPRDATA, "PPRDATA"},
    {PPWDATA, "PPWDATA"},       {PPCLAIM, "PPCLAIM"},         {PPRELEASE, "PPRELEASE"},
    {PPYIELD, "PPYIELD"},       {PPEXCL, "PPEXCL"},           {PPDATADIR, "PPDATADIR"},
    {PPNEGOT, "PPNEGOT"},       {PPWCTLONIRQ, "PPWCTLONIRQ"}, {PPCLRIRQ, "PPCLRIRQ"},
    {PPSETPHASE, "PPSETPHASE"}, {PPGETTIME, "PPGETTIME"},     {PPSETTIME, "PPSETTIME"},
    {PPGETMODES, "PPGETMODES"}, {PPGETMODE, "PPGETMODE"},     {PPGETPHASE, "PPGETPHASE"},
    {PPGETFLAGS, "PPGETFLAGS"}, {PPSETFLAGS, "PPSETFLAGS"},
};

}  // namespace

// The name is a string literal, so it stays valid and needs no freeing; on nullptr, PpdevPort::die
// prints "ioctl" instead.
const char* ppdevRequestName(unsigned long request) noexcept {
  for (const NamedRequest& r : kRequests) {
    if (r.request == request) return r.name;
  }
  return nullptr;
}

unsigned long ppdevRequestNamed(const char* name) noexcept {
  // The match is exact, including case, and strcmp needs a non-null, terminated name: "ppclaim"
  // yields 0.
  for (const NamedRequest& r : kRequests) {
    if (std::strcmp(r.name, name) == 0) return r.request;
  }
  return 0;
}

}  // namespace devices
